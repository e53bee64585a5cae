// Side by side with SQLite: the same workloads on the same data, in one run,
// each engine in its own child process so that peak memory is its own.
//
//   sqlite_compare_bench [rows] [runs] [cache MiB] [tarnex|sqlite]
// (naming an engine runs only that one, in this process, for profiling)
//   sqlite_compare_bench concurrent [operations per process] [runs]
//
// Concurrent mode: 2 and 4 processes insert and then update their own keys
// in one shared table at once (TARNEX shared table, write-through after
// every operation; SQLite in WAL mode, one transaction per statement, no
// fsync on either side), timed from a common start until the last process
// is done; then the cost of a point read that finds everything cached,
// without and with strict change detection (SQLite WAL for reference).
//
// 1. bulk insert (int32 key in random order, 40-character string with a
//    secondary index, float, date) into an exclusive table / one transaction
// 2. random point lookups by key
// 3. a range scan in key order over 10% of the keys
// 4. a full scan summing the float
// 5. random updates of the string (index maintained), then random deletes
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine/tarnexcn/byte_order.h"
#include "engine/tarnexen/cursor.h"
#include "engine/tarnexen/database_manager.h"
#include "engine/tarnexen/engine_manager.h"
#include "engine/tarnexen/session_manager.h"
#include "engine/tarnexen/table_manager.h"

using namespace tarnex;
using Clock = std::chrono::steady_clock;

namespace {

// All workload inputs are generated once in the parent before any fork, so both engines get the
// same keys, names and order of operations.
struct Data {
  std::vector<int32_t> InsertOrder;  // keys 1..n in random order
  std::vector<std::string> Names;    // by key - 1
  // Keys are drawn with replacement from 1..rows, so a key can repeat.
  std::vector<int32_t> Lookups;
  // Both bounds are inclusive, like BETWEEN in the SQLite query.
  int32_t RangeFrom = 0, RangeTo = 0;
  // Updates and Deletes are separate slices of one shuffle, so no key is both updated and deleted.
  std::vector<int32_t> Updates;
  // NewNames[i] is the new Name for Updates[i].
  std::vector<std::string> NewNames;
  std::vector<int32_t> Deletes;
};

// The fixed seed and the fixed order of draws make the data identical in every run; reordering any
// draw changes it. Example with rows = 1000000: 200000 lookups, range 333333..433332 (100000
// keys), and 100000 updates plus 100000 deletes.
Data MakeData(int32_t rows) {
  Data d;
  std::mt19937 rng(20261213);
  d.InsertOrder.resize(static_cast<size_t>(rows));
  std::iota(d.InsertOrder.begin(), d.InsertOrder.end(), 1);
  std::shuffle(d.InsertOrder.begin(), d.InsertOrder.end(), rng);
  auto name = [&] {
    std::string s(40, ' ');
    for (char& c : s) c = static_cast<char>('a' + rng() % 26);
    return s;
  };
  for (int32_t i = 0; i < rows; ++i) d.Names.push_back(name());
  int32_t lookups = std::max(rows / 5, 1);
  // rng() % rows gives 0..rows-1, and the + 1 maps it onto the keys 1..rows.
  for (int32_t i = 0; i < lookups; ++i) d.Lookups.push_back(static_cast<int32_t>(rng() % rows) + 1);
  d.RangeFrom = rows / 3;
  d.RangeTo = d.RangeFrom + rows / 10 - 1;
  std::vector<int32_t> keys(d.InsertOrder);
  std::shuffle(keys.begin(), keys.end(), rng);
  int32_t changes = std::max(rows / 10, 1);
  d.Updates.assign(keys.begin(), keys.begin() + changes);
  for (int32_t i = 0; i < changes; ++i) d.NewNames.push_back(name());
  d.Deletes.assign(keys.begin() + changes, keys.begin() + 2 * changes);
  return d;
}

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// kWorkloads sets the size of Result::Seconds and kNames, and both use the same order.
constexpr int kWorkloads = 6;
const char* kNames[kWorkloads] = {"bulk insert", "point lookups", "range scan 10%", "full scan", "updates", "deletes"};

// InChild sends this struct as raw bytes through a pipe, so it must stay plain data with no
// pointers or owning members.
struct Result {
  double Seconds[kWorkloads] = {};
  // The checksum is the sum of the amounts found by lookups, the range scan and the full scan,
  // plus the final row count. main compares the two engines' values exactly. Every amount is a
  // multiple of 0.5, so the sums stay exact and the order of summing does not matter: for a
  // million rows the total is about 2.5e11, far below 2^53.
  double Check = 0;  // a checksum so nothing is optimised away and both agree
};

// ------------------------------------------------------------------ TARNEX

int gCacheMiB = 16;

// What both the workloads' table and the concurrent writers' table hold:
// an int32 key ID as the primary index, a 40-character Name and a float
// Amount.
TTARNEXCreateTableRequest KeyNameAmountTable() {
  // Fields are numbered from 1 in PutField and in KeyFields, so field 1 is ID. Name's length of 40
  // matches the 40-character generated names.
  TTARNEXCreateTableRequest req;
  auto field = [&](const char* name, uint8_t type, uint16_t length) {
    TTARNEXFieldDefinition f;
    f.FieldName = name;
    f.DataType = type;
    f.Length = length;
    req.Fields.push_back(f);
  };
  field("ID", TYPE_INT32, 0);
  field("Name", TYPE_ZSTRING, 40);
  field("Amount", TYPE_FLOAT, 0);
  req.Indexes[0].KeyFields[0] = 1;
  req.Indexes[0].KeyFieldCount = 1;
  return req;
}

Result RunTarnex(const Data& d, const std::string& dir) {
  Result r;
  TTARNEXEngineManager engine;
  engine.Initialize();
  // The same cache in all as SQLite below, half for data, half for indexes.
  engine.FMaxDataBufferSize = gCacheMiB << 19;
  engine.FMaxDataBufferCount = 1 << 24;
  engine.FMaxIndexBufferSize = gCacheMiB << 19;
  engine.FMaxIndexBufferCount = 1 << 24;
  // Each run builds its own engine, session and database, so nothing is shared with the other
  // engine's child.
  TTARNEXSessionManager session(&engine, 1);
  TTARNEXDatabaseManager* db = session.OpenDatabase("bench", dir, false, false);
  {
    TTARNEXCursor c(db);
    c.SetTableName("T");
    c.SetExclusive(true);
    TTARNEXCreateTableRequest req = KeyNameAmountTable();
    TTARNEXFieldDefinition day;
    day.FieldName = "Day";
    day.DataType = TYPE_DATE;
    req.Fields.push_back(day);
    req.IndexCount = 1;
    req.Indexes[1].IndexName = "ByName";
    // This secondary index on Name (field 2) matches SQLite's byname index.
    req.Indexes[1].KeyFields[0] = 2;
    req.Indexes[1].KeyFieldCount = 1;
    // LeaveOpen keeps the cursor open, so the workloads below use it directly after CreateTable.
    req.LeaveOpen = true;
    c.CreateTable(req);
    std::vector<uint8_t> rec(static_cast<size_t>(c.GetRecordSize()));
    auto t = Clock::now();
    for (int32_t key : d.InsertOrder) {
      // The buffer is zeroed before each record, so no bytes from the previous record remain in
      // it.
      std::memset(rec.data(), 0, rec.size());
      // The amount and day formulas must match RunSQLite's, or the checksums differ.
      double amount = key * 0.5;
      int32_t day = 738000 + key % 1000;
      const std::string& name = d.Names[static_cast<size_t>(key - 1)];
      c.PutField(1, rec.data(), &key, 4);
      c.PutField(2, rec.data(), name.data(), name.size());
      c.PutField(3, rec.data(), &amount, 8);
      c.PutField(4, rec.data(), &day, 4);
      c.AppendRecord(rec.data());
    }
    // The flush happens inside the timed section, so the deferred writes count toward the insert
    // time.
    c.FlushBuffers(true);
    r.Seconds[0] = Since(t);

    t = Clock::now();
    double sum = 0;
    for (int32_t key : d.Lookups) {
      c.PutField(1, rec.data(), &key, 4);
      if (c.Find(nullptr, rec.data(), 0, false, 1) && c.GetCurrentRecord(rec.data()) == 0) {
        double amount;
        c.GetField(3, rec.data(), &amount);
        sum += amount;
      }
    }
    r.Seconds[1] = Since(t);
    r.Check += sum;

    t = Clock::now();
    // The bounds are whole-record buffers in which only the key field is set.
    std::vector<uint8_t> lo(rec.size()), hi(rec.size());
    c.PutField(1, lo.data(), &d.RangeFrom, 4);
    c.PutField(1, hi.data(), &d.RangeTo, 4);
    c.SetRange(lo.data(), 1, hi.data(), 1);
    c.SetToBegin();
    sum = 0;
    while (c.GetNextRecord(rec.data()) == 0) {
      double amount;
      c.GetField(3, rec.data(), &amount);
      sum += amount;
    }
    // The range is cancelled before the full scan, so that scan is not limited to it.
    c.CancelRange();
    r.Seconds[2] = Since(t);
    r.Check += sum;

    t = Clock::now();
    // This scans in physical order rather than key order, which matches SQLite's unordered SELECT.
    c.SetIndexPos(PHYSICAL_INDEX_POS);
    c.SetToBegin();
    sum = 0;
    while (c.GetNextRecord(rec.data()) == 0) {
      double amount;
      c.GetField(3, rec.data(), &amount);
      sum += amount;
    }
    r.Seconds[3] = Since(t);
    r.Check += sum;
    // Index 0 is selected again so the updates and deletes can find records by key.
    c.SetIndexPos(0);

    t = Clock::now();
    for (size_t i = 0; i < d.Updates.size(); ++i) {
      int32_t key = d.Updates[i];
      c.PutField(1, rec.data(), &key, 4);
      // A key that is not found is skipped. With the generated data every update key exists.
      if (!c.Find(nullptr, rec.data(), 0, false, 1)) continue;
      c.GetCurrentRecord(rec.data(), true);
      c.PutField(2, rec.data(), d.NewNames[i].data(), d.NewNames[i].size());
      c.ModifyRecord(rec.data());
    }
    c.FlushBuffers(true);
    r.Seconds[4] = Since(t);

    t = Clock::now();
    for (int32_t key : d.Deletes) {
      c.PutField(1, rec.data(), &key, 4);
      if (!c.Find(nullptr, rec.data(), 0, false, 1)) continue;
      c.GetCurrentRecord(rec.data());
      c.DeleteRecord(rec.data());
    }
    c.FlushBuffers(true);
    r.Seconds[5] = Since(t);
    // Adding the remaining record count makes the checksum cover the deletes too.
    r.Check += c.GetTotalRecordCount();
    c.CloseCursor();
  }
  // The cursor's block ends before the database is closed.
  session.CloseDatabase(db);
  return r;
}

// ------------------------------------------------------------------ SQLite

void Exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  // The failure ends the whole process. In a child, the parent then sees a nonzero exit status and
  // stops.
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s: %s\n", sql, err ? err : "?");
    std::exit(1);
  }
}

sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
  return s;
}

Result RunSQLite(const Data& d, const std::string& dir) {
  Result r;
  sqlite3* db = nullptr;
  sqlite3_open((dir + "/bench.db").c_str(), &db);
  // journal_mode=MEMORY and synchronous=OFF skip fsync, so both engines run without it.
  Exec(db, "PRAGMA journal_mode=MEMORY; PRAGMA synchronous=OFF;");
  // A negative cache_size counts in KiB, so 16 MiB becomes -16384.
  Exec(db, ("PRAGMA cache_size=-" + std::to_string(gCacheMiB * 1024)).c_str());
  // INTEGER PRIMARY KEY makes id the rowid, so lookups by id are rowid lookups.
  Exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, amount REAL, day INTEGER)");
  Exec(db, "CREATE INDEX byname ON t(name)");
  // The timer starts before BEGIN, so the commit is measured, just as the TARNEX flush is.
  auto t = Clock::now();
  Exec(db, "BEGIN");
  sqlite3_stmt* ins = Prepare(db, "INSERT INTO t VALUES(?,?,?,?)");
  for (int32_t key : d.InsertOrder) {
    const std::string& name = d.Names[static_cast<size_t>(key - 1)];
    sqlite3_bind_int(ins, 1, key);
    // SQLITE_STATIC is valid here because the Data strings outlive the step.
    sqlite3_bind_text(ins, 2, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    sqlite3_bind_double(ins, 3, key * 0.5);
    sqlite3_bind_int(ins, 4, 738000 + key % 1000);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  Exec(db, "COMMIT");
  r.Seconds[0] = Since(t);

  t = Clock::now();
  sqlite3_stmt* get = Prepare(db, "SELECT name, amount, day FROM t WHERE id=?");
  double sum = 0;
  for (int32_t key : d.Lookups) {
    sqlite3_bind_int(get, 1, key);
    // Column 1 is amount. The other selected columns are decoded by SQLite but not used.
    if (sqlite3_step(get) == SQLITE_ROW) sum += sqlite3_column_double(get, 1);
    sqlite3_reset(get);
  }
  sqlite3_finalize(get);
  r.Seconds[1] = Since(t);
  r.Check += sum;

  t = Clock::now();
  // BETWEEN includes both ends, the same as RangeFrom..RangeTo.
  sqlite3_stmt* range = Prepare(db, "SELECT name, amount, day FROM t WHERE id BETWEEN ? AND ? ORDER BY id");
  sqlite3_bind_int(range, 1, d.RangeFrom);
  sqlite3_bind_int(range, 2, d.RangeTo);
  sum = 0;
  while (sqlite3_step(range) == SQLITE_ROW) sum += sqlite3_column_double(range, 1);
  sqlite3_finalize(range);
  r.Seconds[2] = Since(t);
  r.Check += sum;

  t = Clock::now();
  sqlite3_stmt* scan = Prepare(db, "SELECT id, name, amount, day FROM t");
  sum = 0;
  while (sqlite3_step(scan) == SQLITE_ROW) sum += sqlite3_column_double(scan, 2);
  sqlite3_finalize(scan);
  r.Seconds[3] = Since(t);
  r.Check += sum;

  t = Clock::now();
  // Each write workload runs in one transaction.
  Exec(db, "BEGIN");
  sqlite3_stmt* upd = Prepare(db, "UPDATE t SET name=? WHERE id=?");
  for (size_t i = 0; i < d.Updates.size(); ++i) {
    sqlite3_bind_text(upd, 1, d.NewNames[i].data(), static_cast<int>(d.NewNames[i].size()), SQLITE_STATIC);
    sqlite3_bind_int(upd, 2, d.Updates[i]);
    sqlite3_step(upd);
    sqlite3_reset(upd);
  }
  sqlite3_finalize(upd);
  Exec(db, "COMMIT");
  r.Seconds[4] = Since(t);

  t = Clock::now();
  Exec(db, "BEGIN");
  sqlite3_stmt* del = Prepare(db, "DELETE FROM t WHERE id=?");
  for (int32_t key : d.Deletes) {
    sqlite3_bind_int(del, 1, key);
    sqlite3_step(del);
    sqlite3_reset(del);
  }
  sqlite3_finalize(del);
  Exec(db, "COMMIT");
  r.Seconds[5] = Since(t);
  // The count is taken after the deletes, to match GetTotalRecordCount on the TARNEX side.
  sqlite3_stmt* count = Prepare(db, "SELECT count(*) FROM t");
  sqlite3_step(count);
  r.Check += sqlite3_column_int(count, 0);
  sqlite3_finalize(count);
  sqlite3_close(db);
  return r;
}

// Runs one engine in a child; returns its result and peak resident memory (KiB).
Result InChild(Result (*run)(const Data&, const std::string&), const Data& d, long& maxRssKiB) {
  // The directory is named after the parent's pid, so both engines reuse it in turn. It is cleared
  // before each child and removed after it.
  std::string dir = std::filesystem::temp_directory_path() / ("tarnex-bench-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  // The child inherits d through fork, so the data is built only once.
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    Result r = run(d, dir);
    ssize_t w = write(fds[1], &r, sizeof r);
    // _exit skips atexit handlers and stdio flushing, so buffers copied from the parent are not
    // written twice. A short write becomes exit status 1.
    _exit(w == static_cast<ssize_t>(sizeof r) ? 0 : 1);
  }
  // The parent closes its write end, so its read sees end of file if the child dies without
  // writing.
  close(fds[1]);
  Result r;
  ssize_t got = read(fds[0], &r, sizeof r);
  close(fds[0]);
  int status = 0;
  struct rusage usage {};
  // wait4 returns the resource usage of this one child. On Linux, ru_maxrss is its peak resident
  // set in kilobytes.
  wait4(pid, &status, 0, &usage);
  std::filesystem::remove_all(dir);
  if (got != static_cast<ssize_t>(sizeof r) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "benchmark child failed\n");
    std::exit(1);
  }
  maxRssKiB = usage.ru_maxrss;
  return r;
}

// Takes a copy and sorts it. For an even count this returns the upper of the two middle values;
// with 4 runs, for example, it returns the third smallest.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// ------------------------------------------------------- concurrent writers

void CreateConcurrentTable(const std::string& dir) {
  TTARNEXEngineManager engine;
  engine.Initialize();
  TTARNEXSessionManager session(&engine, 1);
  TTARNEXDatabaseManager* db = session.OpenDatabase("bench", dir, false, false);
  {
    TTARNEXCursor c(db);
    c.SetTableName("C");
    c.SetExclusive(true);
    c.CreateTable(KeyNameAmountTable());
  }
  session.CloseDatabase(db);
}

std::string NameOf(std::mt19937& rng) {
  std::string s(40, ' ');
  for (char& c : s) c = static_cast<char>('a' + rng() % 26);
  return s;
}

// One writer process: inserts ops keys of its own, then updates ops random
// ones of them.
void TarnexWriter(const std::string& dir, int p, int ops, int readyFd, int goFd) {
  TTARNEXEngineManager engine;
  engine.Initialize();
  TTARNEXSessionManager session(&engine, 1);
  TTARNEXDatabaseManager* db = session.OpenDatabase("bench", dir, false, false);
  {
    TTARNEXCursor c(db);
    c.SetTableName("C");
    c.OpenCursor();
    std::vector<uint8_t> rec(static_cast<size_t>(c.GetRecordSize()));
    std::mt19937 rng(static_cast<unsigned>(p));
    char byte = 1;
    // The open happens before the ready byte, so it is not timed. The read on goFd returns 0 once
    // the parent closes the last write end, and that acts as the start signal.
    if (write(readyFd, &byte, 1) != 1 || read(goFd, &byte, 1) < 0) std::exit(1);
    int32_t base = p * ops;
    for (int i = 0; i < ops; ++i) {
      std::memset(rec.data(), 0, rec.size());
      int32_t key = base + i + 1;
      double amount = i;
      std::string name = NameOf(rng);
      c.PutField(1, rec.data(), &key, 4);
      c.PutField(2, rec.data(), name.data(), name.size());
      c.PutField(3, rec.data(), &amount, 8);
      c.AppendRecord(rec.data());
    }
    for (int i = 0; i < ops; ++i) {
      // Updates pick keys only from this writer's own range. Exit status 2 marks a key that could
      // not be read back.
      int32_t key = base + static_cast<int32_t>(rng() % static_cast<unsigned>(ops)) + 1;
      c.PutField(1, rec.data(), &key, 4);
      if (!c.Find(nullptr, rec.data(), 0, false, 1) || c.GetCurrentRecord(rec.data()) != 0) std::exit(2);
      c.GetCurrentRecord(rec.data(), true);  // the edit starts from the record as read
      std::string name = NameOf(rng);
      c.PutField(2, rec.data(), name.data(), name.size());
      c.ModifyRecord(rec.data());
    }
  }
  session.CloseDatabase(db);
}

void Step(sqlite3* db, sqlite3_stmt* s) {
  int rc;
  // On SQLITE_BUSY the statement is reset and retried after 100 µs. The loop is in addition to the
  // busy timeout that OpenWal sets.
  while ((rc = sqlite3_step(s)) == SQLITE_BUSY) {
    sqlite3_reset(s);
    usleep(100);
  }
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
  // Resetting keeps the bindings, so callers only rebind the values that change.
  sqlite3_reset(s);
}

sqlite3* OpenWal(const std::string& dir) {
  sqlite3* db = nullptr;
  sqlite3_open((dir + "/bench.db").c_str(), &db);
  sqlite3_busy_timeout(db, 60000);
  // WAL mode is stored in the database file, but each connection sets it anyway, and each sets
  // synchronous=OFF itself.
  Exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;");
  return db;
}

void SQLiteWriter(const std::string& dir, int p, int ops, int readyFd, int goFd) {
  sqlite3* db = OpenWal(dir);
  // With no BEGIN, each statement commits on its own. The three values match the three-column
  // table t that RunConcurrent creates.
  sqlite3_stmt* ins = Prepare(db, "INSERT INTO t VALUES(?,?,?)");
  sqlite3_stmt* upd = Prepare(db, "UPDATE t SET name=? WHERE id=?");
  std::mt19937 rng(static_cast<unsigned>(p));
  char byte = 1;
  if (write(readyFd, &byte, 1) != 1 || read(goFd, &byte, 1) < 0) std::exit(1);
  int32_t base = p * ops;
  for (int i = 0; i < ops; ++i) {
    std::string name = NameOf(rng);
    sqlite3_bind_int(ins, 1, base + i + 1);
    // SQLITE_TRANSIENT makes SQLite copy the text of the local string.
    sqlite3_bind_text(ins, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_double(ins, 3, i);
    Step(db, ins);
  }
  for (int i = 0; i < ops; ++i) {
    int32_t key = base + static_cast<int32_t>(rng() % static_cast<unsigned>(ops)) + 1;
    std::string name = NameOf(rng);
    sqlite3_bind_text(upd, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(upd, 2, key);
    Step(db, upd);
  }
  sqlite3_finalize(ins);
  sqlite3_finalize(upd);
  sqlite3_close(db);
}

// Starts the writers, lets them go at once when all are ready and returns
// the seconds until the last one finished.
double RunWriters(void (*writer)(const std::string&, int, int, int, int), const std::string& dir, int processes,
                  int ops) {
  // ready carries one byte from each child. go is never written: closing its write end is the
  // start signal.
  int ready[2], go[2];
  if (pipe(ready) != 0 || pipe(go) != 0) std::exit(1);
  std::vector<pid_t> pids;
  for (int p = 0; p < processes; ++p) {
    pid_t pid = fork();
    if (pid == 0) {
      // Each child must close go[1]. If any copy stayed open, the writers' reads would not return
      // when the parent closes its end.
      close(ready[0]);
      close(go[1]);
      writer(dir, p, ops, ready[1], go[0]);
      _exit(0);
    }
    pids.push_back(pid);
  }
  // The parent closes the ends it does not use. Once all copies of go[1] are gone, every child's
  // read returns end of file.
  close(ready[1]);
  close(go[0]);
  char byte;
  for (int p = 0; p < processes; ++p)
    if (read(ready[0], &byte, 1) != 1) std::exit(1);
  // The clock starts only after every writer has reported ready, so forking and opening are not
  // timed.
  auto t = Clock::now();
  close(go[1]);  // every writer's read returns at once
  bool ok = true;
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  // The time runs until the last writer has been reaped. Any failed writer ends the whole program.
  double seconds = Since(t);
  close(ready[0]);
  if (!ok) {
    std::fprintf(stderr, "a writer failed\n");
    std::exit(1);
  }
  return seconds;
}

// A fresh engine reads the count after the writers have exited. RunConcurrent uses it to check
// that processes * ops records exist.
int64_t TarnexCount(const std::string& dir) {
  TTARNEXEngineManager engine;
  engine.Initialize();
  TTARNEXSessionManager session(&engine, 1);
  TTARNEXDatabaseManager* db = session.OpenDatabase("bench", dir, false, false);
  int64_t n;
  {
    TTARNEXCursor c(db);
    c.SetTableName("C");
    c.OpenCursor();
    n = c.GetRecordCount();
  }
  session.CloseDatabase(db);
  return n;
}

// Microseconds per point read of cached records: TARNEX without and with
// strict change detection, SQLite in WAL mode.
void CachedReads(const std::string& dir, int reads, double us[3]) {
  // Only the keys 1..100 of the 10000 are read. Since 37 and 100 share no factor, (i*37)%100
  // visits every hot key: i=0,1,2,3 give keys 1,38,75,12.
  constexpr int kRows = 10000, kHot = 100;
  CreateConcurrentTable(dir);
  TTARNEXEngineManager engine;
  engine.Initialize();
  TTARNEXSessionManager session(&engine, 1);
  TTARNEXDatabaseManager* db = session.OpenDatabase("bench", dir, false, false);
  {
    TTARNEXCursor c(db);
    c.SetTableName("C");
    c.OpenCursor();
    std::vector<uint8_t> rec(static_cast<size_t>(c.GetRecordSize()));
    std::mt19937 rng(7);
    // The rows go in under one transaction, so filling the table costs little next to the timed
    // reads.
    db->StartTransaction();
    for (int32_t key = 1; key <= kRows; ++key) {
      std::memset(rec.data(), 0, rec.size());
      std::string name = NameOf(rng);
      double amount = key;
      c.PutField(1, rec.data(), &key, 4);
      c.PutField(2, rec.data(), name.data(), name.size());
      c.PutField(3, rec.data(), &amount, 8);
      c.AppendRecord(rec.data());
    }
    db->CommitTransaction();
    for (int strict = 0; strict < 2; ++strict) {
      session.SetStrictChangeDetection(strict != 0);
      double sum = 0;
      // us[strict] is overwritten by the second pass, so only that pass's time is kept. us[0]
      // holds the non-strict time and us[1] the strict time.
      for (int pass = 0; pass < 2; ++pass) {  // the first pass fills the cache
        auto t = Clock::now();
        for (int i = 0; i < reads; ++i) {
          int32_t key = (i * 37) % kHot + 1;
          c.PutField(1, rec.data(), &key, 4);
          if (c.Find(nullptr, rec.data(), 0, false, 1) && c.GetCurrentRecord(rec.data()) == 0) {
            double amount;
            c.GetField(3, rec.data(), &amount);
            sum += amount;
          }
        }
        us[strict] = Since(t) * 1e6 / reads;
      }
      // A sum that is not positive means no read found a record, so the run aborts with status 3.
      if (sum <= 0) std::exit(3);
    }
  }
  session.CloseDatabase(db);

  sqlite3* s = OpenWal(dir);
  // Table r lives in bench.db, in the same directory as TARNEX's table C. It gets the same names
  // (seed 7), the same amounts and the same key pattern.
  Exec(s, "CREATE TABLE r(id INTEGER PRIMARY KEY, name TEXT, amount REAL)");
  Exec(s, "BEGIN");
  sqlite3_stmt* ins = Prepare(s, "INSERT INTO r VALUES(?,?,?)");
  std::mt19937 rng(7);
  for (int key = 1; key <= kRows; ++key) {
    std::string name = NameOf(rng);
    sqlite3_bind_int(ins, 1, key);
    sqlite3_bind_text(ins, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_double(ins, 3, key);
    Step(s, ins);
  }
  sqlite3_finalize(ins);
  Exec(s, "COMMIT");
  sqlite3_stmt* get = Prepare(s, "SELECT name, amount FROM r WHERE id=?");
  double sum = 0;
  for (int pass = 0; pass < 2; ++pass) {
    auto t = Clock::now();
    for (int i = 0; i < reads; ++i) {
      sqlite3_bind_int(get, 1, (i * 37) % kHot + 1);
      if (sqlite3_step(get) == SQLITE_ROW) sum += sqlite3_column_double(get, 1);
      sqlite3_reset(get);
    }
    us[2] = Since(t) * 1e6 / reads;
  }
  sqlite3_finalize(get);
  sqlite3_close(s);
  if (sum <= 0) std::exit(3);
}

int RunConcurrent(int ops, int runs) {
  std::string dir = std::filesystem::temp_directory_path() / ("tarnex-bench-" + std::to_string(getpid()));
  std::printf("concurrent writers: each process inserts %d keys of its own, then updates %d random ones of them, "
              "in one shared table; runs %d (medians); TARNEX: shared table, pessimistic locks, every operation "
              "written through; SQLite %s: journal_mode=WAL, synchronous=OFF, one transaction per statement; "
              "no fsync on either side\n",
              ops, ops, runs, sqlite3_libversion());
  std::printf("%-16s %12s %12s %8s %12s %12s\n", "processes", "TARNEX s", "SQLite s", "ratio", "TARNEX op/s",
              "SQLite op/s");
  // For each process count, every run rebuilds a fresh directory and table for each engine, so no
  // run starts from another run's data.
  for (int processes : {1, 2, 4}) {
    std::vector<double> t[2];
    for (int run = 0; run < runs; ++run) {
      for (int e = 0; e < 2; ++e) {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        if (e == 0) {
          CreateConcurrentTable(dir);
        } else {
          sqlite3* db = OpenWal(dir);
          Exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, amount REAL)");
          sqlite3_close(db);
        }
        t[e].push_back(RunWriters(e == 0 ? TarnexWriter : SQLiteWriter, dir, processes, ops));
        // Only TARNEX is checked for missing records.
        if (e == 0 && TarnexCount(dir) != int64_t(processes) * ops) {
          std::fprintf(stderr, "TARNEX lost records\n");
          return 1;
        }
      }
    }
    double a = Median(t[0]), b = Median(t[1]);
    // Each process does ops inserts and ops updates, so the total is 2 * processes * ops. A ratio
    // above 1 means TARNEX took longer.
    double total = 2.0 * processes * ops;
    std::printf("%-16d %12.3f %12.3f %8.2f %12.0f %12.0f\n", processes, a, b, a / b, total / a, total / b);
  }
  std::vector<double> r[3];
  for (int run = 0; run < runs; ++run) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    double us[3];
    // The cached-read test runs 200000 reads per pass in a fresh directory for each run.
    CachedReads(dir, 200000, us);
    for (int k = 0; k < 3; ++k) r[k].push_back(us[k]);
  }
  std::filesystem::remove_all(dir);
  double nonStrict = Median(r[0]), strict = Median(r[1]), lite = Median(r[2]);
  std::printf("cached point read, us/read: TARNEX non-strict %.3f, TARNEX strict %.3f (strict/non-strict %.1f), "
              "SQLite WAL %.3f (TARNEX non-strict/SQLite %.2f, strict/SQLite %.2f)\n",
              nonStrict, strict, strict / nonStrict, lite, nonStrict / lite, strict / lite);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "concurrent")
    return RunConcurrent(argc > 2 ? std::atoi(argv[2]) : 5000, argc > 3 ? std::atoi(argv[3]) : 3);
  int32_t rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
  int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  gCacheMiB = argc > 3 ? std::atoi(argv[3]) : 16;
  Data d = MakeData(rows);
  // Any fifth argument other than "sqlite" runs TARNEX.
  if (argc > 4) {
    // One engine in this process, for profiling.
    std::string dir = std::filesystem::temp_directory_path() / ("tarnex-profile-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    Result r = std::string(argv[4]) == "sqlite" ? RunSQLite(d, dir) : RunTarnex(d, dir);
    std::filesystem::remove_all(dir);
    for (int w = 0; w < kWorkloads; ++w) std::printf("%-16s %12.3f\n", kNames[w], r.Seconds[w]);
    return 0;
  }
  std::vector<double> t[2][kWorkloads];
  long rss[2] = {0, 0};
  double check[2] = {0, 0};
  for (int run = 0; run < runs; ++run) {
    // The engines alternate within each run, so both see similar machine conditions across runs.
    for (int e = 0; e < 2; ++e) {
      long peak = 0;
      Result r = InChild(e == 0 ? RunTarnex : RunSQLite, d, peak);
      // Peak memory is the highest over all runs. check keeps the last run's value, which is the
      // same every run because the data is fixed.
      rss[e] = std::max(rss[e], peak);
      check[e] = r.Check;
      for (int w = 0; w < kWorkloads; ++w) t[e][w].push_back(r.Seconds[w]);
    }
  }
  std::printf("rows %d, runs %d (medians); SQLite %s: journal_mode=MEMORY, synchronous=OFF, cache_size=%d MiB, "
              "one transaction per write workload; TARNEX: exclusive table, %d MiB data + %d MiB index cache, "
              "writes deferred to the flush at the end of each write workload; no fsync on either side\n",
              rows, runs, sqlite3_libversion(), gCacheMiB, gCacheMiB / 2, gCacheMiB / 2);
  std::printf("%-16s %12s %12s %8s\n", "workload", "TARNEX s", "SQLite s", "ratio");
  for (int w = 0; w < kWorkloads; ++w) {
    double a = Median(t[0][w]), b = Median(t[1][w]);
    // The ratio is guarded against a SQLite time of zero.
    std::printf("%-16s %12.3f %12.3f %8.2f\n", kNames[w], a, b, b > 0 ? a / b : 0.0);
  }
  std::printf("peak memory      %9ld KiB %9ld KiB\n", rss[0], rss[1]);
  // Any difference between the checksums makes the exit status 1.
  if (check[0] != check[1]) {
    std::printf("CHECKSUMS DIFFER: %.3f vs %.3f\n", check[0], check[1]);
    return 1;
  }
  return 0;
}

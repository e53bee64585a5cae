// Cursor filters side by side with SQLite on the same WHERE conditions.
//
//   filter_bench [rows] [runs] [cache MiB] [condition number]
// (a condition number runs only that condition, in TARNEX, ten times, for
// profiling)
//
// One table of rows records (ID key, Qty int32 with a secondary index, Name
// 20 characters, Amount float), the same in both engines. For each
// condition TARNEX activates a filter and reads the count, then walks the
// filtered records summing Amount; SQLite runs count(*) and a SELECT with
// the same WHERE. "Qty + 0" keeps either engine from using the index, so
// the pair shows filter optimisation through an index against evaluation of
// every record.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/tarnexen/cursor.h"
#include "engine/tarnexen/database_manager.h"
#include "engine/tarnexen/engine_manager.h"
#include "engine/tarnexen/session_manager.h"

using namespace tarnex;
using Clock = std::chrono::steady_clock;

namespace {

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct Condition {
  const char* Title;
  std::string Where;  // the same text in both engines
};

struct Timing {
  double Count = 0;  // activation (TARNEX) / count(*) (SQLite)
  double Walk = 0;   // reading the records that pass
  int64_t Rows = 0;
  // Sum of Amount over the walked rows; main compares it exactly between engines.
  double Sum = 0;
  // The filter optimisation level TARNEX reports; SQLite leaves -1.
  int Level = -1;
};

struct Data {
  std::vector<int32_t> Qty;
  std::vector<std::string> Names;
};

// A fixed seed gives both engines the same rows on every run: Qty uniform in 0..999,999 and Name
// 20 lowercase letters, so a 10,000-wide Qty range holds about 1% of the rows.
Data MakeData(int32_t rows) {
  Data d;
  std::mt19937 rng(4711);
  for (int32_t i = 0; i < rows; ++i) {
    d.Qty.push_back(static_cast<int32_t>(rng() % 1000000));
    std::string s(20, ' ');
    for (char& c : s) c = static_cast<char>('a' + rng() % 26);
    d.Names.push_back(s);
  }
  return d;
}

std::vector<Timing> RunTarnex(const Data& d, const std::vector<Condition>& conditions, const std::string& dir,
                              int cacheMiB, double& loadSeconds) {
  std::vector<Timing> out;
  TTARNEXEngineManager engine;
  engine.Initialize();
  // cacheMiB << 19 bytes is half the given size: with 64, 32 MiB for data and 32 MiB for indexes,
  // 64 MiB together, the size SQLite gets; the large counts leave size as the limit.
  engine.FMaxDataBufferSize = cacheMiB << 19;
  engine.FMaxDataBufferCount = 1 << 24;
  engine.FMaxIndexBufferSize = cacheMiB << 19;
  engine.FMaxIndexBufferCount = 1 << 24;
  TTARNEXSessionManager session(&engine, 1);
  TTARNEXDatabaseManager* db = session.OpenDatabase("bench", dir, false, false);
  {
    TTARNEXCursor c(db);
    c.SetTableName("T");
    // Exclusive use of the table, as the report line states.
    c.SetExclusive(true);
    TTARNEXCreateTableRequest req;
    auto field = [&](const char* name, uint8_t type, uint16_t length) {
      TTARNEXFieldDefinition f;
      f.FieldName = name;
      f.DataType = type;
      f.Length = length;
      req.Fields.push_back(f);
    };
    // Field numbers follow this order: 1 ID, 2 Qty, 3 Name, 4 Amount, as PutField and GetField use
    // them below.
    field("ID", TYPE_INT32, 0);
    field("Qty", TYPE_INT32, 0);
    field("Name", TYPE_ZSTRING, 20);
    field("Amount", TYPE_FLOAT, 0);
    // Index 0 is keyed on field 1 (ID); index 1, ByQty, on field 2 (Qty).
    req.Indexes[0].KeyFields[0] = 1;
    req.Indexes[0].KeyFieldCount = 1;
    req.Indexes[1].IndexName = "ByQty";
    req.Indexes[1].KeyFields[0] = 2;
    req.Indexes[1].KeyFieldCount = 1;
    req.IndexCount = 1;
    req.LeaveOpen = true;
    c.CreateTable(req);
    std::vector<uint8_t> rec(static_cast<size_t>(c.GetRecordSize()));
    auto t = Clock::now();
    for (int32_t i = 0; i < static_cast<int32_t>(d.Qty.size()); ++i) {
      // Cleared each time so bytes PutField does not write are zero, not left from the previous
      // record.
      std::memset(rec.data(), 0, rec.size());
      int32_t id = i + 1;
      // Amount cycles 0, 0.5, ... 49.5 by row number; SQLite gets the same values.
      double amount = (i % 100) * 0.5;
      c.PutField(1, rec.data(), &id, 4);
      c.PutField(2, rec.data(), &d.Qty[static_cast<size_t>(i)], 4);
      c.PutField(3, rec.data(), d.Names[static_cast<size_t>(i)].data(), 20);
      c.PutField(4, rec.data(), &amount, 8);
      c.AppendRecord(rec.data());
    }
    // The load time includes writing the buffers out.
    c.FlushBuffers(true);
    loadSeconds = Since(t);
    for (const Condition& cond : conditions) {
      Timing timing;
      t = Clock::now();
      TTARNEXFilterRequest request;
      request.Expression = cond.Where;
      // Costs are calculated, matching "filters with costs" in the report line.
      request.CalculateCosts = true;
      int32_t h = c.AddFilter(std::move(request));
      c.ActivateFilter(h);
      // With the filter active the record count is the filtered count, so activation and counting
      // are timed together as Count.
      timing.Rows = c.GetRecordCount();
      timing.Count = Since(t);
      timing.Level = c.FindFilter(h)->FOptimizeLevel;
      t = Clock::now();
      // The walk reads every passing record from the start, summing Amount so the two engines'
      // results can be compared.
      c.SetToBegin();
      int64_t n = 0;
      while (c.GetNextRecord(rec.data()) == 0) {
        double amount;
        c.GetField(4, rec.data(), &amount);
        timing.Sum += amount;
        ++n;
      }
      timing.Walk = Since(t);
      // A walk that disagrees with the count is reported, but the run goes on.
      if (n != timing.Rows) std::fprintf(stderr, "TARNEX: walked %lld of %lld\n", (long long)n, (long long)timing.Rows);
      // Dropping the filter leaves the cursor unfiltered for the next condition.
      c.DropFilter(h);
      out.push_back(timing);
    }
    c.CloseCursor();
  }
  // The cursor's block has ended, so the cursor is gone before its database is closed.
  session.CloseDatabase(db);
  return out;
}

void Exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  // Any SQL failure ends the program with status 1 after printing the statement and SQLite's
  // message.
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s: %s\n", sql.c_str(), err ? err : "?");
    std::exit(1);
  }
}

sqlite3_stmt* Prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
  return s;
}

std::vector<Timing> RunSQLite(const Data& d, const std::vector<Condition>& conditions, const std::string& dir,
                              int cacheMiB, double& loadSeconds) {
  std::vector<Timing> out;
  sqlite3* db = nullptr;
  sqlite3_open((dir + "/bench.db").c_str(), &db);
  Exec(db, "PRAGMA journal_mode=MEMORY; PRAGMA synchronous=OFF;");
  // A negative cache_size is in KiB: 64 MiB becomes -65536.
  Exec(db, "PRAGMA cache_size=-" + std::to_string(cacheMiB * 1024));
  Exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, qty INTEGER, name TEXT, amount REAL)");
  // The index exists before the load, so the inserts maintain it, as TARNEX's appends maintain its
  // index.
  Exec(db, "CREATE INDEX byqty ON t(qty)");
  auto t = Clock::now();
  Exec(db, "BEGIN");
  sqlite3_stmt* ins = Prepare(db, "INSERT INTO t VALUES(?,?,?,?)");
  for (int32_t i = 0; i < static_cast<int32_t>(d.Qty.size()); ++i) {
    sqlite3_bind_int(ins, 1, i + 1);
    sqlite3_bind_int(ins, 2, d.Qty[static_cast<size_t>(i)]);
    sqlite3_bind_text(ins, 3, d.Names[static_cast<size_t>(i)].data(), 20, SQLITE_STATIC);
    sqlite3_bind_double(ins, 4, (i % 100) * 0.5);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  Exec(db, "COMMIT");
  // ANALYZE gives the planner statistics for choosing between the index and a scan; its time
  // counts as load.
  Exec(db, "ANALYZE");
  loadSeconds = Since(t);
  for (const Condition& cond : conditions) {
    Timing timing;
    // The same text: SQLite's LIKE is case-insensitive for ASCII, so the
    // conditions below only use lower-case letters in patterns.
    t = Clock::now();
    // Prepare sits inside the timing, so SQLite's parse and plan are timed, as TARNEX's AddFilter
    // is.
    sqlite3_stmt* count = Prepare(db, "SELECT count(*) FROM t WHERE " + cond.Where);
    sqlite3_step(count);
    timing.Rows = sqlite3_column_int64(count, 0);
    sqlite3_finalize(count);
    timing.Count = Since(t);
    t = Clock::now();
    // ORDER BY id walks rows in ID order; the sum is what main compares.
    sqlite3_stmt* rows = Prepare(db, "SELECT amount FROM t WHERE " + cond.Where + " ORDER BY id");
    while (sqlite3_step(rows) == SQLITE_ROW) timing.Sum += sqlite3_column_double(rows, 0);
    sqlite3_finalize(rows);
    timing.Walk = Since(t);
    out.push_back(timing);
  }
  sqlite3_close(db);
  return out;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // For an even count this takes the upper middle value: of 4 times, the third smallest.
  return v[v.size() / 2];
}

const char* LevelText(int level) {
  return level == 2 ? "OPTIMIZED" : level == 1 ? "PARTIAL" : "UN-OPTIMIZED";
}

}  // namespace

int main(int argc, char** argv) {
  // Arguments are read with atoi, so a non-numeric one counts as 0.
  int32_t rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
  int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  int cacheMiB = argc > 3 ? std::atoi(argv[3]) : 64;
  Data d = MakeData(rows);
  std::vector<Condition> conditions = {
      {"1% range, index", "Qty BETWEEN 250000 AND 259999"},
      {"1% range, no index", "Qty + 0 BETWEEN 250000 AND 259999"},
      {"0.01% equality-ish, index", "Qty >= 500000 AND Qty < 500100"},
      {"index AND scan part", "Qty BETWEEN 100000 AND 199999 AND Name LIKE '%ab%'"},
      {"50% range, index", "Qty < 500000"},
      {"50% range, no index", "Qty + 0 < 500000"},
  };
  if (argc > 4) {
    // at() throws when the condition number is outside 0..5.
    Condition only = conditions.at(static_cast<size_t>(std::atoi(argv[4])));
    // Ten copies of one condition: one TARNEX load, then the same filter ten times in a row.
    conditions.assign(10, only);
    // The process id in the name keeps concurrent runs out of each other's folders.
    std::string dir = (std::filesystem::temp_directory_path() / ("tarnex-filter-profile-" + std::to_string(getpid())))
                          .string();
    std::filesystem::create_directories(dir);
    double seconds = 0;
    std::vector<Timing> t = RunTarnex(d, conditions, dir, cacheMiB, seconds);
    std::filesystem::remove_all(dir);
    for (const Timing& x : t) std::printf("%s: set %.1f ms, walk %.1f ms\n", only.Title, x.Count * 1000, x.Walk * 1000);
    return 0;
  }
  const size_t n = conditions.size();
  // Indexed [engine][condition], engine 0 TARNEX and 1 SQLite, each holding one time per run.
  std::vector<std::vector<double>> count[2], walk[2];
  for (int e = 0; e < 2; ++e) {
    count[e].resize(n);
    walk[e].resize(n);
  }
  // The latest run's results per engine, used for rows, level and sums in the report.
  std::vector<Timing> last[2];
  std::vector<double> load[2];
  for (int run = 0; run < runs; ++run) {
    for (int e = 0; e < 2; ++e) {
      std::string dir = (std::filesystem::temp_directory_path() / ("tarnex-filter-bench-" + std::to_string(getpid())))
                            .string();
      // Removed first so a folder left by an earlier run does not remain in the way.
      std::filesystem::remove_all(dir);
      std::filesystem::create_directories(dir);
      double seconds = 0;
      last[e] = e == 0 ? RunTarnex(d, conditions, dir, cacheMiB, seconds) : RunSQLite(d, conditions, dir, cacheMiB, seconds);
      load[e].push_back(seconds);
      std::filesystem::remove_all(dir);
      for (size_t i = 0; i < n; ++i) {
        count[e][i].push_back(last[e][i].Count);
        walk[e][i].push_back(last[e][i].Walk);
      }
    }
  }
  std::printf("rows %d, runs %d (medians), cache %d MiB; SQLite %s with ANALYZE; TARNEX exclusive table, filters "
              "with costs; times in ms\n",
              rows, runs, cacheMiB, sqlite3_libversion());
  std::printf("load: TARNEX %.2f s, SQLite %.2f s\n\n", Median(load[0]), Median(load[1]));
  std::printf("%-28s %-13s %9s | %10s %10s %6s | %10s %10s %6s\n", "condition", "TARNEX level", "rows", "TARNEX set",
              "SQLite cnt", "ratio", "TARNEX walk", "SQLite sel", "ratio");
  int status = 0;
  for (size_t i = 0; i < n; ++i) {
    // Ratios are TARNEX over SQLite, so below 1 means TARNEX was faster; a zero SQLite time prints
    // 0.
    double a = Median(count[0][i]) * 1000, b = Median(count[1][i]) * 1000;
    double c = Median(walk[0][i]) * 1000, e = Median(walk[1][i]) * 1000;
    std::printf("%-28s %-13s %9lld | %10.1f %10.1f %6.2f | %10.1f %10.1f %6.2f\n", conditions[i].Title,
                LevelText(last[0][i].Level), static_cast<long long>(last[0][i].Rows), a, b, b > 0 ? a / b : 0.0, c, e,
                e > 0 ? c / e : 0.0);
    // Amounts are multiples of 0.5 and totals stay far below 2^53, so both sums are exact in any
    // order and can be compared with !=.
    if (last[0][i].Rows != last[1][i].Rows || last[0][i].Sum != last[1][i].Sum) {
      std::printf("  RESULTS DIFFER: %lld rows / %.1f vs %lld rows / %.1f\n", (long long)last[0][i].Rows,
                  last[0][i].Sum, (long long)last[1][i].Rows, last[1][i].Sum);
      status = 1;
    }
  }
  // Exit status 1 tells a calling script that some condition's results differed.
  return status;
}

// Record, table and semaphore locks and the table read and write locks
// between cursors, sessions and processes; the multi-process runs use the
// script driver.
#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "engine/tarnexcn/byte_order.h"
#include "engine/tarnexen/lock_manager.h"
#include "engine/tarnexlb/fault_file_layer.h"
#include "proc_locks.h"
#include "script_process.h"
#include "standard_table.h"
#include "table_checks.h"
#include "table_fixture.h"

namespace tarnex {
namespace {

using testing::CreateStandardTable;
using testing::ErrorCodeOf;
using testing::HeldLock;
using testing::InsertStandard;
using testing::IntField;
using testing::LocksOn;
using testing::NameField;
using testing::RunScript;
using testing::ScriptProcess;
using testing::SeekCode;
using testing::Session;
using testing::TempDir;
using testing::WaitForFile;

using Clock = std::chrono::steady_clock;
int64_t MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

constexpr int64_t kTop = INT64_MAX;
constexpr int64_t kTransLockByte = 0x7FFFFFFFFFFF0000;
constexpr int64_t kReadLockByte = 0x7FFFFFFFFFFEF000;
constexpr int64_t kSemaphoreLockByte = 0x7FFFFFFFC46535FF;

class LockingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Engine.Initialize();
    Engine.FReadLockTimeout = 1;
    Engine.FWriteLockTimeout = 1;
    Engine.FTransLockTimeout = 1;
  }
  void MakeTables(std::initializer_list<const char*> names) {
    Session s(Engine, Dir.Path(), 99);
    for (const char* n : names) CreateStandardTable(s.Db, n);
  }
  // The table IDs the driver printed ("id T 3").
  static std::map<std::string, int> IDs(const ScriptProcess& p) {
    std::map<std::string, int> ids;
    for (const std::string& line : p.Lines("id ")) {
      std::istringstream in(line.substr(3));
      std::string name;
      int id = 0;
      in >> name >> id;
      ids[name] = id;
    }
    return ids;
  }

  TempDir Dir;
  TTARNEXEngineManager Engine;
};

// ------------------------------------------------------- many processes

// Several processes insert, update and delete in one table at once, some
// of it in transactions that commit or roll back, and all of them count up
// one shared record. Every committed change must be there exactly once,
// in the data and in every index.
class StressTest : public LockingTest, public ::testing::WithParamInterface<int> {};

TEST_P(StressTest, FourProcessesChangeOneTableAtOnce) {
  const int protocol = GetParam();
  constexpr int kProcesses = 4, kOps = 2500;
  MakeTables({"Stress"});
  {
    Session s(Engine, Dir.Path(), 1);
    InsertStandard(s.Open("Stress"), 0, "counter", 0);
  }
  const char* words[] = {"apple", "Apple", "pear", "PLUM", "fig", "Kiwi", "lime", "Lemon", "date", "Cherry"};
  testing::StandardRows expected;  // committed state of all processes
  int increments = 0;
  std::vector<std::string> scripts;
  for (int p = 0; p < kProcesses; ++p) {
    std::mt19937 rng(1000u * static_cast<unsigned>(protocol) + static_cast<unsigned>(p));
    std::ostringstream script;
    script << "set protocol " << protocol << "\nset strict " << (p % 2) << "\nset retries 255\nset wait 2\n"
           << "set readtimeout 60\nset writetimeout 60\nset transtimeout 60\nopen Stress\nwaitfor "
           << Dir.Path("go") << "\n";
    testing::StandardRows mine, pending;
    int32_t next = (p + 1) * 1000000;
    bool inTransaction = false;
    int transactionOps = 0;
    auto pick = [&](const testing::StandardRows& rows) {
      auto it = rows.begin();
      std::advance(it, static_cast<long>(rng() % rows.size()));
      return it->first;
    };
    for (int i = 0; i < kOps; ++i) {
      if (!inTransaction && i % 150 == 75) {
        script << "start Stress\n";
        inTransaction = true;
        transactionOps = 0;
        pending = mine;
      }
      testing::StandardRows& rows = inTransaction ? pending : mine;
      int r = static_cast<int>(rng() % 100);
      std::string name = words[rng() % 10];
      int32_t value = static_cast<int32_t>(rng() % 100000);
      if (r < 55 || rows.size() < 5) {
        script << "insert " << next << ' ' << name << ' ' << value << '\n';
        rows[next++] = {name, value};
      } else if (r < 75) {
        int32_t code = pick(rows);
        script << "update " << code << ' ' << name << ' ' << value << '\n';
        rows[code] = {name, value};
      } else if (r < 90) {
        int32_t code = pick(rows);
        script << "delete " << code << '\n';
        rows.erase(code);
      } else if (!inTransaction) {
        // The shared record is counted outside transactions only: a
        // transaction waiting for its lock while another process waits for
        // the transaction would only end in a timeout.
        script << "incr 0\n";
        ++increments;
      }
      if (inTransaction && ++transactionOps == 10) {
        bool commit = rng() % 2 == 0;
        script << (commit ? "commit\n" : "rollback\n");
        if (commit) mine = pending;
        inTransaction = false;
      }
    }
    if (inTransaction) {
      script << "commit\n";
      mine = pending;
    }
    for (auto& [code, row] : mine) expected[code] = row;
    scripts.push_back(script.str());
  }
  expected[0] = {"counter", increments};

  std::vector<std::unique_ptr<ScriptProcess>> procs;
  for (int p = 0; p < kProcesses; ++p)
    procs.push_back(std::make_unique<ScriptProcess>(Dir.Path(), "p" + std::to_string(p), scripts[static_cast<size_t>(p)]));
  testing::Touch(Dir.Path("go"));
  for (auto& p : procs) {
    EXPECT_EQ(p->Wait(), 0) << p->Output();
  }

  Session s(Engine, Dir.Path(), 2);
  testing::ExpectTableHolds(s.Open("Stress"), expected);
}

INSTANTIATE_TEST_SUITE_P(Protocols, StressTest, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param == 0 ? "Pessimistic" : "Optimistic"; });

// Eight processes open a folder without a lock file at the same moment, and
// each creates a table of its own: one lock file, every table once in it,
// the same table IDs in every process.
TEST_F(LockingTest, EightProcessesOpeningAFolderAgreeOnTableIDs) {
  MakeTables({"A", "B", "C"});
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ::unlink(Dir.Path("tarnex.lck").c_str());
    std::string go = Dir.Path("go" + std::to_string(round));
    std::vector<std::unique_ptr<ScriptProcess>> procs;
    for (int p = 0; p < 8; ++p) {
      std::string own = "P" + std::to_string(round) + "x" + std::to_string(p);
      procs.push_back(std::make_unique<ScriptProcess>(
          Dir.Path(), own,
          "waitfor " + go + "\nopen A\nopen B\nopen C\ncreate " + own + "\nopen " + own + "\nids\n"));
    }
    testing::Touch(go);
    std::map<std::string, int> all;
    for (auto& p : procs) {
      ASSERT_EQ(p->Wait(), 0) << p->Output();
      for (auto& [name, id] : IDs(*p)) {
        auto [it, fresh] = all.emplace(name, id);
        EXPECT_EQ(it->second, id) << name << " has two IDs";
      }
    }
    // The lock file lists every table of the folder exactly once, at its ID.
    TTARNEXDatabaseLockManager m(&Engine, Dir.Path(), false, "db");
    m.Open();
    std::vector<std::string> tables;
    Engine.GetFileNames(false, Dir.Path("*.dat"), tables, false, false);
    ASSERT_EQ(m.GetTableCount(), tables.size());
    std::set<std::string> listed;
    for (size_t i = 0; i < m.GetTableCount(); ++i) {
      const std::string& name = m.GetTable(i)->GetTableName();
      EXPECT_TRUE(listed.insert(name).second) << name << " listed twice";
      if (all.count(name)) {
        EXPECT_EQ(all[name], m.GetTable(i)->GetTableID()) << name;
      }
    }
    std::vector<std::string> leftovers;
    Engine.GetFileNames(false, Dir.Path("*.lcktmp"), leftovers, true, false);
    EXPECT_TRUE(leftovers.empty());
  }
}

// A process killed while it holds record, table, semaphore and transaction
// locks, with changes of a transaction in its cache, blocks nobody: its
// locks went with it and its uncommitted changes never reached the files.
TEST_F(LockingTest, KilledProcessLeavesNoLocksBehind) {
  MakeTables({"K1", "K2"});
  std::string ready = Dir.Path("ready");
  ScriptProcess holder(Dir.Path(), "holder",
                       "open K1\ninsert 1 a 1\ninsert 2 b 2\nlock 1\n"
                       "open K2\ninsert 5 e 5\nlocktable\nsemaphore 7\n"
                       "start\ninsert 6 f 6\nuse K1\nupdate 2 b 22\nwritelock\n"
                       "signal " + ready + "\nsleep 60000\n");
  ASSERT_TRUE(WaitForFile(ready)) << holder.Output();
  EXPECT_FALSE(LocksOn(Dir.Path("K1.dat")).empty());
  EXPECT_FALSE(LocksOn(Dir.Path("K2.dat")).empty());
  EXPECT_FALSE(LocksOn(Dir.Path("tarnex.lck")).empty());
  holder.Kill();
  EXPECT_TRUE(LocksOn(Dir.Path("K1.dat")).empty());
  EXPECT_TRUE(LocksOn(Dir.Path("K2.dat")).empty());
  EXPECT_TRUE(LocksOn(Dir.Path("tarnex.lck")).empty());
  std::string out = RunScript(Dir.Path(), "after",
                              "set retries 0\nset readtimeout 1\nset writetimeout 1\nset transtimeout 1\n"
                              "open K1\nlock 1\nunlock 1\ncheck value 2 2\nupdate 2 b 3\n"
                              "open K2\ncheck absent 6\nlocktable\nunlocktable\nsemaphore 7\n"
                              "start\ninsert 6 f 6\ncommit\ncheck value 6 6\n");
  EXPECT_EQ(out, "done\n");
}

// Where each lock lies, as another process sees it through the kernel.
TEST_F(LockingTest, LockBytesLieWhereTheProtocolPutsThem) {
  MakeTables({"T1", "T2"});
  std::string ready = Dir.Path("ready");
  {
    ScriptProcess holder(Dir.Path(), "holder",
                         "open T1\ninsert 1 a 1\ninsert 2 b 2\ninsert 3 c 3\nlock 3\nsemaphore 9\nreadlock\n"
                         "open T2\nwritelock\nlocktable\nids\nsignal " + ready + "\nsleep 60000\n");
    ASSERT_TRUE(WaitForFile(ready)) << holder.Output();
    std::map<std::string, int> ids = IDs(holder);
    int64_t t1 = ids["T1"], t2 = ids["T2"];
    ASSERT_GT(t1, 0);
    ASSERT_GT(t2, 0);
    // Data file of T1: record 3 and semaphore 9.
    EXPECT_EQ(LocksOn(Dir.Path("T1.dat")),
              (std::vector<HeldLock>{{true, kSemaphoreLockByte - 9, kSemaphoreLockByte - 9}, {true, kTop - 3, kTop - 3}}));
    // Data file of T2: the table lock over every record byte.
    EXPECT_EQ(LocksOn(Dir.Path("T2.dat")), (std::vector<HeldLock>{{true, kTop - 1000000000, kTop - 1}}));
    // Lock file: T2's write region and transaction byte, T1's read byte
    // somewhere in its region.
    std::vector<HeldLock> locks = LocksOn(Dir.Path("tarnex.lck"));
    ASSERT_EQ(locks.size(), 3u);
    int64_t write = kReadLockByte - t2 * 65535;
    int64_t read = kReadLockByte - t1 * 65535;
    std::vector<HeldLock> expected = {{true, write, write + 65534}, {true, kTransLockByte - t2, kTransLockByte - t2}};
    HeldLock readLock{};
    for (const HeldLock& l : locks) {
      if (l.Start >= read && l.Start < read + 65535 && l.Start != write) readLock = l;
    }
    EXPECT_EQ(readLock.End, readLock.Start) << "one byte";
    EXPECT_GE(readLock.Start, read);
    EXPECT_LE(readLock.Start, read + 65533);
    locks.erase(std::remove(locks.begin(), locks.end(), readLock), locks.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(locks, expected);
  }
  // A whole-database transaction, then a restricted one.
  struct Case {
    const char* Start;
    bool Whole;
  } cases[] = {{"start", true}, {"start T2", false}};
  for (const Case& c : cases) {
    ::unlink(ready.c_str());
    ScriptProcess holder(Dir.Path(), "trans",
                         std::string("open T2\n") + c.Start + "\nids\nsignal " + ready + "\nsleep 60000\n");
    ASSERT_TRUE(WaitForFile(ready)) << holder.Output();
    int64_t t2 = IDs(holder)["T2"];
    HeldLock want = c.Whole ? HeldLock{true, kTransLockByte - 4096, kTransLockByte - 1}
                            : HeldLock{true, kTransLockByte - t2, kTransLockByte - t2};
    EXPECT_EQ(LocksOn(Dir.Path("tarnex.lck")), std::vector<HeldLock>{want}) << c.Start;
  }
}

// Retries and timeouts wait as long as the settings say; another session
// of this process is refused like another process, a second cursor of the
// same session at once.
TEST_F(LockingTest, RetriesAndTimeoutsTakeTheirSettings) {
  MakeTables({"T1", "T2"});
  std::string ready = Dir.Path("ready");
  ScriptProcess holder(Dir.Path(), "holder",
                       "open T1\ninsert 1 a 1\nlock 1\nopen T2\nsignal " + ready + "\nwaitfor " +
                           Dir.Path("opened") + "\nwritelock\nsignal " + Dir.Path("locked") + "\nsleep 60000\n");
  ASSERT_TRUE(WaitForFile(ready)) << holder.Output();
  Session a(Engine, Dir.Path(), 1);
  TTARNEXCursor& c1 = a.Open("T1");
  TTARNEXCursor& c2 = a.Open("T2");
  testing::Touch(Dir.Path("opened"));
  ASSERT_TRUE(WaitForFile(Dir.Path("locked"))) << holder.Output();
  struct Case {
    uint8_t Retries;
    uint16_t Wait;
  } cases[] = {{0, 100}, {3, 150}};
  for (const Case& c : cases) {
    a.S->SetLockRetries(c.Retries);
    a.S->SetLockWait(c.Wait);
    auto t = Clock::now();
    EXPECT_EQ(ErrorCodeOf([&] { c1.LockRecord(1); }), TARNEX_RECLOCKFAILED);
    int64_t ms = MsSince(t);
    EXPECT_GE(ms, c.Retries * c.Wait);
    EXPECT_LT(ms, c.Retries * c.Wait + 3000);
  }
  // The write lock and the read lock of T2 wait their timeouts (1 second).
  struct Timeout {
    bool Strict;
    std::function<void()> Op;
    uint16_t Code;
  } timeouts[] = {
      {false, [&] { InsertStandard(c2, 1, "x", 1); }, TARNEX_WRITELOCK},
      {true, [&] { InsertStandard(c2, 1, "x", 1); }, TARNEX_READLOCK},
      {false, [&] { c2.Refresh(); }, TARNEX_READLOCK},
  };
  for (const Timeout& t : timeouts) {
    a.S->SetStrictChangeDetection(t.Strict);
    auto start = Clock::now();
    EXPECT_EQ(ErrorCodeOf(t.Op), t.Code);
    int64_t ms = MsSince(start);
    EXPECT_GE(ms, 999);  // the engine counts whole milliseconds
    EXPECT_LT(ms, 10000);
  }
  a.S->SetStrictChangeDetection(false);
  holder.Kill();

  // Inside this process: session b is refused as another process would be,
  // after its retries; a second cursor of session a at once.
  a.S->SetLockRetries(2);
  a.S->SetLockWait(100);
  c1.LockRecord(1);
  Session b(Engine, Dir.Path(), 2);
  TTARNEXCursor& b1 = b.Open("T1");
  b.S->SetLockRetries(2);
  b.S->SetLockWait(100);
  auto t = Clock::now();
  EXPECT_EQ(ErrorCodeOf([&] { b1.LockRecord(1); }), TARNEX_RECLOCKFAILED);
  EXPECT_GE(MsSince(t), 200);
  TTARNEXCursor& second = a.Open("T1");
  t = Clock::now();
  EXPECT_EQ(ErrorCodeOf([&] { second.LockRecord(1); }), TARNEX_RECLOCKFAILED);
  EXPECT_LT(MsSince(t), 100) << "no retries within the session";
  c1.UnlockRecord(1);
  b1.LockRecord(1);
  b1.UnlockRecord(1);
}

// ------------------------------------------------------ in this process

TEST_F(LockingTest, RecordTableAndSemaphoreRules) {
  MakeTables({"T"});
  Session a(Engine, Dir.Path(), 1);
  TTARNEXCursor& c = a.Open("T");
  for (int i = 1; i <= 3; ++i) InsertStandard(c, i, "n", i);
  a.S->SetLockRetries(0);
  c.LockRecord(2);
  EXPECT_TRUE(c.GetTableManager()->RecordIsLocked(2));
  EXPECT_EQ(ErrorCodeOf([&] { c.LockTable(); }), TARNEX_LOCKED) << "a record of the table is locked";
  EXPECT_EQ(ErrorCodeOf([&] { c.UnlockRecord(3); }), TARNEX_UNLOCKFAILED);
  c.UnlockRecord(2);
  c.LockTable();
  EXPECT_TRUE(c.TableIsLocked());
  c.LockRecord(3);  // covered by the table lock
  EXPECT_EQ(ErrorCodeOf([&] { c.LockTable(); }), TARNEX_LOCKED);
  c.UnlockTable();
  EXPECT_EQ(ErrorCodeOf([&] { c.UnlockTable(); }), TARNEX_UNLOCKFAILED);
  EXPECT_FALSE(c.LockSemaphore(0));
  EXPECT_FALSE(c.LockSemaphore(1025));
  EXPECT_TRUE(c.LockSemaphore(1024));
  Session b(Engine, Dir.Path(), 2);
  b.S->SetLockRetries(0);
  TTARNEXCursor& other = b.Open("T");
  EXPECT_FALSE(other.LockSemaphore(1024));
  EXPECT_TRUE(c.UnlockSemaphore(1024));
  EXPECT_FALSE(c.UnlockSemaphore(1024));
  EXPECT_TRUE(other.LockSemaphore(1024));
}

// Unlocks inside a transaction only take effect when it ends: until then
// another session cannot lock what was unlocked.
TEST_F(LockingTest, UnlocksInsideATransactionWaitForItsEnd) {
  MakeTables({"T"});
  Session a(Engine, Dir.Path(), 1);
  Session b(Engine, Dir.Path(), 2);
  TTARNEXCursor& ca = a.Open("T");
  TTARNEXCursor& cb = b.Open("T");
  InsertStandard(ca, 1, "n", 1);
  a.S->SetLockRetries(0);
  b.S->SetLockRetries(0);
  struct Case {
    bool Table, Commit;
  } cases[] = {{false, true}, {false, false}, {true, true}, {true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Table ? "table" : "record") + (c.Commit ? ", commit" : ", rollback"));
    a.Db->StartTransaction({"T"});
    if (c.Table) {
      ca.LockTable();
      ca.UnlockTable();
      EXPECT_EQ(ErrorCodeOf([&] { cb.LockTable(); }), TARNEX_LOCKED);
      // Locked again in the transaction: held past its end.
      ca.LockTable();
      ca.UnlockTable();
    } else {
      ca.LockRecord(1);
      ca.UnlockRecord(1);
      EXPECT_FALSE(ca.GetTableManager()->RecordIsLocked(1));
      EXPECT_EQ(ErrorCodeOf([&] { cb.LockRecord(1); }), TARNEX_RECLOCKFAILED);
      ca.LockRecord(1);  // the byte is still ours
      ca.UnlockRecord(1);
    }
    if (c.Commit) a.Db->CommitTransaction();
    else a.Db->RollbackTransaction();
    if (c.Table) {
      cb.LockTable();
      cb.UnlockTable();
    } else {
      cb.LockRecord(1);
      cb.UnlockRecord(1);
    }
  }
  // A table locked again inside the transaction and not unlocked stays locked.
  a.Db->StartTransaction({"T"});
  ca.LockTable();
  ca.UnlockTable();
  ca.LockTable();
  a.Db->CommitTransaction();
  EXPECT_TRUE(ca.TableIsLocked());
  EXPECT_EQ(ErrorCodeOf([&] { cb.LockTable(); }), TARNEX_LOCKED);
  ca.UnlockTable();
  cb.LockTable();
}

// The record lock hook sees every lock (0) and unlock (1); a lock whose
// hook fails is not kept.
TEST_F(LockingTest, RecordLockTrigger) {
  MakeTables({"T"});
  Session a(Engine, Dir.Path(), 1);
  TTARNEXCursor& c = a.Open("T");
  InsertStandard(c, 1, "n", 1);
  std::vector<std::string> calls;
  bool refuse = false;
  Engine.FEvents.OnRecordLockTrigger = [&](uint8_t type, TTARNEXSessionManager* session, int32_t record,
                                           TTARNEXCursor*, TTARNEXDatabaseManager*) {
    calls.push_back(std::to_string(type) + ":" + std::to_string(record) + (session->GetInsideEngine() ? "" : "!"));
    if (refuse) throw std::runtime_error("no");
  };
  c.LockRecord(1);
  c.UnlockRecord(1);
  EXPECT_EQ(calls, (std::vector<std::string>{"0:1", "1:1"}));
  refuse = true;
  EXPECT_THROW(c.LockRecord(1), std::runtime_error);
  EXPECT_FALSE(c.RecordIsLocked());
  c.SetSuppressTriggers(true);
  c.LockRecord(1);
  EXPECT_TRUE(c.RecordIsLocked());
  c.UnlockRecord(1);
}

// Lock operations outside any read operation must not leave the table read
// lock behind: a held read byte keeps every writer of the table out.
TEST_F(LockingTest, LockOperationsLeaveNoReadLockBehind) {
  MakeTables({"T"});
  Session a(Engine, Dir.Path(), 1);
  TTARNEXCursor& c = a.Open("T");
  InsertStandard(c, 1, "n", 1);
  Session b(Engine, Dir.Path(), 2);
  TTARNEXCursor& writer = b.Open("T");
  TTARNEXTableLockManager* locks = c.GetTableManager()->GetTableLockManager();
  Engine.FWriteLockTimeout = 0;
  int32_t code = 10;
  struct Step {
    const char* Name;
    std::function<void()> Lock, Unlock;
  } steps[] = {
      {"record", [&] { c.LockRecord(1); }, [&] { c.UnlockRecord(1); }},
      {"table", [&] { c.LockTable(); }, [&] { c.UnlockTable(); }},
      {"semaphore", [&] { c.LockSemaphore(5); }, [&] { c.UnlockSemaphore(5); }},
  };
  for (bool strict : {false, true}) {
    a.S->SetStrictChangeDetection(strict);
    for (const Step& s : steps) {
      SCOPED_TRACE(std::string(s.Name) + (strict ? " strict" : ""));
      s.Lock();
      EXPECT_FALSE(locks->IsReadLocked());
      s.Unlock();
      EXPECT_EQ(locks->GetLockStates(), 0);
      // Nothing of session a is in the way of a writer.
      EXPECT_EQ(ErrorCodeOf([&] { InsertStandard(writer, ++code, "w", 0); }), 0);
    }
  }
}

// Strict change detection holds the read lock from the start of every
// operation; a write of the same operation must still get its write lock.
TEST_F(LockingTest, StrictChangeDetectionWritesAndSeesOtherSessions) {
  MakeTables({"T"});
  Session a(Engine, Dir.Path(), 1);
  a.S->SetStrictChangeDetection(true);
  TTARNEXCursor& c = a.Open("T");
  InsertStandard(c, 1, "one", 1);
  std::vector<uint8_t> rec;
  ASSERT_TRUE(SeekCode(c, 1, rec));
  c.GetCurrentRecord(rec.data(), true);
  testing::PutStandard(c, rec, 1, "uno", 11);
  c.ModifyRecord(rec.data());
  EXPECT_EQ(c.GetRecordCount(), 1);
  // Another session's insert is seen by the very next operation.
  Session b(Engine, Dir.Path(), 2);
  InsertStandard(b.Open("T"), 2, "two", 2);
  EXPECT_EQ(c.GetRecordCount(), 2);
  ASSERT_TRUE(SeekCode(c, 2, rec));
  c.DeleteRecord(rec.data());
  EXPECT_EQ(c.GetRecordCount(), 1);
  EXPECT_EQ(c.GetTableManager()->GetTableLockManager()->GetLockStates(), 0);
}

// A read lock the caller took stays theirs across a write of the same
// session: the write lock takes its place while it writes and gives it back,
// so another writer is still kept out afterwards.
TEST_F(LockingTest, WriteUnderAHeldReadLockKeepsIt) {
  MakeTables({"T"});
  Session a(Engine, Dir.Path(), 1);
  Session b(Engine, Dir.Path(), 2);
  TTARNEXCursor& c = a.Open("T");
  TTARNEXCursor& other = b.Open("T");
  TTARNEXTableLockManager* locks = c.GetTableManager()->GetTableLockManager();
  Engine.FWriteLockTimeout = 0;
  std::vector<uint8_t> rec;
  int32_t code = 0;
  for (bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict" : "cached");
    a.S->SetStrictChangeDetection(strict);
    c.ReadLockTable();
    InsertStandard(c, ++code, "mine", 1);
    ASSERT_TRUE(SeekCode(c, code, rec));
    c.GetCurrentRecord(rec.data(), true);
    testing::PutStandard(c, rec, code, "changed", 2);
    c.ModifyRecord(rec.data());
    EXPECT_EQ(locks->GetLockStates(), lsReadLocked);
    EXPECT_EQ(ErrorCodeOf([&] { InsertStandard(other, 100 + code, "w", 0); }), TARNEX_WRITELOCK);
    c.ReadUnlockTable();
    EXPECT_EQ(locks->GetLockStates(), 0);
    InsertStandard(other, 100 + code, "w", 0);
  }
  a.S->SetStrictChangeDetection(true);
  EXPECT_EQ(c.GetRecordCount(), 4);
  // A write lock that cannot be had leaves the read lock where it was.
  c.ReadLockTable();
  other.ReadLockTable();
  EXPECT_EQ(ErrorCodeOf([&] { InsertStandard(c, 50, "x", 0); }), TARNEX_WRITELOCK);
  EXPECT_EQ(locks->GetLockStates(), lsReadLocked);
  other.ReadUnlockTable();
  c.ReadUnlockTable();
  // A read lock given up while the write lock stands is not given back.
  c.ReadLockTable();
  c.WriteLockTable();
  c.ReadUnlockTable();
  c.WriteUnlockTable();
  EXPECT_EQ(locks->GetLockStates(), 0);
}

// Without strict checks a read that finds everything cached touches no file
// and takes no lock; a strict read takes the table read lock and reads the
// data header once per operation, and so sees another session's change at
// once, where the cached read sees it only after a cache miss.
TEST_F(LockingTest, CachedReadsCostNothingStrictReadsOneLockAndOneHeader) {
  MakeTables({"T"});
  Session a(Engine, Dir.Path(), 1);
  TTARNEXCursor& c = a.Open("T");
  for (int32_t i = 1; i <= 20; ++i) InsertStandard(c, i, "n", i);
  Session b(Engine, Dir.Path(), 2);
  TTARNEXCursor& writer = b.Open("T");
  std::vector<uint8_t> rec;
  int32_t code = 100;
  for (bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict" : "cached");
    ASSERT_TRUE(SeekCode(c, 7, rec));  // everything the reads below need is cached now
    a.S->SetStrictChangeDetection(strict);
    {
      TTARNEXFaultFileLayer layer;
      for (int i = 0; i < 5; ++i) ASSERT_EQ(c.GetCurrentRecord(rec.data()), 0);
      EXPECT_EQ(layer.Count(TOSFileOp::Lock), strict ? 5 : 0);
      EXPECT_EQ(layer.Count(TOSFileOp::Unlock), strict ? 5 : 0);
      EXPECT_EQ(layer.Count(TOSFileOp::Read), strict ? 5 : 0);
      EXPECT_EQ(IntField(c, rec, testing::SF_CODE), 7);
    }
    int64_t before = c.GetRecordCount();
    InsertStandard(writer, ++code, "other", 0);
    EXPECT_EQ(c.GetRecordCount(), strict ? before + 1 : before) << "seen at once only when strict";
    c.Refresh();
    EXPECT_EQ(c.GetRecordCount(), before + 1);
    EXPECT_TRUE(SeekCode(c, code, rec));
  }
}

// Shared tables write every change through at once and ask the system to
// flush only when the session forces it; exclusive tables keep their
// changes cached until they are flushed or closed.
TEST_F(LockingTest, SharedTablesWriteThroughExclusiveOnesDefer) {
  MakeTables({"T"});
  struct Case {
    bool Exclusive, Force;
  } cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
  int32_t code = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.Exclusive ? "exclusive" : "shared") + (k.Force ? ", forced" : ""));
    TTARNEXFaultFileLayer layer;
    {
      Session a(Engine, Dir.Path(), 1);
      a.S->SetForceBufferFlush(k.Force);
      TTARNEXCursor& c = a.Open("T", k.Exclusive);
      layer.ResetCounts();
      InsertStandard(c, ++code, "n", 1);
      EXPECT_EQ(layer.Count(TOSFileOp::Write) > 0, !k.Exclusive);
      EXPECT_EQ(layer.Count(TOSFileOp::Flush) > 0, !k.Exclusive && k.Force);
      layer.ResetCounts();
    }
    EXPECT_EQ(layer.Count(TOSFileOp::Write) > 0, k.Exclusive) << "written when closed";
    Session b(Engine, Dir.Path(), 2);
    std::vector<uint8_t> rec;
    EXPECT_TRUE(SeekCode(b.Open("T"), code, rec));
  }
}

// A folder whose lock file is read-only opens as a read-only database:
// reads work (under their read locks), every write is refused.
TEST_F(LockingTest, ReadOnlyLockFileMakesTheDatabaseReadOnly) {
  MakeTables({"T"});
  {
    Session a(Engine, Dir.Path(), 1);
    InsertStandard(a.Open("T"), 1, "one", 1);
  }
  ASSERT_EQ(::chmod(Dir.Path("tarnex.lck").c_str(), 0444), 0);
  Session a(Engine, Dir.Path(), 1);
  a.S->SetStrictChangeDetection(true);
  TTARNEXCursor& c = a.Open("T");
  std::vector<uint8_t> rec;
  ASSERT_TRUE(SeekCode(c, 1, rec));
  EXPECT_EQ(NameField(c, rec), "one");
  EXPECT_EQ(ErrorCodeOf([&] { InsertStandard(c, 2, "two", 2); }), TARNEX_OSEACCES);
  EXPECT_EQ(ErrorCodeOf([&] { c.DeleteRecord(rec.data()); }), TARNEX_OSEACCES);
  EXPECT_EQ(c.GetRecordCount(), 1);
  a.Db->StartTransaction();
  EXPECT_FALSE(a.Db->GetInTransaction());
}

// Pessimistic editing of a record that another session changed after it
// was read fails and leaves the record unlocked; optimistic editing fails at
// the post.
TEST_F(LockingTest, ChangedRecordIsRefusedUnderBothProtocols) {
  MakeTables({"T"});
  for (uint8_t protocol : {LOCK_PROTOCOL_PESSIMISTIC, LOCK_PROTOCOL_OPTIMISTIC}) {
    SCOPED_TRACE(int(protocol));
    Session a(Engine, Dir.Path(), 1);
    Session b(Engine, Dir.Path(), 2);
    a.S->SetLockProtocol(protocol);
    b.S->SetLockProtocol(protocol);
    TTARNEXCursor& ca = a.Open("T");
    TTARNEXCursor& cb = b.Open("T");
    int32_t code = protocol * 10 + 1;
    InsertStandard(ca, code, "first", 1);
    std::vector<uint8_t> ra, rb;
    ASSERT_TRUE(SeekCode(ca, code, ra));
    cb.Refresh();  // b has the table cached: without strict checks it sees the insert only now
    ASSERT_TRUE(SeekCode(cb, code, rb));
    if (protocol == LOCK_PROTOCOL_OPTIMISTIC) ca.GetCurrentRecord(ra.data(), true);
    cb.GetCurrentRecord(rb.data(), true);
    testing::PutStandard(cb, rb, code, "second", 2);
    cb.ModifyRecord(rb.data());
    if (protocol == LOCK_PROTOCOL_PESSIMISTIC) {
      EXPECT_EQ(ErrorCodeOf([&] { ca.GetCurrentRecord(ra.data(), true); }), TARNEX_KEYORRECDELETED);
    } else {
      testing::PutStandard(ca, ra, code, "third", 3);
      EXPECT_EQ(ErrorCodeOf([&] { ca.ModifyRecord(ra.data()); }), TARNEX_KEYORRECDELETED);
      ca.CancelRecord();
    }
    EXPECT_FALSE(ca.GetTableManager()->RecordIsLocked(ca.GetCurRecordNumber()));
    b.S->SetLockRetries(0);
    ASSERT_TRUE(SeekCode(cb, code, rb));
    cb.LockRecord(0);  // nobody holds it any more
    cb.UnlockRecord(0);
    ASSERT_TRUE(SeekCode(ca, code, ra));
    EXPECT_EQ(NameField(ca, ra), "second");
  }
}

// The record hash leaves blobs out: a memo that another session rewrote
// shows only in the blob signature of the stored record, and an edit or
// delete that started from the older copy must be refused all the same.
TEST_F(LockingTest, RewrittenBlobIsAChangeToo) {
  MakeTables({"T"});
  struct Case {
    const char* Name;
    uint8_t Protocol;
    bool Delete;
  } cases[] = {{"optimistic update", LOCK_PROTOCOL_OPTIMISTIC, false},
               {"optimistic delete", LOCK_PROTOCOL_OPTIMISTIC, true},
               {"pessimistic edit", LOCK_PROTOCOL_PESSIMISTIC, false}};
  int32_t code = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    Session a(Engine, Dir.Path(), 1);
    Session b(Engine, Dir.Path(), 2);
    a.S->SetLockProtocol(k.Protocol);
    TTARNEXCursor& ca = a.Open("T");
    TTARNEXCursor& cb = b.Open("T");
    InsertStandard(ca, ++code, "memo", 1);
    std::vector<uint8_t> ra;
    ASSERT_TRUE(SeekCode(ca, code, ra));
    if (k.Protocol == LOCK_PROTOCOL_OPTIMISTIC && !k.Delete) ca.GetCurrentRecord(ra.data(), true);
    // Session b rewrites the memo: only the slot's signature changes in the record.
    cb.Refresh();
    std::vector<uint8_t> rb;
    ASSERT_TRUE(SeekCode(cb, code, rb));
    TTARNEXTableManager* tb = cb.GetTableManager();
    const TTARNEXFieldDefinition* notes = cb.GetFieldDefinitionByPos(testing::SF_NOTES);
    TTARNEXRecord* stored = tb->GetDataFile()->GetRecord(&cb, cb.GetCurRecordNumber());
    stored->BeforeChange();
    PutInt32(stored->GetData() + notes->Offset + 5, GetInt32(stored->GetData() + notes->Offset + 5) + 1);
    stored->SetDirty();
    tb->GetDataFile()->PutBuffer(stored);
    tb->FlushBuffers(false, true, false, false, false);
    if (k.Delete) {
      EXPECT_EQ(ErrorCodeOf([&] { ca.DeleteRecord(ra.data()); }), TARNEX_KEYORRECDELETED);
    } else if (k.Protocol == LOCK_PROTOCOL_OPTIMISTIC) {
      testing::PutStandard(ca, ra, code, "mine", 2);
      EXPECT_EQ(ErrorCodeOf([&] { ca.ModifyRecord(ra.data()); }), TARNEX_KEYORRECDELETED);
      ca.CancelRecord();
    } else {
      EXPECT_EQ(ErrorCodeOf([&] { ca.GetCurrentRecord(ra.data(), true); }), TARNEX_KEYORRECDELETED);
    }
    EXPECT_FALSE(ca.GetTableManager()->RecordIsLocked(ca.GetCurRecordNumber()));
    ASSERT_TRUE(SeekCode(ca, code, ra));
    EXPECT_EQ(NameField(ca, ra), "memo");
  }
}

}  // namespace
}  // namespace tarnex

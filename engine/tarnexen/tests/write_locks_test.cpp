// The locks around a record write: a table lock never stands in for the
// table's write lock and transaction byte, a failed write gives back what it
// took and undoes only what it wrote, a failed record lock leaves the
// caller's read lock as it was, and other openings learn of a change only
// once all of it is on disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>

#include "engine/tarnexen/data_file.h"
#include "engine/tarnexen/lock_manager.h"
#include "engine/tarnexlb/fault_file_layer.h"
#include "engine/tarnexlb/os_file.h"
#include "script_process.h"
#include "standard_table.h"
#include "table_checks.h"
#include "table_fixture.h"

namespace tarnex {
namespace {

using testing::ErrorCodeOf;
using testing::InsertStandard;
using testing::PutStandard;
using testing::RunScript;
using testing::ScriptProcess;
using testing::SeekCode;
using testing::Session;
using testing::StandardRows;
using testing::Touch;
using testing::WaitForFile;

using Clock = std::chrono::steady_clock;

int64_t FileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// Appends bytes to a file behind the engine's back, as a writer that
// ignored the locks would.
void AppendBehindTheEngine(const std::string& path, size_t bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  std::vector<uint8_t> data(bytes, 0x5A);
  ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  ::close(fd);
}

// Rows of a driver's dump ("TABLE CODE NAME VALUE" lines) for one table.
StandardRows DumpedRows(const std::string& path, const std::string& table, bool& uncertain) {
  StandardRows rows;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line == "uncertain") {
      uncertain = true;
      continue;
    }
    std::istringstream s(line);
    std::string t, name;
    int32_t code = 0, value = 0;
    s >> t >> code >> name >> value;
    if (t == table) rows[code] = {name, value};
  }
  return rows;
}

class WriteLocksTest : public testing::StandardTablesTest {
 protected:
  int32_t RecordLength() {
    Session s(Engine, Dir.Path(), 98);
    return s.Open("T1").GetTableManager()->GetDataFile()->GetRecordLength();
  }
};

// ------------------------------------------------------------ table locks

// Process B writes under its table lock while process A is inside a
// transaction (whole-database or restricted), A's transaction started
// before or after B's table lock. B's writes need the transaction byte that
// A holds, so they fail at once instead of slipping in under A's cached
// view; A's writes, including an insert that fails and is undone, never
// overwrite or cut off what B acknowledged.
TEST_F(WriteLocksTest, TableLockDoesNotBypassATransaction) {
  constexpr int kRoundsPerKind = 5;
  struct Round {
    bool BFirst, Whole;
  };
  std::vector<Round> rounds;
  for (int i = 0; i < kRoundsPerKind * 4; ++i) rounds.push_back({(i & 1) != 0, (i & 2) != 0});
  auto signal = [&](const char* what, size_t round) { return Dir.Path(what + std::to_string(round)); };
  std::ostringstream script;
  script << "set writetimeout 0\nset retries 0\nopen T1\n";
  int32_t bCode = 1000;
  for (size_t r = 0; r < rounds.size(); ++r) {
    if (rounds[r].BFirst) {
      // Before A's transaction B's writes under the table lock go through.
      script << "locktable\ninsert " << bCode++ << " before 1\nsignal " << signal("locked", r) << "\nwaitfor "
             << signal("started", r) << "\n";
    } else {
      script << "waitfor " << signal("started", r) << "\nlocktable\n";
    }
    int32_t during = bCode++;
    script << "try insert " << during << " during 2\ntry delete " << during - 2 << "\ntry update " << during - 3
           << " changed 3\nunlocktable\nsignal " << signal("done", r) << "\nwaitfor " << signal("end", r) << "\n";
  }
  std::string dump = Dir.Path("b.rows");
  script << "dump " << dump << "\n";
  ScriptProcess b(Dir.Path(), "b", script.str());

  Session a(Engine, Dir.Path(), 1);
  a.S->SetLockRetries(0);
  TTARNEXCursor& a1 = a.Open("T1");
  TTARNEXCursor& a2 = a.Open("T2");
  StandardRows mine1, mine2;
  int32_t aCode = 1;
  for (size_t r = 0; r < rounds.size(); ++r) {
    SCOPED_TRACE("round " + std::to_string(r));
    if (rounds[r].BFirst) {
      ASSERT_TRUE(WaitForFile(signal("locked", r))) << b.Output();
    }
    if (rounds[r].Whole) a.Db->StartTransaction();
    else a.Db->StartTransaction({"T1"});
    Touch(signal("started", r));
    ASSERT_TRUE(WaitForFile(signal("done", r))) << b.Output();
    InsertStandard(a1, aCode, "mine", 10);
    mine1[aCode++] = {"mine", 10};
    // A failed insert is undone without touching what is on disk.
    EXPECT_EQ(ErrorCodeOf([&] { InsertStandard(a1, aCode - 1, "twice", 0); }), TARNEX_KEYVIOL);
    if (rounds[r].Whole) {
      InsertStandard(a2, aCode, "other", 20);
      mine2[aCode++] = {"other", 20};
    }
    a.Db->CommitTransaction();
    Touch(signal("end", r));
  }
  ASSERT_EQ(b.Wait(), 0) << b.Output();
  bool uncertain = false;
  StandardRows expected = DumpedRows(dump, "T1", uncertain);
  ASSERT_FALSE(uncertain);
  ASSERT_FALSE(expected.empty()) << "B wrote nothing at all";
  expected.insert(mine1.begin(), mine1.end());
  Session check(Engine, Dir.Path(), 2);
  testing::ExpectTableHolds(check.Open("T1"), expected);
  testing::ExpectTableHolds(check.Open("T2"), mine2);
}

// --------------------------------------------------- a write that fails

// Whatever fails in a write after it took the table's write lock and
// transaction byte (change detection, the refresh it leads to, the reads of
// the change itself) gives both back: another session, and another process,
// can write at once.
TEST_F(WriteLocksTest, FailedWriteGivesBackItsLocks) {
  Session a(Engine, Dir.Path(), 1);
  Session b(Engine, Dir.Path(), 2);
  TTARNEXCursor& ca = a.Open("T1");
  TTARNEXCursor& cb = b.Open("T1");
  for (int32_t i = 1; i <= 60; ++i) InsertStandard(ca, i, "n" + std::to_string(i), i);
  TTARNEXTableLockManager* locks = ca.GetTableManager()->GetTableLockManager();
  Engine.FWriteLockTimeout = 0;
  int32_t code = 1000;
  std::vector<uint8_t> rec;
  struct Op {
    const char* Name;
    std::function<void()> Prepare, Run;
  } ops[] = {
      {"insert", [] {}, [&] { InsertStandard(ca, ++code, "new", 0); }},
      {"update", [&] { ASSERT_TRUE(SeekCode(ca, 10, rec)); },
       [&] {
         PutStandard(ca, rec, 10, "changed", 1);
         ca.ModifyRecord(rec.data());
       }},
      {"delete", [&] { ASSERT_TRUE(SeekCode(ca, 60 - code % 40, rec)); }, [&] { ca.DeleteRecord(rec.data()); }},
  };
  for (const Op& op : ops) {
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE(std::string(op.Name) + ", read " + std::to_string(nth) + " fails");
      ASSERT_LT(nth, 40) << "the write never succeeded";
      op.Prepare();
      // Another session's change makes the write detect it and refresh.
      InsertStandard(cb, ++code, "other", 0);
      uint16_t err;
      {
        TTARNEXFaultFileLayer layer;
        layer.FailAt(TOSFileOp::Read, nth, EIO);
        err = ErrorCodeOf(op.Run);
      }
      ca.CancelRecord();
      EXPECT_EQ(locks->GetLockStates(), 0);
      EXPECT_EQ(ErrorCodeOf([&] { InsertStandard(cb, ++code, "after", 0); }), 0);
      if (err == 0) break;
    }
  }
  // A damaged data header fails change detection right after the lock.
  std::string dat = Dir.Path("T1.dat");
  std::vector<uint8_t> header(512);
  {
    std::ifstream in(dat, std::ios::binary);
    in.read(reinterpret_cast<char*>(header.data()), 512);
  }
  auto writeHeader = [&](const std::vector<uint8_t>& bytes) {
    int fd = ::open(dat.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  };
  std::vector<uint8_t> damaged = header;
  PutInt32(damaged.data() + data_header::UpdateStamp, GetInt32(header.data()) + 1000);
  PutInt32(damaged.data() + data_header::NextFreeRecord, GetInt32(header.data() + data_header::NextEndingRecord) + 7);
  writeHeader(damaged);
  EXPECT_EQ(ErrorCodeOf([&] { InsertStandard(ca, 5000, "x", 0); }), TARNEX_HEADERCORRUPT);
  EXPECT_EQ(locks->GetLockStates(), 0);
  PutInt32(header.data() + data_header::UpdateStamp, GetInt32(header.data()) + 1001);
  writeHeader(header);
  EXPECT_EQ(RunScript(Dir.Path(), "other", "set writetimeout 0\nopen T1\ninsert 5001 x 1\n"), "done\n");
}

// The undo of a failed change cuts a file back only by what the change
// itself appended, never to a length of its own cached header: what another
// writer appended meanwhile stays. Without such a writer, the change's own
// appended record goes again.
TEST_F(WriteLocksTest, UndoCutsOnlyWhatTheChangeAppended) {
  const int32_t recordLength = RecordLength();
  std::string dat = Dir.Path("T1.dat");
  Session a(Engine, Dir.Path(), 1);
  TTARNEXCursor& c = a.Open("T1");
  for (int32_t i = 1; i <= 5; ++i) InsertStandard(c, i, "n", i);

  // Inside a transaction nothing reaches the disk, so a failed insert has
  // nothing to cut: the bytes another writer appended stay.
  a.Db->StartTransaction({"T1"});
  int64_t before = FileSize(dat);
  AppendBehindTheEngine(dat, static_cast<size_t>(recordLength));
  EXPECT_EQ(ErrorCodeOf([&] { InsertStandard(c, 5, "again", 0); }), TARNEX_KEYVIOL);
  EXPECT_EQ(FileSize(dat), before + recordLength);
  a.Db->RollbackTransaction();
  ASSERT_EQ(::truncate(dat.c_str(), before), 0);

  // Outside a transaction the failing insert appends its record, then a
  // later write of its flush fails.
  class IntruderLayer : public TTARNEXFaultFileLayer {
   public:
    std::function<void()> BeforeWrite;
    int64_t WriteAt(int fd, const void* buffer, size_t count, int64_t offset) override {
      if (BeforeWrite) BeforeWrite();
      return TTARNEXFaultFileLayer::WriteAt(fd, buffer, count, offset);
    }
  };
  int32_t code = 100;
  for (bool intruder : {false, true}) {
    SCOPED_TRACE(intruder ? "another writer appends meanwhile" : "alone");
    before = FileSize(dat);
    {
      IntruderLayer layer;
      layer.FailAt(TOSFileOp::Write, 2, EIO);  // the record went out; the next write fails
      layer.BeforeWrite = [&] {
        if (intruder && layer.Count(TOSFileOp::Write) == 1) AppendBehindTheEngine(dat, static_cast<size_t>(recordLength));
      };
      EXPECT_NE(ErrorCodeOf([&] { InsertStandard(c, ++code, "failing", 0); }), 0);
    }
    EXPECT_EQ(FileSize(dat), before + (intruder ? 2 * recordLength : 0));
    if (intruder) {
      ASSERT_EQ(::truncate(dat.c_str(), before), 0);
    }
  }
  EXPECT_EQ(c.GetTotalRecordCount(), 5);
  InsertStandard(c, 7, "seven", 7);
  Session check(Engine, Dir.Path(), 2);
  TTARNEXCursor& k = check.Open("T1");
  EXPECT_EQ(k.GetTotalRecordCount(), 6);
  std::vector<uint8_t> rec;
  EXPECT_TRUE(SeekCode(k, 7, rec));
}

// ------------------------------------------- the caller's own read lock

// A record lock that cannot be had, inside a write or at the start of a
// pessimistic edit, leaves the read lock the caller held as it was: still
// held, so another writer stays out until the caller lets it go.
TEST_F(WriteLocksTest, FailedRecordLockKeepsTheCallersReadLock) {
  Session a(Engine, Dir.Path(), 1);
  Session b(Engine, Dir.Path(), 2);
  Session w(Engine, Dir.Path(), 3);
  TTARNEXCursor& ca = a.Open("T1");
  TTARNEXCursor& cb = b.Open("T1");
  TTARNEXCursor& cw = w.Open("T1");
  for (int32_t i = 1; i <= 5; ++i) InsertStandard(ca, i, "n", i);
  a.S->SetLockRetries(1);
  a.S->SetLockWait(1);
  Engine.FWriteLockTimeout = 0;
  TTARNEXTableLockManager* locks = ca.GetTableManager()->GetTableLockManager();
  std::vector<uint8_t> rec;
  int32_t code = 100;
  struct Case {
    const char* Name;
    uint8_t Protocol;
    bool Insert;
    std::function<void()> Op;
  } cases[] = {
      {"pessimistic edit", LOCK_PROTOCOL_PESSIMISTIC, false, [&] { ca.GetCurrentRecord(rec.data(), true); }},
      {"optimistic update", LOCK_PROTOCOL_OPTIMISTIC, false,
       [&] {
         ca.GetCurrentRecord(rec.data(), true);
         PutStandard(ca, rec, 2, "changed", 0);
         ca.ModifyRecord(rec.data());
       }},
      {"delete", LOCK_PROTOCOL_PESSIMISTIC, false, [&] { ca.DeleteRecord(rec.data()); }},
      {"insert", LOCK_PROTOCOL_PESSIMISTIC, true, [&] { InsertStandard(ca, 50, "new", 0); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    a.S->SetLockProtocol(k.Protocol);
    // Session b holds the record the operation needs.
    int32_t held;
    if (k.Insert) {
      ca.Refresh();  // the number the insert will take, after the other session's inserts
      TTARNEXDataFile* data = ca.GetTableManager()->GetDataFile();
      held = data->GetNextFreeRecordNumber() ? data->GetNextFreeRecordNumber() : data->Header().NextEndingRecord;
    } else {
      cb.Refresh();
      ASSERT_TRUE(SeekCode(cb, 2, rec));
      held = cb.GetCurRecordNumber();
    }
    cb.LockRecord(held);
    ASSERT_TRUE(SeekCode(ca, 2, rec));
    ca.ReadLockTable();
    EXPECT_EQ(ErrorCodeOf(k.Op), TARNEX_RECLOCKFAILED);
    ca.CancelRecord();
    EXPECT_EQ(locks->GetLockStates(), lsReadLocked);
    EXPECT_EQ(ErrorCodeOf([&] { InsertStandard(cw, ++code, "w", 0); }), TARNEX_WRITELOCK);
    ca.ReadUnlockTable();
    EXPECT_EQ(locks->GetLockStates(), 0);
    cb.UnlockRecord(held);
    InsertStandard(cw, ++code, "w", 0);
  }
}

// A write lock that cannot be had within its timeout gives up within that
// one timeout, also when the read lock it stood in for cannot be had back
// at once; the caller then learns that its read lock is gone.
TEST_F(WriteLocksTest, FailedWriteLockWaitsOneTimeout) {
  std::string ready = Dir.Path("ready"), go = Dir.Path("go");
  // The other process holds T1's transaction byte, and once the writer below
  // waits for it (its read lock given up meanwhile), the write region too.
  ScriptProcess other(Dir.Path(), "other",
                      "set writetimeout 20\nopen T1\nstart T1\nsignal " + ready + "\nwaitfor " + go +
                          "\nsleep 300\nwritelock\nsleep 60000\n");
  ASSERT_TRUE(WaitForFile(ready)) << other.Output();
  Engine.FReadLockTimeout = 3;
  Engine.FWriteLockTimeout = 3;
  Session a(Engine, Dir.Path(), 1);
  TTARNEXCursor& c = a.Open("T1");
  c.ReadLockTable();
  Touch(go);
  auto start = Clock::now();
  EXPECT_EQ(ErrorCodeOf([&] { InsertStandard(c, 1, "x", 0); }), TARNEX_READLOCK);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  EXPECT_GE(ms, 2999);  // the engine counts whole milliseconds
  EXPECT_LT(ms, 5000) << "a second timeout for the read lock";
  EXPECT_EQ(c.GetTableManager()->GetTableLockManager()->GetLockStates(), 0);
  other.Kill();
  c.ReadLockTable();
  c.ReadUnlockTable();
}

// ------------------------------------------------------ change detection

// Another opening learns of a change from the data header's stamp, so the
// data header is the last write of every flush: nobody can read the new
// stamp and still find old index or blob pages.
TEST_F(WriteLocksTest, DataHeaderIsTheLastWriteOfAFlush) {
  class RecordingLayer : public TTARNEXFaultFileLayer {
   public:
    std::map<int, std::string> Names;
    std::vector<std::pair<std::string, int64_t>> Writes;
    int Open(const std::string& path, bool write, bool exclusive) override {
      int fd = TTARNEXFaultFileLayer::Open(path, write, exclusive);
      if (fd >= 0) Names[fd] = ExtractFileName(path);
      return fd;
    }
    int64_t WriteAt(int fd, const void* buffer, size_t count, int64_t offset) override {
      Writes.emplace_back(Names[fd], offset);
      return TTARNEXFaultFileLayer::WriteAt(fd, buffer, count, offset);
    }
  } layer;
  Session a(Engine, Dir.Path(), 1);
  TTARNEXCursor& c = a.Open("T1");
  std::vector<uint8_t> rec(static_cast<size_t>(c.GetRecordSize()));
  std::string memo(3000, 'm');
  std::function<void()> changes[] = {
      [&] {
        c.InitRecord(rec.data());
        PutStandard(c, rec, 1, "one", 1);
        c.OpenBlob(testing::SF_NOTES, rec.data(), BLOB_OPENREADWRITE);
        c.PutBlob(testing::SF_NOTES, rec.data(), 0, static_cast<int32_t>(memo.size()),
                  reinterpret_cast<const uint8_t*>(memo.data()));
        c.AppendRecord(rec.data());
      },
      [&] {
        ASSERT_TRUE(SeekCode(c, 1, rec));
        c.GetCurrentRecord(rec.data(), true);
        PutStandard(c, rec, 1, "renamed", 2);
        c.ModifyRecord(rec.data());
      },
      [&] {
        ASSERT_TRUE(SeekCode(c, 1, rec));
        c.DeleteRecord(rec.data());
      },
  };
  for (auto& change : changes) {
    layer.Writes.clear();
    change();
    ASSERT_FALSE(layer.Writes.empty());
    EXPECT_EQ(layer.Writes.back(), std::make_pair(std::string("T1.dat"), int64_t(0)));
    int headers = 0, others = 0;
    for (auto& [name, offset] : layer.Writes) {
      if (name == "T1.dat" && offset == 0) ++headers;
      if (name != "T1.dat") ++others;
    }
    EXPECT_EQ(headers, 1);
    EXPECT_GT(others, 0) << "index pages are part of every change here";
  }
}

// A lock that cannot be had checks whether the folder's lock file is still
// the one this database opened: one deleted or replaced meanwhile no longer
// keeps processes apart, and the error says so.
TEST_F(WriteLocksTest, LockFileDeletedOrReplacedIsNoticed) {
  std::string lockFile = Dir.Path("tarnex.lck");
  for (bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced" : "deleted");
    Session a(Engine, Dir.Path(), 1);
    Session w(Engine, Dir.Path(), 2);
    TTARNEXCursor& ca = a.Open("T1");
    TTARNEXCursor& cw = w.Open("T1");
    Engine.FWriteLockTimeout = 0;
    cw.WriteLockTable();
    try {
      InsertStandard(ca, 1, "x", 0);
      ADD_FAILURE() << "written under another session's write lock";
    } catch (const ETARNEXEngineError& e) {
      EXPECT_EQ(e.ErrorCode, TARNEX_WRITELOCK);
      EXPECT_EQ(e.ErrorMessage, "");
    }
    std::string copy = lockFile + ".copy";
    if (replaced) {
      ASSERT_EQ(::link(lockFile.c_str(), copy.c_str()), 0);
    }
    ASSERT_EQ(::unlink(lockFile.c_str()), 0);
    if (replaced) {
      // A copy of the same contents under the name: another file all the same.
      std::ifstream in(copy, std::ios::binary);
      std::ofstream(lockFile, std::ios::binary) << in.rdbuf();
      ::unlink(copy.c_str());
    }
    try {
      InsertStandard(ca, 1, "x", 0);
      ADD_FAILURE() << "written under another session's write lock";
    } catch (const ETARNEXEngineError& e) {
      EXPECT_EQ(e.ErrorCode, TARNEX_WRITELOCK);
      EXPECT_NE(e.ErrorMessage.find("lock file"), std::string::npos) << e.ErrorMessage;
    }
    cw.WriteUnlockTable();
    Engine.FWriteLockTimeout = 2;
  }
}

}  // namespace
}  // namespace tarnex

// Whole-database and restricted transactions: rollback, commit with and
// without releasing, what other sessions and processes see meanwhile, the
// transaction triggers and a commit that fails part-way.
#include <chrono>
#include <fstream>
#include <iterator>

#include "engine/tarnexen/lock_manager.h"
#include "engine/tarnexlb/fault_file_layer.h"
#include "script_process.h"
#include "standard_table.h"
#include "table_checks.h"
#include "table_fixture.h"

namespace tarnex {
namespace {

using testing::ErrorCodeOf;
using testing::InsertStandard;
using testing::IntField;
using testing::ScriptProcess;
using testing::SeekCode;
using testing::Session;
using testing::Touch;
using testing::WaitForFile;

std::vector<char> Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

class TransactionTest : public testing::StandardTablesTest {
 protected:
  std::vector<std::vector<char>> Files(const std::string& table) {
    return {Bytes(Dir.Path(table + ".dat")), Bytes(Dir.Path(table + ".idx")), Bytes(Dir.Path(table + ".blb"))};
  }
  // Changes enough to split index pages and reuse deleted records.
  static void Churn(TTARNEXCursor& c, int32_t from) {
    for (int32_t i = 0; i < 400; ++i) InsertStandard(c, from + i, "churn" + std::to_string(i % 7), i);
    std::vector<uint8_t> rec;
    for (int32_t i = 0; i < 40; ++i) {
      ASSERT_TRUE(SeekCode(c, from + i * 3, rec));
      c.DeleteRecord(rec.data());
    }
    for (int32_t i = 1; i < 60; i += 2) {
      ASSERT_TRUE(SeekCode(c, i, rec));
      c.GetCurrentRecord(rec.data(), true);
      testing::PutStandard(c, rec, i, "changed", -i);
      c.ModifyRecord(rec.data());
    }
  }
};

// A rolled-back transaction leaves all three files exactly as they were,
// and every cursor of the session shows the old state again.
TEST_F(TransactionTest, RollbackLeavesTheFilesByteForByte) {
  struct Case {
    const char* Name;
    bool Exclusive;
    std::vector<std::string> Tables;
  } cases[] = {
      {"shared, whole database", false, {}},
      {"shared, restricted", false, {"T1"}},
      {"exclusive, whole database", true, {}},
      {"exclusive, restricted", true, {"T1"}},
  };
  int32_t base = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    Session s(Engine, Dir.Path(), 1);
    TTARNEXCursor& c = s.Open("T1", k.Exclusive);
    // An exclusive table allows one cursor per session.
    TTARNEXCursor& other = k.Exclusive ? c : s.Open("T1");
    // Changes before the transaction: an exclusive table still holds them
    // in its cache, and starting the transaction must write them out first.
    auto untouched = Files("T1");
    for (int32_t i = 0; i < 60; ++i) InsertStandard(c, base + i, "before", i);
    EXPECT_EQ(Files("T1") == untouched, k.Exclusive) << "shared tables write through, exclusive ones defer";
    int64_t count = other.GetRecordCount();
    s.Db->StartTransaction(k.Tables);
    auto before = Files("T1");
    EXPECT_NE(before, untouched);
    Churn(c, base + 1000);
    EXPECT_EQ(other.GetRecordCount(), count + 400 - 40) << "the session sees its own transaction";
    s.Db->RollbackTransaction();
    EXPECT_FALSE(s.Db->GetInTransaction());
    EXPECT_EQ(other.GetRecordCount(), count);
    EXPECT_EQ(c.GetRecordCount(), count);
    std::vector<uint8_t> rec;
    EXPECT_TRUE(SeekCode(c, base + 59, rec));
    EXPECT_FALSE(SeekCode(other, base + 1000, rec));
    EXPECT_EQ(Files("T1"), before);
    base += 100;
  }
  // And the changes from before each transaction stayed.
  Session s(Engine, Dir.Path(), 2);
  EXPECT_EQ(s.Open("T1").GetRecordCount(), base / 100 * 60);
}

// Commit writes everything (with or without the operating-system flush);
// without releasing locks the changes become visible while the transaction
// goes on and still keeps other writers out.
TEST_F(TransactionTest, CommitWithAndWithoutReleasingLocks) {
  Session a(Engine, Dir.Path(), 1);
  Session b(Engine, Dir.Path(), 2);
  b.S->SetStrictChangeDetection(true);
  TTARNEXCursor& ca = a.Open("T1");
  TTARNEXCursor& cb = b.Open("T1");
  Engine.FWriteLockTimeout = 0;
  a.Db->StartTransaction();
  InsertStandard(ca, 1, "kept", 1);
  a.Db->CommitTransaction(false, false);
  EXPECT_TRUE(a.Db->GetInTransaction());
  EXPECT_EQ(cb.GetRecordCount(), 1) << "committed without releasing: visible";
  EXPECT_EQ(ErrorCodeOf([&] { InsertStandard(cb, 2, "b", 2); }), TARNEX_WRITELOCK) << "still in the transaction";
  InsertStandard(ca, 3, "dropped", 3);
  a.Db->RollbackTransaction();
  EXPECT_EQ(cb.GetRecordCount(), 1);
  EXPECT_EQ(ca.GetRecordCount(), 1);
  // The forced commit asks the system to write the files to disk, the
  // other one leaves that to the system.
  for (bool force : {false, true}) {
    TTARNEXFaultFileLayer layer;
    a.Db->StartTransaction({"T1"});
    InsertStandard(ca, force ? 4 : 6, "four", 4);
    a.Db->CommitTransaction(force, true);
    EXPECT_EQ(layer.Count(TOSFileOp::Flush) > 0, force);
  }
  EXPECT_FALSE(a.Db->GetInTransaction());
  EXPECT_EQ(cb.GetRecordCount(), 3);
  InsertStandard(cb, 2, "b", 2);
}

// A read lock the session took before its transaction does not keep its own
// commit waiting: the commit lock takes its place and gives it back.
TEST_F(TransactionTest, OwnReadLockDoesNotBlockTheCommit) {
  Session a(Engine, Dir.Path(), 1);
  Session b(Engine, Dir.Path(), 2);
  TTARNEXCursor& c1 = a.Open("T1");
  TTARNEXCursor& other = b.Open("T1");
  TTARNEXTableLockManager* locks = c1.GetTableManager()->GetTableLockManager();
  Engine.FWriteLockTimeout = 0;
  int32_t code = 0;
  for (bool restricted : {false, true}) {
    SCOPED_TRACE(restricted ? "restricted" : "whole database");
    c1.ReadLockTable();
    a.Db->StartTransaction(restricted ? std::vector<std::string>{"T1"} : std::vector<std::string>{});
    InsertStandard(c1, ++code, "one", 1);
    a.Db->CommitTransaction();
    EXPECT_EQ(locks->GetLockStates(), lsReadLocked);
    EXPECT_EQ(ErrorCodeOf([&] { InsertStandard(other, 100 + code, "b", 2); }), TARNEX_WRITELOCK);
    c1.ReadUnlockTable();
    InsertStandard(other, 100 + code, "b", 2);
  }
  c1.Refresh();
  EXPECT_EQ(c1.GetRecordCount(), 4);
}

// A table opened during a whole-database transaction joins it.
TEST_F(TransactionTest, TableOpenedDuringTheTransactionJoinsIt) {
  Session a(Engine, Dir.Path(), 1);
  TTARNEXCursor& c1 = a.Open("T1");
  a.Db->StartTransaction();
  TTARNEXCursor& c2 = a.Open("T2");
  EXPECT_TRUE(c2.GetInTransaction());
  auto before = Files("T2");
  InsertStandard(c1, 1, "one", 1);
  InsertStandard(c2, 1, "one", 1);
  a.Db->RollbackTransaction();
  EXPECT_EQ(Files("T2"), before);
  EXPECT_EQ(c2.GetRecordCount(), 0);
  EXPECT_FALSE(c2.GetInTransaction());
}

// The transaction hook is called at start (0), commit (1) and rollback (2)
// with the restricted table list, not at all when triggers are suppressed;
// a start it refuses leaves no transaction behind.
TEST_F(TransactionTest, TransactionTriggers) {
  Session a(Engine, Dir.Path(), 1);
  a.Open("T1");
  std::vector<std::string> calls;
  bool refuse = false;
  Engine.FEvents.OnTransactionTrigger = [&](uint8_t type, TTARNEXSessionManager* session,
                                            const std::vector<std::string>& tables, TTARNEXDatabaseManager* db) {
    std::string call = std::to_string(type) + (db->GetInTransaction() ? " in" : " out");
    for (const std::string& t : tables) call += " " + t;
    if (session->GetInsideEngine()) call += " inside";
    calls.push_back(call);
    if (refuse) throw std::runtime_error("refused");
  };
  a.Db->StartTransaction({"T1", "T2"});
  a.Db->CommitTransaction();
  a.Db->StartTransaction();
  a.Db->RollbackTransaction();
  a.Db->StartTransaction();
  a.Db->CommitTransaction(true, false);  // no trigger until the transaction ends
  a.Db->CommitTransaction();
  EXPECT_EQ(calls, (std::vector<std::string>{"0 in T1 T2 inside", "1 out T1 T2 inside", "0 in inside",
                                             "2 out inside", "0 in inside", "1 out inside"}));
  calls.clear();
  a.Db->SetSuppressTriggers(true);
  a.Db->StartTransaction();
  a.Db->RollbackTransaction();
  EXPECT_TRUE(calls.empty());
  a.Db->SetSuppressTriggers(false);
  refuse = true;
  EXPECT_THROW(a.Db->StartTransaction(), std::runtime_error);
  EXPECT_FALSE(a.Db->GetInTransaction());
  EXPECT_FALSE(a.Db->GetTable(0)->InTransaction());
  // The database lock went with it: another session can start one.
  Session b(Engine, Dir.Path(), 2);
  refuse = false;
  b.Db->StartTransaction();
  b.Db->RollbackTransaction();
}

// A commit that fails after writing some of its tables says which ones;
// the transaction stays open for the rest, which a second commit writes and
// a rollback undoes, again saying that it could undo only part.
TEST_F(TransactionTest, CommitFailingPartWaySaysWhatWasWritten) {
  Engine.FWriteLockTimeout = 0;
  for (bool retry : {true, false}) {
    SCOPED_TRACE(retry ? "commit again" : "roll back");
    Session a(Engine, Dir.Path(), 1);
    TTARNEXCursor& c1 = a.Open("T1");
    TTARNEXCursor& c2 = a.Open("T2");
    ASSERT_LT(c1.GetTableManager()->GetTableID(), c2.GetTableManager()->GetTableID());
    Session reader(Engine, Dir.Path(), 2);
    TTARNEXCursor& r1 = reader.Open("T1");
    int32_t code = retry ? 1 : 2;
    a.Db->StartTransaction({"T1", "T2"});
    InsertStandard(c1, code, "one", 1);
    InsertStandard(c2, code, "two", 2);
    // T2 commits first (last to first); T1 cannot get its write lock.
    r1.ReadLockTable();
    try {
      a.Db->CommitTransaction();
      ADD_FAILURE() << "commit succeeded under a reader";
    } catch (const ETARNEXEngineError& e) {
      EXPECT_EQ(e.ErrorCode, TARNEX_TRANSPARTIAL);
      EXPECT_NE(e.ErrorMessage.find("written: T2; not written: T1"), std::string::npos) << e.ErrorMessage;
    }
    EXPECT_TRUE(a.Db->GetInTransaction());
    EXPECT_TRUE(c1.GetInTransaction());
    EXPECT_FALSE(c2.GetInTransaction());
    r1.ReadUnlockTable();
    if (retry) {
      a.Db->CommitTransaction();
    } else {
      try {
        a.Db->RollbackTransaction();
        ADD_FAILURE() << "a partial rollback reported as a whole one";
      } catch (const ETARNEXEngineError& e) {
        EXPECT_EQ(e.ErrorCode, TARNEX_TRANSPARTIAL);
        EXPECT_NE(e.ErrorMessage.find("written: T2"), std::string::npos) << e.ErrorMessage;
      }
    }
    EXPECT_FALSE(a.Db->GetInTransaction());
    Session check(Engine, Dir.Path(), 3);
    std::vector<uint8_t> rec;
    EXPECT_EQ(SeekCode(check.Open("T1"), code, rec), retry);
    EXPECT_TRUE(SeekCode(check.Open("T2"), code, rec));
  }
  // A write that fails inside the first table's commit leaves that table
  // written in part: said just as distinctly.
  {
    Engine.FWriteLockTimeout = 2;
    Session a(Engine, Dir.Path(), 1);
    TTARNEXCursor& c1 = a.Open("T1");
    TTARNEXCursor& c2 = a.Open("T2");
    a.Db->StartTransaction();
    InsertStandard(c1, 7, "seven", 7);
    InsertStandard(c2, 7, "seven", 7);
    TTARNEXFaultFileLayer layer;
    layer.FailAt(TOSFileOp::Write, 2, EIO);  // T2's first index page, after its records
    try {
      a.Db->CommitTransaction();
      ADD_FAILURE() << "commit succeeded";
    } catch (const ETARNEXEngineError& e) {
      EXPECT_EQ(e.ErrorCode, TARNEX_TRANSPARTIAL);
      EXPECT_NE(e.ErrorMessage.find("written: none; written in part: T2; not written: T1"), std::string::npos)
          << e.ErrorMessage;
    }
    EXPECT_EQ(ErrorCodeOf([&] { a.Db->RollbackTransaction(); }), TARNEX_TRANSPARTIAL);
    EXPECT_FALSE(a.Db->GetInTransaction());
    Engine.FWriteLockTimeout = 0;
  }
  // When nothing was written the commit fails as it always did.
  Session a(Engine, Dir.Path(), 1);
  TTARNEXCursor& c2 = a.Open("T2");
  Session reader(Engine, Dir.Path(), 2);
  TTARNEXCursor& r2 = reader.Open("T2");
  a.Db->StartTransaction({"T1", "T2"});
  InsertStandard(c2, 10, "ten", 10);
  r2.ReadLockTable();
  EXPECT_EQ(ErrorCodeOf([&] { a.Db->CommitTransaction(); }), TARNEX_WRITELOCK);
  r2.ReadUnlockTable();
  a.Db->RollbackTransaction();
}

// A table that cannot join the whole-database transaction while it is
// being opened is left as if never opened: no use or client count stays
// raised, and the next open joins the transaction.
TEST_F(TransactionTest, FailedOpenInsideATransactionLeavesNoCount) {
  Session a(Engine, Dir.Path(), 1);
  a.Open("T1");
  a.Db->StartTransaction();
  // T2 opened for a query result only, which does not join, and kept open:
  // idle, outside the transaction.
  a.Db->SetKeepTablesOpen(true);
  {
    TTARNEXCursor result(a.Db);
    result.SetTableName("T2");
    result.SetResultSet(true);
    result.OpenCursor();
  }
  a.Db->SetKeepTablesOpen(false);
  auto counts = [&] {
    size_t pos;
    if (!a.Db->FindTable("T2", pos)) return std::string("none");
    TTARNEXTableManager* t = a.Db->GetTable(pos);
    return std::to_string(t->GetUseCount()) + "/" + std::to_string(t->GetClientUseCount());
  };
  ASSERT_EQ(counts(), "0/0");
  TTARNEXCursor c(a.Db);
  c.SetTableName("T2");
  {
    TTARNEXFaultFileLayer layer;
    layer.FailAt(TOSFileOp::Read, 1, EIO);  // the change detection of joining
    EXPECT_NE(ErrorCodeOf([&] { c.OpenCursor(); }), 0);
  }
  EXPECT_FALSE(c.IsOpen());
  std::string left = counts();
  EXPECT_TRUE(left == "none" || left == "0/0") << left;
  c.OpenCursor();
  EXPECT_TRUE(c.GetInTransaction());
  EXPECT_EQ(counts(), "1/1");
  a.Db->RollbackTransaction();
}

// ------------------------------------------------------ another process

// Another process sees a commit on its next access that misses its cache,
// at once in strict mode; a whole-database transaction keeps its writes out
// of every table until the commit, while its reads go on.
TEST_F(TransactionTest, WholeDatabaseTransactionAgainstAnotherProcess) {
  Session a(Engine, Dir.Path(), 1);
  TTARNEXCursor& c1 = a.Open("T1");
  InsertStandard(c1, 1, "one", 1);
  std::string started = Dir.Path("started"), blocked = Dir.Path("blocked"), committed = Dir.Path("committed");
  struct Round {
    bool Strict;
    int Before, After;
    int32_t Code;  // what the other process inserts into both tables at the end
  } rounds[] = {{true, 1, 3, 5}, {false, 4, 3, 6}};
  for (const Round& r : rounds) {
    SCOPED_TRACE(r.Strict ? "strict" : "cached");
    for (const std::string& f : {started, blocked, committed, committed + "x"}) ::unlink(f.c_str());
    std::string insert = "insert " + std::to_string(r.Code) + " b 5\n";
    ScriptProcess other(Dir.Path(), "other",
                        "set strict " + std::to_string(r.Strict) + "\nset writetimeout 1\nopen T1\nopen T2\nuse T1\n" +
                            "first\ncheck count " + std::to_string(r.Before) + "\nsignal " + started + "\nwaitfor " +
                            blocked + "\ncheck count " + std::to_string(r.Before) + "\nexpect 10227 " + insert +
                            "use T2\nexpect 10227 " + insert + "signal " + committed + "x\nwaitfor " + committed +
                            "\nuse T1\n" + (r.Strict ? "" : "refresh\n") + "check count " +
                            std::to_string(r.After) + "\ncheck value 2 2\n" + insert + "use T2\n" + insert);
    ASSERT_TRUE(WaitForFile(started)) << other.Output();
    a.Db->StartTransaction();
    std::vector<uint8_t> rec;
    if (r.Strict) {
      InsertStandard(c1, 2, "two", 2);
      InsertStandard(c1, 3, "three", 3);
    } else {
      InsertStandard(c1, 20, "twenty", 20);
      ASSERT_TRUE(SeekCode(c1, 3, rec));
      c1.DeleteRecord(rec.data());
      ASSERT_TRUE(SeekCode(c1, 5, rec));
      c1.DeleteRecord(rec.data());
    }
    Touch(blocked);
    ASSERT_TRUE(WaitForFile(committed + "x")) << other.Output();
    a.Db->CommitTransaction();
    Touch(committed);
    EXPECT_EQ(other.Wait(), 0);
    EXPECT_EQ(other.Output(), "done\n");
  }
}

// A restricted transaction keeps writers out of its own tables only.
TEST_F(TransactionTest, RestrictedTransactionBlocksOnlyItsTables) {
  Session a(Engine, Dir.Path(), 1);
  TTARNEXCursor& c1 = a.Open("T1");
  a.Db->StartTransaction({"T1"});
  InsertStandard(c1, 1, "one", 1);
  std::string out = testing::RunScript(Dir.Path(), "other",
                                       "set writetimeout 1\nopen T2\ninsert 1 a 1\nopen T1\nexpect 10227 insert 2 b "
                                       "2\ncheck count 0\n");
  EXPECT_EQ(out, "done\n");
  a.Db->CommitTransaction();
}

// A reader under strict change detection holds its read lock from the
// start of the operation; while it waits for the write lock it must not keep
// the transaction it waits for from committing.
TEST_F(TransactionTest, StrictWriterWaitingForATransactionDoesNotBlockItsCommit) {
  Session a(Engine, Dir.Path(), 1);
  TTARNEXCursor& c1 = a.Open("T1");
  a.Db->StartTransaction({"T1"});
  InsertStandard(c1, 1, "one", 1);
  std::string ready = Dir.Path("ready");
  ScriptProcess writer(Dir.Path(), "writer",
                       "set strict 1\nset writetimeout 20\nset readtimeout 20\nopen T1\nsignal " + ready +
                           "\ninsert 2 b 2\ncheck count 2\n");
  ASSERT_TRUE(WaitForFile(ready)) << writer.Output();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the writer now waits for the transaction
  a.Db->CommitTransaction();  // would time out on the writer's read byte
  EXPECT_EQ(writer.Wait(), 0);
  EXPECT_EQ(writer.Output(), "done\n");
}

}  // namespace
}  // namespace tarnex

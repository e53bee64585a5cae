// The files of a table and of a folder as other sessions, processes and
// users meet them: renaming and deleting tables that others have open, the
// lock file on file systems without hard links and in folders shared by
// several users, semaphores between sessions, and names that must fit
// their stored size.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>

#include "engine/tarnexen/index_file.h"
#include "engine/tarnexen/lock_manager.h"
#include "engine/tarnexlb/fault_file_layer.h"
#include "script_process.h"
#include "standard_table.h"
#include "table_fixture.h"

namespace tarnex {
namespace {

using testing::CreateStandardTable;
using testing::ErrorCodeOf;
using testing::Field;
using testing::IndexOn;
using testing::InsertStandard;
using testing::RunScript;
using testing::ScriptProcess;
using testing::SeekCode;
using testing::Session;
using testing::TempDir;
using testing::WaitForFile;

const char* const kTableExtensions[] = {".dat", ".idx", ".blb"};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

class TableFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Engine.Initialize();
    Engine.FReadLockTimeout = 1;
    Engine.FWriteLockTimeout = 1;
    Engine.FTransLockTimeout = 1;
  }
  // A standard table with two records.
  void MakeTable(const std::string& name) {
    Session s(Engine, Dir.Path(), 99);
    CreateStandardTable(s.Db, name);
    TTARNEXCursor& c = s.Open(name);
    InsertStandard(c, 1, "one", 1);
    InsertStandard(c, 2, "two", 2);
  }
  // Which of the table's three files exist.
  int FilesOf(const std::string& table) const {
    int n = 0;
    for (const char* ext : kTableExtensions) n += Exists(Dir.Path(table + ext));
    return n;
  }
  // The table opens under its name with both records reachable by code.
  void ExpectIntact(const std::string& table) {
    EXPECT_EQ(FilesOf(table), 3) << table;
    Session s(Engine, Dir.Path(), 98);
    TTARNEXCursor& c = s.Open(table);
    EXPECT_EQ(c.GetRecordCount(), 2);
    std::vector<uint8_t> rec;
    EXPECT_TRUE(SeekCode(c, 2, rec));
  }
  // Opens (and closes) the database of the folder as a process with this
  // umask would, making the lock file when there is none.
  void OpenWithUmask(mode_t mask) {
    mode_t old = ::umask(mask);
    { Session s(Engine, Dir.Path(), 1); }
    ::umask(old);
  }
  // Runs a script in another process as the user nobody (needs root).
  std::string RunAsNobody(const std::string& script) {
    ::setenv("TARNEX_SCRIPT_USER", "65534", 1);
    std::string out = RunScript(Dir.Path(), "nobody", script);
    ::unsetenv("TARNEX_SCRIPT_USER");
    return out;
  }
  uint16_t Rename(const std::string& from, const std::string& to) {
    Session s(Engine, Dir.Path(), 97);
    TTARNEXCursor c(s.Db);
    c.SetTableName(from);
    return ErrorCodeOf([&] { c.RenameTable(to); });
  }
  uint16_t Delete(const std::string& table) {
    Session s(Engine, Dir.Path(), 97);
    TTARNEXCursor c(s.Db);
    c.SetTableName(table);
    return ErrorCodeOf([&] { c.DeleteTable(); });
  }

  TempDir Dir;
  TTARNEXEngineManager Engine;
};

// ------------------------------------------------------ renaming, deleting

// While another process or another session of this process has the table
// open, shared or exclusively, it can be neither renamed nor deleted, and
// its three files stay as they are.
TEST_F(TableFilesTest, TableOpenElsewhereIsNeitherRenamedNorDeleted) {
  MakeTable("T");
  struct Case {
    const char* Name;
    bool OtherProcess;
    bool Exclusive;
  } cases[] = {
      {"other process, shared", true, false},
      {"other process, exclusive", true, true},
      {"other session, shared", false, false},
      {"other session, exclusive", false, true},
  };
  int round = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    std::string opened = Dir.Path("opened" + std::to_string(round));
    std::string release = Dir.Path("release" + std::to_string(round++));
    std::unique_ptr<ScriptProcess> holder;
    std::unique_ptr<Session> other;
    if (k.OtherProcess) {
      holder = std::make_unique<ScriptProcess>(
          Dir.Path(), "holder", std::string("open T") + (k.Exclusive ? " exclusive" : "") + "\nsignal " + opened +
                                    "\nwaitfor " + release + "\n");
      ASSERT_TRUE(WaitForFile(opened)) << holder->Output();
    } else {
      other = std::make_unique<Session>(Engine, Dir.Path(), 5);
      other->Open("T", k.Exclusive);
    }
    EXPECT_EQ(Rename("T", "U"), TARNEX_OSEACCES);
    EXPECT_EQ(Delete("T"), TARNEX_OSEACCES);
    EXPECT_EQ(FilesOf("T"), 3);
    EXPECT_EQ(FilesOf("U"), 0);
    if (holder) {
      testing::Touch(release);
      ASSERT_EQ(holder->Wait(), 0) << holder->Output();
    }
    other.reset();
    ExpectIntact("T");
  }
  EXPECT_EQ(Rename("T", "U"), 0);
  ExpectIntact("U");
  EXPECT_EQ(Delete("U"), 0);
  EXPECT_EQ(FilesOf("U"), 0);
}

// A file that happens to carry one of the new names (left over, or made by
// someone else meanwhile) is never replaced: the rename fails and the table
// keeps its old name with all three files.
TEST_F(TableFilesTest, RenameNeverReplacesAFileOfTheNewName) {
  MakeTable("T");
  for (const char* ext : {".idx", ".blb"}) {
    SCOPED_TRACE(ext);
    std::string stray = Dir.Path(std::string("U") + ext);
    std::ofstream(stray) << "keep me";
    EXPECT_EQ(Rename("T", "U"), TARNEX_OSEACCES);
    EXPECT_TRUE(ReadFile(stray) == "keep me");
    EXPECT_FALSE(Exists(Dir.Path("U.dat")));
    ExpectIntact("T");
    ::unlink(stray.c_str());
  }
}

// A rename that fails part-way gives back the names already given, so the
// table never ends up split between two names.
TEST_F(TableFilesTest, RenameThatFailsPartWayIsUndone) {
  MakeTable("T");
  for (int failing : {1, 2, 3}) {
    SCOPED_TRACE(failing);
    {
      TTARNEXFaultFileLayer fault;
      fault.FailAt(TOSFileOp::Rename, failing, EIO);
      EXPECT_NE(Rename("T", "U"), 0);
    }
    EXPECT_EQ(FilesOf("U"), 0);
    ExpectIntact("T");
  }
}

// ------------------------------------------------------------ lock file

// Where links are not supported (FAT, exFAT, many network shares) the lock
// file is created in place and written under the lock-file write lock: the
// database stays writable, and processes opening the folder at once agree
// on one table list.
TEST_F(TableFilesTest, LockFileWithoutHardLinks) {
  MakeTable("A");
  MakeTable("B");
  for (int err : {EPERM, ENOTSUP}) {
    SCOPED_TRACE(err);
    ::unlink(Dir.Path("tarnex.lck").c_str());
    {
      TTARNEXFaultFileLayer fault;
      fault.FailAt(TOSFileOp::Publish, 1, err, true);
      Session s(Engine, Dir.Path(), 1);
      EXPECT_FALSE(s.Db->GetReadOnly());
      InsertStandard(s.Open("B"), 10 + err, "new", 3);
      EXPECT_EQ(s.Open("A").GetTableManager()->GetTableID(), 1);
      EXPECT_GE(fault.Count(TOSFileOp::Publish), 1);
    }
    TTARNEXDatabaseLockManager m(&Engine, Dir.Path(), false, "db");
    m.Open();
    ASSERT_EQ(m.GetTableCount(), 2u);
    EXPECT_EQ(m.GetTable(1)->GetTableName(), "B");
  }
  // A lock file left empty by a creator that died before writing it is
  // written by the next opener.
  ::unlink(Dir.Path("tarnex.lck").c_str());
  std::ofstream(Dir.Path("tarnex.lck")).close();
  {
    Session s(Engine, Dir.Path(), 1);
    EXPECT_FALSE(s.Db->GetReadOnly());
    InsertStandard(s.Open("A"), 30, "x", 3);
  }
  EXPECT_GT(ReadFile(Dir.Path("tarnex.lck")).size(), 8u);
  // Several processes without links opening the folder at once.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ::unlink(Dir.Path("tarnex.lck").c_str());
    std::string go = Dir.Path("go" + std::to_string(round));
    ::setenv("TARNEX_SCRIPT_NOLINK", "1", 1);
    std::vector<std::unique_ptr<ScriptProcess>> procs;
    for (int p = 0; p < 6; ++p)
      procs.push_back(std::make_unique<ScriptProcess>(
          Dir.Path(), "p" + std::to_string(p),
          "waitfor " + go + "\nopen A\nopen B\ninsert " + std::to_string(1000 + round * 10 + p) + " p 1\nids\n"));
    ::unsetenv("TARNEX_SCRIPT_NOLINK");
    testing::Touch(go);
    for (auto& p : procs) {
      ASSERT_EQ(p->Wait(), 0) << p->Output();
      EXPECT_EQ(p->Lines("id "), (std::vector<std::string>{"id A 1", "id B 2"})) << p->Output();
    }
  }
}

// A lock file this user may not open at all (another user's, private to
// them) gives a read-only database at once: reads work without locks,
// writes are refused. Needs a second user: run as root, the driver drops
// to nobody.
TEST_F(TableFilesTest, LockFileOfAnotherUserThatCannotBeOpenedGivesAReadOnlyDatabase) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  MakeTable("T");
  ASSERT_EQ(::chmod(Dir.Path().c_str(), 0777), 0);
  ASSERT_EQ(::chmod(Dir.Path("tarnex.lck").c_str(), 0600), 0);
  EXPECT_EQ(RunAsNobody("readonly\nopen T\ncheck count 2\nexpect 11013 insert 9 x 1\n"), "readonly 1\ndone\n");
}

// The lock file gets write access for group and others where the folder
// gives it to them, whatever the creator's umask: every user who may make
// tables there can also write the lock file, so that nobody is left with a
// read-only database.
TEST_F(TableFilesTest, LockFileIsWritableForEveryoneWhoMayWriteTheFolder) {
  MakeTable("T");
  struct Case {
    mode_t Folder;
    mode_t Umask;
    mode_t GroupOther;  // expected group and other bits
  } cases[] = {
      {0755, 022, 0044},
      {0775, 022, 0064},
      {0777, 077, 0066},
      {0700, 077, 0000},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Folder);
    ::unlink(Dir.Path("tarnex.lck").c_str());
    ASSERT_EQ(::chmod(Dir.Path().c_str(), k.Folder), 0);
    OpenWithUmask(k.Umask);
    struct stat st;
    ASSERT_EQ(::stat(Dir.Path("tarnex.lck").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0066, k.GroupOther & 0066) << std::oct << (st.st_mode & 0777);
    EXPECT_EQ(st.st_mode & 0600, 0600u);
  }
  ASSERT_EQ(::chmod(Dir.Path().c_str(), 0700), 0);
  if (::geteuid() != 0) return;
  // Another user in a folder open to all writes through the same lock file.
  ::unlink(Dir.Path("tarnex.lck").c_str());
  ASSERT_EQ(::chmod(Dir.Path().c_str(), 0777), 0);
  OpenWithUmask(077);
  EXPECT_EQ(RunAsNobody("readonly\n"), "readonly 0\ndone\n");
}

// ------------------------------------------------------------ semaphores

// Sessions of one process share the data file's descriptor, so the lock
// itself cannot tell them apart: a session may only release a semaphore
// that it holds.
TEST_F(TableFilesTest, SemaphoreIsReleasedOnlyByTheSessionThatHoldsIt) {
  MakeTable("T");
  Session a(Engine, Dir.Path(), 1);
  Session b(Engine, Dir.Path(), 2);
  a.S->SetLockRetries(0);
  b.S->SetLockRetries(0);
  TTARNEXCursor& ca = a.Open("T");
  TTARNEXCursor& cb = b.Open("T");
  ASSERT_TRUE(ca.LockSemaphore(5));
  EXPECT_FALSE(cb.UnlockSemaphore(5)) << "held by another session";
  EXPECT_FALSE(cb.LockSemaphore(5)) << "still held";
  std::string out = RunScript(Dir.Path(), "other", "set retries 0\nopen T\nsemaphore 5\n");
  EXPECT_NE(out.find("semaphore refused"), std::string::npos) << out;
  EXPECT_FALSE(cb.UnlockSemaphore(6)) << "never locked";
  EXPECT_TRUE(ca.UnlockSemaphore(5));
  EXPECT_FALSE(ca.UnlockSemaphore(5));
  EXPECT_TRUE(cb.LockSemaphore(5));
}

// ----------------------------------------------------------------- names

class StoredNamesTest : public TableFilesTest {
 protected:
  static TTARNEXCreateTableRequest Request(const std::string& first, const std::string& second,
                                           const std::string& index) {
    TTARNEXCreateTableRequest r;
    r.Fields = {Field(first, TYPE_INT32), Field(second, TYPE_INT32)};
    r.IndexCount = 1;
    r.Indexes[1] = IndexOn(index, {1});
    return r;
  }
  uint16_t Create(const std::string& table, const TTARNEXCreateTableRequest& r) {
    Session s(Engine, Dir.Path(), 1);
    TTARNEXCursor c(s.Db);
    c.SetTableName(table);
    c.SetExclusive(true);
    return ErrorCodeOf([&] { c.CreateTable(r); });
  }
  uint16_t OpenCode(const std::string& table) {
    Session s(Engine, Dir.Path(), 1);
    TTARNEXCursor c(s.Db);
    c.SetTableName(table);
    return ErrorCodeOf([&] { c.OpenCursor(); });
  }
};

std::string Repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

// Field and index names are stored in 60 bytes: a longer one is refused
// (counted in bytes, not characters), and a table that is accepted opens.
TEST_F(StoredNamesTest, NamesAreCheckedInBytesAgainstTheirStoredSize) {
  const std::string e = "\xC3\xA9";  // two bytes
  struct Case {
    const char* Name;
    std::string First, Second, Index;
    uint16_t Code;
  } cases[] = {
      {"60 bytes everywhere", std::string(60, 'a'), Repeat(e, 30), "I" + std::string(59, 'x'), 0},
      {"61-byte field name", std::string(61, 'a'), "b", "I", TARNEX_INVALIDFIELDNAME},
      {"31 two-byte characters", "a", Repeat(e, 31), "I", TARNEX_INVALIDFIELDNAME},
      {"names equal in their first 60 bytes", Repeat(e, 30) + "a", Repeat(e, 30) + "b", "I",
       TARNEX_INVALIDFIELDNAME},
      {"61-byte index name", "a", "b", "I" + Repeat(e, 30), TARNEX_INVALIDINDEXNAME},
  };
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    std::string table = "N" + std::to_string(n++);
    EXPECT_EQ(Create(table, Request(k.First, k.Second, k.Index)), k.Code);
    if (k.Code != 0) continue;
    ASSERT_EQ(OpenCode(table), 0);
    Session s(Engine, Dir.Path(), 1);
    TTARNEXCursor c(s.Db);
    c.SetTableName(table);
    c.OpenCursor();
    EXPECT_EQ(c.GetTableManager()->GetDataFile()->GetFieldDefinitionByPos(2)->FieldName, k.Second);
    c.SetIndexName(k.Index);
  }
  // An index added later is held to the same size, so that it cannot
  // become the twin of another one when stored.
  ASSERT_EQ(Create("Later", Request("a", "b", Repeat(e, 30))), 0);
  {
    Session s(Engine, Dir.Path(), 1);
    TTARNEXCursor c(s.Db);
    c.SetTableName("Later");
    c.SetExclusive(true);
    c.OpenCursor();
    EXPECT_EQ(ErrorCodeOf([&] { c.AddSecondaryIndex(IndexOn(Repeat(e, 30) + "x", {2})); }),
              TARNEX_INVALIDINDEXNAME);
  }
  EXPECT_EQ(OpenCode("Later"), 0);
}

// A table name is cut to its 60 bytes on a character boundary: the files
// get a name that is still valid text, and the table opens under it.
TEST_F(StoredNamesTest, LongTableNameIsCutOnACharacterBoundary) {
  const std::string e = "\xC3\xA9";
  std::string name = "a" + Repeat(e, 31);  // 63 bytes
  ASSERT_EQ(Create(name, Request("x", "y", "I")), 0);
  std::string cut = "a" + Repeat(e, 29);  // 59 bytes
  EXPECT_TRUE(Exists(Dir.Path(cut + ".dat")));
  EXPECT_EQ(OpenCode(name), 0);
  EXPECT_EQ(OpenCode(cut), 0);
  TTARNEXDatabaseLockManager m(&Engine, Dir.Path(), false, "db");
  m.Open();
  EXPECT_EQ(m.FindTable(cut), 0);
}

}  // namespace
}  // namespace tarnex

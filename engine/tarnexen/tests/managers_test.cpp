/*
 * Tests the engine, session, database and table managers, plus the handle and object list
 * containers. A fixture starts an initialized engine with one session over a temporary folder.
 * MakeTable builds each table through the database manager's create path and closes it, so tests
 * reopen it as a client would. The tests check sharing by use count, exclusive refusals within and
 * across sessions, index recreation, passwords, session settings and engine reset.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "engine/tarnexen/data_file.h"
#include "engine/tarnexen/database_manager.h"
#include "engine/tarnexen/engine_manager.h"
#include "engine/tarnexen/index_file.h"
#include "engine/tarnexen/lock_manager.h"
#include "engine/tarnexen/password.h"
#include "engine/tarnexen/session_manager.h"
#include "engine/tarnexen/table_manager.h"
#include "test_support.h"

namespace tarnex {
namespace {

using testing::ErrorCodeOf;
using testing::Field;
using testing::TempDir;

class ManagersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Engine.Initialize();
    // The fixture's session gets ID 1; the cross-session test adds a second session with ID 2 on
    // the same engine.
    Session = std::make_unique<TTARNEXSessionManager>(&Engine, 1);
  }
  // Releases the session, with any databases it still holds, before the engine and temporary
  // folder are destroyed.
  void TearDown() override { Session.reset(); }

  // Makes a table with the given fields through the managers, then closes it.
  void MakeTable(const std::string& name, std::vector<TTARNEXFieldDefinition> fields = {},
                 const std::string& password = "") {
    // Without explicit fields the table gets one 32-bit integer column.
    if (fields.empty()) fields = {Field("A", TYPE_INT32)};
    TTARNEXDatabaseManager* db = Session->OpenDatabase("db", Dir.Path(), false, false);
    auto table = db->PrepareCreateTable(name, true, false);
    bool blobs = false;
    // Any blob field makes CreateFiles create blob storage as well.
    for (auto& f : fields) blobs = blobs || f.IsBlob();
    // The password must be added to the session first, because GetDataPassword only finds
    // passwords the session already holds.
    if (!password.empty()) {
      Session->AddPassword(password);
      table->SetCreatePassword(*Session->GetDataPassword(password));
    }
    table->CreateFiles(blobs);
    table->GetDataFile()->AddFields(fields);
    TMD5Digest check;
    // The check value is computed only for encrypted tables; otherwise the header gets a default
    // digest.
    if (!password.empty()) check = MakeCheckValue(Engine, *table->GetPassword());
    table->GetDataFile()->UpdateHeader(0, 1, 0, 0, DEFAULT_BLOCK_SIZE, DEFAULT_PAGE_SIZE, "", check, !password.empty());
    // The prepared table is moved into the database, which returns the manager it now registers.
    TTARNEXTableManager* created = db->AddCreatedTable(std::move(table));
    // Flushing and closing leaves complete files on disk for each test to reopen.
    created->FlushBuffers(false, true, false, true, true);
    db->CloseTable(created, false, false, false, false);
    Session->CloseDatabase(db);
  }

  TempDir Dir;
  TTARNEXEngineManager Engine;
  std::unique_ptr<TTARNEXSessionManager> Session;
};

TEST_F(ManagersTest, DatabasesAreSharedByFolderAndUseCount) {
  TTARNEXDatabaseManager* a = Session->OpenDatabase("one", Dir.Path(), false, false);
  // A trailing slash still names the same folder, so the same manager is returned with its use
  // count raised.
  TTARNEXDatabaseManager* b = Session->OpenDatabase("two", Dir.Path() + "/", false, false);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->GetUseCount(), 2);
  // When the third argument is true, names are compared too, so "two" gets its own manager.
  TTARNEXDatabaseManager* c = Session->OpenDatabase("two", Dir.Path(), true, false);
  EXPECT_NE(a, c) << "names compared when asked";
  Session->CloseDatabase(a);
  // After one close, the shared manager still has a use left, so both entries remain.
  EXPECT_EQ(Session->GetDatabases().size(), 2u);
  Session->CloseDatabase(a);
  Session->CloseDatabase(c);
  EXPECT_TRUE(Session->GetDatabases().empty());
  // An empty directory gives an in-memory database, matched by name without regard to case.
  TTARNEXDatabaseManager* m1 = Session->OpenDatabase("memory", "", false, false);
  TTARNEXDatabaseManager* m2 = Session->OpenDatabase("MEMORY", "", false, false);
  EXPECT_EQ(m1, m2);
  EXPECT_TRUE(m1->GetInMemory());
  EXPECT_EQ(m1->GetDirectory(), "");
}

TEST_F(ManagersTest, TableManagersAreSharedAndClosedByUseCount) {
  MakeTable("T");
  TTARNEXDatabaseManager* db = Session->OpenDatabase("db", Dir.Path(), false, false);
  TTARNEXTableManager* t1 = db->OpenTable("T", "", true, false, false, false, false, false);
  // The full path of the data file resolves to the same table manager as the bare name.
  TTARNEXTableManager* t2 = db->OpenTable(Dir.Path("T.dat"), "", true, false, false, false, false, false);
  EXPECT_EQ(t1, t2);
  EXPECT_EQ(t1->GetUseCount(), 2);
  EXPECT_GT(t1->GetTableID(), 0);
  EXPECT_EQ(Engine.GetFileCount(false), 3u);  // data, index and lock file
  db->CloseTable(t1, false, false, false, false);
  EXPECT_EQ(db->GetTableCount(), 1u);
  db->CloseTable(t1, false, false, false, false);
  EXPECT_EQ(db->GetTableCount(), 0u);
  // Only the database's lock file stays open once the table's last use is closed.
  EXPECT_EQ(Engine.GetFileCount(false), 1u);
  // Exclusive and shared in one session refuse each other.
  TTARNEXTableManager* ex = db->OpenTable("T", "", true, false, false, false, false, true);
  EXPECT_EQ(ErrorCodeOf([&] { db->OpenTable("T", "", true, false, false, false, false, false); }), TARNEX_OSEACCES);
  EXPECT_TRUE(ex->TakesNoLocks());
  db->CloseTable(ex, false, false, false, false);
  // Across sessions the files refuse an exclusive opening.
  TTARNEXTableManager* shared = db->OpenTable("T", "", true, false, false, false, false, false);
  TTARNEXSessionManager other(&Engine, 2);
  TTARNEXDatabaseManager* db2 = other.OpenDatabase("db", Dir.Path(), false, false);
  EXPECT_EQ(ErrorCodeOf([&] { db2->OpenTable("T", "", true, false, false, false, false, true); }), TARNEX_OSEACCES);
  // The refused open must not leave a half-built manager in the second database.
  EXPECT_EQ(db2->GetTableCount(), 0u) << "a failed open leaves nothing registered";
  TTARNEXTableManager* second = db2->OpenTable("T", "", true, false, false, false, false, false);
  // Both sessions see the same table ID, read from the shared files.
  EXPECT_EQ(second->GetTableID(), shared->GetTableID());
  db2->CloseTable(second, false, false, false, false);
  db->CloseTable(shared, false, false, false, false);
}

TEST_F(ManagersTest, KeepTablesOpenKeepsTheManagerAndStillRefusesExclusive) {
  MakeTable("T");
  // With tables kept open, closing the last use leaves the manager registered and its files open.
  TTARNEXDatabaseManager* db = Session->OpenDatabase("db", Dir.Path(), false, true);
  TTARNEXTableManager* t = db->OpenTable("T", "", true, false, false, false, false, false);
  db->CloseTable(t, false, false, false, false);
  EXPECT_EQ(db->GetTableCount(), 1u);
  EXPECT_TRUE(t->IsOpen());
  EXPECT_EQ(ErrorCodeOf([&] { db->OpenTable("T", "", true, false, false, false, false, true); }), TARNEX_OSEACCES);
}

TEST_F(ManagersTest, MissingIndexFileIsRecreatedButADamagedOneIsNot) {
  MakeTable("T");
  // Removing the index file makes the next open rebuild it and flag the index as missing.
  ASSERT_EQ(unlink(Dir.Path("T.idx").c_str()), 0);
  TTARNEXDatabaseManager* db = Session->OpenDatabase("db", Dir.Path(), false, false);
  TTARNEXTableManager* t = db->OpenTable("T", "", true, false, false, false, false, false);
  EXPECT_TRUE(t->GetMissingIndex());
  db->CloseTable(t, false, false, false, false);
  // A short index file is damaged, not missing: it stays for repair.
  { std::ofstream(Dir.Path("T.idx"), std::ios::trunc) << "short"; }
  uint16_t code = ErrorCodeOf([&] { db->OpenTable("T", "", true, false, false, false, false, false); });
  EXPECT_TRUE(code == TARNEX_HEADERCORRUPT || code == TARNEX_READERR) << code;
  std::ifstream in(Dir.Path("T.idx"));
  std::string content;
  in >> content;
  EXPECT_EQ(content, "short");
  EXPECT_EQ(db->GetTableCount(), 0u);
  EXPECT_EQ(Engine.GetFileCount(false), 1u) << "only the lock file stays open";
}

TEST_F(ManagersTest, EncryptedTableNeedsItsPassword) {
  MakeTable("Secret", {}, "Pa55word");
  // Clearing the passwords MakeTable added makes the first open fail for lack of rights.
  Session->DeleteAllPasswords();
  TTARNEXDatabaseManager* db = Session->OpenDatabase("db", Dir.Path(), false, false);
  EXPECT_EQ(ErrorCodeOf([&] { db->OpenTable("Secret", "", true, false, false, false, false, false); }),
            TARNEX_NOTSUFFTABLERIGHTS);
  int asked = 0;
  // The callback runs each time a try fails: the lower-case guess is rejected, and the second
  // guess matches, so it runs exactly twice.
  Session->FOnPassword = [&] {
    ++asked;
    Session->AddPassword(asked == 1 ? "pa55word" : "Pa55word");  // wrong case first
    return true;
  };
  TTARNEXTableManager* t = db->OpenTable("Secret", "", true, false, false, false, false, false);
  EXPECT_EQ(asked, 2);
  EXPECT_NE(t->GetCipher(), nullptr);
  db->CloseTable(t, false, false, false, false);
}

TEST_F(ManagersTest, PasswordListRules) {
  Session->AddPassword("abc");
  Session->AddPassword("abc");
  Session->AddPassword("ABC");
  Session->AddPassword("");
  // The duplicate and the empty password are ignored, but "ABC" is kept apart from "abc", which
  // gives two entries.
  EXPECT_EQ(Session->GetPasswordCount(), 2u);
  EXPECT_TRUE(Session->CheckForPassword("ABC"));
  Session->DeletePassword("abc");
  EXPECT_FALSE(Session->CheckForPassword("abc"));
  EXPECT_EQ(Session->GetDataPassword("nope"), nullptr);
}

TEST_F(ManagersTest, SessionKnobs) {
  struct Case {
    uint16_t Steps;
    int Percent;
  } cases[] = {{20, 5}, {3, 33}, {0, 100}, {1, 100}, {100, 1}};
  for (const Case& c : cases) {
    Session->SetProgress(c.Steps);
    EXPECT_EQ(Session->GetProgressPercent(), c.Percent);
  }
  std::string def = Session->GetPrivateDirectory();
  EXPECT_FALSE(def.empty());
  struct stat st;
  ASSERT_EQ(stat(def.c_str(), &st), 0);
  // The default private directory exists and is accessible only to its owner.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  Session->SetPrivateDirectory("  /tmp/x  ");
  // Whitespace is trimmed and a trailing slash is added.
  EXPECT_EQ(Session->GetPrivateDirectory(), "/tmp/x/");
  Session->SetPrivateDirectory("");
  // An empty value restores the default directory.
  EXPECT_EQ(Session->GetPrivateDirectory(), def);
}

}  // namespace
}  // namespace tarnex

namespace tarnex {
namespace {

TEST(EngineSessions, StartCloseAndReset) {
  TempDir dir;
  TTARNEXEngineManager engine;
  engine.Initialize();
  TTARNEXSessionManager* a = engine.StartSession();
  TTARNEXSessionManager* b = engine.StartSession();
  EXPECT_NE(a->GetSessionID(), b->GetSessionID());
  EXPECT_EQ(engine.GetSessionCount(), 2u);
  engine.CloseSession(a);
  EXPECT_EQ(engine.GetSessionCount(), 1u);
  // A reset frees every session with its open databases and files.
  b->OpenDatabase("db", dir.Path(), false, false);
  // Opening a database alone opens just its lock file.
  EXPECT_EQ(engine.GetFileCount(false), 1u);  // the lock file
  engine.Reset();
  EXPECT_EQ(engine.GetSessionCount(), 0u);
  EXPECT_EQ(engine.GetFileCount(false), 0u);
  // Reset also leaves the engine uninitialized, yet the locale names can still be listed.
  EXPECT_FALSE(engine.FInitialized);
  std::vector<std::string> names;
  engine.GetLocaleNames(names);
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names[0], "ANSI Standard");
}

TEST(HandleObjects, HandlesAreReusedAndBounded) {
  TTARNEXHandleObjects<int> handles(40, true, true);
  std::vector<int32_t> got;
  for (int i = 0; i < 40; ++i) got.push_back(handles.Add(new int(i)));
  // Handles start at 1, so the 40 objects fill handles 1 to 40.
  EXPECT_EQ(got.front(), 1);
  EXPECT_EQ(got.back(), 40);
  try {
    handles.Add(new int(99));
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Handle objects container capacity (40) exceeded");
  }
  // Handle 7 held the value 6; handle 8 holds 7.
  handles.Remove(7);
  EXPECT_EQ(handles.Get(7), nullptr);
  // Re-adding takes the freed handle 7, while handle 8 still holds its original object.
  EXPECT_EQ(handles.Add(new int(7)), 7) << "the lowest free handle is taken again";
  EXPECT_EQ(*handles.Get(8), 7);
  // A new object locked at once: its handle's lock is held for writing.
  handles.Remove(3);
  // With the second argument set, the new object's lock is taken for writing, so a read cannot
  // begin until EndWrite.
  int32_t h = handles.Add(new int(3), true);
  EXPECT_FALSE(handles.GetLock(h)->BeginRead(0));
  handles.GetLock(h)->EndWrite();
  EXPECT_EQ(handles.Count(), 40);
}

TEST(ObjectList, BinarySearchGivesMatchOrInsertionPoint) {
  TTARNEXObjectList<int> list(true);
  for (int v : {10, 20, 30}) list.Add(new int(v));
  // The comparator returns a negative, zero or positive value, as the binary search expects.
  auto cmp = std::function<int(const int*, const int&)>([](const int* a, const int& k) { return *a - k; });
  size_t pos;
  EXPECT_TRUE(list.Find<int>(20, cmp, pos));
  EXPECT_EQ(pos, 1u);
  // A missing key reports the position where it would be inserted: 25 belongs before 30, at index
  // 2.
  EXPECT_FALSE(list.Find<int>(25, cmp, pos));
  EXPECT_EQ(pos, 2u);
  EXPECT_FALSE(list.Find<int>(5, cmp, pos));
  EXPECT_EQ(pos, 0u);
  // Extract removes the object from the list without freeing it, so the test deletes it itself.
  int* taken = list.Extract(0);
  EXPECT_EQ(*taken, 10);
  delete taken;
  EXPECT_EQ(list.Count(), 2u);
}

}  // namespace
}  // namespace tarnex

/*
 * Tests of the database component against the password store fixture: name and folder rules, how a
 * temporary database hands over its name, the in-memory database name, KeepConnection reference
 * counting, datasets closing on disconnect, and transaction events and rollback. Each test starts
 * with session pwSession and database dbPassword already open and holding Groups and Passwords.
 * Errors about duplicate names or open databases are checked against that live instance.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "components/tarnextb/tb_consts.h"
#include "components/tarnextb/tests/fixture.h"

namespace tarnex {
namespace {

using testing::ErrorOf;
using testing::PasswordStoreTest;

using DatabaseTest = PasswordStoreTest;

// The detached component checks its names at Open. Using the temporary folder's path as a name,
// leaving the name empty, and reusing the fixture's open name each fail with their own message.
TEST_F(DatabaseTest, NamesAndFoldersFollowTheirRules) {
  TTARNEXDatabase db;
  db.SetSessionName("pwSession");
  // Trailing separators go, but the root folder stays the root folder.
  for (const char* root : {"/", "//"}) {
    db.SetDirectory(root);
    EXPECT_EQ(db.GetDirectory(), "/") << root;
  }
  db.SetDirectory("/srv/data//");
  EXPECT_EQ(db.GetDirectory(), "/srv/data");
  db.SetDatabaseName(Folder.Path());
  EXPECT_EQ(ErrorOf([&] { db.Open(); }), "Database name '" + Folder.Path() + "' is not valid");
  db.SetDatabaseName("");
  EXPECT_EQ(ErrorOf([&] { db.Open(); }), SDatabaseNameMissing);
  db.SetDatabaseName("dbPassword");
  EXPECT_EQ(ErrorOf([&] { db.Open(); }), "Database name 'dbPassword' already exists");
  // None of the failed opens leave the detached component connected.
  EXPECT_FALSE(db.GetConnected());
  // These setters run on the fixture's connected database, and both are refused with the
  // database-open message.
  EXPECT_EQ(ErrorOf([&] { Database->SetDirectory("/elsewhere"); }), SDatabaseOpen);
  EXPECT_EQ(ErrorOf([&] { Database->SetKeepTablesOpen(true); }), SDatabaseOpen);
}

// Opening a folder path through the session creates a temporary database that the session still
// finds after CloseDatabase. A component that claims the same name as a temporary database takes
// the name over. The temporary database never shows in the name list, which holds only dbPassword.
TEST_F(DatabaseTest, AnUnusedTemporaryDatabaseGivesUpItsName) {
  TTARNEXDatabase* temporary = Session->OpenDatabase(Folder.Path());
  ASSERT_TRUE(temporary->GetTemporary());
  Session->CloseDatabase(temporary);
  ASSERT_EQ(Session->FindDatabase(Folder.Path()), temporary) << "kept: the session keeps connections";
  TTARNEXDatabase db;
  db.SetSessionName("pwSession");
  db.SetDatabaseName(Folder.Path());
  db.SetTemporary(true);
  db.SetDirectory(Folder.Path());
  db.Open();
  EXPECT_EQ(Session->FindDatabase(Folder.Path()), &db);
  std::vector<std::string> names;
  Session->GetDatabaseNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{"dbPassword"}));
  // Sorted so that the check doesn't depend on the order in which the session lists tables.
  Session->GetTableNames("dbPassword", names);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Groups", "Passwords"}));
}

// The name /memory/ selects an in-memory handle even though a directory is set. A table created
// there is listed by that handle, and it is deleted after Close at the end.
TEST_F(DatabaseTest, MemoryNamesTheInMemoryDatabase) {
  TTARNEXDatabase db;
  db.SetSessionName("pwSession");
  db.SetDatabaseName("/memory/");
  db.SetDirectory(Folder.Path());
  db.Open();
  EXPECT_TRUE(db.GetHandle()->GetInMemory());
  TTARNEXTable t;
  t.SetSessionName("pwSession");
  t.SetDatabaseName("/memory/");
  t.SetTableName("Scratch");
  t.AddFieldDef("N", ftInteger);
  t.CreateTable();
  t.Open();
  t.AppendRecord({TVariant(5)});
  EXPECT_EQ(t.GetRecordCount(), 1);
  std::vector<std::string> names;
  db.GetHandle()->ListTableNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{"Scratch"}));
  t.Close();
  t.DeleteTable();
}

// The open table holds the one reference. With KeepConnection off, the database disconnects when
// that count falls to zero and reconnects when a table opens again. Turning it off while nothing
// uses the open database disconnects at once.
TEST_F(DatabaseTest, KeepConnectionOffDisconnectsAnUnusedDatabase) {
  TTARNEXTable& groups = NewTable("Groups");
  groups.Open();
  EXPECT_EQ(Database->GetRefCount(), 1) << "the open table uses it";
  Database->SetKeepConnection(false);
  EXPECT_TRUE(Database->GetConnected());
  groups.Close();
  EXPECT_FALSE(Database->GetConnected()) << "the last user went";
  groups.Open();
  EXPECT_TRUE(Database->GetConnected());
  groups.Close();
  Database->SetKeepConnection(true);
  Database->Open();
  Database->SetKeepConnection(false);
  EXPECT_FALSE(Database->GetConnected()) << "nobody uses it";
}

// Closing the database deactivates every table that was open on it and detaches them, so
// GetDatabase returns null afterwards.
TEST_F(DatabaseTest, DisconnectingClosesTheDatasets) {
  TTARNEXTable& groups = NewTable("Groups");
  TTARNEXTable& pw = NewTable("Passwords");
  groups.Open();
  pw.Open();
  Database->Close();
  EXPECT_FALSE(groups.GetActive());
  EXPECT_FALSE(pw.GetActive());
  EXPECT_EQ(groups.GetDatabase(), nullptr);
}

// Commit and Rollback without a transaction, and a nested StartTransaction, each raise an error
// naming the database. The start event adds 1 and the commit event adds 10, so a total of 11 shows
// that each fired once.
TEST_F(DatabaseTest, TransactionMessages) {
  EXPECT_EQ(ErrorOf([&] { Database->Commit(); }), "Database 'dbPassword' has no active transaction");
  EXPECT_EQ(ErrorOf([&] { Database->Rollback(); }), "Database 'dbPassword' has no active transaction");
  int events = 0;
  Database->OnStartTransaction = [&](TTARNEXDatabase*) { ++events; };
  Database->OnCommit = [&](TTARNEXDatabase*) { events += 10; };
  Database->StartTransaction();
  EXPECT_TRUE(Database->GetInTransaction());
  EXPECT_EQ(ErrorOf([&] { Database->StartTransaction(); }), "Database 'dbPassword' already has an active transaction");
  Database->Commit();
  EXPECT_FALSE(Database->GetInTransaction());
  EXPECT_EQ(events, 11);
  Database->Close();
  // Once closed, the database refuses to start a transaction at all.
  EXPECT_EQ(ErrorOf([&] { Database->StartTransaction(); }), SDatabaseClosed);
}

// An insert, a rename and a delete made inside the transaction are all undone by Rollback. The old
// rows show both in the open cursors and after reopening them.
TEST_F(DatabaseTest, RollbackLeavesTheTablesAsTheyWere) {
  TTARNEXTable& groups = NewTable("Groups", "iName");
  TTARNEXTable& pw = NewTable("Passwords");
  groups.Open();
  pw.Open();
  int bank = AddGroup(groups, "Bank");
  int home = AddGroup(groups, "Home");
  AddPassword(pw, bank, "Card");
  AddPassword(pw, home, "Router");

  Database->StartTransaction();
  AddGroup(groups, "Work");
  ASSERT_TRUE(groups.Locate("GroupName", TVariant("Bank"), 0));
  groups.Edit();
  groups.FieldByName("GroupName")->SetAsString("Money");
  groups.Post();
  pw.First();
  pw.Delete();
  // Under the case-insensitive iName order, the renamed group sorts between Home and Work.
  EXPECT_EQ(Column(groups, "GroupName"), (std::vector<std::string>{"Home", "Money", "Work"}));
  Database->Rollback();

  // Rollback updates the open tables themselves, so the old rows show without reopening.
  EXPECT_EQ(Column(groups, "GroupName"), (std::vector<std::string>{"Bank", "Home"}));
  EXPECT_EQ(Column(pw, "Description"), (std::vector<std::string>{"Card", "Router"}));
  groups.Close();
  pw.Close();
  groups.Open();
  pw.Open();
  EXPECT_EQ(Column(groups, "GroupName"), (std::vector<std::string>{"Bank", "Home"}));
  EXPECT_EQ(pw.GetRecordCount(), 2);

  // A committed transaction keeps its changes.
  Database->StartTransaction({"Groups"});
  AddGroup(groups, "Work");
  // Only Groups was named for this transaction. After the commit, the added Work row remains
  // beside Bank and Home, giving 3.
  Database->Commit(false);
  EXPECT_EQ(groups.GetRecordCount(), 3);
}

}  // namespace
}  // namespace tarnex

// The store over real engine tables in a temporary folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QStringList>
#include <QTemporaryDir>
#include <iterator>
#include <memory>

#include "components/tarnextb/engine_component.h"
#include "components/tarnextb/tests/fixture.h"
#include "engine/tarnexcn/error_codes.h"
#include "engine/tarnexcn/errors.h"
#include "engine/tarnexen/database_manager.h"
#include "keywarden/core/kwd_error.h"
#include "keywarden/core/new_group_presenter.h"
#include "keywarden/store/component_store.h"

namespace keywarden {
namespace {

using namespace tarnex;

using tarnex::testing::EngineErrorOf;

// Each test works in its own temporary folder with a private subfolder. The store is reset before
// FinalizeComponents.
class ComponentStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
    QDir(FDir.path()).mkpath("private");
  }
  void TearDown() override {
    FStore.reset();
    FinalizeComponents();
  }
  TStoreLocation Location(const std::string& tablePassword = "TkMarblehood#3548") {
    // Both folders end with a separator, which the directory checks compare against.
    return {FDir.path() + "/", FDir.path() + "/private/", tablePassword};
  }
  TComponentStore& Connected(const std::string& tablePassword = "TkMarblehood#3548") {
    // The old store is destroyed before the new one is made, so two stores never hold the folder
    // at once.
    FStore.reset();
    FStore = std::make_unique<TComponentStore>();
    FStore->Connect(Location(tablePassword));
    return *FStore;
  }
  // A new store on the folder, as the next start of the program sees it.
  TComponentStore& Reopened(const std::string& tablePassword = "TkMarblehood#3548") {
    TComponentStore& s = Connected(tablePassword);
    s.OpenTables();
    return s;
  }

  QTemporaryDir FDir;
  std::unique_ptr<TComponentStore> FStore;
};

TEST_F(ComponentStoreTest, ConnectsTheSessionAndDatabaseOnTheFolders) {
  TComponentStore& s = Connected();
  EXPECT_TRUE(s.IsConnected());
  EXPECT_EQ(s.Session().GetSessionName(), "pwSession");
  EXPECT_EQ(s.Database().GetDatabaseName(), "dbPassword");
  EXPECT_EQ(s.Database().GetHandle()->GetDirectory(), FDir.path().toStdString() + "/");
  EXPECT_EQ(s.Session().GetPrivateDir(), FDir.path().toStdString() + "/private/");
  EXPECT_FALSE(s.tGroups().GetActive());
  // A second Connect with another password leaves the first connection unchanged.
  s.Connect(Location("another"));  // connected already: nothing changes
  EXPECT_EQ(s.Database().GetHandle()->GetDirectory(), FDir.path().toStdString() + "/");
  EXPECT_TRUE(s.IsEmptyFolder());
  // In an empty folder, opening fails with TARNEX_OSENOENT and the store stays closed.
  EXPECT_EQ(EngineErrorOf([&] { s.OpenTables(); }), TARNEX_OSENOENT);
  EXPECT_FALSE(s.IsOpen());
}

TEST_F(ComponentStoreTest, CreatesBothTablesEncryptedAsTheProgramExpects) {
  Connected().CreateTables();
  // A new store opens the created tables, as a later start of the program would.
  TComponentStore& s = Reopened();
  EXPECT_FALSE(s.IsEmptyFolder());
  EXPECT_TRUE(s.IsOpen());

  struct Field {
    const char* Name;
    TFieldType Type;
    int Size;
  };
  // Field definitions are compared in order by name, type and size. Types without a length have
  // size 0.
  auto expectFields = [](TTARNEXTable& t, std::vector<Field> fields) {
    TFieldDefs& defs = t.GetFieldDefs();
    ASSERT_EQ(defs.GetCount(), static_cast<int>(fields.size())) << t.GetTableName();
    for (size_t i = 0; i < fields.size(); ++i) {
      EXPECT_EQ(defs.GetItem(int(i))->Name, fields[i].Name);
      EXPECT_EQ(defs.GetItem(int(i))->DataType, fields[i].Type) << fields[i].Name;
      EXPECT_EQ(defs.GetItem(int(i))->Size, fields[i].Size) << fields[i].Name;
    }
  };
  expectFields(s.tGroups(), {{"GroupNo", ftAutoInc, 0}, {"GroupName", ftString, 128}});
  expectFields(s.tPW(), {{"PasswordNo", ftAutoInc, 0},
                         {"GroupNo", ftInteger, 0},
                         {"Description", ftString, 128},
                         {"UserName", ftString, 128},
                         {"Password", ftFixedChar, 128},
                         {"KeyWords", ftString, 256},
                         {"URL", ftString, 256},
                         {"Notes", ftMemo, 0}});

  TIndexDefs& pwIndexes = s.tPW().GetIndexDefs();
  ASSERT_GE(pwIndexes.GetCount(), 2);
  TIndexDef* primary = nullptr;
  // The primary index is found by its option flag rather than by its position.
  for (int i = 0; i < pwIndexes.GetCount(); ++i)
    if (pwIndexes.GetItem(i)->Options & ixPrimary) primary = pwIndexes.GetItem(i);
  ASSERT_NE(primary, nullptr);
  EXPECT_EQ(primary->Fields, "PasswordNo");
  EXPECT_NE(pwIndexes.GetIndexForFields("GroupNo", false), nullptr);
  TIndexDefs& groupIndexes = s.tGroups().GetIndexDefs();
  ASSERT_GE(groupIndexes.IndexOf("iName"), 0);
  EXPECT_EQ(groupIndexes.GetItem(groupIndexes.IndexOf("iName"))->Fields, "GroupName");

  EXPECT_TRUE(s.tGroups().GetTableProperties().Encrypted);
  EXPECT_TRUE(s.tPW().GetTableProperties().Encrypted);
}

TEST_F(ComponentStoreTest, PasswordsComeBackExactlyAsTyped) {
  Connected().CreateTables();
  TComponentStore& s = Reopened();
  const int32_t group = s.AddGroup("Bank");
  ASSERT_TRUE(s.tGroups().Locate("GroupNo", TVariant(group), 0));
  const std::vector<std::string> typed = {"trailing  ", "  leading", " both ", "in  between",
                                          "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9D\x84\x9E ", std::string(127, 'x') + " "};
  for (const std::string& text : typed) {
    s.tPW().Append();
    s.tPW().FieldByName("Description")->SetAsString("d");
    s.tPW().FieldByName("UserName")->SetAsString("u");
    s.tPW().FieldByName("Password")->SetAsString(text);
    s.tPW().Post();
  }
  TComponentStore& again = Reopened();
  ASSERT_TRUE(again.tGroups().Locate("GroupNo", TVariant(group), 0));
  std::vector<std::string> read;
  for (again.tPW().First(); !again.tPW().GetEof(); again.tPW().Next())
    read.push_back(again.tPW().FieldByName("Password")->GetAsString());
  // All rows share the description d, so their read order is not fixed. Both lists are sorted
  // before comparing.
  std::sort(read.begin(), read.end());
  std::vector<std::string> expected = typed;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(read, expected);
}

TEST_F(ComponentStoreTest, GroupsInNameOrderWithTheirPasswords) {
  Connected().CreateTables();
  TComponentStore& s = Reopened();
  // The groups are added out of name order, with work in lower case. The case-insensitive iName
  // still reads Bank, Mail, work.
  const int32_t work = s.AddGroup("work");
  const int32_t bank = s.AddGroup("Bank");
  const int32_t mail = s.AddGroup("Mail");
  ASSERT_TRUE(s.tGroups().Locate("GroupNo", TVariant(mail), 0));
  for (const char* d : {"Inbox", "Archive"}) {
    // With Mail current, each appended password takes Mail's GroupNo through the master link.
    s.tPW().Append();  // a new detail record takes the current group
    s.tPW().FieldByName("Description")->SetAsString(d);
    s.tPW().FieldByName("UserName")->SetAsString("me");
    s.tPW().FieldByName("Password")->SetAsString("pw");
    s.tPW().Post();
  }
  EXPECT_EQ(s.ReadGroups(), (std::vector<TGroupRow>{{bank, "Bank"}, {mail, "Mail"}, {work, "work"}}));
  EXPECT_EQ(s.CountPasswords(mail), 2);
  EXPECT_EQ(s.CountPasswords(bank), 0);
  // Group 999 does not exist, so its count is 0.
  EXPECT_EQ(s.CountPasswords(999), 0);

  s.DeleteGroup(bank);
  // Reading through a reopened store shows that the delete was stored.
  EXPECT_EQ(Reopened().ReadGroups(), (std::vector<TGroupRow>{{mail, "Mail"}, {work, "work"}}));
  // Names are stored as UTF-8 and come back whole.
  const QString name = QString::fromUtf8("Gr\xC3\xBC\xC3\x9F" "e <b>&amp;</b>");
  // FStore here is the store that the last Reopened made.
  const int32_t odd = FStore->AddGroup(name);
  EXPECT_EQ(Reopened().ReadGroups().front(), (TGroupRow{odd, name}));
}

TEST_F(ComponentStoreTest, NewGroupRefusesBlankNamesAndKeepsTheRestAsTyped) {
  Connected().CreateTables();
  TComponentStore& s = Reopened();
  TNewGroupPresenter newGroup(s);
  int focused = 0;
  newGroup.OnFocusName = [&] { ++focused; };
  const QString blanks[] = {"", " ", "     ", " \t ", QString(128, ' ')};
  // Each blank name throws KWD_Error with the message and calls OnFocusName once, and nothing is
  // stored.
  for (const QString& name : blanks) {
    try {
      newGroup.Save(name);
      ADD_FAILURE() << "stored a group named \"" << name.toStdString() << "\"";
    } catch (const KWD_Error& e) {
      EXPECT_STREQ(e.what(), "Please enter a password group name.");
    }
  }
  EXPECT_EQ(focused, static_cast<int>(std::size(blanks)));
  EXPECT_TRUE(s.ReadGroups().empty());

  struct Case {
    QString Typed, Stored;
  } cases[] = {
      {" Bank  ", " Bank"},
      {"  leading", "  leading"},
      {"in  between ", "in  between"},
      {QString::fromUtf8("Gr\xC3\xBC\xC3\x9F" "e \xF0\x9D\x84\x9E "), QString::fromUtf8("Gr\xC3\xBC\xC3\x9F" "e \xF0\x9D\x84\x9E")},
      {" " + QString(127, 'x'), " " + QString(127, 'x')},
  };
  for (const Case& c : cases) newGroup.Save(c.Typed);
  // The focus count is unchanged, so successful saves do not call OnFocusName.
  EXPECT_EQ(focused, static_cast<int>(std::size(blanks)));
  QStringList stored, expected;
  for (const TGroupRow& row : Reopened().ReadGroups()) stored << row.GroupName;
  for (const Case& c : cases) expected << c.Stored;
  stored.sort();
  expected.sort();
  // The lists are joined with | so that a mismatch prints as one readable line.
  EXPECT_EQ(stored.join('|').toStdString(), expected.join('|').toStdString());
}

TEST_F(ComponentStoreTest, AFolderWithOneTableOrForeignTablesStaysClosed) {
  // Only Groups: not an empty folder, and Passwords is missing.
  {
    TComponentStore& s = Connected();
    s.CreateTables();
    // Deleting Passwords leaves a folder with only Groups.
    s.tPW().DeleteTable();
  }
  TComponentStore& one = Connected();
  EXPECT_FALSE(one.IsEmptyFolder());
  EXPECT_EQ(EngineErrorOf([&] { one.OpenTables(); }), TARNEX_OSENOENT);
  EXPECT_FALSE(one.IsOpen());

  // Tables encrypted with another password do not open with ours.
  one.tGroups().Close();
  one.tGroups().DeleteTable();
  // Both tables are made again under another table password.
  Connected("Another password").CreateTables();
  TComponentStore& foreign = Connected();
  EXPECT_FALSE(foreign.IsEmptyFolder());
  const int code = EngineErrorOf([&] { foreign.OpenTables(); });
  EXPECT_GT(code, 0);
  EXPECT_FALSE(foreign.IsOpen());
  // A result of 0 means no error: with their own password the same tables open, so the earlier
  // refusal came from the password.
  EXPECT_EQ(EngineErrorOf([&] { Reopened("Another password"); }), 0);  // they are whole
  EXPECT_TRUE(FStore->IsOpen());
}

}  // namespace
}  // namespace keywarden

/*
 * Tests TMainPresenter, TNewGroupPresenter and ClockText against TFakeStore, a scripted message
 * service and real TKeywardenSettings in a temporary folder. Fresh rebuilds all of these, so a
 * table-driven test starts each case from nothing. The Settings callback only counts its openings,
 * and the New Group callback adds FNextGroupName to the fake store. The cases drive the presenter
 * the way the window does, with typed text, Return, clicks and F2. They then check its enabled
 * flags, hints, rows and current row, and the messages that were recorded.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <memory>

#include "common/xprocs/message_service.h"
#include "keywarden/core/keywarden_settings.h"
#include "keywarden/core/kwd_error.h"
#include "keywarden/core/main_presenter.h"
#include "keywarden/core/new_group_presenter.h"
#include "keywarden/core/system_password.h"
#include "keywarden/core/tests/fake_store.h"

namespace keywarden {
namespace {

using tarnex::TMsgResult;

// Only the texts are kept, so a case's expected list ignores titles and answers.
QStringList Texts(const tarnex::TScriptedMessageService& messages) {
  QStringList texts;
  for (const auto& call : messages.Calls) texts << call.Text;
  return texts;
}

class MainPresenterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a runtime folder, PreparePrivateDirectory falls back to Temp in the settings folder,
    // which ConnectSetsUpTheFoldersOnce checks.
    qunsetenv("XDG_RUNTIME_DIR");
    Fresh();
  }
  // A new settings folder, store, message service and presenter, so that a
  // table of cases starts each case from nothing.
  void Fresh() {
    // The presenter goes first because it holds references to the settings, store and message
    // service that are replaced next.
    FMain.reset();
    FDir = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(FDir->isValid());
    // Minimum limits keep SetSystemPassword's hashing fast in tests.
    FSettings = std::make_unique<TKeywardenSettings>(FDir->filePath("Keywarden"), MinimumHashLimits());
    FStoreHolder = std::make_unique<TFakeStore>();
    // A new service replaces the old one, so calls and answers from an earlier case do not carry
    // over.
    FMessages = tarnex::TScriptedMessageService();
    FSettingsOpened = 0;
    FMain = std::make_unique<TMainPresenter>(*FSettings, Store(), FMessages);
    FMain->OnOpenSettings = [this] { ++FSettingsOpened; };
    // Stands for the dialog closing after a save: the group lands in the store and the presenter
    // must reread it.
    FMain->OnOpenNewGroup = [this] { Store().AddGroup(FNextGroupName); };
  }
  TFakeStore& Store() { return *FStoreHolder; }
  void WriteIni(const QString& section, const QString& key, const QString& value) {
    FSettings->Ini().WriteString(section, key, value);
  }
  // Unlocks with what the store's owner set as the system password.
  void UnlockWith(const QString& text) {
    FMain->SetPasswordText(text);
    // Return in the password entry is what triggers the unlock in these tests.
    FMain->EntryKeyPressed(VK_RETURN);
  }
  void UnlockStore() {
    FSettings->SetSystemPassword("Secret");
    UnlockWith("Secret");
    ASSERT_TRUE(FMain->IsUnlocked());
  }
  void AddGroups(std::initializer_list<const char*> names) {
    for (const char* name : names) Store().AddGroup(name);
  }

  std::unique_ptr<QTemporaryDir> FDir;
  std::unique_ptr<TKeywardenSettings> FSettings;
  std::unique_ptr<TFakeStore> FStoreHolder;
  tarnex::TScriptedMessageService FMessages;
  std::unique_ptr<TMainPresenter> FMain;
  int FSettingsOpened = 0;
  QString FNextGroupName = "New";
};

TEST_F(MainPresenterTest, Unlock) {
  // None writes no SystemPW; Hash stores a hash through the settings; Plain writes the raw text
  // into the ini file.
  enum class TStored { None, Hash, Plain };
  struct Case {
    TStored Stored;
    QString Typed;
    bool Unlocked;
    QStringList Messages;
    int SettingsOpened;
  } cases[] = {
      {TStored::None, "", true, {"Please set a system password."}, 1},
      {TStored::None, "anything", true, {"Please set a system password."}, 1},
      {TStored::Hash, "Secret", true, {}, 0},
      {TStored::Hash, "secret", false, {}, 0},  // case counts, and a wrong try is silent
      {TStored::Hash, "Secret ", false, {}, 0},
      {TStored::Hash, "", false, {}, 0},
      {TStored::Plain, "Secret", true, {}, 0},
      {TStored::Plain, "SECRET", false, {}, 0},
  };
  for (const Case& c : cases) {
    Fresh();
    SCOPED_TRACE(c.Typed.toStdString() + " against stored kind " + std::to_string(int(c.Stored)));
    // With None, any typed text unlocks, shows the request to set a password and opens Settings
    // once.
    if (c.Stored == TStored::Hash) FSettings->SetSystemPassword("Secret");
    if (c.Stored == TStored::Plain) WriteIni("afMain", "SystemPW", "Secret");
    // Drops anything recorded during setup, so only the unlock's messages are compared.
    FMessages.Calls.clear();
    UnlockWith(c.Typed);
    EXPECT_EQ(FMain->IsUnlocked(), c.Unlocked);
    EXPECT_EQ(Store().IsOpen(), c.Unlocked);
    EXPECT_EQ(FMain->GetEntryEnabled(), !c.Unlocked);
    EXPECT_EQ(FMain->GetNewGroupEnabled(), c.Unlocked);
    EXPECT_EQ(Texts(FMessages), c.Messages);
    EXPECT_EQ(FSettingsOpened, c.SettingsOpened);
    EXPECT_EQ(FMain->GetPasswordText(), c.Typed);  // the entry keeps what was typed
    if (c.Stored == TStored::Plain) {
      // Accepted once, then only its hash is kept.
      const QString stored = FSettings->Ini().ReadString("afMain", "SystemPW");
      // An accepted plain value is replaced by its hash; a rejected one stays plain, and it still
      // matches through PasswordMatches's plain branch.
      EXPECT_EQ(IsPasswordHash(stored), c.Unlocked);
      EXPECT_TRUE(PasswordMatches(stored, "Secret"));
    }
  }
}

TEST_F(MainPresenterTest, FirstRunCreatesTheStoreOnlyWhenAsked) {
  // Both answers to the question whether to create a store, each starting from a folder without
  // tables.
  for (TMsgResult answer : {TMsgResult::Yes, TMsgResult::No}) {
    Fresh();
    Store().TablesExist = false;
    // The single answer is used for the create question.
    FMessages.Answers = {answer};
    if (answer == TMsgResult::Yes) {
      UnlockWith("");
      EXPECT_TRUE(FMain->IsUnlocked());
      EXPECT_EQ(Store().CreateCount, 1);
    } else {
      // Without the tables the engine's error stands and the window stays
      // locked; nothing else is shown or opened.
      EXPECT_THROW(UnlockWith(""), std::runtime_error);
      EXPECT_FALSE(FMain->IsUnlocked());
      EXPECT_TRUE(FMain->GetEntryEnabled());
      EXPECT_EQ(Store().CreateCount, 0);
      EXPECT_EQ(FSettingsOpened, 0);
    }
    ASSERT_GE(FMessages.Calls.size(), 1u);
    // The create question comes first in both branches and names the data folder from the
    // settings.
    EXPECT_EQ(FMessages.Calls[0].Text, "Create a new password store in \"" + FSettings->GetDataFolder() + "\"?");
  }
}

TEST_F(MainPresenterTest, AnEngineErrorOnOpeningLeavesTheWindowLocked) {
  FSettings->SetSystemPassword("Secret");
  // Imitates an engine error on the second table, after Groups would have opened.
  Store().OpenError = "TARNEX Engine Error # 11010 Table or backup file 'Passwords' does not exist";
  EXPECT_THROW(UnlockWith("Secret"), std::runtime_error);
  EXPECT_FALSE(FMain->IsUnlocked());
  EXPECT_TRUE(FMain->GetEntryEnabled());
  EXPECT_FALSE(FMain->GetNewGroupEnabled());
  EXPECT_TRUE(FMain->GetGroups().empty());
  Store().OpenError.clear();
  // The entry stays enabled after the failure, so the same password can be tried again.
  UnlockWith("Secret");  // another try once the folder is right
  EXPECT_TRUE(FMain->IsUnlocked());
}

TEST_F(MainPresenterTest, AFailedConnectionIsTriedAgainBeforeTheTablesAreLookedFor) {
  // Connect fails, leaving the store unconnected.
  Store().ConnectError = "The folder for temporary tables cannot be made private.";
  EXPECT_THROW(FMain->Connect(), std::runtime_error);
  // If the unlock skipped the reconnect, it would find no tables and offer to create them.
  Store().TablesExist = false;  // what an unconnected store would wrongly report
  EXPECT_THROW(UnlockWith(""), std::runtime_error);
  // The second count comes from the unlock trying the connection again.
  EXPECT_EQ(Store().ConnectCount, 2);
  EXPECT_TRUE(FMessages.Calls.empty());  // no offer to create a store anywhere
  EXPECT_EQ(Store().CreateCount, 0);
  EXPECT_FALSE(FMain->IsUnlocked());

  Store().ConnectError.clear();
  FMessages.Answers = {TMsgResult::Yes};
  UnlockWith("");
  EXPECT_TRUE(FMain->IsUnlocked());
  EXPECT_EQ(Store().CreateCount, 1);
}

TEST_F(MainPresenterTest, EnableRules) {
  struct Case {
    const char* Name;
    bool Unlock;
    std::vector<const char*> Groups;
    int PasswordsOfFirst;
    // SearchScreen and DeleteScreen say whether the test sets those callbacks; the last four
    // fields are the expected results.
    bool SearchScreen, DeleteScreen;
    bool New, Delete, Search;
    const char* DeleteHint;
  } cases[] = {
      {"locked", false, {"Bank"}, 0, true, true, false, false, false, TMainHints::bDeleteGroup},
      {"empty store", true, {}, 0, true, true, true, false, true, TMainHints::bDeleteGroup},
      {"group without passwords", true, {"Bank"}, 0, false, false, true, true, false, TMainHints::bDeleteGroup},
      {"group with passwords", true, {"Bank"}, 2, true, true, true, true, true, TMainHints::bDeleteGroup},
      {"no screen to move passwords", true, {"Bank"}, 2, false, false, true, false, false,
       TMainHints::DeleteGroupUnavailable},
  };
  for (const Case& c : cases) {
    Fresh();
    SCOPED_TRACE(c.Name);
    for (const char* name : c.Groups) Store().AddGroup(name);
    // The first group added gets GroupNo 1 in the fake store, so this sets Bank's count.
    Store().Passwords[1] = c.PasswordsOfFirst;
    // Returning false is a search closed without a choice.
    if (c.SearchScreen) FMain->OnOpenSearch = [] { return false; };
    if (c.DeleteScreen) FMain->OnOpenDeleteGroup = [](const TGroupRow&) {};
    if (c.Unlock) UnlockStore();
    EXPECT_EQ(FMain->GetNewGroupEnabled(), c.New);
    EXPECT_EQ(FMain->GetDeleteGroupEnabled(), c.Delete);
    EXPECT_EQ(FMain->GetSearchEnabled(), c.Search);
    EXPECT_EQ(FMain->GetEntryEnabled(), !c.Unlock);
    EXPECT_EQ(FMain->GetDeleteGroupHint(), c.DeleteHint);
    EXPECT_EQ(FMain->GetSearchHint(), c.SearchScreen ? TMainHints::bSearch : TMainHints::SearchUnavailable);
  }
}

TEST_F(MainPresenterTest, FirstGroupEnablesDeleteAndLastGroupDisablesIt) {
  UnlockStore();
  EXPECT_FALSE(FMain->GetDeleteGroupEnabled());
  FNextGroupName = "Bank";
  FMain->NewGroupClicked();
  ASSERT_EQ(FMain->GetGroups().size(), 1u);
  EXPECT_EQ(FMain->GetCurrentRow(), 0);
  EXPECT_TRUE(FMain->GetDeleteGroupEnabled());
  // The answer to the confirmation asked for a group without passwords.
  FMessages.Answers = {TMsgResult::Yes};
  FMain->DeleteGroupClicked();
  EXPECT_TRUE(FMain->GetGroups().empty());
  // With the list empty, no row is current.
  EXPECT_EQ(FMain->GetCurrentRow(), -1);
  EXPECT_FALSE(FMain->GetDeleteGroupEnabled());
}

TEST_F(MainPresenterTest, DeleteGroupAsksForAnEmptyGroupAndHandsOverOneWithPasswords) {
  AddGroups({"Bank", "Mail", "Shop"});
  // Mail gets GroupNo 2 as the second group added.
  Store().Passwords[2] = 1;  // Mail
  std::vector<TGroupRow> handedOver;
  FMain->OnOpenDeleteGroup = [&](const TGroupRow& g) { handedOver.push_back(g); };
  UnlockStore();

  FMessages.Answers = {TMsgResult::No};
  FMain->DeleteGroupClicked();  // Bank: asked, kept
  ASSERT_EQ(FMessages.Calls.size(), 1u);
  EXPECT_EQ(FMessages.Calls[0].Text, "Delete the password group \"Bank\" ?");
  EXPECT_EQ(FMessages.Calls[0].Title, "Confirm");
  EXPECT_EQ(Store().Groups.size(), 3u);

  // A group with passwords goes to OnOpenDeleteGroup without a question, so the message count
  // stays at 1.
  FMain->SetCurrentRow(1);  // Mail holds a password: no question, the dialog decides
  FMain->DeleteGroupClicked();
  EXPECT_EQ(FMessages.Calls.size(), 1u);
  ASSERT_EQ(handedOver.size(), 1u);
  EXPECT_EQ(handedOver[0], (TGroupRow{2, "Mail"}));

  FMessages.Answers = {TMsgResult::Yes};
  FMain->SetCurrentRow(0);
  // With Bank at row 0 removed, Mail moves up to row 0 and becomes current.
  FMain->DeleteGroupClicked();  // Bank goes; the next group becomes current
  ASSERT_EQ(FMain->GetGroups().size(), 2u);
  EXPECT_EQ(FMain->CurrentGroup()->GroupName, "Mail");
  EXPECT_TRUE(FMain->GetDeleteGroupEnabled());
}

TEST_F(MainPresenterTest, F2SearchesOnlyAfterTheUnlockAndOpensTheFoundGroup) {
  AddGroups({"Bank", "Mail"});
  int searches = 0;
  std::vector<TGroupRow> viewed;
  FMain->OnOpenSearch = [&] {
    ++searches;
    // Sets the pending numbers the way the search dialog does before it closes with OK.
    iSearchGNo = 2;
    iSearchPNo = 7;
    return searches == 1;  // OK the first time, Close the second
  };
  FMain->OnOpenViewPasswords = [&](const TGroupRow& g) { viewed.push_back(g); };

  // While locked, F2 is not consumed and a double-click opens nothing.
  EXPECT_FALSE(FMain->KeyPreview(VK_F2));
  FMain->GridDoubleClicked();
  EXPECT_EQ(searches, 0);
  EXPECT_TRUE(viewed.empty());

  UnlockStore();
  // Return is left to the entry; only F2 is used by the preview.
  EXPECT_FALSE(FMain->KeyPreview(VK_RETURN));
  EXPECT_TRUE(FMain->KeyPreview(VK_F2));
  EXPECT_EQ(searches, 1);
  ASSERT_EQ(viewed.size(), 1u);
  EXPECT_EQ(viewed[0].GroupName, "Mail");
  // The found group number 2 is Mail, the second row in name order, and it becomes current.
  EXPECT_EQ(FMain->GetCurrentRow(), 1);
  // Both pending numbers go back to -1 once the found group has been opened.
  EXPECT_EQ(iSearchGNo, -1);
  EXPECT_EQ(iSearchPNo, -1);

  // The second call returns false, so no view opens.
  FMain->SearchClicked();  // closed without a choice: nothing opens, nothing stays pending
  EXPECT_EQ(viewed.size(), 1u);
  EXPECT_EQ(iSearchPNo, -1);

  FMain->SetCurrentRow(0);
  FMain->GridDoubleClicked();
  ASSERT_EQ(viewed.size(), 2u);
  EXPECT_EQ(viewed[1].GroupName, "Bank");
  EXPECT_EQ(ViewPasswordsCaption("Bank"), "View Passwords  (Bank)");
  EXPECT_EQ(GroupLabelText("Bank"), "Password Group : Bank");
}

TEST_F(MainPresenterTest, ConnectSetsUpTheFoldersOnce) {
  // The data folder comes from DBPath in the Database section; the store receives it with a
  // trailing slash.
  WriteIni("Database", "DBPath", FDir->filePath("data"));
  FMain->Connect();
  FMain->Connect();
  EXPECT_EQ(Store().ConnectCount, 1);
  // Connect also records the settings folder in gIniPath.
  EXPECT_EQ(gIniPath, FSettings->GetIniPath());
  EXPECT_EQ(Store().Location.DataFolder, FDir->filePath("data") + "/");
  // Temporary tables never go to the data folder.
  EXPECT_EQ(Store().Location.PrivateDir, FSettings->GetIniPath() + "Temp/");
  EXPECT_EQ(Store().Location.TablePassword, "TkMarblehood#3548");
}

TEST_F(MainPresenterTest, NewGroupNeedsAName) {
  TNewGroupPresenter newGroup(Store());
  int focused = 0;
  newGroup.OnFocusName = [&] { ++focused; };
  try {
    // An empty name calls the focus callback and then throws KWD_Error; the store is left
    // unchanged.
    newGroup.Save("");
    ADD_FAILURE() << "an empty name was stored";
  } catch (const KWD_Error& e) {
    EXPECT_STREQ(e.what(), "Please enter a password group name.");
  }
  EXPECT_EQ(focused, 1);
  EXPECT_TRUE(Store().Groups.empty());
  // The trailing blank is dropped and the leading one is kept.
  newGroup.Save(" Bank ");
  ASSERT_EQ(Store().Groups.size(), 1u);
  EXPECT_EQ(Store().Groups[0].GroupName, " Bank");
}

TEST(ClockText, TwelveHourClockAndShortMonth) {
  // The C locale gives the English short month names whatever the system's locale is.
  const QLocale c = QLocale::c();
  struct Case {
    QDateTime Time;
    QString Text;
  } cases[] = {
      {QDateTime(QDate(2024, 3, 5), QTime(0, 5)), "12:05 am   05 Mar 2024"},
      {QDateTime(QDate(2024, 3, 5), QTime(9, 30)), "9:30 am   05 Mar 2024"},
      {QDateTime(QDate(2024, 12, 25), QTime(12, 0)), "12:00 pm   25 Dec 2024"},
      {QDateTime(QDate(2024, 12, 25), QTime(23, 59, 59)), "11:59 pm   25 Dec 2024"},
  };
  // 00:05 shows as 12:05 am, 09:30 as 9:30 without a leading zero, noon as 12:00 pm, and seconds
  // are dropped.
  for (const Case& k : cases) EXPECT_EQ(ClockText(k.Time, c), k.Text);
}

}  // namespace
}  // namespace keywarden

#include <gtest/gtest.h>

#include "components/tarnextb/record_object.h"
#include "components/tarnextb/tb_consts.h"
#include "components/tarnextb/tests/fixture.h"

namespace tarnex {
namespace {

using testing::EngineErrorOf;
using testing::ErrorOf;
using testing::PasswordStoreTest;
using testing::TempFolder;

// Freeing the components here is what lets a later Engine() call start from a new instance with
// default settings.
class ComponentsTest : public ::testing::Test {
 protected:
  void TearDown() override { FinalizeComponents(); }
};

// Each case runs a setter and reads the value back as a string. Extensions gain a leading dot, and
// sizes or counts below their floor are raised, so 1000 becomes 32768 and 3 becomes 16. A
// threshold above 100 or a lock count of 0 leaves the earlier value in place, and the engine
// version ignores writes.
TEST_F(ComponentsTest, EngineSettingsFollowTheirRules) {
  TTARNEXEngine* e = Engine();
  struct Case {
    const char* What;
    std::function<void()> Set;
    std::function<std::string()> Get;
    std::string Expected;
  } cases[] = {
      {"extension without a dot gets one", [&] { e->SetTableDataExtension("dat"); },
       [&] { return e->GetTableDataExtension(); }, ".dat"},
      {"extension with a dot is kept", [&] { e->SetTableIndexBackupExtension(".ix2"); },
       [&] { return e->GetTableIndexBackupExtension(); }, ".ix2"},
      {"index buffer size raised to its floor", [&] { e->SetMaxTableIndexBufferSize(1000); },
       [&] { return std::to_string(e->GetMaxTableIndexBufferSize()); }, "32768"},
      {"data buffer count raised to its floor", [&] { e->SetMaxTableDataBufferCount(3); },
       [&] { return std::to_string(e->GetMaxTableDataBufferCount()); }, "16"},
      {"blob buffer size above the floor kept", [&] { e->SetMaxTableBlobBufferSize(9000); },
       [&] { return std::to_string(e->GetMaxTableBlobBufferSize()); }, "9000"},
      {"threshold above 100 ignored",
       [&] {
         // The valid value goes in first so that the rejected 150 has something visible to leave
         // in place.
         e->SetTableFilterIndexThreshhold(40);
         e->SetTableFilterIndexThreshhold(150);
       },
       [&] { return std::to_string(e->GetTableFilterIndexThreshhold()); }, "40"},
      {"read lock count 0 ignored",
       [&] {
         e->SetTableMaxReadLockCount(7);
         e->SetTableMaxReadLockCount(0);
       },
       [&] { return std::to_string(e->GetTableMaxReadLockCount()); }, "7"},
      {"version is read-only", [&] { e->SetEngineVersion("9.99"); }, [&] { return e->GetEngineVersion(); },
       "4.51 Build 1"},
  };
  // All cases share one engine and run in order, so each setting persists into the later cases.
  // The What text labels any failure.
  for (const Case& c : cases) {
    c.Set();
    EXPECT_EQ(c.Get(), c.Expected) << c.What;
  }
}

// While the engine is active, the lock file name and the file extensions are refused, but
// FilterRecordCounts can still change. After deactivating, the lock file name can be set again.
TEST_F(ComponentsTest, EngineSettingsAreRefusedWhileActive) {
  TTARNEXEngine* e = Engine();
  e->SetActive(true);
  EXPECT_EQ(ErrorOf([&] { e->SetLockFileName("other.lck"); }), SEngineActive);
  EXPECT_EQ(ErrorOf([&] { e->SetTableDataExtension(".d2"); }), SEngineActive);
  EXPECT_EQ(e->GetLockFileName(), "tarnex.lck");
  e->SetFilterRecordCounts(false);
  EXPECT_FALSE(e->GetFilterRecordCounts());
  e->SetActive(false);
  e->SetLockFileName("other.lck");
  EXPECT_EQ(e->GetLockFileName(), "other.lck");
}

// All engine components share one instance, so a setting made through Engine() shows on the second
// component. FinalizeComponents keeps the instance while the stack component second still refers
// to it.
TEST_F(ComponentsTest, FreeingTheLastEngineComponentFreesTheInstance) {
  Engine()->SetLockFileName("changed.lck");
  TTARNEXEngine second;
  EXPECT_EQ(second.GetLockFileName(), "changed.lck") << "engine components share one instance";
  FinalizeComponents();
  EXPECT_NE(TTARNEXEngineInstance::Current(), nullptr) << "the second engine component still holds it";
  EXPECT_EQ(second.GetInstance(), TTARNEXEngineInstance::Current().get());
}

// When no engine component is left, finalizing clears the current instance. The next Engine() call
// then builds a new one with the default lock file name and data buffer size.
TEST_F(ComponentsTest, ALaterEngineComponentStartsWithDefaults) {
  Engine()->SetLockFileName("changed.lck");
  Engine()->SetMaxTableDataBufferSize(100000);
  FinalizeComponents();
  EXPECT_EQ(TTARNEXEngineInstance::Current(), nullptr);
  EXPECT_EQ(Engine()->GetLockFileName(), "tarnex.lck");
  EXPECT_EQ(Engine()->GetMaxTableDataBufferSize(), 32768);
}

// Session names match without regard to case, and the empty name means the default session, called
// Default. Unknown names, duplicate names and opening an unnamed session all fail. The unnamed
// session b still appears in the name list, as an empty entry after Default and alpha.
TEST_F(ComponentsTest, SessionNamesAndTheDefaultSession) {
  TTARNEXSession a;
  a.SetSessionName("alpha");
  EXPECT_EQ(Engine()->GetSessionByName(""), DefaultTARNEXSession());
  EXPECT_EQ(DefaultTARNEXSession()->GetSessionName(), "Default");
  EXPECT_EQ(Engine()->GetSessionByName("ALPHA"), &a);
  EXPECT_EQ(ErrorOf([&] { Engine()->GetSessionByName("beta"); }), "Session name 'beta' is not valid");
  TTARNEXSession b;
  EXPECT_EQ(ErrorOf([&] { b.SetSessionName("Alpha"); }), "Session name 'Alpha' already exists");
  EXPECT_EQ(ErrorOf([&] { b.Open(); }), SSessionNameMissing);
  std::vector<std::string> names;
  Engine()->GetSessionNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{"Default", "alpha", ""}));

  // Opening a named session starts the default session first. An active session refuses a rename,
  // and an inactive one refuses passwords.
  a.Open();
  EXPECT_TRUE(DefaultTARNEXSession()->GetActive()) << "the default session starts first";
  EXPECT_EQ(ErrorOf([&] { a.SetSessionName("gamma"); }), SSessionActive);
  EXPECT_EQ(ErrorOf([&] { b.AddPassword("x"); }), SSessionNotActive);
  // OpenSession creates and opens a session by name. A later call with the name in another case
  // returns the same session.
  TTARNEXSession* opened = Engine()->OpenSession("delta");
  EXPECT_TRUE(opened->GetActive());
  EXPECT_EQ(Engine()->OpenSession("DELTA"), opened);
}

// Settings made before Open are handed to the manager when the session opens, and changes made
// while active reach the manager directly. A progress step count above 100 is ignored. Remote
// settings are refused while active, and once set the timeout reads back as 60, not the 5 passed
// in. A remote session type fails to open with a not-available message.
TEST_F(ComponentsTest, SessionSettingsReachTheManager) {
  TTARNEXSession s;
  s.SetSessionName("s");
  s.SetProgressSteps(50);
  s.SetProgressSteps(101);
  EXPECT_EQ(s.GetProgressSteps(), 50) << "101 is ignored";
  s.SetLockRetryCount(2);
  s.SetLockProtocol(lpOptimistic);
  s.Open();
  TTARNEXSessionManager* m = s.GetHandle();
  EXPECT_EQ(m->GetProgress(), 50);
  EXPECT_EQ(m->GetLockRetries(), 2);
  EXPECT_EQ(m->GetLockProtocol(), LOCK_PROTOCOL_OPTIMISTIC);
  s.SetProgressSteps(0);
  s.SetLockWaitTime(7);
  EXPECT_EQ(m->GetProgress(), 0) << "passed on while active";
  EXPECT_EQ(m->GetLockWait(), 7);
  TTARNEXRemoteSettings remote;
  remote.RemoteTimeout = 5;
  EXPECT_EQ(ErrorOf([&] { s.SetRemoteSettings(remote); }), SSessionActive);
  s.Close();
  s.SetRemoteSettings(remote);
  EXPECT_EQ(s.GetRemoteSettings().RemoteTimeout, 60);
  s.SetSessionType(stRemote);
  EXPECT_NE(ErrorOf([&] { s.Open(); }).find("not available"), std::string::npos);
}

// Opening a database component starts both the default session and the session named on the
// database. The database is then found there by a name in another case, and closing that session
// disconnects it.
TEST_F(ComponentsTest, ADatabaseConnectingStartsTheDefaultAndItsOwnSession) {
  TempFolder folder;
  TTARNEXSession named;
  named.SetSessionName("named");
  TTARNEXDatabase db;
  db.SetSessionName("named");
  db.SetDatabaseName("db");
  db.SetDirectory(folder.Path());
  EXPECT_FALSE(DefaultTARNEXSession()->GetActive());
  db.Open();
  EXPECT_TRUE(DefaultTARNEXSession()->GetActive());
  EXPECT_TRUE(named.GetActive());
  EXPECT_EQ(db.GetSession(), &named);
  EXPECT_EQ(named.FindDatabase("DB"), &db);
  named.Close();
  EXPECT_FALSE(db.GetConnected()) << "ending the session disconnects its databases";
}

// With AutoSessionName on, the session name is the component name, an underscore and the session
// number plus one. Database and table components of the same owner follow that name, also after a
// rename, and manual names are refused meanwhile. A second session under the same owner throws
// during creation and is not kept. Auto naming can't be switched on while the owner holds another
// session.
TEST_F(ComponentsTest, AutoSessionNamesFollowTheComponentName) {
  TComponent form;
  auto* session = TComponent::Create<TTARNEXSession>(&form);
  session->SetName("sMain");
  auto* db = TComponent::Create<TTARNEXDatabase>(&form);
  auto* table = TComponent::Create<TTARNEXTable>(&form);
  session->SetAutoSessionName(true);
  EXPECT_EQ(session->GetSessionName(), "sMain_" + std::to_string(session->GetSessionNumber() + 1));
  EXPECT_EQ(db->GetSessionName(), session->GetSessionName());
  EXPECT_EQ(table->GetSessionName(), session->GetSessionName());
  EXPECT_EQ(ErrorOf([&] { session->SetSessionName("x"); }), SAutoSessionActive);
  session->SetName("sOther");
  // rfind from position 0 checks only that the name now starts with the new prefix.
  EXPECT_EQ(session->GetSessionName().rfind("sOther_", 0), 0u);
  EXPECT_EQ(table->GetSessionName(), session->GetSessionName());
  // A second session of the same owner is refused and not kept.
  int components = form.GetComponentCount();
  int sessions = Engine()->GetSessionCount();
  EXPECT_EQ(ErrorOf([&] { TComponent::Create<TTARNEXSession>(&form); }), SAutoSessionExists);
  EXPECT_EQ(form.GetComponentCount(), components);
  EXPECT_EQ(Engine()->GetSessionCount(), sessions);
  // The manager is named after the session and its number.
  session->Open();
  // The manager appends the plain session number to the auto name. For example, session number 0
  // gives the session sOther_1 and the manager sOther_1_0.
  EXPECT_EQ(session->GetHandle()->GetSessionName(),
            session->GetSessionName() + "_" + std::to_string(session->GetSessionNumber()));
  session->Close();
  session->SetAutoSessionName(false);
  auto* second = TComponent::Create<TTARNEXSession>(&form);
  EXPECT_EQ(ErrorOf([&] { session->SetAutoSessionName(true); }), SAutoSessionExclusive)
      << "switching it on needs the only session of the owner";
  (void)second;
}

TEST_F(ComponentsTest, SessionManagersAreNamedAfterTheirSession) {
  TTARNEXSession s;
  s.SetSessionName("pwSession");
  s.Open();
  // Without an auto name the session number is -1, which the manager name carries as a suffix.
  EXPECT_EQ(s.GetHandle()->GetSessionName(), "pwSession_-1") << "no auto name: number -1";
}

// A database manager no database component holds gets one stand-in for all
// hook calls; it is none of the session's databases and goes with it.
TEST_F(ComponentsTest, CallbackDatabasesAreKeptByTheirManager) {
  TempFolder folder;
  TTARNEXSession s;
  s.SetSessionName("s");
  s.Open();
  std::vector<TTARNEXDatabase*> seen;
  std::vector<TTARNEXSession*> sessions;
  // Records the session and database each trigger call receives, so later checks can compare the
  // objects across calls.
  auto record = [&](TTARNEXEngine*, TTARNEXSession* session, TTARNEXDatabase* database) {
    sessions.push_back(session);
    seen.push_back(database);
  };
  Engine()->SetStartTransactionTrigger(record);
  Engine()->SetRollbackTrigger(record);
  // The database manager is opened directly on the session manager, and no database component
  // holds it. Each trigger therefore gets the manager's callback object as its database.
  TTARNEXDatabaseManager* m = s.GetHandle()->OpenDatabase("direct", folder.Path(), true, false);
  m->StartTransaction();
  m->RollbackTransaction();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], seen[1]) << "one stand-in for every call";
  EXPECT_EQ(sessions[0], &s) << "the program's own session";
  EXPECT_EQ(seen[0]->GetHandle(), m);
  EXPECT_EQ(seen[0]->GetSession(), &s);
  EXPECT_NE(m->GetCallbackDatabaseObject(), nullptr);
  EXPECT_EQ(s.GetDatabaseCount(), 0) << "no database of the program's";
  EXPECT_EQ(s.FindDatabase("direct"), nullptr);
  // A database component of the same name connects all the same.
  TTARNEXDatabase db;
  db.SetSessionName("s");
  db.SetDatabaseName("direct");
  db.SetDirectory(folder.Path());
  db.Open();
  // The directly opened manager is closed through the session manager first, and the component
  // that opened the same name from the same folder is closed after it.
  s.GetHandle()->CloseDatabase(m);
  db.Close();
  s.Close();

  // A manager no session component holds gets a stand-in session too, kept
  // by the manager.
  TTARNEXSessionManager* bare = Engine()->GetHandle()->StartSession();
  TTARNEXDatabaseManager* bareDb = bare->OpenDatabase("bare", folder.Path(), true, false);
  bareDb->StartTransaction();
  bareDb->RollbackTransaction();
  ASSERT_EQ(sessions.size(), 4u);
  EXPECT_EQ(sessions[2], sessions[3]);
  EXPECT_EQ(sessions[2]->GetHandle(), bare);
  EXPECT_NE(bare->GetCallbackObject(), nullptr);
  EXPECT_EQ(seen[2], seen[3]);
  Engine()->GetHandle()->CloseSession(bare);
  // The triggers are cleared because they capture local vectors, which would dangle after the test
  // returns.
  Engine()->SetStartTransactionTrigger(nullptr);
  Engine()->SetRollbackTrigger(nullptr);
}

// Setting an engine event installs a hook on the engine manager that reports the engine component
// as sender, and nullptr removes the hook. The token filter drops quick from the word list, which
// comes back sorted. Once the filter is removed, the word is kept.
TEST_F(ComponentsTest, EngineEventsInstallAndRemoveTheirHooks) {
  TTARNEXEngine* e = Engine();
  EXPECT_FALSE(e->GetHandle()->FHooks.OnCompress);
  int calls = 0;
  e->SetOnCompress([&](TTARNEXEngine* sender, std::span<const uint8_t>, std::vector<uint8_t>&, int) {
    EXPECT_EQ(sender, Engine());
    ++calls;
  });
  ASSERT_TRUE(e->GetHandle()->FHooks.OnCompress);
  std::vector<uint8_t> out;
  // Calling the installed hook directly with empty input shows that it reaches the handler.
  e->GetHandle()->FHooks.OnCompress({}, out, 1);
  EXPECT_EQ(calls, 1);
  e->SetOnCompress(nullptr);
  EXPECT_FALSE(e->GetHandle()->FHooks.OnCompress) << "the built-in compression applies again";

  e->SetOnTextIndexTokenFilter(
      [](TTARNEXEngine*, const std::string&, const std::string&, const std::string& token, bool& include) {
        include = token != "quick";
      });
  EXPECT_EQ(e->BuildWordList("the quick brown fox"), (std::vector<std::string>{"brown", "fox", "the"}));
  e->SetOnTextIndexTokenFilter(nullptr);
  EXPECT_EQ(e->BuildWordList("quick fox"), (std::vector<std::string>{"fox", "quick"}));
}

// ANSI date and time strings convert to a value and back unchanged. With false, TimeToAnsiStr
// gives 12-hour time, so 13:05:07 reads 01:05:07 PM. Quotes inside SQL strings are doubled, and
// currency text is rounded to four decimals, so 12.34567 becomes 12.3457. Locale 0 is valid and is
// the ID of ANSI Standard.
TEST_F(ComponentsTest, LiteralFormsAndLocales) {
  double when = TTARNEXEngine::AnsiStrToDateTime("2024-02-29 13:05:07");
  EXPECT_EQ(TTARNEXEngine::DateTimeToAnsiStr(when), "2024-02-29 13:05:07");
  EXPECT_EQ(TTARNEXEngine::DateToAnsiStr(when), "2024-02-29");
  EXPECT_EQ(TTARNEXEngine::TimeToAnsiStr(when, false), "01:05:07 PM");
  EXPECT_EQ(TTARNEXEngine::QuotedSQLStr("it's"), "'it''s'");
  EXPECT_DOUBLE_EQ(TTARNEXEngine::AnsiStrToCurr("12.34567"), 12.3457);
  EXPECT_TRUE(TTARNEXEngine::IsValidLocale(0));
  EXPECT_EQ(TTARNEXEngine::ConvertLocaleConstantToID("ANSI Standard"), 0);
}

// Password lookup against an encrypted table.
class EncryptedStoreTest : public PasswordStoreTest {
 protected:
  // Makes the fixture create Passwords encrypted under a table password, so a session without that
  // password can't open it.
  TTARNEXCreateTableOptions PasswordOptions() override {
    TTARNEXCreateTableOptions o;
    o.Encrypted = true;
    o.Password = "TkMarblehood#3548";
    return o;
  }
};

// A second session without the password fails to open the table with the insufficient-rights code.
// With OnPassword set, the handler is asked again after each failed try for as long as it sets
// resume. Its first password is wrong and its second is right, so it is asked twice.
TEST_F(EncryptedStoreTest, OnPasswordSuppliesAMissingTablePassword) {
  TTARNEXSession other;
  other.SetSessionName("other");
  TTARNEXDatabase db;
  db.SetSessionName("other");
  db.SetDatabaseName("db2");
  db.SetDirectory(Folder.Path());
  TTARNEXTable t;
  t.SetSessionName("other");
  t.SetDatabaseName("db2");
  t.SetTableName("Passwords");
  EXPECT_EQ(EngineErrorOf([&] { t.Open(); }), TARNEX_NOTSUFFTABLERIGHTS) << "no handler, no password";
  EXPECT_FALSE(t.GetActive());
  int asked = 0;
  other.OnPassword = [&](TTARNEXSession* s, bool& resume) {
    ++asked;
    if (asked == 1) {
      s->AddPassword("wrong");
      resume = true;
    } else if (asked == 2) {
      s->AddPassword("TkMarblehood#3548");
      resume = true;
    }
  };
  t.Open();
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(t.GetTableProperties().Encrypted);
  t.Close();
  // The passwords are removed, so this open depends on the handler, which adds nothing and doesn't
  // set resume.
  other.RemoveAllPasswords();
  other.OnPassword = [](TTARNEXSession*, bool&) {};
  EXPECT_EQ(EngineErrorOf([&] { t.Open(); }), TARNEX_NOTSUFFTABLERIGHTS) << "a handler that gives up";
}

using TriggerTest = PasswordStoreTest;

// The before-insert trigger sees the session, database and table names and can change the record,
// here by appending an exclamation mark to the name. The after-insert trigger sees the stored
// record with record number 1 and a hash of size 32.
TEST_F(TriggerTest, TriggersSeeAndChangeTheRecord) {
  std::vector<std::string> seen;
  Engine()->SetBeforeInsertTrigger([&](TTARNEXEngine*, TTARNEXSession* s, TTARNEXDatabase* d,
                                       const std::string& table, tb::TTARNEXRecord& r) {
    seen.push_back("before " + table + " " + s->GetSessionName() + " " + d->GetDatabaseName());
    r.SetFieldValue("GroupName", TVariant(r.GetFieldValue("GroupName").AsString() + "!"));
  });
  Engine()->SetAfterInsertTrigger(
      [&](TTARNEXEngine*, TTARNEXSession*, TTARNEXDatabase*, const std::string&, tb::TTARNEXRecord& r) {
        seen.push_back("after " + r.GetFieldValue("GroupName").AsString() + " " +
                       std::to_string(r.GetRecordNumber()));
        EXPECT_EQ(r.GetRecordHash().size(), 32u);
      });
  TTARNEXTable& groups = NewTable("Groups");
  groups.Open();
  AddGroup(groups, "Home");
  EXPECT_EQ(groups.FieldByName("GroupName")->GetAsString(), "Home!");
  EXPECT_EQ(seen, (std::vector<std::string>{"before Groups pwSession dbPassword", "after Home! 1"}));

  // An exception thrown in the before-update trigger comes back as an engine error. It carries the
  // trigger-error code and the original message, and the table stays in edit mode.
  Engine()->SetBeforeUpdateTrigger([](TTARNEXEngine*, TTARNEXSession*, TTARNEXDatabase*, const std::string&,
                                      tb::TTARNEXRecord&) { throw std::runtime_error("not today"); });
  groups.Edit();
  groups.FieldByName("GroupName")->SetAsString("Away");
  try {
    groups.Post();
    ADD_FAILURE() << "the trigger's error must stop the update";
  } catch (const ETARNEXEngineError& e) {
    EXPECT_EQ(e.ErrorCode, TARNEX_TRIGGERERROR);
    EXPECT_NE(std::string(e.what()).find("not today"), std::string::npos);
  }
  EXPECT_EQ(groups.GetState(), dsEdit);
  // The failed Post leaves the edit pending, so it must be cancelled.
  groups.Cancel();
  Engine()->SetBeforeInsertTrigger(nullptr);
  Engine()->SetAfterInsertTrigger(nullptr);
  Engine()->SetBeforeUpdateTrigger(nullptr);
  // With all three triggers cleared, the manager's trigger event is removed as well.
  EXPECT_FALSE(Engine()->GetHandle()->FEvents.OnTrigger);
}

// A second key A violates the primary index. The insert-error handler receives the key-violation
// error and the record, changes the key to B and chooses eaRetry. The append then succeeds after
// one handler call.
TEST_F(TriggerTest, ErrorHandlersChooseTheAction) {
  TTARNEXTable t;
  Bind(t);
  t.SetTableName("Codes");
  t.AddFieldDef("Code", ftString, 10);
  t.AddIndexDef("", "Code", ixPrimary);
  t.CreateTable();
  t.Open();
  t.AppendRecord({TVariant("A")});
  int calls = 0;
  Engine()->SetOnInsertError([&](TTARNEXEngine*, TTARNEXSession*, TTARNEXDatabase*, const std::string& table,
                                 const std::exception& error, tb::TTARNEXRecord& r, TTARNEXErrorAction& action) {
    ++calls;
    EXPECT_EQ(table, "Codes");
    EXPECT_EQ(ConvertExceptionToCode(error), TARNEX_KEYVIOL);
    // Retry with another key.
    r.SetFieldValue("Code", TVariant("B"));
    action = eaRetry;
  });
  t.AppendRecord({TVariant("A")});
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(Column(t, "Code"), (std::vector<std::string>{"A", "B"}));
  Engine()->SetOnInsertError(nullptr);
}

}  // namespace
}  // namespace tarnex

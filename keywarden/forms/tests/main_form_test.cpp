// The real windows over a real store on the offscreen platform, with the
// scripted message service in place of message boxes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "common/xprocs/message_service.h"
#include "components/tarnextb/engine_component.h"
#include "engine/tarnexen/database_manager.h"
#include "keywarden/core/keywarden_settings.h"
#include "keywarden/core/private_dir.h"
#include "keywarden/core/system_password.h"
#include "keywarden/store/component_store.h"
#include "keywarden/forms/main_form.h"
#include "keywarden/forms/new_group_form.h"
#include "keywarden/forms/set_skin_form.h"

namespace keywarden {
namespace {

using tarnex::TMsgResult;

// Runs act on the next modal dialog of type T once it is up; a dialog that
// never comes fails the test.
template <class T>
void WhenModal(std::function<void(T&)> act) {
  // The click that opens a modal dialog runs its own event loop and does not return until the
  // dialog closes. A timer owned by the application therefore polls every 10 ms, for at most 200
  // misses (about two seconds), and acts from inside that loop. tries is captured by value in a
  // mutable lambda, so each timer keeps its own count.
  auto* timer = new QTimer(QCoreApplication::instance());
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, act, tries = 0]() mutable {
    auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
    // The dialog must be both visible and the active window, so that QTest input and focus checks
    // reach it.
    const bool ready = dialog != nullptr && dialog->isVisible() && dialog->isActiveWindow();
    if (!ready && ++tries <= 200) return;
    timer->stop();
    // deleteLater is used because the code is still running inside this timer's own timeout slot.
    timer->deleteLater();
    if (ready) {
      act(*dialog);
      return;
    }
    ADD_FAILURE() << "no modal " << T::staticMetaObject.className();
    // Closing whatever modal widget is up lets the blocked click return, so a failing test ends
    // instead of hanging.
    if (QWidget* w = QApplication::activeModalWidget()) w->close();
  });
  timer->start();
}

// selectAll first makes the typed text replace what the entry already holds, such as an earlier
// wrong retype.
void TypeInto(QLineEdit* edit, const QString& text) {
  edit->setFocus();
  edit->selectAll();
  QTest::keyClicks(edit, text);
}

class MainFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qunsetenv("XDG_RUNTIME_DIR");
    Fresh();
  }
  void TearDown() override { Close(); }
  // The main window uses the store, so it goes first. FinalizeComponents runs only after both are
  // gone.
  void Close() {
    FMain.reset();
    FStore.reset();
    tarnex::FinalizeComponents();
  }
  // A new settings folder and message script, so that a table of cases
  // starts each case from nothing.
  void Fresh() {
    // Close runs before the folder is replaced, so nothing from the last case is still open in the
    // old folder.
    Close();
    FDir = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(FDir->isValid());
    FSettings = std::make_unique<TKeywardenSettings>(FDir->filePath("Keywarden"), MinimumHashLimits());
    FMessages.Calls.clear();
    FMessages.Answers.clear();
  }
  // Both tables with these groups, made as another run of the program
  // would have made them.
  void Seed(std::initializer_list<const char*> groups, const std::string& tablePassword = "TkMarblehood#3548",
            bool withPasswords = true) {
    {
      // The store lives only inside this block, so it is destroyed before FinalizeComponents. The
      // window later opens the tables through its own store, as a new run would.
      TComponentStore store;
      store.Connect({FSettings->GetDataFolder(), PreparePrivateDirectory(FSettings->GetIniPath()), tablePassword});
      store.CreateTables();
      store.OpenTables();
      for (const char* name : groups) store.AddGroup(name);
      // Deleting the Passwords table leaves a folder that holds only Groups.
      if (!withPasswords) {
        store.tPW().Close();
        store.tPW().DeleteTable();
      }
    }
    tarnex::FinalizeComponents();
  }
  // Each call is a fresh start of the program on the same settings folder. processEvents lets work
  // queued during show run before the test inspects the window.
  TafMain& Show() {
    Close();
    FStore = std::make_unique<TComponentStore>();
    FMain = std::make_unique<TafMain>(*FSettings, *FStore);
    FMain->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(FMain.get()));
    QApplication::processEvents();
    return *FMain;
  }
  void Unlock(TafMain& w, const QString& text) {
    TypeInto(w.ePassword, text);
    QTest::keyClick(w.ePassword, Qt::Key_Return);
  }
  QStringList GroupNames(TafMain& w) {
    QStringList names;
    for (int row = 0; row < w.gGroups->model()->rowCount(); ++row)
      names << w.gGroups->model()->index(row, 0).data().toString();
    return names;
  }
  QStringList Texts() const {
    QStringList texts;
    for (const auto& call : FMessages.Calls) texts << call.Text;
    return texts;
  }

  std::unique_ptr<QTemporaryDir> FDir;
  std::unique_ptr<TKeywardenSettings> FSettings;
  std::unique_ptr<TComponentStore> FStore;
  tarnex::TScriptedMessageService FMessages;
  // FScope is declared after FMessages, so it is built with the scripted service and destroyed
  // before it. That keeps the script current for the whole test.
  tarnex::TMessageServiceScope FScope{FMessages};
  std::unique_ptr<TafMain> FMain;
};

TEST_F(MainFormTest, LockedWindowAndDesign) {
  TafMain& w = Show();
  EXPECT_EQ(w.windowTitle(), "Keywarden");
  EXPECT_EQ(w.width(), 400);
  EXPECT_EQ(w.minimumWidth(), 400);
  EXPECT_EQ(w.maximumWidth(), 400);
  EXPECT_EQ(w.minimumHeight(), 530);
  EXPECT_TRUE(FStore->IsConnected());
  EXPECT_EQ(QApplication::focusWidget(), w.ePassword);
  EXPECT_EQ(w.ePassword->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(w.ePassword->isEnabled());
  EXPECT_FALSE(w.bNewGroup->isEnabled());
  EXPECT_FALSE(w.bDeleteGroup->isEnabled());
  EXPECT_FALSE(w.bSearch->isEnabled());
  EXPECT_TRUE(w.bSettings->isEnabled());
  EXPECT_EQ(w.bNewGroup->toolTip(), "Click to add a new\npassword group.");
  EXPECT_EQ(w.gGroups->model()->headerData(0, Qt::Horizontal).toString(), "Groups");
  EXPECT_TRUE(w.gGroups->isColumnHidden(1));
  EXPECT_EQ(w.spVersion->GetFieldLabel(), "Version");
  // The skin is on: panes and panels carry its colours.
  const tarnex::TSkinColours caramel = tarnex::TSkinController::SkinColours("Caramel");
  EXPECT_EQ(w.SkinController().GetSkinName(), "Caramel");
  EXPECT_EQ(w.spClock->GetColor(), caramel.Header);
  EXPECT_EQ(w.spClock->GetFontColor(), caramel.Content);
  EXPECT_EQ(w.spVersion->GetFieldLabelColor(), caramel.Content);
  EXPECT_EQ(w.pTop->GetFlatColor(), caramel.Header);
  // Offscreen, nobody can tell the lock keys.
  EXPECT_FALSE(w.spNumLock->isVisibleTo(&w));
  EXPECT_FALSE(w.spCapsLock->isVisibleTo(&w));
}

TEST_F(MainFormTest, UnlockAndF2) {
  FSettings->SetSystemPassword("Secret");
  Seed({"Bank"});
  TafMain& w = Show();
  int searches = 0;
  w.Presenter().OnOpenSearch = [&] {
    ++searches;
    return false;
  };

  // F2 before the unlock does not open search.
  QTest::keyClick(w.ePassword, Qt::Key_F2);
  EXPECT_EQ(searches, 0);
  // The wrong case keeps the window locked without a message, so the check is case-sensitive.
  Unlock(w, "secret");
  EXPECT_TRUE(w.ePassword->isEnabled());
  EXPECT_FALSE(w.bNewGroup->isEnabled());
  EXPECT_TRUE(GroupNames(w).isEmpty());
  EXPECT_TRUE(FMessages.Calls.empty());

  Unlock(w, "Secret");
  EXPECT_FALSE(w.ePassword->isEnabled());
  // After the unlock the entry is disabled but keeps its text.
  EXPECT_EQ(w.ePassword->text(), "Secret");  // still there, masked
  EXPECT_TRUE(w.bNewGroup->isEnabled());
  EXPECT_TRUE(w.bDeleteGroup->isEnabled());
  EXPECT_TRUE(w.bSearch->isEnabled());
  EXPECT_EQ(GroupNames(w), QStringList{"Bank"});
  QTest::keyClick(w.gGroups, Qt::Key_F2);
  EXPECT_EQ(searches, 1);
  EXPECT_TRUE(FMessages.Calls.empty());
}

TEST_F(MainFormTest, WithoutTheSearchScreenItsCommandsStayOff) {
  FSettings->SetSystemPassword("Secret");
  Seed({});
  TafMain& w = Show();
  Unlock(w, "Secret");
  EXPECT_FALSE(w.bSearch->isEnabled());
  EXPECT_EQ(w.bSearch->toolTip(), "Searching passwords is not available yet.");
  QTest::keyClick(w.gGroups, Qt::Key_F2);  // nothing to open, nothing raised
  EXPECT_TRUE(FMessages.Calls.empty());
}

TEST_F(MainFormTest, AddTheFirstGroupAndDeleteTheLast) {
  FSettings->SetSystemPassword("Secret");
  TafMain& w = Show();
  // No tables were seeded, so the unlock asks whether to create a store. The script answers Yes.
  FMessages.Answers = {TMsgResult::Yes};  // a new store in the empty folder
  Unlock(w, "Secret");
  ASSERT_EQ(Texts(), QStringList{"Create a new password store in \"" + FSettings->GetIniPath() + "\"?"});
  FMessages.Calls.clear();
  EXPECT_FALSE(w.ePassword->isEnabled());
  EXPECT_FALSE(w.bDeleteGroup->isEnabled());

  // An empty name is refused and the dialog stays; then a real name.
  WhenModal<TfNewGroup>([&](TfNewGroup& d) {
    EXPECT_EQ(d.windowTitle(), "New Group");
    EXPECT_EQ(QApplication::focusWidget(), d.eName);
    // Saving an empty name shows one message and keeps the dialog open.
    QTest::mouseClick(d.bSave, Qt::LeftButton);
    EXPECT_TRUE(d.isVisible());
    ASSERT_EQ(FMessages.Calls.size(), 1u);
    EXPECT_EQ(FMessages.Calls[0].Text, "Please enter a password group name.");
    // A name with markup is stored and listed as literal text.
    QTest::keyClicks(d.eName, "<b>Bank</b>");
    QTest::mouseClick(d.bSave, Qt::LeftButton);
  });
  QTest::mouseClick(w.bNewGroup, Qt::LeftButton);
  EXPECT_EQ(GroupNames(w), QStringList{"<b>Bank</b>"});
  EXPECT_TRUE(w.bDeleteGroup->isEnabled());

  FMessages.Calls.clear();
  FMessages.Answers = {TMsgResult::Yes};
  // Deleting asks for confirmation. The scripted Yes lets the delete go ahead and leaves the list
  // empty.
  QTest::mouseClick(w.bDeleteGroup, Qt::LeftButton);
  ASSERT_EQ(FMessages.Calls.size(), 1u);
  EXPECT_EQ(FMessages.Calls[0].Text, "Delete the password group \"<b>Bank</b>\" ?");
  EXPECT_TRUE(GroupNames(w).isEmpty());
  EXPECT_FALSE(w.bDeleteGroup->isEnabled());
}

TEST_F(MainFormTest, CancellingNewGroupStoresNothing) {
  FSettings->SetSystemPassword("Secret");
  Seed({});
  TafMain& w = Show();
  Unlock(w, "Secret");
  for (const char* how : {"Cancel", "Escape"}) {
    SCOPED_TRACE(how);
    WhenModal<TfNewGroup>([&](TfNewGroup& d) {
      QTest::keyClicks(d.eName, "Bank");
      if (QString(how) == "Cancel")
        QTest::mouseClick(d.bCancel, Qt::LeftButton);
      else
        QTest::keyClick(d.eName, Qt::Key_Escape);
    });
    QTest::mouseClick(w.bNewGroup, Qt::LeftButton);
    // A null activeModalWidget shows the dialog had closed before the click returned.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(GroupNames(w).isEmpty());
    EXPECT_FALSE(w.bDeleteGroup->isEnabled());
  }
  EXPECT_TRUE(FMessages.Calls.empty());
}

TEST_F(MainFormTest, DBPathNamesTheDataFolder) {
  const QString data = FDir->filePath("data");
  ASSERT_TRUE(QDir().mkpath(data));
  // The Database/DBPath value in the ini names the folder where the tables are kept.
  FSettings->Ini().WriteString("Database", "DBPath", data);
  FSettings->SetSystemPassword("Secret");
  Seed({"Elsewhere"});
  TafMain& w = Show();
  Unlock(w, "Secret");
  EXPECT_EQ(GroupNames(w), QStringList{"Elsewhere"});
  EXPECT_EQ(FStore->Database().GetHandle()->GetDirectory(), QFile::encodeName(data + "/").toStdString());
  // No Groups.dat exists in the settings folder, which shows the store opened in the DBPath folder
  // and not beside the ini file.
  EXPECT_FALSE(QFile::exists(FSettings->GetIniPath() + "Groups.dat"));
  // Temporary tables stay out of the data folder all the same.
  EXPECT_NE(FStore->Session().GetPrivateDir(), QFile::encodeName(data + "/").toStdString());
}

TEST_F(MainFormTest, ANewSystemPasswordUnlocksTheNextStartAndTheOldOneNoLonger) {
  FSettings->SetSystemPassword("Old pass");
  Seed({"Bank"});
  {
    TafMain& w = Show();
    Unlock(w, "Old pass");
    // The settings dialog is opened from an unlocked window and given old, new and retyped
    // passwords.
    WhenModal<TfSetSkin>([&](TfSetSkin& d) {
      TypeInto(d.eOld, "Old pass");
      TypeInto(d.eNew, "New pass");
      TypeInto(d.eAgain, "New pass");
      QTest::keyClick(d.eAgain, Qt::Key_Return);  // OK is the default button
    });
    QTest::mouseClick(w.bSettings, Qt::LeftButton);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(FMessages.Calls.empty());
    // The main entry takes the new password as its text.
    EXPECT_EQ(w.ePassword->text(), "New pass");
  }
  // The second Show is the next start: the old password stays locked and the new one opens the
  // same groups.
  TafMain& next = Show();
  Unlock(next, "Old pass");
  EXPECT_TRUE(next.ePassword->isEnabled());
  Unlock(next, "New pass");
  EXPECT_FALSE(next.ePassword->isEnabled());
  EXPECT_EQ(GroupNames(next), QStringList{"Bank"});
}

TEST_F(MainFormTest, DeletesTheGroupClickedInTheGrid) {
  FSettings->SetSystemPassword("Secret");
  Seed({"Bank", "Mail", "Shop"});
  TafMain& w = Show();
  Unlock(w, "Secret");
  ASSERT_EQ(GroupNames(w), QStringList({"Bank", "Mail", "Shop"}));
  // The click lands on the centre of row 1's cell, so the selection comes from the mouse and not
  // from code.
  const QRect mail = w.gGroups->visualRect(w.gGroups->model()->index(1, 0));
  QTest::mouseClick(w.gGroups->viewport(), Qt::LeftButton, {}, mail.center());
  EXPECT_EQ(w.Presenter().CurrentGroup()->GroupName, "Mail");
  FMessages.Answers = {TMsgResult::Yes};
  QTest::mouseClick(w.bDeleteGroup, Qt::LeftButton);
  ASSERT_EQ(Texts(), QStringList{"Delete the password group \"Mail\" ?"});
  EXPECT_EQ(GroupNames(w), QStringList({"Bank", "Shop"}));
  // After row 1 of three is deleted, the current row stays 1, which is now Shop.
  EXPECT_EQ(w.gGroups->currentIndex().row(), 1);  // the group after it
}

TEST_F(MainFormTest, FirstUnlockAsksForASystemPasswordAndSettingsChangesIt) {
  Seed({});
  TafMain& w = Show();
  // With no system password set, an empty unlock opens the settings dialog on the password tab.
  // The first OK, with a mismatched retype, shows a message and keeps the dialog open with focus
  // on eAgain.
  WhenModal<TfSetSkin>([&](TfSetSkin& d) {
    EXPECT_EQ(d.windowTitle(), "Keywarden Settings");
    EXPECT_EQ(d.pcSettings->currentWidget(), d.tsPassword);
    EXPECT_EQ(QApplication::focusWidget(), d.eOld);
    EXPECT_EQ(d.eOld->width(), 230);
    TypeInto(d.eNew, "New 1");
    TypeInto(d.eAgain, "New 2");
    QTest::mouseClick(d.bPOk, Qt::LeftButton);
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(QApplication::focusWidget(), d.eAgain);
    TypeInto(d.eAgain, "New 1");
    QTest::mouseClick(d.bPOk, Qt::LeftButton);
  });
  Unlock(w, "");
  // The messages come in order: the request to set a password, then the mismatch.
  EXPECT_EQ(Texts(), QStringList({"Please set a system password.",
                                  "The new password and the retyped password, do not match."}));
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(w.ePassword->text(), "New 1");
  // The ini holds a hash under afMain/SystemPW, not the typed text.
  EXPECT_TRUE(IsPasswordHash(FSettings->Ini().ReadString("afMain", "SystemPW")));
  EXPECT_TRUE(FSettings->CheckSystemPassword("New 1"));
}

TEST_F(MainFormTest, SkinPreviewCancelAndOk) {
  TafMain& w = Show();
  const auto colours = [](const char* name) { return tarnex::TSkinController::SkinColours(name); };
  // Choose Pumpkin: it shows at once; Cancel takes it back.
  WhenModal<TfSetSkin>([&](TfSetSkin& d) {
    d.pcSettings->setCurrentWidget(d.tsSkin);
    EXPECT_EQ(d.eSkin->currentText(), "Caramel");
    // Setting the text fires currentIndexChanged, and that reaches OnApplySkin, so both windows
    // recolour before any OK.
    d.eSkin->setCurrentText("Pumpkin");
    EXPECT_EQ(w.SkinController().GetSkinName(), "Pumpkin");
    EXPECT_EQ(w.palette().color(QPalette::Window), colours("Pumpkin").Content);
    EXPECT_EQ(w.spClock->GetColor(), colours("Pumpkin").Header);
    EXPECT_EQ(d.palette().color(QPalette::Window), colours("Pumpkin").Content);
    QTest::mouseClick(d.bCancel, Qt::LeftButton);
  });
  QTest::mouseClick(w.bSettings, Qt::LeftButton);
  EXPECT_EQ(w.SkinController().GetSkinName(), "Caramel");
  EXPECT_EQ(w.spClock->GetColor(), colours("Caramel").Header);
  // After Cancel no Skin key is written to the ini.
  EXPECT_FALSE(FSettings->Ini().ValueExists("afMain", "Skin"));

  // Closing the window cancels as well.
  WhenModal<TfSetSkin>([&](TfSetSkin& d) {
    d.eSkin->setCurrentText("Black");
    // For a visible dialog, close() ends in reject(), so this takes the same cancel path as the
    // Cancel button.
    d.close();
  });
  QTest::mouseClick(w.bSettings, Qt::LeftButton);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(w.SkinController().GetSkinName(), "Caramel");

  WhenModal<TfSetSkin>([&](TfSetSkin& d) {
    d.eSkin->setCurrentText("Pumpkin");
    QTest::mouseClick(d.bSave, Qt::LeftButton);
  });
  QTest::mouseClick(w.bSettings, Qt::LeftButton);
  EXPECT_EQ(w.SkinController().GetSkinName(), "Pumpkin");
  // Only the OK button stores the skin in the settings.
  EXPECT_EQ(FSettings->GetSkin(), "Pumpkin");
  EXPECT_EQ(FSettings->GetSkinIndex(), 31);
  EXPECT_TRUE(FMessages.Calls.empty());
}

TEST_F(MainFormTest, MissingOrForeignTablesLeaveTheWindowLocked) {
  struct Case {
    const char* Name;
    std::function<void()> Prepare;
    const char* Error;  // start of the engine error shown
  } cases[] = {
      {"no store, and none wanted", [&] { FMessages.Answers = {TMsgResult::No}; },
       "TARNEX Engine Error # 11010"},
      {"only Groups", [&] { Seed({"Bank"}, "TkMarblehood#3548", false); }, "TARNEX Engine Error # 11010"},
      {"encrypted with another password", [&] { Seed({"Bank"}, "Not our password"); }, "TARNEX Engine Error # "},
  };
  // Each case starts from a fresh folder and script. The unlock must end in an engine error whose
  // text starts with the given prefix, and the window must stay locked and empty.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Fresh();
    FSettings->SetSystemPassword("Secret");
    c.Prepare();
    TafMain& w = Show();
    Unlock(w, "Secret");
    ASSERT_FALSE(FMessages.Calls.empty());
    const tarnex::TMessageBoxRequest& shown = FMessages.Calls.back();
    EXPECT_EQ(shown.Icon, tarnex::TMsgIcon::Error);
    EXPECT_TRUE(shown.Text.startsWith(c.Error)) << shown.Text.toStdString();
    EXPECT_TRUE(w.ePassword->isEnabled());
    EXPECT_FALSE(w.bNewGroup->isEnabled());
    EXPECT_FALSE(w.bDeleteGroup->isEnabled());
    EXPECT_TRUE(GroupNames(w).isEmpty());
  }
}

TEST_F(MainFormTest, PlacementIsSavedAndRestored) {
  {
    TafMain& w = Show();
    w.setGeometry(57, 73, 400, 612);
    // Closing and destroying the window writes its placement under afMain, and the next Show reads
    // the placement back.
    w.close();
    FMain.reset();
  }
  EXPECT_TRUE(FSettings->Ini().ReadBool("afMain", "Saved", false));
  EXPECT_EQ(FSettings->Ini().ReadInteger("afMain", "Left", -1), 57);
  TafMain& w = Show();
  EXPECT_EQ(w.geometry(), QRect(57, 73, 400, 612));
}

}  // namespace
}  // namespace keywarden

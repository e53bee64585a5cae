/*
 * Tests the skin-and-password dialog's presenter against real settings in a temporary folder, a
 * TFakeStore and a scripted message service. Fresh rebuilds the whole chain for each case, so
 * every case starts from an empty ini, no recorded messages and no applied skins. Password cases
 * check two outcomes. An accepted change stores a hash and copies the new password into the main
 * entry. A refused change shows one "Error" message, sets the expected focus and leaves both the
 * ini and the entry as they were. Skin cases check that a choice is applied at once through
 * OnApplySkin, that only SkinOk stores it, and that Cancel reapplies the stored skin.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>

#include "common/xprocs/message_service.h"
#include "keywarden/core/keywarden_settings.h"
#include "keywarden/core/main_presenter.h"
#include "keywarden/core/set_skin_presenter.h"
#include "keywarden/core/system_password.h"
#include "keywarden/core/tests/fake_store.h"

namespace keywarden {
namespace {

// Positions stored in the ini index this list, so 1 is "Blue", 3 "Caramel", 4 "Coffee", 5
// "Darkroom" and 6 "DarkSide"; its seven entries make 99 out of range.
const QStringList kSkins = {"Black", "Blue", "Blueprint", "Caramel", "Coffee", "Darkroom", "DarkSide"};

class SetSkinTest : public ::testing::Test {
 protected:
  void SetUp() override { Fresh(); }
  // FSkin is released before FMain because it was built over *FMain. A new QTemporaryDir gives
  // each case an empty ini, and reassigning FMessages drops the calls the previous case recorded.
  void Fresh() {
    FSkin.reset();
    FMain.reset();
    FDir = std::make_unique<QTemporaryDir>();
    FSettings = std::make_unique<TKeywardenSettings>(FDir->filePath("Keywarden"), MinimumHashLimits());
    FMessages = tarnex::TScriptedMessageService();
    FMain = std::make_unique<TMainPresenter>(*FSettings, FStore, FMessages);
    FSkin = std::make_unique<TSetSkinPresenter>(*FSettings, *FMain, FMessages, kSkins);
    FApplied.clear();
    // Records every skin name the presenter asks to show, in order, so a test can compare the
    // whole preview sequence.
    FSkin->OnApplySkin = [this](const QString& name) { FApplied << name; };
  }
  // Reads the raw SystemPW value, a hash or empty, straight from the ini and not through the
  // settings' checks.
  QString StoredPW() { return FSettings->Ini().ReadString("afMain", "SystemPW"); }

  std::unique_ptr<QTemporaryDir> FDir;
  std::unique_ptr<TKeywardenSettings> FSettings;
  TFakeStore FStore;
  tarnex::TScriptedMessageService FMessages;
  std::unique_ptr<TMainPresenter> FMain;
  std::unique_ptr<TSetSkinPresenter> FSkin;
  QStringList FApplied;
};

TEST_F(SetSkinTest, PasswordChecks) {
  const QString notCorrect = "The current password is not correct.";
  const QString noMatch = "The new password and the retyped password, do not match.";
  // The cases show the rule: with nothing stored, Old must equal the main entry's text; with a
  // password stored, Old must match it exactly, whatever the entry holds.
  struct Case {
    const char* Name;
    QString Stored;  // system password set before, empty for none
    QString Entry;   // text of the main window's password entry
    QString Old, New, Again;
    QString Message;  // empty: accepted
    // The control expected to hold the focus after a refusal; it is only checked when Message is
    // not empty.
    TSetSkinFocus Focus;
  } cases[] = {
      {"none stored, empty entry", "", "", "", "New 1", "New 1", "", TSetSkinFocus::eOld},
      {"none stored, entry typed", "", "typed", "typed", "New 1", "New 1", "", TSetSkinFocus::eOld},
      {"none stored, wrong old", "", "typed", "", "New 1", "New 1", notCorrect, TSetSkinFocus::eOld},
      {"right old", "Secret", "Secret", "Secret", "New 1", "New 1", "", TSetSkinFocus::eOld},
      {"old differs in case", "Secret", "Secret", "secret", "New 1", "New 1", notCorrect, TSetSkinFocus::eOld},
      {"retyped differs", "Secret", "Secret", "Secret", "New 1", "New 2", noMatch, TSetSkinFocus::eAgain},
      {"retyped differs by a blank", "Secret", "Secret", "Secret", "New 1", "New 1 ", noMatch, TSetSkinFocus::eAgain},
      {"empty new password", "Secret", "Secret", "Secret", "", "", "", TSetSkinFocus::eOld},
      // While locked the entry holds an unchecked text: it proves nothing.
      {"locked entry text", "Secret", "guess", "guess", "New 1", "New 1", notCorrect, TSetSkinFocus::eOld},
  };
  for (const Case& c : cases) {
    Fresh();
    SCOPED_TRACE(c.Name);
    // An empty Stored skips SetSystemPassword, so no password exists at all.
    if (!c.Stored.isEmpty()) FSettings->SetSystemPassword(c.Stored);
    const QString before = StoredPW();
    // The entry text is set before FormShow, because the "none stored" cases judge Old against it.
    FMain->SetPasswordText(c.Entry);
    FSkin->FormShow();
    FSkin->PasswordOk(c.Old, c.New, c.Again);
    if (c.Message.isEmpty()) {
      EXPECT_TRUE(FMessages.Calls.empty());
      EXPECT_TRUE(FSkin->CanClose());
      EXPECT_EQ(FMain->GetPasswordText(), c.New);
      // An empty new password stores an empty value, which means no password.
      if (c.New.isEmpty()) {
        EXPECT_EQ(StoredPW(), "");
      } else {
        // The new password is stored as a hash, never as the typed text, and still checks as
        // right.
        EXPECT_TRUE(IsPasswordHash(StoredPW()));
        EXPECT_TRUE(FSettings->CheckSystemPassword(c.New));
      }
    } else {
      ASSERT_EQ(FMessages.Calls.size(), 1u);
      EXPECT_EQ(FMessages.Calls[0].Text, c.Message);
      EXPECT_EQ(FMessages.Calls[0].Title, "Error");
      EXPECT_FALSE(FSkin->CanClose());
      EXPECT_EQ(FSkin->GetFocus(), c.Focus);
      // A refused change writes nothing, and the main entry keeps the text it had.
      EXPECT_EQ(StoredPW(), before);  // nothing stored
      EXPECT_EQ(FMain->GetPasswordText(), c.Entry);
    }
  }
}

TEST_F(SetSkinTest, ShowSelectsTheStoredPosition) {
  struct Case {
    const char* Ini;
    // An absent SkinIndex defaults to 3. A value outside 0 to 6, such as "99" or "-1", selects
    // nothing and gives -1.
    int Index;
  } cases[] = {{nullptr, 3}, {"5", 5}, {"0", 0}, {"99", -1}, {"-1", -1}};
  for (const Case& c : cases) {
    Fresh();
    if (c.Ini) FSettings->Ini().WriteString("afMain", "SkinIndex", c.Ini);
    FSkin->FormShow();
    EXPECT_EQ(FSkin->GetSkinIndex(), c.Index) << (c.Ini ? c.Ini : "absent");
    // The held position is the one Cancel goes back to.
    EXPECT_EQ(FSkin->GetHoldSkin(), c.Index);
    EXPECT_EQ(FSkin->GetTab(), TSetSkinTab::Password);
    EXPECT_EQ(FSkin->GetFocus(), TSetSkinFocus::eOld);
    EXPECT_FALSE(FSkin->CanClose());
    EXPECT_TRUE(FApplied.isEmpty());  // showing changes no skin
  }
}

TEST_F(SetSkinTest, ChosenSkinShowsAtOnceAndCancelRestoresIt) {
  // SetSkin stores both position 5 and name "Darkroom" before the dialog opens.
  FSettings->SetSkin(5, "Darkroom");
  FSkin->FormShow();
  FSkin->SkinListChanged(1);
  // Each list change applies its skin at once: position 1 shows "Blue", position 6 shows
  // "DarkSide".
  FSkin->SkinListChanged(6);
  EXPECT_EQ(FApplied, QStringList({"Blue", "DarkSide"}));
  EXPECT_EQ(FSettings->GetSkinIndex(), 5);  // only OK stores

  FSkin->Cancel();
  // Cancel reapplies the held skin and leaves the stored settings as they were.
  EXPECT_EQ(FApplied.last(), "Darkroom");
  EXPECT_EQ(FSkin->GetSkinIndex(), 5);
  EXPECT_TRUE(FSkin->CanClose());
  EXPECT_EQ(FSettings->GetSkinIndex(), 5);
  EXPECT_EQ(FSettings->GetSkin(), "Darkroom");

  // Cancel without a change repaints nothing.
  FApplied.clear();
  // A second round with no list change shows that Cancel only repaints when the shown skin
  // differs.
  FSkin->FormShow();
  FSkin->Cancel();
  EXPECT_TRUE(FApplied.isEmpty());
}

TEST_F(SetSkinTest, CancelRestoresTheStoredSkinWhenItsPositionIsOutsideTheList) {
  // Stored name "Coffee" with position 99, outside the seven-skin list.
  FSettings->Ini().WriteString("afMain", "Skin", "Coffee");
  FSettings->Ini().WriteString("afMain", "SkinIndex", "99");
  FSkin->FormShow();
  FSkin->SkinListChanged(1);
  FSkin->Cancel();
  // Cancel restores by the stored name, so "Coffee" is applied even though no list position
  // matches.
  EXPECT_EQ(FApplied, QStringList({"Blue", "Coffee"}));
  EXPECT_EQ(FSkin->GetSkinIndex(), -1);
  // Cancel writes nothing, so the out-of-range 99 stays in the ini.
  EXPECT_EQ(FSettings->GetSkinIndex(), 99);
}

TEST_F(SetSkinTest, SkinOkStoresTheChoice) {
  FSkin->FormShow();
  FSkin->SkinListChanged(4);
  // SkinOk stores position 4 together with the list's name at that position, "Coffee".
  FSkin->SkinOk();
  EXPECT_TRUE(FSkin->CanClose());
  EXPECT_EQ(FApplied.last(), "Coffee");
  EXPECT_EQ(FSettings->GetSkinIndex(), 4);
  EXPECT_EQ(FSettings->GetSkin(), "Coffee");
  EXPECT_EQ(StoredPW(), "");  // the password tab's entries play no part
}

}  // namespace
}  // namespace keywarden

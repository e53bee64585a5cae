// The main window's rules: start-up connection, the unlock by the system
// password, the group list, the enabling of the buttons and the commands.
// The window renders this state and opens the screens the presenter asks for.
#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

#include "keywarden/core/password_store.h"

namespace tarnex {
class TMessageService;
}

namespace keywarden {

class TKeywardenSettings;

inline constexpr int VK_RETURN = 13;
inline constexpr int VK_F2 = 113;

// A search result for the View Passwords screen; -1 means none is pending.
extern int32_t iSearchGNo;
extern int32_t iSearchPNo;

// "View Passwords  (<name>)" and "Password Group : <name>".
QString ViewPasswordsCaption(const QString& groupName);
QString GroupLabelText(const QString& groupName);
// The status bar clock: "h:nn am/pm   dd mmm yyyy" (hour without a leading
// zero on a 12-hour clock, the month's short name in locale).
QString ClockText(const QDateTime& time, const QLocale& locale = QLocale());

struct TMainHints {
  static constexpr char ePassword[] = "Enter the password to view password groups";
  static constexpr char bNewGroup[] = "Click to add a new\rpassword group.";
  static constexpr char bDeleteGroup[] = "Click to remove the selected \rpassword group.";
  static constexpr char bSearch[] = "Click to search for passwords that\rmatch the entered search criteria";
  static constexpr char bSettings[] = "Open the settings screen.";
  // While the screens behind them are not part of the program yet.
  static constexpr char DeleteGroupUnavailable[] =
      "This group holds passwords; moving them to another group\ris not available yet.";
  static constexpr char SearchUnavailable[] = "Searching passwords is not available yet.";
  static constexpr char ViewUnavailable[] = "Viewing a group's passwords is not available yet.";
};

class TMainPresenter {
 public:
  TMainPresenter(TKeywardenSettings& settings, TPasswordStore& store, tarnex::TMessageService& messages);

  // The Settings dialog, modal, opening on its password tab.
  std::function<void()> OnOpenSettings;
  // The New Group dialog, modal.
  std::function<void()> OnOpenNewGroup;
  // Screens that a program may not have: while unset, their commands are
  // unavailable. Search returns true when the dialog closed with OK, having
  // set iSearchGNo and iSearchPNo.
  std::function<bool()> OnOpenSearch;
  std::function<void(const TGroupRow& group)> OnOpenViewPasswords;
  std::function<void(const TGroupRow& group)> OnOpenDeleteGroup;
  // The state shown by the window changed.
  std::function<void()> OnChanged;

  // Sets up the folders, connects the store and registers the table
  // password; nothing happens when the store is connected already.
  void Connect();

  // Key pressed in the password entry.
  void EntryKeyPressed(int key);
  // Key previewed by the window; true when it was used.
  bool KeyPreview(int key);
  void Unlock();
  void NewGroupClicked();
  void DeleteGroupClicked();
  void SearchClicked();
  void SettingsClicked();
  void GridDoubleClicked();
  void SetCurrentRow(int row);

  // What was typed in the password entry; it stays after the unlock, and the
  // Settings dialog compares and replaces it.
  const QString& GetPasswordText() const { return FPasswordText; }
  void SetPasswordText(const QString& text);

  bool IsUnlocked() const { return FUnlocked; }
  bool GetEntryEnabled() const { return !FUnlocked; }
  bool GetNewGroupEnabled() const;
  bool GetDeleteGroupEnabled() const;
  bool GetSearchEnabled() const;
  QString GetDeleteGroupHint() const;
  QString GetSearchHint() const;
  QString GetGridHint() const;

  const std::vector<TGroupRow>& GetGroups() const { return FGroups; }
  // -1 when the list is empty.
  int GetCurrentRow() const { return FCurrentRow; }
  const TGroupRow* CurrentGroup() const;

  // Filled by the New Password screen after a save.
  int32_t NewGNo = 0;
  int32_t NewPNo = 0;

 private:
  void OpenStore();
  void RefreshGroups();
  void OpenGroup();
  bool CurrentGroupHasPasswords() const { return FCurrentPasswords > 0; }
  void Changed();

  TKeywardenSettings& FSettings;
  TPasswordStore& FStore;
  tarnex::TMessageService& FMessages;
  QString FPasswordText;
  bool FUnlocked = false;
  std::vector<TGroupRow> FGroups;
  int FCurrentRow = -1;
  int FCurrentPasswords = 0;
};

}  // namespace keywarden

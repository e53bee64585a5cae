/*
 * Drives the main window through getters and callbacks, without widgets of its own. It connects
 * the store lazily and unlocks it once the system password has been checked. After that it caches
 * the group list, the current row and that row's password count. Dialogs are reached through the
 * optional OnOpen… callbacks. A change of state ends in Changed, so the view can re-read enabled
 * states and hints. The globals iSearchGNo and iSearchPNo carry the search dialog's result.
 */
#include "keywarden/core/main_presenter.h"

#include <algorithm>

#include "common/xprocs/message_service.h"
#include "keywarden/core/keywarden_settings.h"
#include "keywarden/core/private_dir.h"

namespace keywarden {

// -1 means no pending search result; SearchClicked puts both back to -1 on every exit.
int32_t iSearchGNo = -1;
int32_t iSearchPNo = -1;

QString ViewPasswordsCaption(const QString& groupName) {
  return QStringLiteral("View Passwords  (") + groupName + u')';
}

QString GroupLabelText(const QString& groupName) { return QStringLiteral("Password Group : ") + groupName; }

// The day is padded to two digits and the year to four, and the month is the locale's short name.
// An hour of 0 shows as "12:07 am" and 12:30 as "12:30 pm".
QString ClockText(const QDateTime& time, const QLocale& locale) {
  const QTime t = time.time();
  const QDate d = time.date();
  const int hour12 = t.hour() % 12 == 0 ? 12 : t.hour() % 12;
  return QStringLiteral("%1:%2 %3   %4 %5 %6")
      .arg(hour12)
      .arg(t.minute(), 2, 10, QChar(u'0'))
      .arg(t.hour() < 12 ? QStringLiteral("am") : QStringLiteral("pm"))
      .arg(d.day(), 2, 10, QChar(u'0'))
      .arg(locale.monthName(d.month(), QLocale::ShortFormat))
      .arg(d.year(), 4, 10, QChar(u'0'));
}

TMainPresenter::TMainPresenter(TKeywardenSettings& settings, TPasswordStore& store, tarnex::TMessageService& messages)
    : FSettings(settings), FStore(store), FMessages(messages) {}

// Does nothing once connected, so OpenStore can call it again. gIniPath is set before the private
// folder is prepared and stale tables are removed from it.
void TMainPresenter::Connect() {
  if (FStore.IsConnected()) return;
  gIniPath = FSettings.GetIniPath();
  TStoreLocation location;
  location.DataFolder = FSettings.GetDataFolder();
  location.PrivateDir = PreparePrivateDirectory(gIniPath);
  RemoveStaleTables(location.PrivateDir);
  location.TablePassword = FSettings.GetTablePassword();
  FStore.Connect(location);
}

void TMainPresenter::EntryKeyPressed(int key) {
  if (key == VK_RETURN) Unlock();
}

// Returns true only when F2 was used for a search, so the caller can stop the key; a disabled
// search leaves the key to others.
bool TMainPresenter::KeyPreview(int key) {
  if (key != VK_F2 || !GetSearchEnabled()) return false;
  SearchClicked();
  return true;
}

void TMainPresenter::SetPasswordText(const QString& text) {
  // Setting the same text again does not fire Changed.
  if (text == FPasswordText) return;
  FPasswordText = text;
  Changed();
}

// FUnlocked makes later calls do nothing. With no stored system password, any typed text opens the
// store, and the user is then sent to Settings.
void TMainPresenter::Unlock() {
  if (FUnlocked) return;
  if (FSettings.HasSystemPassword()) {
    // A wrong password is ignored without a word; the entry stays for
    // another try.
    if (!FSettings.CheckSystemPassword(FPasswordText)) return;
    // If OpenStore raises, FUnlocked stays false and Unlock can be tried again.
    OpenStore();
    return;
  }
  OpenStore();
  FMessages.Information(QStringLiteral("Please set a system password."));
  SettingsClicked();
}

void TMainPresenter::OpenStore() {
  // A connection that failed at start is tried again, and fails loudly,
  // before any table is looked for: unconnected, the tables would be sought
  // in the process's working folder.
  Connect();
  // Declining the question leaves the tables missing, so OpenTables raises.
  if (FStore.IsEmptyFolder() &&
      FMessages.Question(
          QStringLiteral("Create a new password store in \"%1\"?").arg(FSettings.GetDataFolder())))
    FStore.CreateTables();
  // A missing table or one encrypted with another password raises here and
  // leaves the window locked.
  FStore.OpenTables();
  FUnlocked = true;
  RefreshGroups();
}

void TMainPresenter::RefreshGroups() {
  const TGroupRow* current = CurrentGroup();
  // GroupNo is copied before FGroups is replaced, since current points into the old vector.
  const int32_t currentNo = current != nullptr ? current->GroupNo : 0;
  const int oldRow = FCurrentRow;
  FGroups = FStore.ReadGroups();
  FCurrentRow = -1;
  for (size_t i = 0; i < FGroups.size() && current != nullptr; ++i)
    if (FGroups[i].GroupNo == currentNo) FCurrentRow = static_cast<int>(i);
  // A deleted current group gives way to the one after it.
  if (FCurrentRow < 0 && !FGroups.empty())
    FCurrentRow = std::clamp(oldRow, 0, static_cast<int>(FGroups.size()) - 1);
  // The count is 0 when no group is left.
  FCurrentPasswords = FCurrentRow >= 0 ? FStore.CountPasswords(FGroups[static_cast<size_t>(FCurrentRow)].GroupNo) : 0;
  Changed();
}

void TMainPresenter::SetCurrentRow(int row) {
  // An out-of-range or unchanged row queries nothing and fires no Changed.
  if (row < 0 || row >= static_cast<int>(FGroups.size()) || row == FCurrentRow) return;
  FCurrentRow = row;
  FCurrentPasswords = FStore.CountPasswords(FGroups[static_cast<size_t>(row)].GroupNo);
  Changed();
}

const TGroupRow* TMainPresenter::CurrentGroup() const {
  return FCurrentRow >= 0 && FCurrentRow < static_cast<int>(FGroups.size()) ? &FGroups[static_cast<size_t>(FCurrentRow)]
                                                                            : nullptr;
}

bool TMainPresenter::GetNewGroupEnabled() const { return FUnlocked && FStore.IsOpen(); }

bool TMainPresenter::GetDeleteGroupEnabled() const {
  // A group holding passwords can be deleted only through the delete dialog.
  return FUnlocked && FStore.IsOpen() && !FGroups.empty() && (!CurrentGroupHasPasswords() || OnOpenDeleteGroup);
}

bool TMainPresenter::GetSearchEnabled() const { return FUnlocked && FStore.IsOpen() && OnOpenSearch; }

QString TMainPresenter::GetDeleteGroupHint() const {
  if (CurrentGroupHasPasswords() && !OnOpenDeleteGroup) return QString::fromLatin1(TMainHints::DeleteGroupUnavailable);
  return QString::fromLatin1(TMainHints::bDeleteGroup);
}

QString TMainPresenter::GetSearchHint() const {
  return QString::fromLatin1(OnOpenSearch ? TMainHints::bSearch : TMainHints::SearchUnavailable);
}

QString TMainPresenter::GetGridHint() const {
  return OnOpenViewPasswords ? QString() : QString::fromLatin1(TMainHints::ViewUnavailable);
}

void TMainPresenter::NewGroupClicked() {
  if (OnOpenNewGroup) OnOpenNewGroup();
  if (FStore.IsOpen()) RefreshGroups();
}

void TMainPresenter::DeleteGroupClicked() {
  const TGroupRow* current = CurrentGroup();
  if (current == nullptr) return;
  // A copy, because the callback or a refresh may replace FGroups and leave the pointer dangling.
  const TGroupRow group = *current;
  // The count is read again from the store rather than taken from FCurrentPasswords.
  if (FStore.CountPasswords(group.GroupNo) < 1) {
    if (FMessages.Question(QStringLiteral("Delete the password group \"%1\" ?").arg(group.GroupName)))
      FStore.DeleteGroup(group.GroupNo);
  } else if (OnOpenDeleteGroup) {
    OnOpenDeleteGroup(group);
  }
  if (FStore.IsOpen()) RefreshGroups();
}

void TMainPresenter::SearchClicked() {
  if (!OnOpenSearch) return;
  // Whatever the dialog returned or raised, no result stays pending.
  struct TReset {
    // Runs on every exit, even an exception, and only after OpenGroup, so the passwords view can
    // still read both values.
    ~TReset() { iSearchGNo = iSearchPNo = -1; }
  } reset;
  // A false result means the dialog was cancelled; nothing is selected or opened.
  if (!OnOpenSearch()) return;
  for (size_t i = 0; i < FGroups.size(); ++i)
    if (FGroups[i].GroupNo == iSearchGNo) SetCurrentRow(static_cast<int>(i));
  OpenGroup();
}

void TMainPresenter::SettingsClicked() {
  if (OnOpenSettings) OnOpenSettings();
}

void TMainPresenter::GridDoubleClicked() {
  // A double click on a locked window is ignored.
  if (FUnlocked) OpenGroup();
}

void TMainPresenter::OpenGroup() {
  const TGroupRow* current = CurrentGroup();
  if (current != nullptr && OnOpenViewPasswords) OnOpenViewPasswords(*current);
}

void TMainPresenter::Changed() {
  if (OnChanged) OnChanged();
}

}  // namespace keywarden

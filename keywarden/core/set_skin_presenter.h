// The Settings dialog's rules: the system password change with its two
// checks, and the skin list whose choice shows at once, is stored by OK and
// is taken back by Cancel.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace tarnex {
class TMessageService;
}

namespace keywarden {

class TKeywardenSettings;
class TMainPresenter;

enum class TSetSkinTab { Password, SkinTheme };
enum class TSetSkinFocus { eOld, eAgain };

class TSetSkinPresenter {
 public:
  // skinNames: the skin list in order.
  TSetSkinPresenter(TKeywardenSettings& settings, TMainPresenter& main, tarnex::TMessageService& messages,
                    QStringList skinNames);

  // Shows a skin at once (the skin controller and the windows' colours).
  std::function<void(const QString& skinName)> OnApplySkin;
  // The list's position changed.
  std::function<void()> OnChanged;

  void FormShow();
  // The user chose another entry of the list.
  void SkinListChanged(int index);
  // OK on the password tab.
  void PasswordOk(const QString& oldText, const QString& newText, const QString& againText);
  // OK on the skin tab.
  void SkinOk();
  // Cancel on either tab, Escape, or closing the window.
  void Cancel();

  // Whether the dialog may close now.
  bool CanClose() const { return bCloseOk; }
  const QStringList& GetSkinNames() const { return FSkinNames; }
  // -1 when the list has no selection.
  int GetSkinIndex() const { return FSkinIndex; }
  int GetHoldSkin() const { return iHoldSkin; }
  TSetSkinTab GetTab() const { return FTab; }
  TSetSkinFocus GetFocus() const { return FFocus; }
  static constexpr int EntryWidth = 230;

 private:
  void SelectSkin(int index);
  void Changed();

  TKeywardenSettings& FSettings;
  TMainPresenter& FMain;
  tarnex::TMessageService& FMessages;
  QStringList FSkinNames;
  int iHoldSkin = -1;
  bool bCloseOk = false;
  int FSkinIndex = -1;
  TSetSkinTab FTab = TSetSkinTab::Password;
  TSetSkinFocus FFocus = TSetSkinFocus::eOld;
};

}  // namespace keywarden

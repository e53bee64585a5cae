#include "keywarden/core/set_skin_presenter.h"

#include "common/xprocs/message_service.h"
#include "keywarden/core/keywarden_settings.h"
#include "keywarden/core/main_presenter.h"

namespace keywarden {

TSetSkinPresenter::TSetSkinPresenter(TKeywardenSettings& settings, TMainPresenter& main,
                                     tarnex::TMessageService& messages, QStringList skinNames)
    : FSettings(settings), FMain(main), FMessages(messages), FSkinNames(std::move(skinNames)) {}

void TSetSkinPresenter::FormShow() {
  bCloseOk = false;
  const int index = FSettings.GetSkinIndex();
  // A position beyond the list selects nothing, as in any list box.
  FSkinIndex = index >= 0 && index < FSkinNames.size() ? index : -1;
  iHoldSkin = FSkinIndex;
  FTab = TSetSkinTab::Password;
  FFocus = TSetSkinFocus::eOld;
  Changed();
}

void TSetSkinPresenter::SkinListChanged(int index) { SelectSkin(index); }

void TSetSkinPresenter::SelectSkin(int index) {
  if (index == FSkinIndex) return;
  FSkinIndex = index >= 0 && index < FSkinNames.size() ? index : -1;
  if (FSkinIndex >= 0 && OnApplySkin) OnApplySkin(FSkinNames[FSkinIndex]);
  Changed();
}

void TSetSkinPresenter::PasswordOk(const QString& oldText, const QString& newText, const QString& againText) {
  bCloseOk = false;
  // Against the stored hash; with none stored, against what was typed to
  // unlock.
  const bool currentOk =
      FSettings.HasSystemPassword() ? FSettings.CheckSystemPassword(oldText) : oldText == FMain.GetPasswordText();
  if (!currentOk) {
    FFocus = TSetSkinFocus::eOld;
    FMessages.ErrorInfo(QStringLiteral("The current password is not correct."));
    return;
  }
  if (newText != againText) {
    FFocus = TSetSkinFocus::eAgain;
    FMessages.ErrorInfo(QStringLiteral("The new password and the retyped password, do not match."));
    return;
  }
  FSettings.SetSystemPassword(newText);
  FMain.SetPasswordText(newText);
  bCloseOk = true;
}

void TSetSkinPresenter::SkinOk() {
  if (FSkinIndex >= 0) {
    const QString name = FSkinNames[FSkinIndex];
    FSettings.SetSkin(FSkinIndex, name);
    if (OnApplySkin) OnApplySkin(name);
  }
  bCloseOk = true;
}

void TSetSkinPresenter::Cancel() {
  const bool previewed = FSkinIndex != iHoldSkin;
  SelectSkin(iHoldSkin);
  // A stored position outside the list selects nothing, which would leave
  // the preview on: the stored skin is the one that showed before.
  if (previewed && iHoldSkin < 0 && OnApplySkin) OnApplySkin(FSettings.GetSkin());
  bCloseOk = true;
}

void TSetSkinPresenter::Changed() {
  if (OnChanged) OnChanged();
}

}  // namespace keywarden

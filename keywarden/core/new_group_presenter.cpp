#include "keywarden/core/new_group_presenter.h"

#include "keywarden/core/kwd_error.h"
#include "keywarden/core/password_store.h"

namespace keywarden {

void TNewGroupPresenter::Save(const QString& groupName) {
  if (groupName.isEmpty()) {
    if (OnFocusName) OnFocusName();
    throw KWD_Error(QStringLiteral("Please enter a password group name."));
  }
  FStore.AddGroup(groupName);
}

}  // namespace keywarden

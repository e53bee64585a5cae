#include "keywarden/core/new_group_presenter.h"

#include "keywarden/core/kwd_error.h"
#include "keywarden/core/password_store.h"

namespace keywarden {

void TNewGroupPresenter::Save(const QString& groupName) {
  // The store drops trailing blanks, so a name of blanks would become an
  // empty group; leading blanks are the user's and stay.
  QString name = groupName;
  while (!name.isEmpty() && name.back().isSpace()) name.chop(1);
  if (name.isEmpty()) {
    if (OnFocusName) OnFocusName();
    throw KWD_Error(QStringLiteral("Please enter a password group name."));
  }
  FStore.AddGroup(name);
}

}  // namespace keywarden

// The New Group dialog's rule: a group needs a name.
#pragma once

#include <QString>
#include <functional>

namespace keywarden {

class TPasswordStore;

class TNewGroupPresenter {
 public:
  explicit TNewGroupPresenter(TPasswordStore& store) : FStore(store) {}

  // Asked before an empty name is refused.
  std::function<void()> OnFocusName;

  // Stores the group under the name as typed without its trailing blanks;
  // a name that is empty or only blanks is refused with KWD_Error and
  // nothing is stored.
  void Save(const QString& groupName);

 private:
  TPasswordStore& FStore;
};

}  // namespace keywarden

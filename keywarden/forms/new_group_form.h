// The New Group dialog: one name, Save and Cancel.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "keywarden/core/new_group_presenter.h"

namespace keywarden {

class TafMain;

class TfNewGroup : public QDialog {
  Q_OBJECT

 public:
  explicit TfNewGroup(TafMain& main);

  QLabel* Label1;
  QLineEdit* eName;
  QPushButton* bSave;
  QPushButton* bCancel;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TNewGroupPresenter FPresenter;
};

}  // namespace keywarden

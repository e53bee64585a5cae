// The Settings dialog fSetSkin: the system password on one tab, the skin on
// the other. Its rules live in TSetSkinPresenter.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include "keywarden/core/set_skin_presenter.h"

namespace keywarden {

class TafMain;

class TfSetSkin : public QDialog {
  Q_OBJECT

 public:
  explicit TfSetSkin(TafMain& main);

  TSetSkinPresenter& Presenter() { return FPresenter; }

  QTabWidget* pcSettings;
  QWidget* tsPassword;
  QWidget* tsSkin;
  QLabel* Label3;
  QLabel* cxLabel1;
  QLabel* Label2;
  QLineEdit* eOld;
  QLineEdit* eNew;
  QLineEdit* eAgain;
  QPushButton* bPOk;
  QPushButton* bPCancel;
  QLabel* Label1;
  QComboBox* eSkin;
  QPushButton* bSave;
  QPushButton* bCancel;

 public slots:
  // Escape, the Cancel buttons and closing the window all cancel.
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void BuildControls();
  // Shows the skin list's position.
  void Render();
  void ShowFocus();
  void CloseIfAllowed(bool ok);

  TafMain& FMain;
  TSetSkinPresenter FPresenter;
  bool FRendering = false;
};

}  // namespace keywarden

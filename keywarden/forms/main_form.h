// The main window afMain: the password entry, the group list, the commands
// and the status bar. Its rules live in TMainPresenter; the window wires the
// controls to it and shows its state.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QWidget>
#include <memory>

#include "keywarden/core/main_presenter.h"
#include "platform/qt/panel.h"
#include "platform/qt/skin_controller.h"
#include "platform/qt/status_bar.h"

namespace keywarden {

class TKeywardenSettings;
class TPasswordStore;

class TafMain : public QWidget {
  Q_OBJECT

 public:
  static constexpr int DesignWidth = 400;
  static constexpr int DesignMinHeight = 530;

  // Connects the store as the window is created.
  TafMain(TKeywardenSettings& settings, TPasswordStore& store, QWidget* parent = nullptr);
  ~TafMain() override;

  TMainPresenter& Presenter() { return *FPresenter; }
  TKeywardenSettings& Settings() { return FSettings; }
  TPasswordStore& Store() { return FStore; }
  tarnex::TSkinController& SkinController() { return FSkinController; }

  // Applies the active skin's colours to this window (after the Settings
  // dialog, and while it previews skins).
  void ApplyColours();

  QLabel* Label2;
  QLineEdit* ePassword;
  QPushButton* bNewGroup;
  QPushButton* bDeleteGroup;
  QPushButton* bSearch;
  QPushButton* bSettings;
  QTableView* gGroups;
  tarnex::TPanel* pTop;
  tarnex::TPanel* pStatus;
  tarnex::TVersionStatusPane* spVersion;
  tarnex::TKeyStatusPane* spNumLock;
  tarnex::TKeyStatusPane* spCapsLock;
  tarnex::TClockStatusPane* spClock;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildControls();
  void FormShow();
  void OpenSettings();
  void OpenNewGroup();
  // Shows the presenter's state.
  void Render();

  TKeywardenSettings& FSettings;
  TPasswordStore& FStore;
  tarnex::TSkinController FSkinController;
  std::unique_ptr<TMainPresenter> FPresenter;
  QStandardItemModel FGroupModel;
  bool FShownOnce = false;
  bool FRendering = false;
};

}  // namespace keywarden

// The program as main() runs it: the application's names and icon, then the
// settings, the password store and the main window, freed in that order's
// reverse when the program ends.
#pragma once

#include <QApplication>
#include <QString>
#include <memory>

#include "keywarden/core/keywarden_settings.h"

namespace keywarden {

class TafMain;
class TComponentStore;

// Title "Keywarden", version, icon and desktop file name; the error display
// for what controls and datasets report without throwing.
void InitApplication(QApplication& app);

class TKeywardenApp {
 public:
  explicit TKeywardenApp(const QString& settingsFolder = TKeywardenSettings::DefaultSettingsFolder());
  ~TKeywardenApp();

  TafMain& MainWindow() { return *FMain; }
  TKeywardenSettings& Settings() { return FSettings; }

 private:
  TKeywardenSettings FSettings;
  std::unique_ptr<TComponentStore> FStore;
  std::unique_ptr<TafMain> FMain;
};

// Whether a display (or a platform chosen by hand) is there to show windows.
bool HasDisplay();

// Runs the program until its main window closes; the exit code.
int RunKeywarden(int argc, char** argv);

}  // namespace keywarden

// The settings file keywarden.ini in the folder "Keywarden" below the user's
// documents folder, and the values the program reads from it: the data
// folder, the table password, the system password and the skin.
#pragma once

#include <QString>
#include <memory>
#include <string>

#include "keywarden/core/system_password.h"
#include "platform/qt/ini_file.h"

namespace keywarden {

// The settings folder with a trailing separator; set when the database
// connects. Other screens keep files beside the settings file (KWGrids.ini).
extern QString gIniPath;

inline constexpr char kDefaultTablePassword[] = "TkMarblehood#3548";
inline constexpr char kDefaultSkin[] = "Caramel";
inline constexpr int kDefaultSkinIndex = 3;

class TKeywardenSettings {
 public:
  // <documents>/Keywarden.
  static QString DefaultSettingsFolder();

  // Creates the folder (0700) and an empty settings file (0600) when they
  // are missing, then reads the file.
  explicit TKeywardenSettings(const QString& settingsFolder = DefaultSettingsFolder(),
                              THashLimits hashLimits = InteractiveHashLimits());

  tarnex::TIniFile& Ini() { return *FIni; }
  // The settings folder with a trailing separator.
  const QString& GetIniPath() const { return FIniPath; }

  // Database/DBPath, and the data folder it gives: DBPath when set, else the
  // settings folder (both with a trailing separator).
  QString GetDBPath() const;
  QString GetDataFolder() const;
  // Database/TablePassword; the built-in value when absent, and it is only
  // ever written when someone changes it.
  std::string GetTablePassword() const;

  // afMain/SystemPW. An empty value means no system password.
  bool HasSystemPassword() const;
  // Whether typed is the stored system password (false when none is stored).
  // A plain value from an older file is compared in constant time and, on a
  // match, replaced by its hash.
  bool CheckSystemPassword(const QString& typed);
  // Stores the hash of password; an empty password stores an empty value, so
  // that the next start asks for a system password again.
  void SetSystemPassword(const QString& password);

  QString GetSkin() const;
  int GetSkinIndex() const;
  void SetSkin(int index, const QString& name);

 private:
  QString FIniPath;
  THashLimits FHashLimits;
  std::unique_ptr<tarnex::TIniFile> FIni;
};

}  // namespace keywarden

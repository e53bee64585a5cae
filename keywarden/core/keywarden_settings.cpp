/*
 * Reads and writes keywarden.ini in a private settings folder through a TIniFile that the
 * constructor opens only after making sure the folders and the file exist. Getters fall back to
 * built-in defaults and never write those defaults back. The system password is stored as a hash
 * made with FHashLimits. A plain value that matches is turned into a hash on the first successful
 * check.
 */
#include "keywarden/core/keywarden_settings.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "common/xprocs/xprocs.h"
#include "platform/qt/settings_file.h"

namespace keywarden {

// Empty until TMainPresenter::Connect copies the settings folder into it.
QString gIniPath;

namespace {

// Section and key names used by several methods below.
const QString kDatabase = QStringLiteral("Database");
const QString kAfMain = QStringLiteral("afMain");
const QString kSystemPW = QStringLiteral("SystemPW");

}  // namespace

// When Qt reports no documents location, "<home>/Documents" is used instead, giving
// "<home>/Documents/Keywarden".
QString TKeywardenSettings::DefaultSettingsFolder() {
  QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (documents.isEmpty()) documents = QDir::homePath() + QStringLiteral("/Documents");
  return QDir(documents).filePath(QStringLiteral("Keywarden"));
}

// FIniPath is made absolute and given a trailing separator, so a relative "kw" run from "/work"
// becomes "/work/kw/".
TKeywardenSettings::TKeywardenSettings(const QString& settingsFolder, THashLimits hashLimits)
    : FIniPath(tarnex::xProcs::strAddSlash(QFileInfo(settingsFolder).absoluteFilePath())), FHashLimits(hashLimits) {
  // The documents folder is an ordinary one; only ours is private.
  tarnex::ForceFolder(QFileInfo(settingsFolder).absolutePath(), 0755);
  tarnex::ForceFolder(settingsFolder, 0700);
  const QString fileName = FIniPath + QStringLiteral("keywarden.ini");
  // The empty file is written only when none exists, so an existing file keeps its contents.
  if (!QFileInfo::exists(fileName)) tarnex::WriteFileAtomically(fileName, QByteArray(), 0600, 0700);
  FIni = std::make_unique<tarnex::TIniFile>(fileName);
  // It holds the system password's hash: never readable by others.
  FIni->SetFileMode(0600);
}

QString TKeywardenSettings::GetDBPath() const {
  return FIni->ReadString(kDatabase, QStringLiteral("DBPath"));
}

QString TKeywardenSettings::GetDataFolder() const {
  const QString dbPath = GetDBPath();
  // A DBPath of "/data/kw" gives "/data/kw/"; an empty DBPath gives FIniPath.
  return dbPath.isEmpty() ? FIniPath : tarnex::xProcs::strAddSlash(dbPath);
}

std::string TKeywardenSettings::GetTablePassword() const {
  return FIni->ReadString(kDatabase, QStringLiteral("TablePassword"), QString::fromLatin1(kDefaultTablePassword))
      .toStdString();
}

bool TKeywardenSettings::HasSystemPassword() const { return !FIni->ReadString(kAfMain, kSystemPW).isEmpty(); }

bool TKeywardenSettings::CheckSystemPassword(const QString& typed) {
  const QString stored = FIni->ReadString(kAfMain, kSystemPW);
  if (!PasswordMatches(stored, typed)) return false;
  // After a match a plain stored value equals typed, so hashing typed replaces it with the same
  // password in hashed form.
  if (!IsPasswordHash(stored)) FIni->WriteString(kAfMain, kSystemPW, HashPassword(typed, FHashLimits));
  return true;
}

void TKeywardenSettings::SetSystemPassword(const QString& password) {
  // An empty value makes HasSystemPassword false again.
  FIni->WriteString(kAfMain, kSystemPW, password.isEmpty() ? QString() : HashPassword(password, FHashLimits));
}

QString TKeywardenSettings::GetSkin() const {
  return FIni->ReadString(kAfMain, QStringLiteral("Skin"), QString::fromLatin1(kDefaultSkin));
}

int TKeywardenSettings::GetSkinIndex() const {
  return FIni->ReadInteger(kAfMain, QStringLiteral("SkinIndex"), kDefaultSkinIndex);
}

void TKeywardenSettings::SetSkin(int index, const QString& name) {
  // Both writes happen inside one TIniUpdate held for the whole method, so the index and the name
  // are updated together.
  tarnex::TIniUpdate update(*FIni);
  FIni->WriteInteger(kAfMain, QStringLiteral("SkinIndex"), index);
  FIni->WriteString(kAfMain, QStringLiteral("Skin"), name);
}

}  // namespace keywarden

// Whole-file writes for the settings stores (INI files, the registry file):
// readers see either the old or the new contents, never a torn file, and a
// crash in between leaves the old file in place.
#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <optional>
#include <stdexcept>

namespace tarnex {

// A settings file or folder that cannot be read, written or locked, or whose
// contents are damaged.
class ESettingsError : public std::runtime_error {
 public:
  explicit ESettingsError(const QString& message)
      : std::runtime_error(message.toStdString()) {}
};

// Creates folder and its missing parents; each folder made here gets mode.
void ForceFolder(const QString& folder, mode_t mode);

// Reads a whole file; nullopt when it does not exist.
std::optional<QByteArray> ReadWholeFile(const QString& path);

// Replaces path by data: a new file with an unpredictable name in the same
// folder (created with O_EXCL), fsync, rename over path, fsync of the folder.
// The file gets fileMode when given, else keeps the old file's mode, else
// 0600 (settings are per-user). A missing folder is created with folderMode.
void WriteFileAtomically(const QString& path, const QByteArray& data,
                         std::optional<mode_t> fileMode = std::nullopt,
                         mode_t folderMode = 0700);

}  // namespace tarnex

// The per-user registry: a JSON file holding one object per key path
// ("\Software\TARnex\Alias"), each mapping value names to strings or integers.
// Every change is a read-modify-write of the whole file under an exclusive
// lock on a lock file beside it, and the file is replaced atomically, so
// writers in several processes never lose each other's changes and readers
// never see a half-written file.
//
// Key paths are backslash-separated; empty parts and a leading backslash are
// ignored. As in the system registry, key paths and value names are matched
// ignoring case and keep the spelling they were created with; creating a key
// creates its missing parents. The value with the empty name is the key's
// default value.
//
// Failures (unreadable or damaged file, lock not obtained, write error) throw
// ESettingsError; a damaged file is never overwritten.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace tarnex {

class TRegistryStore {
 public:
  // $XDG_CONFIG_HOME/TARnex/registry.json (default ~/.config/...).
  static QString DefaultFileName();

  explicit TRegistryStore(QString fileName = DefaultFileName());

  const QString& GetFileName() const { return FFileName; }
  // How long a change waits for another process's lock before it fails.
  void SetLockTimeoutMs(int ms) { FLockTimeoutMs = ms; }

  bool KeyExists(const QString& key) const;
  void CreateKey(const QString& key);
  // Removes the key with its values and all keys below it; false when absent
  // and for the root, which always exists.
  bool DeleteKey(const QString& key);
  // Names of the keys directly below key.
  QStringList GetKeyNames(const QString& key) const;
  // Value names, sorted.
  QStringList GetValueNames(const QString& key) const;
  bool ValueExists(const QString& key, const QString& name) const;

  // A missing value, or one of the other type, reads as the default.
  QString ReadString(const QString& key, const QString& name, const QString& defaultValue = {}) const;
  int ReadInteger(const QString& key, const QString& name, int defaultValue = 0) const;
  // Writing creates the key when it is missing.
  void WriteString(const QString& key, const QString& name, const QString& value);
  void WriteInteger(const QString& key, const QString& name, int value);
  // False when there was no such value.
  bool DeleteValue(const QString& key, const QString& name);

  // "\A\B" for "A\B\", "\\A\B" and the like.
  static QString NormalizeKey(const QString& key);

 private:
  QString FFileName;
  int FLockTimeoutMs = 10000;
};

}  // namespace tarnex

/*
 * Stores a tree of registry keys in one JSON object whose member names are full normalized key
 * paths and whose members are objects mapping value names to values, so a child key is a separate
 * top-level member rather than a nested object. Readers load and parse the whole file on each call
 * without taking the lock. Every change goes through Modify, which takes the lock file, loads the
 * file, lets a lambda edit the in-memory object and rewrites the file only when the lambda reports
 * a change. Names are found by case-insensitive scans that return the stored spelling, which later
 * edits reuse.
 */
#include "platform/qt/registry_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QThread>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/qt/settings_file.h"

namespace tarnex {
namespace {

// Owner-only permissions for the registry file, its lock file and any folders created for them.
constexpr mode_t kFileMode = 0600;
constexpr mode_t kFolderMode = 0700;

bool Same(const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseInsensitive) == 0; }

// The stored spelling of name among keys, or nullopt.
std::optional<QString> Match(const QStringList& keys, const QString& name) {
  // Linear scan in list order; when two stored spellings differ only in case, the first one listed
  // wins.
  for (const QString& k : keys)
    if (Same(k, name)) return k;
  return std::nullopt;
}

QJsonObject Load(const QString& fileName) {
  std::optional<QByteArray> data = ReadWholeFile(fileName);
  // A missing file, or one holding only whitespace, reads as an empty registry, so the first
  // change starts from nothing.
  if (!data || data->trimmed().isEmpty()) return {};
  QJsonParseError error;
  QJsonDocument doc = QJsonDocument::fromJson(*data, &error);
  // Throwing here, before any change runs, is what keeps a damaged file from being overwritten,
  // because Modify never reaches its write.
  if (error.error != QJsonParseError::NoError || !doc.isObject())
    throw ESettingsError(QStringLiteral("The registry file '%1' is damaged: %2")
                             .arg(fileName, doc.isNull() ? error.errorString() : QStringLiteral("not an object")));
  return doc.object();
}

// The stored spelling of a normalized key path, or nullopt.
std::optional<QString> FindKey(const QJsonObject& root, const QString& key) {
  // The root counts as present even when it has no member of its own, so reads on it see no values
  // rather than a missing key.
  if (key == QStringLiteral("\\")) return key;  // the root always exists
  std::optional<QString> k = Match(root.keys(), key);
  // A member with that name which is not an object is treated as no key at all.
  if (k && !root.value(*k).isObject()) return std::nullopt;
  return k;
}

// Creates key and its missing parents, each level keeping an existing
// spelling; returns the stored spelling of key.
QString CreatePath(QJsonObject& root, const QString& key) {
  QString path;
  // Walks the path one level at a time. For example, "\A\B" with "\a" already stored: "\A" matches
  // "\a", then "\a\B" is inserted, and "\a\B" is returned.
  const QStringList parts = key.split(u'\\', Qt::SkipEmptyParts);
  // Only the root has no parts; it is given a member of its own so that values can be written to
  // it.
  if (parts.isEmpty()) {
    if (!root.contains(QStringLiteral("\\"))) root.insert(QStringLiteral("\\"), QJsonObject());
    return QStringLiteral("\\");
  }
  for (const QString& part : parts) {
    QString candidate = path + u'\\' + part;
    if (std::optional<QString> existing = FindKey(root, candidate)) {
      path = *existing;
    } else {
      root.insert(candidate, QJsonObject());
      path = candidate;
    }
  }
  return path;
}

// An exclusive flock on "<file>.lock", polled so that a stuck process makes a
// change fail instead of hanging the program.
class TLockFile {
 public:
  // Takes the lock in the constructor and throws if it cannot, so an existing TLockFile always
  // holds the lock.
  TLockFile(const QString& fileName, int timeoutMs) {
    ForceFolder(QFileInfo(fileName).absolutePath(), kFolderMode);
    // The lock sits on a separate file because the data file is replaced by rename, which would
    // leave a lock on the data file attached to the old file.
    const QString lockName = fileName + QStringLiteral(".lock");
    FFd = ::open(QFile::encodeName(lockName).constData(), O_RDWR | O_CREAT | O_CLOEXEC, kFileMode);
    if (FFd < 0)
      throw ESettingsError(QStringLiteral("Cannot open the registry lock '%1': %2")
                               .arg(lockName, QString::fromLocal8Bit(std::strerror(errno))));
    QElapsedTimer timer;
    timer.start();
    // Non-blocking attempts about every 2 ms, so the default 10000 ms timeout allows at most about
    // 5000 tries before giving up.
    while (::flock(FFd, LOCK_EX | LOCK_NB) != 0) {
      // An interrupted call is retried; any other error fails at once, as does running out of
      // time.
      if ((errno != EWOULDBLOCK && errno != EINTR) || timer.elapsed() >= timeoutMs) {
        ::close(FFd);
        throw ESettingsError(QStringLiteral("The registry '%1' is locked by another program.").arg(fileName));
      }
      QThread::msleep(2);
    }
  }
  ~TLockFile() { ::close(FFd); }  // closing drops the lock
  TLockFile(const TLockFile&) = delete;
  TLockFile& operator=(const TLockFile&) = delete;

 private:
  int FFd = -1;
};

// Runs change on the current contents under the lock; writes the file when
// change returns true.
template <class F>
auto Modify(const QString& fileName, int timeoutMs, F change) {
  // The lock is held from before the load until after the write, so no other process can change
  // the file between the two.
  TLockFile lock(fileName, timeoutMs);
  QJsonObject root = Load(fileName);
  auto [result, changed] = change(root);
  // An unchanged registry is not rewritten, so a change that does nothing neither touches the file
  // nor creates it.
  if (changed)
    WriteFileAtomically(fileName, QJsonDocument(root).toJson(QJsonDocument::Indented), kFileMode, kFolderMode);
  return result;
}

}  // namespace

QString TRegistryStore::DefaultFileName() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/TARnex/registry.json");
}

TRegistryStore::TRegistryStore(QString fileName) : FFileName(std::move(fileName)) {}

// Drops empty parts and prefixes one backslash; an empty key or a lone "\" yields the root "\".
QString TRegistryStore::NormalizeKey(const QString& key) {
  return u'\\' + key.split(u'\\', Qt::SkipEmptyParts).join(u'\\');
}

bool TRegistryStore::KeyExists(const QString& key) const {
  // Reads without the lock; because writes replace the file by rename, it sees either the whole
  // old file or the whole new one.
  return FindKey(Load(FFileName), NormalizeKey(key)).has_value();
}

void TRegistryStore::CreateKey(const QString& key) {
  const QString k = NormalizeKey(key);
  Modify(FFileName, FLockTimeoutMs, [&](QJsonObject& root) {
    const bool existed = FindKey(root, k).has_value();
    if (!existed) CreatePath(root, k);
    // The 0 is an unused result; only the changed flag matters here.
    return std::pair{0, !existed};
  });
}

bool TRegistryStore::DeleteKey(const QString& key) {
  const QString k = NormalizeKey(key);
  return Modify(FFileName, FLockTimeoutMs, [&](QJsonObject& root) {
    std::optional<QString> stored = FindKey(root, k);
    // The root is never deleted, and an absent key changes nothing and writes nothing.
    if (!stored || *stored == QStringLiteral("\\")) return std::pair{false, false};
    // The trailing backslash keeps "\A" from taking "\AB" along with "\A\B".
    const QString prefix = *stored + u'\\';
    for (const QString& name : root.keys())
      if (name == *stored || name.startsWith(prefix, Qt::CaseInsensitive)) root.remove(name);
    return std::pair{true, true};
  });
}

QStringList TRegistryStore::GetKeyNames(const QString& key) const {
  const QJsonObject root = Load(FFileName);
  std::optional<QString> stored = FindKey(root, NormalizeKey(key));
  QStringList names;
  if (!stored) return names;
  // The root's own name already ends in a backslash, so it is used as the prefix unchanged.
  const QString prefix = *stored == QStringLiteral("\\") ? *stored : *stored + u'\\';
  for (const QString& name : root.keys()) {
    // Skips the key itself, which is no longer than the prefix, and every name outside it. For
    // example, below "\A", "\A\B" gives "B", while "\A\B\C" is left out as a grandchild.
    if (name.size() <= prefix.size() || !name.startsWith(prefix, Qt::CaseInsensitive)) continue;
    const QString rest = name.mid(prefix.size());
    if (!rest.contains(u'\\') && root.value(name).isObject()) names << rest;
  }
  return names;
}

QStringList TRegistryStore::GetValueNames(const QString& key) const {
  const QJsonObject root = Load(FFileName);
  std::optional<QString> stored = FindKey(root, NormalizeKey(key));
  // A root with no stored member yields an empty list, since toObject of a missing member is an
  // empty object.
  return stored ? root.value(*stored).toObject().keys() : QStringList();
}

bool TRegistryStore::ValueExists(const QString& key, const QString& name) const {
  const QJsonObject root = Load(FFileName);
  std::optional<QString> stored = FindKey(root, NormalizeKey(key));
  return stored && Match(root.value(*stored).toObject().keys(), name).has_value();
}

QString TRegistryStore::ReadString(const QString& key, const QString& name, const QString& defaultValue) const {
  const QJsonObject root = Load(FFileName);
  std::optional<QString> stored = FindKey(root, NormalizeKey(key));
  if (!stored) return defaultValue;
  const QJsonObject values = root.value(*stored).toObject();
  std::optional<QString> n = Match(values.keys(), name);
  // A value of another type, such as an integer, reads as the default rather than being converted.
  if (!n || !values.value(*n).isString()) return defaultValue;
  return values.value(*n).toString();
}

int TRegistryStore::ReadInteger(const QString& key, const QString& name, int defaultValue) const {
  const QJsonObject root = Load(FFileName);
  std::optional<QString> stored = FindKey(root, NormalizeKey(key));
  if (!stored) return defaultValue;
  const QJsonObject values = root.value(*stored).toObject();
  std::optional<QString> n = Match(values.keys(), name);
  if (!n) return defaultValue;
  const QJsonValue v = values.value(*n);
  if (!v.isDouble()) return defaultValue;
  // Only whole numbers in range are integers here; a hand-edited 1.5 is not.
  const double d = v.toDouble();
  // JSON numbers arrive as doubles. For example, 3000000000 is a whole number but lies above the
  // int range, so it also reads as the default.
  if (d != std::trunc(d) || d < std::numeric_limits<int>::min() || d > std::numeric_limits<int>::max())
    return defaultValue;
  return static_cast<int>(d);
}

namespace {

void WriteValue(const QString& fileName, int timeoutMs, const QString& key, const QString& name,
                const QJsonValue& value) {
  const QString k = TRegistryStore::NormalizeKey(key);
  Modify(fileName, timeoutMs, [&](QJsonObject& root) {
    const bool existed = FindKey(root, k).has_value();
    // Called even when the key already exists, because it also returns the stored spelling of the
    // path.
    const QString stored = CreatePath(root, k);
    QJsonObject values = root.value(stored).toObject();
    // Keeps an existing name's spelling, so writing "Foo" over a stored "foo" replaces "foo"
    // rather than adding a second name.
    const QString n = Match(values.keys(), name).value_or(name);
    // The file is rewritten only when the key was new or the stored value differs, so writing the
    // same value again leaves the file alone.
    const bool changed = !existed || values.value(n) != value;
    values.insert(n, value);
    // values is a copy of the member, so it has to be put back into root for the edit to be kept.
    root.insert(stored, values);
    return std::pair{0, changed};
  });
}

}  // namespace

void TRegistryStore::WriteString(const QString& key, const QString& name, const QString& value) {
  WriteValue(FFileName, FLockTimeoutMs, key, name, QJsonValue(value));
}

void TRegistryStore::WriteInteger(const QString& key, const QString& name, int value) {
  WriteValue(FFileName, FLockTimeoutMs, key, name, QJsonValue(value));
}

bool TRegistryStore::DeleteValue(const QString& key, const QString& name) {
  const QString k = NormalizeKey(key);
  return Modify(FFileName, FLockTimeoutMs, [&](QJsonObject& root) {
    std::optional<QString> stored = FindKey(root, k);
    // An absent key or an absent name reports false without a write.
    if (!stored) return std::pair{false, false};
    QJsonObject values = root.value(*stored).toObject();
    std::optional<QString> n = Match(values.keys(), name);
    if (!n) return std::pair{false, false};
    values.remove(*n);
    root.insert(*stored, values);
    return std::pair{true, true};
  });
}

}  // namespace tarnex

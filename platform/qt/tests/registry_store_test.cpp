/*
 * Exercises TRegistryStore, which keeps keys named by backslash paths and string or integer values
 * under them in one file, registry.json. Keys and value names match ignoring case yet keep their
 * first spelling; missing entries and values of the other type give the caller's default. One test
 * forks a second process to write at the same time and expects every write from both to survive,
 * others check that a damaged file makes reads and writes throw without being overwritten, that a
 * held lock file makes a write time out while reads go on, and that the file and folder get
 * private modes under XDG_CONFIG_HOME.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>

#include "platform/qt/registry_store.h"
#include "platform/qt/settings_file.h"

namespace tarnex {
namespace {

const QString kAlias = QStringLiteral("\\Software\\TARnex\\Alias");

class RegistryStoreTest : public ::testing::Test {
 protected:
  // The TARnex folder does not exist yet, so the first write has to create it.
  QString Path() const { return FDir.filePath("TARnex/registry.json"); }
  QTemporaryDir FDir;
};

TEST_F(RegistryStoreTest, ValuesAndKeys) {
  {
    // This instance is destroyed before a second one reopens the file, so every check below reads
    // what was stored.
    TRegistryStore reg(Path());
    EXPECT_FALSE(reg.KeyExists(kAlias));
    reg.CreateKey(kAlias);
    reg.WriteString(kAlias, "Passwords", "/home/me/pw");
    // The empty value name is the key's default value; it lists first in GetValueNames.
    reg.WriteString(kAlias, "", "default value");
    reg.WriteString(kAlias, "Empty", "");
    // Admin was never created; writing a value creates the key and any missing parents.
    reg.WriteInteger("\\Software\\TARnex\\Admin", "Count", -12);
    reg.WriteString(kAlias, "Odd \"name\" \\ ;=", QString::fromUtf8("/tmp/ü/😀"));
  }
  TRegistryStore reg(Path());
  // Parents exist; keys and value names match ignoring case and keep their spelling.
  EXPECT_TRUE(reg.KeyExists("\\Software"));
  // Leading and trailing backslashes are optional and case is ignored; "Alias" keeps its stored
  // spelling in GetKeyNames.
  EXPECT_TRUE(reg.KeyExists("software\\tarnex\\ALIAS\\"));
  EXPECT_EQ(reg.GetKeyNames("\\SOFTWARE\\TARnex"), (QStringList{"Admin", "Alias"}));
  EXPECT_EQ(reg.GetKeyNames("\\"), QStringList{"Software"});
  EXPECT_EQ(reg.GetValueNames(kAlias), (QStringList{"", "Empty", "Odd \"name\" \\ ;=", "Passwords"}));
  EXPECT_EQ(reg.ReadString(kAlias, "PASSWORDS"), "/home/me/pw");
  EXPECT_EQ(reg.ReadString(kAlias, ""), "default value");
  EXPECT_EQ(reg.ReadString(kAlias, "Odd \"name\" \\ ;="), QString::fromUtf8("/tmp/ü/😀"));
  EXPECT_TRUE(reg.ValueExists(kAlias, "Empty"));
  EXPECT_EQ(reg.ReadString(kAlias, "Empty", "x"), "");
  EXPECT_EQ(reg.ReadInteger("\\Software\\TARnex\\Admin", "count", 5), -12);
  // Missing values and values of the other type read as the default.
  EXPECT_EQ(reg.ReadString(kAlias, "Nope", "dflt"), "dflt");
  EXPECT_EQ(reg.ReadInteger(kAlias, "Passwords", 7), 7);
  EXPECT_EQ(reg.ReadString("\\Software\\TARnex\\Admin", "Count", "s"), "s");
  EXPECT_EQ(reg.ReadString("\\No\\Such\\Key", "x", "d"), "d");

  // Writing with other case replaces the existing value; "Passwords" stays listed once under its
  // first spelling.
  reg.WriteString(kAlias, "passwords", "/new");  // same value, other spelling
  EXPECT_EQ(reg.GetValueNames(kAlias).count("Passwords"), 1);
  EXPECT_EQ(reg.ReadString(kAlias, "Passwords"), "/new");
  // DeleteValue returns true only when something was removed, so the second call gives false.
  EXPECT_TRUE(reg.DeleteValue(kAlias, "PASSWORDS"));
  EXPECT_FALSE(reg.DeleteValue(kAlias, "Passwords"));
  EXPECT_FALSE(reg.ValueExists(kAlias, "Passwords"));

  // Deleting a key removes its whole subtree but leaves its parent; a missing key and the root
  // both give false.
  EXPECT_TRUE(reg.DeleteKey("\\software\\tarnex"));
  EXPECT_FALSE(reg.KeyExists(kAlias));
  EXPECT_FALSE(reg.KeyExists("\\Software\\TARnex\\Admin"));
  EXPECT_TRUE(reg.KeyExists("\\Software"));
  EXPECT_FALSE(reg.DeleteKey("\\Software\\TARnex"));
  EXPECT_FALSE(reg.DeleteKey("\\"));
  EXPECT_TRUE(reg.KeyExists("\\Software"));
}

TEST_F(RegistryStoreTest, TwoProcessesWritingAtOnceLoseNothing) {
  constexpr int kEach = 60;
  TRegistryStore(Path()).CreateKey(kAlias);
  // Parent and child each open their own store on the same file and write 60 distinct names at
  // once.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int rc = 0;
    try {
      TRegistryStore reg(Path());
      for (int i = 0; i < kEach; ++i) reg.WriteString(kAlias, QStringLiteral("child%1").arg(i), "c");
    } catch (...) {
      rc = 1;
    }
    ::_exit(rc);
  }
  TRegistryStore reg(Path());
  for (int i = 0; i < kEach; ++i) reg.WriteInteger(kAlias, QStringLiteral("parent%1").arg(i), i);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const QStringList names = reg.GetValueNames(kAlias);
  // 120 names means neither process's write replaced the file with a copy that lacked the other's
  // values.
  EXPECT_EQ(names.size(), 2 * kEach);
  for (int i = 0; i < kEach; ++i) {
    EXPECT_EQ(reg.ReadString(kAlias, QStringLiteral("child%1").arg(i)), "c") << i;
    EXPECT_EQ(reg.ReadInteger(kAlias, QStringLiteral("parent%1").arg(i), -1), i) << i;
  }
}

TEST_F(RegistryStoreTest, DamagedFileIsReportedAndNeverOverwritten) {
  TRegistryStore reg(Path());
  reg.WriteString(kAlias, "a", "b");
  // One file cut short inside an object and one holding an array instead of an object; both must
  // be rejected.
  for (const QByteArray& damage : {QByteArray("{\"\\\\Software\": {"), QByteArray("[1, 2]")}) {
    {
      QFile f(Path());
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write(damage);
    }
    // The same store object throws after the file changes under it, so each call reads the file
    // again.
    EXPECT_THROW(reg.ReadString(kAlias, "a"), ESettingsError);
    EXPECT_THROW(reg.WriteString(kAlias, "a", "c"), ESettingsError);
    QFile f(Path());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), damage);
  }
}

TEST_F(RegistryStoreTest, HeldLockMakesAChangeFailAfterTheTimeout) {
  TRegistryStore reg(Path());
  reg.WriteString(kAlias, "a", "1");
  // Opening without O_CREAT also checks that the earlier write left the lock file beside the data
  // file.
  const int fd = ::open(QFile::encodeName(Path() + ".lock").constData(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // flock conflicts between separate opens even within one process, so the store's own lock
  // attempt is blocked.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  reg.SetLockTimeoutMs(50);
  EXPECT_THROW(reg.WriteString(kAlias, "a", "2"), ESettingsError);
  EXPECT_EQ(reg.ReadString(kAlias, "a"), "1");  // reading needs no lock
  ::close(fd);
  // Once the descriptor is closed and the lock released, the same write succeeds.
  reg.WriteString(kAlias, "a", "2");
  EXPECT_EQ(reg.ReadString(kAlias, "a"), "2");
}

TEST_F(RegistryStoreTest, PrivateModesAndDefaultLocation) {
  TRegistryStore(Path()).WriteString(kAlias, "a", "b");
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(Path()).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(QFile::encodeName(FDir.filePath("TARnex")).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(FDir.path()));
  // The default is "TARnex/registry.json" under XDG_CONFIG_HOME, which here is the temporary
  // directory.
  EXPECT_EQ(TRegistryStore::DefaultFileName(), Path());
  // The variable is restored, or removed if it was unset, so later tests see the environment as it
  // was.
  if (saved.isNull())
    qunsetenv("XDG_CONFIG_HOME");
  else
    qputenv("XDG_CONFIG_HOME", saved);
}

}  // namespace
}  // namespace tarnex

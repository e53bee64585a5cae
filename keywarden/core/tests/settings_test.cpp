/*
 * Tests the settings object over a real ini file in a temporary folder, the password hash helpers,
 * and the helpers that prepare a private folder and clear old table files. SettingsTest::Make
 * writes chosen ini text before the settings read it. Creating a second TKeywardenSettings over
 * the same folder then checks what really reached the disk. PrivateDirTest changes
 * XDG_RUNTIME_DIR, so SetUp saves it and TearDown restores or unsets it, keeping other tests in
 * the process unaffected.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "keywarden/core/keywarden_settings.h"
#include "keywarden/core/private_dir.h"
#include "keywarden/core/system_password.h"

namespace keywarden {
namespace {

// Uses lstat so that a link's own mode is read rather than its target's. The mask keeps permission
// and special bits only, so results compare directly with values such as 0700.
mode_t ModeOf(const QString& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
  return st.st_mode & 07777;
}

// Reads the whole file as UTF-8 so that tests can search the raw text the settings wrote.
QString FileText(const QString& path) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  return QString::fromUtf8(f.readAll());
}

// ASSERT_TRUE here ends only this helper, not the calling test.
void WriteText(const QString& path, const QByteArray& text) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(text);
}

class SettingsTest : public ::testing::Test {
 protected:
  // Nested one level below Documents so the test can check that the parent keeps its own mode.
  QString Folder() const { return FDir.filePath("Documents/Keywarden"); }
  QString IniFile() const { return Folder() + "/keywarden.ini"; }
  // Settings over an ini file holding text.
  TKeywardenSettings Make(const QByteArray& text) {
    // mkpath creates both levels before the ini text is written.
    QDir().mkpath(Folder());
    WriteText(IniFile(), text);
    return TKeywardenSettings(Folder(), MinimumHashLimits());
  }
  QTemporaryDir FDir;
};

TEST_F(SettingsTest, CreatesAPrivateFolderAndFileWhenMissing) {
  TKeywardenSettings settings(Folder(), MinimumHashLimits());
  // The ini path is the settings folder with a trailing slash.
  EXPECT_EQ(settings.GetIniPath(), Folder() + "/");
  EXPECT_TRUE(QFile::exists(IniFile()));
  EXPECT_EQ(ModeOf(Folder()), 0700u);
  EXPECT_EQ(ModeOf(IniFile()), 0600u);
  EXPECT_EQ(ModeOf(FDir.filePath("Documents")), 0755u);  // only our own folder is private

  // A file made readable by hand becomes private again with the next write.
  ::chmod(QFile::encodeName(IniFile()).constData(), 0644);
  // Any write, here SetSkin, rewrites the file and sets its mode back to 0600.
  settings.SetSkin(4, "Coffee");
  EXPECT_EQ(ModeOf(IniFile()), 0600u);
}

TEST_F(SettingsTest, DataFolderAndTablePassword) {
  // The cases show the rules. Section and key names match in any letter case, and DBPath gains a
  // trailing slash. An unquoted value loses its outer blanks while a quoted one keeps them. An
  // empty file falls back to the settings folder and the built-in table password.
  struct Case {
    QByteArray Ini;
    QString DataFolder;  // empty: the settings folder
    std::string TablePassword;
  } cases[] = {
      {"", "", "TkMarblehood#3548"},
      {"[Database]\nDBPath=/srv/pw\n", "/srv/pw/", "TkMarblehood#3548"},
      {"[database]\ndbpath=/srv/pw/\nTablePassword=Other pass \n", "/srv/pw/", "Other pass"},
      {"[Database]\nTablePassword=\" padded \"\n", "", " padded "},
  };
  for (const Case& c : cases) {
    TKeywardenSettings settings = Make(c.Ini);
    // An empty DataFolder in a case means the data folder is the settings folder itself.
    EXPECT_EQ(settings.GetDataFolder(), c.DataFolder.isEmpty() ? settings.GetIniPath() : c.DataFolder) << c.Ini.data();
    EXPECT_EQ(settings.GetTablePassword(), c.TablePassword) << c.Ini.data();
  }
  // The built-in table password never reaches the file.
  TKeywardenSettings settings = Make("");
  // Writing a password and a skin must not put the built-in table password, or its key, into the
  // file.
  settings.SetSystemPassword("x");
  settings.SetSkin(5, "Darkroom");
  EXPECT_FALSE(FileText(IniFile()).contains("TkMarblehood"));
  EXPECT_FALSE(FileText(IniFile()).contains("TablePassword"));
}

TEST_F(SettingsTest, SkinDefaultsAndStore) {
  TKeywardenSettings settings = Make("");
  // An empty file gives the default skin "Caramel" at position 3.
  EXPECT_EQ(settings.GetSkin(), "Caramel");
  EXPECT_EQ(settings.GetSkinIndex(), 3);
  settings.SetSkin(10, "GlassOceans");
  // A second object over the same folder proves both values were written to the disk.
  TKeywardenSettings again(Folder(), MinimumHashLimits());
  EXPECT_EQ(again.GetSkin(), "GlassOceans");
  EXPECT_EQ(again.GetSkinIndex(), 10);
}

TEST(SystemPassword, HashesAreSaltedArgon2id) {
  // Two hashes of the same text must differ, because each one carries its own salt.
  const QString a = HashPassword("Secret 1", MinimumHashLimits());
  const QString b = HashPassword("Secret 1", MinimumHashLimits());
  EXPECT_TRUE(a.startsWith("$argon2id$")) << a.toStdString();
  EXPECT_NE(a, b);  // salted
  EXPECT_TRUE(IsPasswordHash(a));
  // A text with the argon2id prefix is not a hash unless the rest parses.
  EXPECT_FALSE(IsPasswordHash("$argon2id$not a hash"));
  EXPECT_FALSE(IsPasswordHash("Secret 1"));
}

TEST(SystemPassword, MatchesHashesAndPlainValues) {
  // A non-ASCII password with a trailing blank shows that matching neither trims nor folds case.
  const QString hash = HashPassword(QString::fromUtf8("Grüße 1 "), MinimumHashLimits());
  struct Case {
    QString Stored;
    QString Typed;
    bool Match;
  } cases[] = {
      {"", "", false},  // nothing stored: nothing matches
      {"", "x", false},
      {hash, QString::fromUtf8("Grüße 1 "), true},
      {hash, QString::fromUtf8("grüße 1 "), false},
      {hash, QString::fromUtf8("Grüße 1"), false},
      {"Plain", "Plain", true},
      {"Plain", "plain", false},
      {"Plain", "Plain ", false},
      {"Plain", "", false},
      {"$argon2id$v=19$broken", "$argon2id$v=19$broken", true},  // not a hash: a plain value
  };
  // An empty stored value matches nothing, not even an empty entry. A value that is not a valid
  // hash is compared as plain text, exactly.
  for (const Case& c : cases)
    EXPECT_EQ(PasswordMatches(c.Stored, c.Typed), c.Match) << c.Stored.toStdString() << " / " << c.Typed.toStdString();
}

TEST_F(SettingsTest, SystemPasswordIsStoredAsAHash) {
  TKeywardenSettings settings = Make("");
  EXPECT_FALSE(settings.HasSystemPassword());
  // With no password stored, even an empty entry is refused.
  EXPECT_FALSE(settings.CheckSystemPassword(""));
  settings.SetSystemPassword("Open Sesame");
  // Only the hash reaches the file, never the typed text.
  EXPECT_FALSE(FileText(IniFile()).contains("Open Sesame"));
  TKeywardenSettings reread(Folder(), MinimumHashLimits());
  EXPECT_TRUE(reread.HasSystemPassword());
  EXPECT_TRUE(reread.CheckSystemPassword("Open Sesame"));
  EXPECT_FALSE(reread.CheckSystemPassword("open sesame"));
  // An empty password is no password: the next start asks for one again.
  reread.SetSystemPassword("");
  EXPECT_FALSE(TKeywardenSettings(Folder(), MinimumHashLimits()).HasSystemPassword());
}

TEST_F(SettingsTest, PlainValueOfAnOlderFileIsReplacedByItsHashOnce) {
  // An older file holds the password as plain text next to other keys.
  TKeywardenSettings settings = Make("[afMain]\nSystemPW=Old Pass\nSkin=Coffee\n");
  EXPECT_FALSE(settings.CheckSystemPassword("old pass"));
  EXPECT_TRUE(FileText(IniFile()).contains("SystemPW=Old Pass"));  // a wrong try changes nothing
  // The first right check accepts the plain value and rewrites it as a hash, keeping the other
  // keys such as Skin.
  EXPECT_TRUE(settings.CheckSystemPassword("Old Pass"));
  const QString text = FileText(IniFile());
  EXPECT_FALSE(text.contains("Old Pass"));
  EXPECT_TRUE(text.contains("SystemPW=$argon2id$"));
  EXPECT_TRUE(text.contains("Skin=Coffee"));
  // After the rewrite, a new object checks the same password against the hash.
  TKeywardenSettings reread(Folder(), MinimumHashLimits());
  EXPECT_TRUE(reread.CheckSystemPassword("Old Pass"));
  EXPECT_FALSE(reread.CheckSystemPassword("old pass"));
}

class PrivateDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both the value and whether the variable was set at all are saved, because an empty value and
    // an unset variable differ.
    FSavedRuntime = qgetenv("XDG_RUNTIME_DIR");
    FHadRuntime = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    QDir().mkpath(IniPath());
  }
  void TearDown() override {
    if (FHadRuntime)
      qputenv("XDG_RUNTIME_DIR", FSavedRuntime);
    else
      qunsetenv("XDG_RUNTIME_DIR");
  }
  // The trailing slash matches the form of path PreparePrivateDirectory receives and returns.
  QString IniPath() const { return FDir.filePath("Keywarden") + "/"; }
  QTemporaryDir FDir;
  QByteArray FSavedRuntime;
  bool FHadRuntime = false;
};

TEST_F(PrivateDirTest, RuntimeFolderOrSettingsFolder) {
  const QString runtime = FDir.filePath("run");
  QDir().mkpath(runtime);
  qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
  // With XDG_RUNTIME_DIR set, the helper makes a keywarden folder there with mode 0700 and returns
  // it with a trailing slash.
  EXPECT_EQ(PreparePrivateDirectory(IniPath()), runtime + "/keywarden/");
  EXPECT_EQ(ModeOf(runtime + "/keywarden"), 0700u);

  // A runtime folder others may enter is not used.
  ::chmod(QFile::encodeName(runtime + "/keywarden").constData(), 0755);
  EXPECT_EQ(PreparePrivateDirectory(IniPath()), IniPath() + "Temp/");

  qunsetenv("XDG_RUNTIME_DIR");
  // Without XDG_RUNTIME_DIR, the private folder is Temp under the settings folder, also with mode
  // 0700.
  EXPECT_EQ(PreparePrivateDirectory(IniPath()), IniPath() + "Temp/");
  EXPECT_EQ(ModeOf(IniPath() + "Temp"), 0700u);
}

TEST_F(PrivateDirTest, StaleTablesAreRemovedAndTablesInUseKept) {
  const QString dir = FDir.filePath("private");
  QDir().mkpath(dir);
  for (const char* name : {"1234A.dat", "1234A.idx", "5678B.blb", "held.dat", "notes.txt"})
    WriteText(dir + "/" + name, "x");
  const QString outside = FDir.filePath("outside.dat");
  WriteText(outside, "x");
  ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(dir + "/link.dat").constData()), 0);
  // A table some program still has open holds a lock on its file.
  const int held = ::open(QFile::encodeName(dir + "/held.dat").constData(), O_RDONLY);
  ASSERT_GE(held, 0);
  // A shared flock on held.dat is what marks it as in use.
  ASSERT_EQ(::flock(held, LOCK_SH), 0);

  EXPECT_EQ(RemoveStaleTables(dir), 3);
  EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::System, QDir::Name),
            QStringList({"held.dat", "link.dat", "notes.txt"}));
  EXPECT_TRUE(QFile::exists(outside));
  ::close(held);
}

}  // namespace
}  // namespace keywarden

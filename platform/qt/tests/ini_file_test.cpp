/*
 * Exercises TIniFile against files in a temporary directory: values with awkward characters must
 * round-trip and keep one line per key, plain values stay unquoted, and a hand-edited file is read
 * leniently and rewritten with its comments, order and stray lines kept. Typed reads (integer,
 * bool, float, date-time) fall back to the caller's default on anything unparseable, and typed
 * writes read back exactly through a fresh instance. Further tests cover deleting keys and
 * sections, deferring writes inside a TIniUpdate, file and folder modes, failed writes, and names
 * the format cannot hold.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <limits>

#include "platform/qt/ini_file.h"
#include "platform/qt/settings_file.h"

namespace tarnex {
namespace {

// WriteRaw and ReadRaw bypass TIniFile so tests can plant exact bytes and check exactly what was
// written.
class IniFileTest : public ::testing::Test {
 protected:
  QString Path(const QString& name = QStringLiteral("test.ini")) const { return FDir.filePath(name); }
  void WriteRaw(const QByteArray& text) {
    QFile f(Path());
    // ASSERT is allowed here because the helper returns void; ReadRaw must use EXPECT since it
    // returns a value.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  }
  QByteArray ReadRaw() const {
    QFile f(Path());
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
  }
  // The directory and everything in it are removed when the fixture is destroyed.
  QTemporaryDir FDir;
};

// Masks with 07777 so the setuid, setgid and sticky bits are compared along with the permissions.
mode_t ModeOf(const QString& path) {
  struct stat st {};
  EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
  return st.st_mode & 07777;
}

TEST_F(IniFileTest, OddValuesRoundTripThroughTheFile) {
  const QStringList values = {
      QString(),
      QStringLiteral("a=b=c"),
      QStringLiteral("a;b ; c"),
      QStringLiteral("; looks like a comment"),
      QStringLiteral("# also"),
      QStringLiteral("[Looks like a section]"),
      QStringLiteral("  leading"),
      QStringLiteral("trailing\t "),
      QStringLiteral(" "),
      QStringLiteral("line1\nline2\n"),
      QStringLiteral("cr\r\nlf"),
      QStringLiteral("\"quoted\""),
      QStringLiteral("\""),
      QStringLiteral("\"\\n\""),
      QStringLiteral("C:\\Data\\"),
      QStringLiteral("\\x41 and \\n stay as typed"),
      QStringLiteral("ctl\x01\x1f\x7f end"),
      QString::fromUtf8("Grüße, naïve café — 日本語 ✓"),
      QString::fromUtf8("emoji 😀 at the end 😀"),
      QStringLiteral("tab\tinside"),
  };
  {
    // The writer goes out of scope before a second instance reads the file back.
    TIniFile ini(Path());
    for (int i = 0; i < values.size(); ++i) ini.WriteString("Odd", QStringLiteral("k%1").arg(i), values[i]);
  }
  TIniFile again(Path());
  for (int i = 0; i < values.size(); ++i)
    EXPECT_EQ(again.ReadString("Odd", QStringLiteral("k%1").arg(i), "<missing>"), values[i])
        << "value " << i << ": " << values[i].toStdString();
  // One line per key: no value may break the line structure.
  const QList<QByteArray> lines = ReadRaw().split('\n');
  // 20 values give 22 pieces: the "[Odd]" header, 20 key lines, and the empty piece after the last
  // newline.
  EXPECT_EQ(lines.size(), values.size() + 2);  // header, keys, the final break
}

// Semicolons, equals signs, backslashes and UTF-8 are written as they are; only a newline or edge
// padding forces the quoted, escaped form.
TEST_F(IniFileTest, PlainValuesStayReadableInTheFile) {
  TIniFile ini(Path());
  ini.WriteString("Database", "DBPath", "/home/me/Pass;words=1");
  ini.WriteString("Database", "Win", "C:\\Data\\");
  ini.WriteString("Database", "Name", QString::fromUtf8("Grüße"));
  ini.WriteString("Database", "Two", "a\nb");
  ini.WriteString("Database", "Pad", " x ");
  EXPECT_EQ(ReadRaw(), QByteArray("[Database]\n"
                                  "DBPath=/home/me/Pass;words=1\n"
                                  "Win=C:\\Data\\\n"
                                  "Name=Gr\xC3\xBC\xC3\x9F" "e\n"
                                  "Two=\"a\\nb\"\n"
                                  "Pad=\" x \"\n"));
}

TEST_F(IniFileTest, HandEditedFileIsReadAndKeptOnRewrite) {
  // Starts with a UTF-8 byte-order mark and uses CRLF, with a key before any section, padded
  // names, a duplicate key in other case, a stray line and a padded section name.
  WriteRaw(
      "\xEF\xBB\xBF; settings\r\n"
      "orphan=before any section\r\n"
      "[afMain]\r\n"
      "  Skin =  Coffee  \r\n"
      "skin=second\r\n"
      "Quoted=\"  padded  \"\r\n"
      "stray text\r\n"
      "\r\n"
      "[ Database ]\r\n"
      "DBPath=/data\r\n");
  TIniFile ini(Path());
  // Section and key names match ignoring case, padding around names and values is trimmed, and of
  // "Skin" and "skin" the first one is read.
  EXPECT_EQ(ini.ReadString("AFMAIN", "SKIN"), "Coffee");  // case-insensitive, first wins
  EXPECT_EQ(ini.ReadString("afMain", "Quoted"), "  padded  ");
  EXPECT_EQ(ini.ReadString("Database", "DBPath"), "/data");
  // A key before the first section is reached with the empty section name.
  EXPECT_EQ(ini.ReadString("", "orphan"), "before any section");
  EXPECT_EQ(ini.ReadSections(), (QStringList{"afMain", "Database"}));
  EXPECT_EQ(ini.ReadSection("afMain"), (QStringList{"Skin", "Quoted"}));

  // Rewriting drops the byte-order mark, turns CRLF into LF, rewrites only the changed line with
  // its stored spelling, puts a new key after the section's last line but before its blank line,
  // trims "[ Database ]" and appends a new section after a blank line.
  ini.WriteString("afmain", "SKIN", "Pumpkin");
  ini.WriteString("afMain", "SkinIndex", "31");
  ini.WriteString("New", "Key", "v");
  EXPECT_EQ(ReadRaw(), QByteArray("; settings\n"
                                  "orphan=before any section\n"
                                  "[afMain]\n"
                                  "Skin=Pumpkin\n"
                                  "skin=second\n"
                                  "Quoted=\"  padded  \"\n"
                                  "stray text\n"
                                  "SkinIndex=31\n"
                                  "\n"
                                  "[Database]\n"
                                  "DBPath=/data\n"
                                  "\n"
                                  "[New]\n"
                                  "Key=v\n"));
}

TEST_F(IniFileTest, TypedValuesAndDefaults) {
  WriteRaw(
      "[T]\n"
      "dec= -7 \nhex=0x1F\ndollar=$ff\nbad=12abc\nbig=99999999999\nempty=\n"
      "t1=1\nt2=TRUE\nt3=yes\nt4=5\nf1=0\nf2=off\nb=maybe\n"
      "d1=1.5\nd2=1,5\nd3=-2e-3\n"
      "when=2024-03-01T13:05:07.005\nutc=2024-03-01T13:05:07.005Z\nnotime=yesterday\n");
  TIniFile ini(Path());
  // "bad", "big" (past the int range), "empty" and the missing "none" all give the default of 42;
  // "dec" shows surrounding spaces are trimmed.
  struct IntCase {
    const char* Key;
    int Expected;
  } ints[] = {{"dec", -7}, {"hex", 31}, {"dollar", 255}, {"bad", 42}, {"big", 42}, {"empty", 42}, {"none", 42}};
  for (const IntCase& c : ints) EXPECT_EQ(ini.ReadInteger("T", c.Key, 42), c.Expected) << c.Key;
  struct BoolCase {
    const char* Key;
    bool Default;
    bool Expected;
  } bools[] = {{"t1", false, true}, {"t2", false, true}, {"t3", false, true}, {"t4", false, true},
               {"f1", true, false}, {"f2", true, false}, {"b", true, true},   {"b", false, false}};
  for (const BoolCase& c : bools) EXPECT_EQ(ini.ReadBool("T", c.Key, c.Default), c.Expected) << c.Key;
  EXPECT_EQ(ini.ReadFloat("T", "d1", 9), 1.5);
  EXPECT_EQ(ini.ReadFloat("T", "d2", 9), 9);  // the decimal point is always "."
  EXPECT_EQ(ini.ReadFloat("T", "d3", 9), -0.002);
  const QDateTime fallback(QDate(2000, 1, 1), QTime(0, 0));
  EXPECT_EQ(ini.ReadDateTime("T", "when", fallback), QDateTime(QDate(2024, 3, 1), QTime(13, 5, 7, 5)));
  // A trailing Z gives a UTC time; without it the time has no zone given.
  EXPECT_EQ(ini.ReadDateTime("T", "utc", fallback), QDateTime(QDate(2024, 3, 1), QTime(13, 5, 7, 5), Qt::UTC));
  EXPECT_EQ(ini.ReadDateTime("T", "notime", fallback), fallback);

  // Written values read back exactly.
  const double doubles[] = {0.1, 1.0 / 3, -1e300, std::numeric_limits<double>::denorm_min(), 123456789.0};
  const int ints2[] = {0, -1, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()};
  const QDateTime stamps[] = {QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59, 999)),
                              QDateTime(QDate(2024, 2, 29), QTime(1, 2, 3, 4), Qt::UTC)};
  for (double d : doubles) {
    ini.WriteFloat("W", "d", d);
    EXPECT_EQ(TIniFile(Path()).ReadFloat("W", "d", 7), d);
  }
  for (int i : ints2) {
    ini.WriteInteger("W", "i", i);
    EXPECT_EQ(TIniFile(Path()).ReadInteger("W", "i", 7), i);
  }
  for (bool b : {true, false}) {
    ini.WriteBool("W", "b", b);
    EXPECT_EQ(TIniFile(Path()).ReadBool("W", "b", !b), b);
  }
  for (const QDateTime& stamp : stamps) {
    ini.WriteDateTime("W", "t", stamp);
    EXPECT_EQ(TIniFile(Path()).ReadDateTime("W", "t", fallback), stamp);
  }
}

TEST_F(IniFileTest, EraseAndDelete) {
  TIniFile ini(Path());
  ini.WriteString("A", "x", "1");
  ini.WriteString("A", "y", "2");
  ini.WriteString("B", "z", "3");
  // Both names are given in other case, so deletion matches names ignoring case.
  ini.DeleteKey("a", "X");
  ini.EraseSection("b");
  TIniFile again(Path());
  EXPECT_FALSE(again.ValueExists("A", "x"));
  EXPECT_TRUE(again.ValueExists("A", "y"));
  EXPECT_FALSE(again.SectionExists("B"));
  EXPECT_EQ(again.ReadSections(), QStringList{"A"});
}

TEST_F(IniFileTest, ChangesWaitForTheEndOfAnUpdate) {
  TIniFile ini(Path());
  {
    // Until the update object is destroyed, writes are held back; the file is not even created.
    TIniUpdate update(ini);
    ini.WriteString("S", "a", "1");
    ini.WriteString("S", "b", "2");
    EXPECT_FALSE(QFile::exists(Path()));
  }
  EXPECT_EQ(TIniFile(Path()).ReadSection("S"), (QStringList{"a", "b"}));
}

TEST_F(IniFileTest, ModesAndNoTemporaryFilesLeft) {
  // Two missing folder levels; both get the folder mode, checked below.
  const QString nested = FDir.filePath("Documents/Keywarden/keywarden.ini");
  TIniFile ini(nested);
  ini.SetFolderMode(0700);
  ini.SetFileMode(0600);
  ini.WriteString("afMain", "Skin", "Caramel");
  EXPECT_EQ(ModeOf(nested), 0600u);
  EXPECT_EQ(ModeOf(FDir.filePath("Documents/Keywarden")), 0700u);
  EXPECT_EQ(ModeOf(FDir.filePath("Documents")), 0700u);
  // Hidden files are listed too, so a leftover temporary file would show up.
  EXPECT_EQ(QDir(FDir.filePath("Documents/Keywarden")).entryList(QDir::Files | QDir::Hidden), QStringList{"keywarden.ini"});

  // Without a mode of its own the file keeps the one it has.
  TIniFile plain(Path());
  plain.WriteString("S", "k", "1");
  // A file created without SetFileMode gets 0600; after chmod to 0640 a rewrite keeps 0640.
  EXPECT_EQ(ModeOf(Path()), 0600u);
  ASSERT_EQ(::chmod(QFile::encodeName(Path()).constData(), 0640), 0);
  plain.WriteString("S", "k", "2");
  EXPECT_EQ(ModeOf(Path()), 0640u);
}

TEST_F(IniFileTest, FailedWriteThrowsAndKeepsTheChange) {
  // The fixture's file is a regular file, so "test.ini/sub" cannot be created and the write must
  // fail.
  WriteRaw("not a folder");
  TIniFile ini(Path() + "/sub/x.ini");
  EXPECT_THROW(ini.WriteString("S", "k", "v"), ESettingsError);
  // The value stays in memory after the failed write, and the blocking file is left untouched.
  EXPECT_EQ(ini.ReadString("S", "k"), "v");
  EXPECT_EQ(ReadRaw(), QByteArray("not a folder"));
}

TEST_F(IniFileTest, NamesTheFileCannotHoldAreRefused) {
  TIniFile ini(Path());
  // Each name would be empty, split a line, lose padding, or read back as a section header,
  // comment or key-value split; all are refused before anything is written.
  for (const char* key : {"", "a=b", " lead", "trail ", "[x", ";x", "#x", "a\nb"})
    EXPECT_THROW(ini.WriteString("S", key, "v"), std::invalid_argument) << key;
  for (const char* section : {"", "a]b", " lead", "a\nb"})
    EXPECT_THROW(ini.WriteString(section, "k", "v"), std::invalid_argument) << section;
  EXPECT_FALSE(QFile::exists(Path()));
}

}  // namespace
}  // namespace tarnex

// The programs' INI settings file: sections in square brackets, one
// "key=value" per line, UTF-8. The whole file is held in memory and written
// back atomically; lines the class does not understand (comments, blank lines,
// stray text) are kept as they were.
//
// Values: a value is written as it is ("DBPath=/home/me/Passwords;old") so a
// person can read and edit the file. Only a value that could not survive that
// form is written in double quotes with backslash escapes: one with blanks at
// either end, one that starts with a double quote, and one that holds a
// control character (line breaks, tabs, ...). Inside the quotes \\ \" \n \r
// \t and \xHH stand for a backslash, a double quote, a line feed, a carriage
// return, a tab and the character with hex code HH; any other backslash stays
// as it is. When reading, blanks around the "=" are dropped, and a value that
// starts and ends with a double quote is unquoted.
//
// Sections and keys are matched ignoring case; the spelling written first is
// kept. Of keys or sections given twice, the first counts.
#pragma once

#include <sys/types.h>

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <exception>
#include <optional>
#include <vector>

namespace tarnex {

class TIniFile {
 public:
  // Reads fileName; a missing file reads as empty. Throws ESettingsError when
  // the file exists but cannot be read.
  explicit TIniFile(QString fileName);

  const QString& GetFileName() const { return FFileName; }

  // Mode of the file when it is written (default: the old file's, else 0600)
  // and of folders created on the way (default 0700).
  void SetFileMode(mode_t mode) { FFileMode = mode; }
  void SetFolderMode(mode_t mode) { FFolderMode = mode; }

  // Every change is written at once, except between BeginUpdate and the
  // matching EndUpdate, which writes what changed in between in one go.
  // Writing throws ESettingsError and keeps the change in memory.
  void BeginUpdate();
  void EndUpdate();
  // Writes pending changes now.
  void UpdateFile();
  // Reads the file again; changes not yet written are lost.
  void Reload();

  QString ReadString(const QString& section, const QString& ident, const QString& defaultValue = {}) const;
  void WriteString(const QString& section, const QString& ident, const QString& value);
  // Decimal, or hexadecimal after "0x" or "$"; out of range or not a number
  // gives the default.
  int ReadInteger(const QString& section, const QString& ident, int defaultValue) const;
  void WriteInteger(const QString& section, const QString& ident, int value);
  // Written as 1 or 0; reads also true/false, yes/no, on/off and any integer.
  bool ReadBool(const QString& section, const QString& ident, bool defaultValue) const;
  void WriteBool(const QString& section, const QString& ident, bool value);
  // "." as the decimal point whatever the locale; written in the shortest form
  // that reads back to the same number.
  double ReadFloat(const QString& section, const QString& ident, double defaultValue) const;
  void WriteFloat(const QString& section, const QString& ident, double value);
  // ISO 8601 with milliseconds ("2024-03-01T13:05:07.005"); local times carry
  // no offset, others do.
  QDateTime ReadDateTime(const QString& section, const QString& ident, const QDateTime& defaultValue) const;
  void WriteDateTime(const QString& section, const QString& ident, const QDateTime& value);

  bool SectionExists(const QString& section) const;
  bool ValueExists(const QString& section, const QString& ident) const;
  QStringList ReadSections() const;
  // The keys of a section, in file order.
  QStringList ReadSection(const QString& section) const;
  void EraseSection(const QString& section);
  void DeleteKey(const QString& section, const QString& ident);

  // The text of the file as it would be written now.
  QByteArray ToText() const;

  // The line-level form of one value (exposed for tests and tools).
  static QString EncodeValue(const QString& value);
  static QString DecodeValue(const QString& text);

 private:
  struct TLine {
    bool IsEntry = false;
    QString Key;
    QString Value;
    QString Raw;  // the line as read; empty once the entry changed
  };
  struct TSection {
    QString Name;
    bool HasHeader = false;
    std::vector<TLine> Lines;
  };

  void Parse(const QByteArray& data);
  const TSection* FindSection(const QString& name) const;
  TSection* FindSection(const QString& name);
  static const TLine* FindEntry(const TSection& section, const QString& ident);
  std::optional<QString> Lookup(const QString& section, const QString& ident) const;
  void Changed();

  QString FFileName;
  std::vector<TSection> FSections;
  std::optional<mode_t> FFileMode;
  mode_t FFolderMode = 0700;
  int FUpdateCount = 0;
  bool FDirty = false;
};

// Keeps a TIniFile between BeginUpdate and EndUpdate for a scope.
class TIniUpdate {
 public:
  explicit TIniUpdate(TIniFile& ini) : FIni(ini), FExceptions(std::uncaught_exceptions()) {
    FIni.BeginUpdate();
  }
  // Throws a write failure, unless the scope is being left by an exception
  // already: that one is the error worth reporting, and the changes stay
  // pending in memory for the next write.
  ~TIniUpdate() noexcept(false) {
    if (std::uncaught_exceptions() == FExceptions) {
      FIni.EndUpdate();
      return;
    }
    try {
      FIni.EndUpdate();
    } catch (...) {
    }
  }
  TIniUpdate(const TIniUpdate&) = delete;
  TIniUpdate& operator=(const TIniUpdate&) = delete;

 private:
  TIniFile& FIni;
  int FExceptions;
};

}  // namespace tarnex

/*
 * Keeps an INI file in memory as a list of sections, each a list of lines, and writes it back
 * whole. Parse splits the UTF-8 text into sections, keeps every line's raw text, and decodes the
 * values of key=value lines. ToText writes unchanged lines from their raw text and rebuilds only
 * entries whose raw text a write cleared. Write methods check names, edit lines and call Changed,
 * which writes at once, or only leaves FDirty set while BeginUpdate calls outnumber EndUpdate
 * calls. Typed reads and writes all go through the string form.
 */
#include "platform/qt/ini_file.h"

#include <QLocale>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <utility>

#include "platform/qt/settings_file.h"

namespace tarnex {
namespace {

bool Same(const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseInsensitive) == 0; }

bool IsControl(QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; }

bool HasControl(const QString& s) {
  for (QChar c : s)
    if (IsControl(c)) return true;
  return false;
}

// True when the first or last character is whitespace. An empty string has no blanks.
bool HasOuterBlanks(const QString& s) { return !s.isEmpty() && (s.front().isSpace() || s.back().isSpace()); }

// Keys and section names are chosen by the programs, never by users; a name
// that the file form cannot hold is a programming error.
void CheckSection(const QString& section) {
  // A ']' would end the header early on reading, and outer blanks would be trimmed away, so such a
  // name could not be read back.
  if (section.isEmpty() || HasOuterBlanks(section) || HasControl(section) || section.contains(u']'))
    throw std::invalid_argument("INI section name not allowed: " + section.toStdString());
}

void CheckIdent(const QString& ident) {
  // An '=' would split the key on reading. A leading '[', ';' or '#' would make the line read as a
  // header or a comment.
  if (ident.isEmpty() || HasOuterBlanks(ident) || HasControl(ident) || ident.contains(u'=') ||
      ident.front() == u'[' || ident.front() == u';' || ident.front() == u'#')
    throw std::invalid_argument("INI key not allowed: " + ident.toStdString());
}

int HexDigit(QChar c) {
  if (c >= u'0' && c <= u'9') return c.unicode() - '0';
  if (c >= u'a' && c <= u'f') return c.unicode() - 'a' + 10;
  if (c >= u'A' && c <= u'F') return c.unicode() - 'A' + 10;
  return -1;
}

}  // namespace

TIniFile::TIniFile(QString fileName) : FFileName(std::move(fileName)) { Reload(); }

void TIniFile::Reload() {
  std::optional<QByteArray> data = ReadWholeFile(FFileName);
  // No data parses the same as an empty file.
  Parse(data ? *data : QByteArray());
  FDirty = false;
}

void TIniFile::Parse(const QByteArray& data) {
  FSections.clear();
  FSections.push_back(TSection{});  // lines before the first section header
  QByteArray bytes = data;
  // A UTF-8 byte order mark is dropped and is not written back.
  if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
  // For "a=1\n" the split gives "a=1" and "". The empty last piece is skipped, so reading and then
  // writing adds no line.
  const QStringList lines = QString::fromUtf8(bytes).split(u'\n');
  for (qsizetype i = 0; i < lines.size(); ++i) {
    QString line = lines[i];
    if (line.endsWith(u'\r')) line.chop(1);
    // The text after the last line break is a line only if it holds something.
    if (i == lines.size() - 1 && line.isEmpty()) break;
    const QString trimmed = line.trimmed();
    if (trimmed.startsWith(u'[')) {
      // Text after the last ']' is dropped and the name trimmed: "[ Main ] x" names Main. Without
      // a ']', the rest of the line is the name. ToText rewrites the header as "[Name]".
      qsizetype close = trimmed.lastIndexOf(u']');
      TSection section;
      section.Name = trimmed.mid(1, close < 0 ? -1 : close - 1).trimmed();
      section.HasHeader = true;
      FSections.push_back(std::move(section));
      continue;
    }
    TLine entry;
    entry.Raw = line;
    qsizetype eq = line.indexOf(u'=');
    // A line is an entry only if '=' comes after at least one character. Lines like "=x", comments
    // and other text are kept as raw lines only.
    if (!trimmed.isEmpty() && !trimmed.startsWith(u';') && !trimmed.startsWith(u'#') && eq > 0) {
      entry.IsEntry = true;
      entry.Key = line.left(eq).trimmed();
      entry.Value = DecodeValue(line.mid(eq + 1));
    }
    FSections.back().Lines.push_back(std::move(entry));
  }
}

QString TIniFile::EncodeValue(const QString& value) {
  // Quotes only when the plain form would not read back. " x" becomes "\" x\"", and "a<tab>b"
  // becomes "\"a\\tb\"".
  const bool quote = HasOuterBlanks(value) || value.startsWith(u'"') || HasControl(value);
  if (!quote) return value;
  QString out;
  out.reserve(value.size() + 8);
  out += u'"';
  for (QChar c : value) {
    switch (c.unicode()) {
      case '\\': out += QStringLiteral("\\\\"); break;
      case '"': out += QStringLiteral("\\\""); break;
      case '\n': out += QStringLiteral("\\n"); break;
      case '\r': out += QStringLiteral("\\r"); break;
      case '\t': out += QStringLiteral("\\t"); break;
      default:
        if (IsControl(c))
          out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
          out += c;
    }
  }
  out += u'"';
  return out;
}

QString TIniFile::DecodeValue(const QString& text) {
  const QString s = text.trimmed();
  // Anything not wrapped in double quotes, including a lone '"', is returned as the trimmed text
  // itself.
  if (s.size() < 2 || !s.startsWith(u'"') || !s.endsWith(u'"')) return s;
  QString out;
  out.reserve(s.size());
  const qsizetype end = s.size() - 1;
  for (qsizetype i = 1; i < end; ++i) {
    QChar c = s[i];
    // A backslash as the last character inside the quotes has nothing to escape and is kept.
    if (c != u'\\' || i + 1 >= end) {
      out += c;
      continue;
    }
    QChar e = s[i + 1];
    switch (e.unicode()) {
      case '\\': out += u'\\'; ++i; break;
      case '"': out += u'"'; ++i; break;
      case 'n': out += u'\n'; ++i; break;
      case 'r': out += u'\r'; ++i; break;
      case 't': out += u'\t'; ++i; break;
      case 'x':
        // Exactly two hex digits must follow inside the quotes. "\x41" gives 'A', while "\x4"
        // keeps the backslash and goes on reading from 'x'.
        if (i + 3 < end && HexDigit(s[i + 2]) >= 0 && HexDigit(s[i + 3]) >= 0) {
          out += QChar(HexDigit(s[i + 2]) * 16 + HexDigit(s[i + 3]));
          i += 3;
          break;
        }
        out += c;  // not an escape: keep the backslash as typed
        break;
      default:
        // An unknown escape keeps its backslash, and the next character is then read on its own.
        out += c;
    }
  }
  return out;
}

const TIniFile::TSection* TIniFile::FindSection(const QString& name) const {
  for (const TSection& s : FSections)
    if (s.HasHeader == !name.isEmpty() && Same(s.Name, name)) return &s;
  return nullptr;
}

TIniFile::TSection* TIniFile::FindSection(const QString& name) {
  // Reuses the const search. The result points into FSections, which this non-const object may
  // change.
  return const_cast<TSection*>(std::as_const(*this).FindSection(name));
}

const TIniFile::TLine* TIniFile::FindEntry(const TSection& section, const QString& ident) {
  for (const TLine& l : section.Lines)
    if (l.IsEntry && Same(l.Key, ident)) return &l;
  return nullptr;
}

std::optional<QString> TIniFile::Lookup(const QString& section, const QString& ident) const {
  const TSection* s = FindSection(section);
  if (s == nullptr) return std::nullopt;
  const TLine* l = FindEntry(*s, ident);
  if (l == nullptr) return std::nullopt;
  return l->Value;
}

void TIniFile::Changed() {
  FDirty = true;
  if (FUpdateCount == 0) UpdateFile();
}

void TIniFile::BeginUpdate() { ++FUpdateCount; }

void TIniFile::EndUpdate() {
  // Ignores an EndUpdate without a matching BeginUpdate. Only the outermost one writes, and only
  // if something changed.
  if (FUpdateCount > 0 && --FUpdateCount == 0 && FDirty) UpdateFile();
}

void TIniFile::UpdateFile() {
  if (!FDirty) return;
  WriteFileAtomically(FFileName, ToText(), FFileMode, FFolderMode);
  // Cleared only after the write returns, so a write that throws leaves the change pending.
  FDirty = false;
}

QByteArray TIniFile::ToText() const {
  QString out;
  for (const TSection& s : FSections) {
    if (s.HasHeader) out += u'[' + s.Name + QStringLiteral("]\n");
    for (const TLine& l : s.Lines) {
      // Entries changed since reading have no raw text and are rebuilt from key and encoded value.
      // Every other line, including blanks and comments, is written as read.
      if (l.IsEntry && l.Raw.isEmpty())
        out += l.Key + u'=' + EncodeValue(l.Value);
      else
        out += l.Raw;
      out += u'\n';
    }
  }
  return out.toUtf8();
}

QString TIniFile::ReadString(const QString& section, const QString& ident, const QString& defaultValue) const {
  return Lookup(section, ident).value_or(defaultValue);
}

void TIniFile::WriteString(const QString& section, const QString& ident, const QString& value) {
  CheckSection(section);
  CheckIdent(ident);
  TSection* s = FindSection(section);
  if (s == nullptr) {
    // A blank line before a new section keeps the file easy to read.
    TSection& last = FSections.back();
    // No blank line is added when the file holds nothing yet, or when the previous section already
    // ends with one.
    const bool fileEmpty = FSections.size() == 1 && last.Lines.empty();
    const bool endsBlank =
        !last.Lines.empty() && !last.Lines.back().IsEntry && last.Lines.back().Raw.trimmed().isEmpty();
    if (!fileEmpty && !endsBlank) last.Lines.push_back(TLine{});
    FSections.push_back(TSection{section, true, {}});
    s = &FSections.back();
  }
  TLine* l = const_cast<TLine*>(FindEntry(*s, ident));
  if (l != nullptr) {
    // An equal value writes nothing and keeps the line as read.
    if (l->Value == value) return;
    l->Value = value;
    // Clearing Raw makes ToText rebuild this line, keeping the key's spelling as first written.
    l->Raw.clear();
  } else {
    // New keys go after the section's last entry, before trailing blank lines.
    auto pos = s->Lines.end();
    while (pos != s->Lines.begin() && !std::prev(pos)->IsEntry && std::prev(pos)->Raw.trimmed().isEmpty())
      --pos;
    s->Lines.insert(pos, TLine{true, ident, value, {}});
  }
  Changed();
}

int TIniFile::ReadInteger(const QString& section, const QString& ident, int defaultValue) const {
  std::optional<QString> v = Lookup(section, ident);
  if (!v) return defaultValue;
  QString s = v->trimmed();
  bool negative = false;
  // The sign is taken first, then the base prefix: "-0x10" gives -16 and "$FF" gives 255.
  if (s.startsWith(u'-') || s.startsWith(u'+')) {
    negative = s.startsWith(u'-');
    s.remove(0, 1);
  }
  int base = 10;
  if (s.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
    base = 16;
    s.remove(0, 2);
  } else if (s.startsWith(u'$')) {
    base = 16;
    s.remove(0, 1);
  }
  // A second sign or a blank after the prefix, as in "--5" or "0x -1", gives the default.
  if (s.isEmpty() || s.front() == u'-' || s.front() == u'+' || s.front().isSpace()) return defaultValue;
  bool ok = false;
  qlonglong n = s.toLongLong(&ok, base);
  if (!ok) return defaultValue;
  // Negating after parsing lets -2147483648 through: 2147483648 is parsed, negated, and then fits
  // the int range.
  if (negative) n = -n;
  if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()) return defaultValue;
  return static_cast<int>(n);
}

void TIniFile::WriteInteger(const QString& section, const QString& ident, int value) {
  WriteString(section, ident, QString::number(value));
}

bool TIniFile::ReadBool(const QString& section, const QString& ident, bool defaultValue) const {
  std::optional<QString> v = Lookup(section, ident);
  if (!v) return defaultValue;
  const QString s = v->trimmed();
  // Words match ignoring case. Otherwise any integer counts, nonzero as true: "2" is true, and
  // "abc" gives the default.
  for (const char* yes : {"true", "yes", "on"})
    if (Same(s, QLatin1String(yes))) return true;
  for (const char* no : {"false", "no", "off"})
    if (Same(s, QLatin1String(no))) return false;
  bool ok = false;
  qlonglong n = s.toLongLong(&ok);
  return ok ? n != 0 : defaultValue;
}

void TIniFile::WriteBool(const QString& section, const QString& ident, bool value) {
  WriteString(section, ident, value ? QStringLiteral("1") : QStringLiteral("0"));
}

double TIniFile::ReadFloat(const QString& section, const QString& ident, double defaultValue) const {
  std::optional<QString> v = Lookup(section, ident);
  if (!v) return defaultValue;
  bool ok = false;
  double d = QLocale::c().toDouble(v->trimmed(), &ok);
  return ok ? d : defaultValue;
}

void TIniFile::WriteFloat(const QString& section, const QString& ident, double value) {
  WriteString(section, ident, QLocale::c().toString(value, 'g', QLocale::FloatingPointShortest));
}

QDateTime TIniFile::ReadDateTime(const QString& section, const QString& ident, const QDateTime& defaultValue) const {
  std::optional<QString> v = Lookup(section, ident);
  if (!v) return defaultValue;
  QDateTime d = QDateTime::fromString(v->trimmed(), Qt::ISODateWithMs);
  return d.isValid() ? d : defaultValue;
}

void TIniFile::WriteDateTime(const QString& section, const QString& ident, const QDateTime& value) {
  WriteString(section, ident, value.toString(Qt::ISODateWithMs));
}

bool TIniFile::SectionExists(const QString& section) const { return FindSection(section) != nullptr; }

bool TIniFile::ValueExists(const QString& section, const QString& ident) const {
  return Lookup(section, ident).has_value();
}

QStringList TIniFile::ReadSections() const {
  QStringList names;
  for (const TSection& s : FSections)
    if (s.HasHeader && !names.contains(s.Name, Qt::CaseInsensitive)) names << s.Name;
  return names;
}

QStringList TIniFile::ReadSection(const QString& section) const {
  QStringList keys;
  if (const TSection* s = FindSection(section))
    for (const TLine& l : s->Lines)
      if (l.IsEntry && !keys.contains(l.Key, Qt::CaseInsensitive)) keys << l.Key;
  return keys;
}

void TIniFile::EraseSection(const QString& section) {
  bool erased = false;
  for (auto it = FSections.begin(); it != FSections.end();) {
    // Removes every headed section of that name, duplicates included, but never the text before
    // the first header.
    if (it->HasHeader && Same(it->Name, section)) {
      it = FSections.erase(it);
      erased = true;
    } else {
      ++it;
    }
  }
  if (erased) Changed();
}

void TIniFile::DeleteKey(const QString& section, const QString& ident) {
  TSection* s = FindSection(section);
  if (s == nullptr) return;
  const auto before = s->Lines.size();
  // Removes every entry with that key, but only in the first section of that name.
  std::erase_if(s->Lines, [&](const TLine& l) { return l.IsEntry && Same(l.Key, ident); });
  if (s->Lines.size() != before) Changed();
}

}  // namespace tarnex

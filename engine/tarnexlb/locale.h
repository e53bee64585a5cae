// Locales: the built-in byte-order locale 0 ("ANSI Standard") and the
// platform locales we support, which map to ICU collators. Locale 0 compares
// bytes and maps case through a fixed table of our own, never the process
// locale, so keys are identical on every machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnex {

struct TTARNEXLocaleInfo {
  int32_t LocaleID = 0;    // platform locale identifier stored in table headers
  std::string Name;        // long name, "ANSI Standard" for locale 0
  std::string ShortName;   // short name, "ANSI" for locale 0
};

// Every supported locale, sorted by name; entry 0 is always "ANSI Standard".
// Non-zero entries are Windows locale identifiers whose ICU data could be
// opened on this machine (the first call opens them all).
const std::vector<TTARNEXLocaleInfo>& GetSupportedLocales();
// True for 0 and for the supported identifiers. The engine raises 15878 for a
// table whose locale is not valid; the functions below never raise and treat
// such an identifier as locale 0.
bool IsValidLocale(int32_t localeId);
// Locale constants are the long or short names (compared without case).
bool IsValidLocaleConstant(std::string_view name);
// -1 when the name is not a supported locale.
int32_t ConvertLocaleConstantToID(std::string_view name);
// The long name; empty when the identifier is not supported.
std::string ConvertIDToLocaleConstant(int32_t localeId);

// Upper- and lower-case mapping of UTF-8 text. Locale 0 uses the frozen
// simple case mapping (one code point to one code point), other locales ICU's
// full, language-aware mapping ("\u00DF" -> "SS", Turkish dotted I). Either may
// change the byte length (U+0131 dotless i upper-cases to the one-byte "I").
// Invalid UTF-8 bytes pass through unchanged.
std::string LocaleUpperCase(int32_t localeId, std::string_view text);
std::string LocaleLowerCase(int32_t localeId, std::string_view text);

// Three-way comparison (CMP_LESS, CMP_EQUAL, CMP_GREATER) of two texts under
// a locale. Locale 0 compares unsigned bytes, case-insensitive the upper-cased
// texts. Other locales collate at primary strength (accents ignored), with the
// case level added when case-sensitive; punctuation and blanks are significant.
int LocaleCompareText(int32_t localeId, std::string_view a, std::string_view b, bool caseInsensitive);
// Compares only the first prefixLength bytes of b (rounded down to whole
// characters) against as many leading characters of a: "does a start like b".
// For locale 0 case-sensitive that is the same number of bytes.
int LocaleComparePrefix(int32_t localeId, std::string_view a, std::string_view b, size_t prefixLength,
                        bool caseInsensitive);

// One locale's text order at one strength, resolved once so that comparing
// many texts (keys in an index) does not look the locale up each time. Every
// thread compares through its own copy of the locale's collator, made on its
// first comparison and kept until the thread ends.
class TTARNEXCollation {
 public:
  // Locale 0 case-sensitive: plain byte order.
  TTARNEXCollation() = default;
  // Unsupported identifiers behave as locale 0.
  TTARNEXCollation(int32_t localeId, bool caseInsensitive);
  // False for locale 0: bytes, or upper-cased bytes when case-insensitive.
  bool IsCollated() const { return FSlot >= 0; }
  bool IsCaseInsensitive() const { return FCaseInsensitive; }
  // As LocaleCompareText.
  int Compare(std::string_view a, std::string_view b) const;
  // As many leading characters of a as prefix has, against prefix.
  int ComparePrefix(std::string_view a, std::string_view prefix) const;
  // Whether text begins with beginning at primary strength, whatever this
  // collation's strength: 0 when it does, else the order of text against
  // the texts that do. Collation elements count, not characters, so "\u00DF"
  // begins with "s" and "ss". The texts with one beginning stand together in
  // the collation's order at every strength. Locale 0: as ComparePrefix.
  int CompareBeginning(std::string_view text, std::string_view beginning) const;

 private:
  int FSlot = -1;  // the locale's entry in the table of supported locales
  bool FCaseInsensitive = false;
};

// The text an index key holds for a text: the text itself, upper-cased when
// caseInsensitive, in at most room bytes and never cut inside a character.
// The text must fit room (a stored field value always does). Upper-casing can
// make it longer (U+023F grows from two bytes to three, Turkish i from one to
// two); then characters are upper-cased from the left as long as the rest of
// the text still fits and the others keep their case. Without regard to case
// the result still equals the text, so two texts that differ without regard
// to case never get equal keys. Appended to out.
void AppendLocaleKeyText(int32_t localeId, std::string_view text, bool caseInsensitive, size_t room,
                         std::string& out);

// Locale 0 without regard to case: compares the upper-cased forms of a and b
// over at most limit bytes of those forms (SIZE_MAX: all of them).
int CompareUpperCasedText(std::string_view a, std::string_view b, size_t limit = SIZE_MAX);

// Version of the collation behind a locale, ICU's collator version such as
// "153.120.42" ("" for locale 0 and unsupported identifiers): indexes record
// it so that a change of collation can be answered with a rebuild.
std::string LocaleCollatorVersion(int32_t localeId);

// Bytes in the UTF-8 sequence that starts with this byte (1 for ASCII and
// for bytes that cannot start a sequence).
inline int Utf8SequenceLength(uint8_t leadByte) {
  if (leadByte < 0xC2) return 1;  // ASCII, continuation bytes, overlong leads
  if (leadByte < 0xE0) return 2;
  if (leadByte < 0xF0) return 3;
  if (leadByte < 0xF5) return 4;
  return 1;
}

// UTF-8 as the engine reads it: only well-formed sequences (no overlong forms,
// surrogates or values above U+10FFFF) are characters; every other byte stands
// alone. The locale layer and the expression text functions both map texts
// through these two, so they agree on the same bytes.

// Decodes the character at p (p < end). Returns its length in bytes, or 0 when
// the byte at p does not start a well-formed sequence.
inline int DecodeUtf8(const uint8_t* p, const uint8_t* end, char32_t& cp) {
  uint8_t b0 = p[0];
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  int len = Utf8SequenceLength(b0);
  if (len == 1 || end - p < len) return 0;
  // The second byte's range excludes overlong forms, surrogates and values
  // beyond U+10FFFF.
  uint8_t lo = 0x80, hi = 0xBF;
  if (b0 == 0xE0) lo = 0xA0;
  else if (b0 == 0xED) hi = 0x9F;
  else if (b0 == 0xF0) lo = 0x90;
  else if (b0 == 0xF4) hi = 0x8F;
  if (p[1] < lo || p[1] > hi) return 0;
  auto continuation = [](uint8_t b) { return (b & 0xC0) == 0x80; };
  if (len == 2) {
    cp = (char32_t(b0 & 0x1F) << 6) | (p[1] & 0x3F);
  } else if (len == 3) {
    if (!continuation(p[2])) return 0;
    cp = (char32_t(b0 & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
  } else {
    if (!continuation(p[2]) || !continuation(p[3])) return 0;
    cp = (char32_t(b0 & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) |
         (p[3] & 0x3F);
  }
  return len;
}

// Writes cp (at most U+10FFFF) as UTF-8 to out, which has room for 4 bytes;
// returns the bytes written.
inline int EncodeUtf8(char32_t cp, uint8_t* out) {
  if (cp < 0x80) {
    out[0] = static_cast<uint8_t>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<uint8_t>(0xC0 | (cp >> 6));
    out[1] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<uint8_t>(0xE0 | (cp >> 12));
    out[1] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<uint8_t>(0xF0 | (cp >> 18));
  out[1] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
  return 4;
}
// Largest length <= maxBytes that does not cut a UTF-8 sequence of text.
size_t Utf8SafeLength(std::string_view text, size_t maxBytes);

}  // namespace tarnex

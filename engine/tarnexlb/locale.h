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

// Appends an order-preserving byte string for text: comparing two sort keys as
// unsigned bytes (a key that is a prefix of another sorts first) gives exactly
// the order of LocaleCompareText with the same locale and case option. For
// locale 0 this is the text itself (upper-cased when case-insensitive); for
// other locales it is ICU's sort key without its final zero byte, so it holds
// no zero byte at all.
void AppendLocaleSortKey(int32_t localeId, std::string_view text, bool caseInsensitive, std::string& out);

// Version of the collation behind a locale, ICU's collator version such as
// "153.120.42" ("" for locale 0 and unsupported identifiers); stored with
// indexes so that a change of collation can be answered with a rebuild.
std::string LocaleCollatorVersion(int32_t localeId);

// Bytes in the UTF-8 sequence that starts with this byte (1 for ASCII and
// for bytes that cannot start a sequence).
int Utf8SequenceLength(uint8_t leadByte);
// Largest length <= maxBytes that does not cut a UTF-8 sequence of text.
size_t Utf8SafeLength(std::string_view text, size_t maxBytes);

}  // namespace tarnex

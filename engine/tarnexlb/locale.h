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
const std::vector<TTARNEXLocaleInfo>& GetSupportedLocales();
bool IsValidLocale(int32_t localeId);
// Locale constants are the long or short names (compared without case).
bool IsValidLocaleConstant(std::string_view name);
// -1 when the name is not a supported locale.
int32_t ConvertLocaleConstantToID(std::string_view name);
// Empty when the identifier is not supported.
std::string ConvertIDToLocaleConstant(int32_t localeId);

// Upper- and lower-case mapping of UTF-8 text. Locale 0 uses the frozen
// simple case mapping; invalid UTF-8 bytes pass through unchanged.
std::string LocaleUpperCase(int32_t localeId, std::string_view text);
std::string LocaleLowerCase(int32_t localeId, std::string_view text);

// Three-way comparison (CMP_LESS, CMP_EQUAL, CMP_GREATER) of two texts under
// a locale; case-insensitive compares the case-folded texts.
int LocaleCompareText(int32_t localeId, std::string_view a, std::string_view b, bool caseInsensitive);
// Compares only the first prefixLength bytes of b (rounded down to whole
// characters) against the same leading part of a: "does a start like b".
int LocaleComparePrefix(int32_t localeId, std::string_view a, std::string_view b, size_t prefixLength,
                        bool caseInsensitive);

// Appends an order-preserving byte string for text: comparing two sort keys as
// unsigned bytes gives the locale's order. For locale 0 this is the text
// itself (upper-cased when case-insensitive).
void AppendLocaleSortKey(int32_t localeId, std::string_view text, bool caseInsensitive, std::string& out);

// Version of the collation behind a locale ("" for locale 0); stored with
// indexes so that a change of collation can be answered with a rebuild.
std::string LocaleCollatorVersion(int32_t localeId);

// Bytes in the UTF-8 sequence that starts with this byte (1 for ASCII and
// for bytes that cannot start a sequence).
int Utf8SequenceLength(uint8_t leadByte);
// Largest length <= maxBytes that does not cut a UTF-8 sequence of text.
size_t Utf8SafeLength(std::string_view text, size_t maxBytes);

}  // namespace tarnex

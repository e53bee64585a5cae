// Text operations of expressions: comparison under a locale, case mapping
// into a token's buffer, and the LIKE matcher. Locale 0 compares bytes;
// other locales use the collators of the locale layer. ASCII text at locale
// 0 is handled here without allocating, so per-record evaluation of the
// common cases allocates nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/tarnexlb/expr_token.h"

namespace tarnex {

// -1, 0 or 1. Locale 0: bytes, case-insensitive through the fixed upper-case
// table; with a length, exactly that many bytes (a shorter text compares with
// its end as a zero byte). Other locales: the locale's collation, each text
// cut to at most length characters first.
int OSCompareStrings(int32_t localeId, std::string_view a, std::string_view b, bool caseInsensitive,
                     int32_t length = 0);

// Writes the upper- or lower-cased text into token (a string or memo value).
void ExprChangeCase(int32_t localeId, std::string_view text, bool upper, TTARNEXExprToken& token);

// One character (UTF-8 sequence) starting at pos; never beyond the text.
size_t ExprCharLength(std::string_view text, size_t pos);

// LIKE with "%" (any run), "_" (one character) and an optional escape
// character (empty = none). Characters are whole UTF-8 sequences; they match
// as bytes at locale 0 and by the locale's collation (accent-insensitive,
// case-sensitive) otherwise.
bool LikeString(int32_t localeId, std::string_view value, std::string_view pattern, std::string_view escape);

}  // namespace tarnex

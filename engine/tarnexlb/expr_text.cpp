/*
 * Text helpers for expressions: UTF-8 character length, locale-aware string comparison, case
 * change into a token's value buffer, and LIKE matching. Each entry point first checks for
 * LOCALE_ANSI_STD and handles pure ASCII or plain-byte cases itself, passing everything else to
 * the locale functions. ExprCharLength is the shared step for walking text one character at a
 * time; both LikeString and the preparation code use it.
 */
#include "engine/tarnexlb/expr_text.h"

#include <algorithm>
#include <cstring>

#include "engine/tarnexlb/case_tables.h"
#include "engine/tarnexlb/locale.h"

namespace tarnex {

namespace {

bool IsAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

inline unsigned char AsciiUpper(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }
inline unsigned char AsciiLower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

inline int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Byte comparison of a and b read as zero-terminated texts; with length > 0
// only that many bytes take part.
int CompareBytes(std::string_view a, std::string_view b, bool upper, int32_t length) {
  // Without a length, the limit reaches one byte past the longer text, so the implicit terminator
  // takes part: "AB" against "ABC" meets 0 against 'C' at index 2 and gives -1. A zero byte in
  // both texts ends the comparison, so bytes after it are ignored.
  size_t limit = length > 0 ? static_cast<size_t>(length) : std::max(a.size(), b.size()) + 1;
  for (size_t k = 0; k < limit; ++k) {
    unsigned char ca = k < a.size() ? static_cast<unsigned char>(a[k]) : 0;
    unsigned char cb = k < b.size() ? static_cast<unsigned char>(b[k]) : 0;
    if (upper) {
      ca = AsciiUpper(ca);
      cb = AsciiUpper(cb);
    }
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
  return 0;
}

bool CharEqual(int32_t localeId, std::string_view a, std::string_view b) {
  // Identical bytes are always equal. The standard locale accepts nothing else, and other locales
  // ask LocaleCompareText with case sensitivity.
  if (a == b) return true;
  if (localeId == LOCALE_ANSI_STD) return false;
  return LocaleCompareText(localeId, a, b, false) == 0;
}

}  // namespace

size_t ExprCharLength(std::string_view text, size_t pos) {
  if (pos >= text.size()) return 0;
  unsigned char lead = static_cast<unsigned char>(text[pos]);
  // Any byte below 0xC0, whether ASCII or a stray continuation byte, is a one-byte character, and
  // so is a lead byte of 0xF8 or above.
  if (lead < 0xC0) return 1;
  size_t n = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF8 ? 4 : 1;
  // Only real continuation bytes belong to the character.
  size_t len = 1;
  while (len < n && pos + len < text.size() && (static_cast<unsigned char>(text[pos + len]) & 0xC0) == 0x80) ++len;
  return len;
}

int OSCompareStrings(int32_t localeId, std::string_view a, std::string_view b, bool caseInsensitive,
                     int32_t length) {
  // Results from the locale functions are reduced to -1, 0 or 1 through Sign, the same range
  // CompareBytes returns.
  if (localeId == LOCALE_ANSI_STD) {
    if (!caseInsensitive || (IsAscii(a) && IsAscii(b))) return CompareBytes(a, b, caseInsensitive, length);
    // Characters whose upper case has another byte length: compare whole
    // characters through the fixed case table.
    if (length > 0) return Sign(LocaleComparePrefix(LOCALE_ANSI_STD, a, b, static_cast<size_t>(length), true));
    return Sign(LocaleCompareText(LOCALE_ANSI_STD, a, b, true));
  }
  if (length > 0) return Sign(LocaleComparePrefix(localeId, a, b, static_cast<size_t>(length), caseInsensitive));
  return Sign(LocaleCompareText(localeId, a, b, caseInsensitive));
}

void ExprChangeCase(int32_t localeId, std::string_view text, bool upper, TTARNEXExprToken& token) {
  // ASCII text at the standard locale is mapped byte by byte into the token's buffer. Each byte is
  // read before the byte at the same index is written. FDataSize only grows here.
  if (localeId == LOCALE_ANSI_STD && IsAscii(text)) {
    int32_t need = static_cast<int32_t>(text.size() + 1);
    token.EnsureCapacity(need);
    uint8_t* out = token.Data();
    // The text may be the token's own value.
    for (size_t i = 0; i < text.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      out[i] = upper ? AsciiUpper(c) : AsciiLower(c);
    }
    out[text.size()] = 0;
    if (token.FDataSize < need) token.FDataSize = need;
    token.FIsNull = false;
    return;
  }
  if (localeId == LOCALE_ANSI_STD) {
    // A simple mapping grows a character by at most half its length.
    size_t cap = text.size() + text.size() / 2 + 4;
    // A text whose estimate reaches MAX_EXPR_VALUE_SIZE skips the code-point loop and goes to
    // LocaleUpperCase or LocaleLowerCase below.
    if (cap < static_cast<size_t>(MAX_EXPR_VALUE_SIZE)) {
      std::string_view source = text;
      if (text.data() >= reinterpret_cast<const char*>(token.Data()) &&
          text.data() < reinterpret_cast<const char*>(token.Data()) + token.FValueBufferSize) {
        // Mapping a token's own value: rare, so a copy is fine.
        std::string copy(text);
        std::string mapped = upper ? LocaleUpperCase(localeId, copy) : LocaleLowerCase(localeId, copy);
        token.SetText(mapped);
        return;
      }
      token.EnsureCapacity(static_cast<int32_t>(cap));
      uint8_t* out = token.Data();
      size_t w = 0;
      const uint8_t* p = reinterpret_cast<const uint8_t*>(source.data());
      const uint8_t* end = p + source.size();
      while (p < end) {
        // At least five bytes stay free before each character: four for the longest UTF-8
        // character and one for the terminator. The buffer doubles when fewer remain.
        if (w + 5 > static_cast<size_t>(token.FValueBufferSize)) {
          token.EnsureCapacity(token.FValueBufferSize * 2);
          out = token.Data();
        }
        char32_t cp;
        int len = DecodeUtf8(p, end, cp);
        if (len == 0) {  // a byte outside any character stays as it is
          out[w++] = *p++;
          continue;
        }
        char32_t mapped = upper ? casetables::SimpleUpper(cp) : casetables::SimpleLower(cp);
        // An unchanged character is copied as its original bytes rather than re-encoded.
        if (mapped == cp) {
          std::memcpy(out + w, p, static_cast<size_t>(len));
          w += static_cast<size_t>(len);
        } else {
          w += EncodeUtf8(mapped, out + w);
        }
        p += len;
      }
      out[w] = 0;
      int32_t need = static_cast<int32_t>(w + 1);
      if (token.FDataSize < need) token.FDataSize = need;
      token.FIsNull = false;
      return;
    }
  }
  std::string mapped = upper ? LocaleUpperCase(localeId, text) : LocaleLowerCase(localeId, text);
  token.SetText(mapped);
}

bool LikeString(int32_t localeId, std::string_view value, std::string_view pattern, std::string_view escape) {
  if (localeId == LOCALE_ANSI_STD && escape.empty()) {
    // Literal text with "%" only at its ends, the common filter shapes, is a
    // plain byte search at locale 0.
    size_t lead = !pattern.empty() && pattern.front() == '%' ? 1 : 0;
    size_t trail = pattern.size() > lead && pattern.back() == '%' ? 1 : 0;
    std::string_view mid = pattern.substr(lead, pattern.size() - lead - trail);
    if (mid.find_first_of("%_") == std::string_view::npos) {
      if (lead && trail) return value.find(mid) != std::string_view::npos;
      if (lead) return value.size() >= mid.size() && value.substr(value.size() - mid.size()) == mid;
      if (trail) return value.substr(0, mid.size()) == mid;
      return value == mid;
    }
  }
  // Only the first character of the escape is used.
  if (!escape.empty()) escape = escape.substr(0, ExprCharLength(escape, 0));
  size_t v = 0, p = 0;
  const size_t V = value.size(), P = pattern.size();
  // These record the pattern position after the most recent unescaped "%" and the value position
  // where it was last tried. Only that last "%" is ever retried.
  size_t backValue = std::string_view::npos, backPattern = std::string_view::npos;
  for (;;) {
    // When the rest of the pattern is exactly "%", it matches whatever value remains.
    if (p < P && pattern.substr(p) == "%") return true;
    if (p < P) {
      size_t pc = p;
      bool escaped = false;
      // An escape followed by another byte makes that character literal; an escape at the end of
      // the pattern is compared as an ordinary character.
      if (!escape.empty() && pattern.substr(p, escape.size()) == escape && p + escape.size() < P) {
        escaped = true;
        pc = p + escape.size();
      }
      if (!escaped && pattern[pc] == '%') {
        backPattern = pc + 1;
        backValue = v;
        p = pc + 1;
        continue;
      }
      if (v < V) {
        size_t plen = ExprCharLength(pattern, pc);
        size_t vlen = ExprCharLength(value, v);
        // "_" matches one whole character; other characters compare through CharEqual.
        bool match = (!escaped && pattern[pc] == '_') ||
                     CharEqual(localeId, pattern.substr(pc, plen), value.substr(v, vlen));
        if (match) {
          v += vlen;
          p = pc + plen;
          continue;
        }
      }
    } else if (v >= V) {
      return true;
    }
    // Mismatch, or one side exhausted: retry after the last "%", one
    // character further into the value.
    if (backPattern == std::string_view::npos || backValue >= V) return false;
    backValue += ExprCharLength(value, backValue);
    v = backValue;
    p = backPattern;
  }
}

}  // namespace tarnex

#include "engine/tarnexlb/expr_text.h"

#include <algorithm>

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
  if (a == b) return true;
  if (localeId == LOCALE_ANSI_STD) return false;
  return LocaleCompareText(localeId, a, b, false) == 0;
}

}  // namespace

size_t ExprCharLength(std::string_view text, size_t pos) {
  if (pos >= text.size()) return 0;
  size_t n = static_cast<size_t>(Utf8SequenceLength(static_cast<uint8_t>(text[pos])));
  if (n < 1) n = 1;
  // Only real continuation bytes belong to the character.
  size_t len = 1;
  while (len < n && pos + len < text.size() && (static_cast<unsigned char>(text[pos + len]) & 0xC0) == 0x80) ++len;
  return len;
}

int OSCompareStrings(int32_t localeId, std::string_view a, std::string_view b, bool caseInsensitive,
                     int32_t length) {
  if (localeId == LOCALE_ANSI_STD) {
    if (!caseInsensitive || (IsAscii(a) && IsAscii(b))) return CompareBytes(a, b, caseInsensitive, length);
    std::string ua = LocaleUpperCase(LOCALE_ANSI_STD, a);
    std::string ub = LocaleUpperCase(LOCALE_ANSI_STD, b);
    return CompareBytes(ua, ub, false, length);
  }
  if (length > 0) return Sign(LocaleComparePrefix(localeId, a, b, static_cast<size_t>(length), caseInsensitive));
  return Sign(LocaleCompareText(localeId, a, b, caseInsensitive));
}

void ExprChangeCase(int32_t localeId, std::string_view text, bool upper, TTARNEXExprToken& token) {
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
  std::string mapped = upper ? LocaleUpperCase(localeId, text) : LocaleLowerCase(localeId, text);
  token.SetText(mapped);
}

bool LikeString(int32_t localeId, std::string_view value, std::string_view pattern, std::string_view escape) {
  if (!escape.empty()) escape = escape.substr(0, ExprCharLength(escape, 0));
  size_t v = 0, p = 0;
  const size_t V = value.size(), P = pattern.size();
  size_t backValue = std::string_view::npos, backPattern = std::string_view::npos;
  for (;;) {
    if (p < P && pattern.substr(p) == "%") return true;
    if (p < P) {
      size_t pc = p;
      bool escaped = false;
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

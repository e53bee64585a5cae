// Locale 0 works on UTF-8 bytes with the frozen simple case tables; every
// other supported locale goes to ICU. ICU objects are opened once per locale
// on first use and never closed. Comparisons go through per-thread copies of
// the collators (a clone is cheap and keeps threads from sharing collator
// state); case mapping reads the shared case map, which ICU allows from
// several threads at once.
//
// A non-zero identifier that is not in our table (or whose ICU data cannot be
// opened) is not valid; the engine refuses such tables with 15878 before it
// compares anything. Should one reach these functions anyway, they behave as
// locale 0, so they never fail.
#include "engine/tarnexlb/locale.h"

#include <unicode/ucasemap.h>
#include <unicode/ucol.h>
#include <unicode/uiter.h>
#include <unicode/uversion.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <mutex>

#include "engine/tarnexcn/types.h"
#include "engine/tarnexlb/ansi_format.h"
#include "engine/tarnexlb/case_tables.h"

namespace tarnex {
namespace {

// ---------------------------------------------------------------------------
// The supported locales: Windows locale identifiers (they are what table
// headers store), their names and the ICU locale that supplies collation and
// case mapping. Sorted by identifier.

struct TLocaleDef {
  int32_t Id;
  const char* Name;
  const char* ShortName;
  const char* IcuName;
};

constexpr TLocaleDef kLocales[] = {
    {1025, "Arabic (Saudi Arabia)", "ARA", "ar_SA"},
    {1026, "Bulgarian", "BGR", "bg_BG"},
    {1027, "Catalan", "CAT", "ca_ES"},
    {1028, "Chinese (Taiwan)", "CHT", "zh_TW"},
    {1029, "Czech", "CSY", "cs_CZ"},
    {1030, "Danish", "DAN", "da_DK"},
    {1031, "German (Germany)", "DEU", "de_DE"},
    {1032, "Greek", "ELL", "el_GR"},
    {1033, "English (United States)", "ENU", "en_US"},
    {1034, "Spanish (Traditional Sort)", "ESP", "es_ES@collation=traditional"},
    {1035, "Finnish", "FIN", "fi_FI"},
    {1036, "French (France)", "FRA", "fr_FR"},
    {1037, "Hebrew", "HEB", "he_IL"},
    {1038, "Hungarian", "HUN", "hu_HU"},
    {1039, "Icelandic", "ISL", "is_IS"},
    {1040, "Italian (Italy)", "ITA", "it_IT"},
    {1041, "Japanese", "JPN", "ja_JP"},
    {1042, "Korean", "KOR", "ko_KR"},
    {1043, "Dutch (Netherlands)", "NLD", "nl_NL"},
    {1044, "Norwegian (Bokmal)", "NOR", "nb_NO"},
    {1045, "Polish", "PLK", "pl_PL"},
    {1046, "Portuguese (Brazil)", "PTB", "pt_BR"},
    {1048, "Romanian", "ROM", "ro_RO"},
    {1049, "Russian", "RUS", "ru_RU"},
    {1050, "Croatian", "HRV", "hr_HR"},
    {1051, "Slovak", "SKY", "sk_SK"},
    {1052, "Albanian", "SQI", "sq_AL"},
    {1053, "Swedish", "SVE", "sv_SE"},
    {1054, "Thai", "THA", "th_TH"},
    {1055, "Turkish", "TRK", "tr_TR"},
    {1057, "Indonesian", "IND", "id_ID"},
    {1058, "Ukrainian", "UKR", "uk_UA"},
    {1059, "Belarusian", "BEL", "be_BY"},
    {1060, "Slovenian", "SLV", "sl_SI"},
    {1061, "Estonian", "ETI", "et_EE"},
    {1062, "Latvian", "LVI", "lv_LV"},
    {1063, "Lithuanian", "LTH", "lt_LT"},
    {1065, "Persian", "FAR", "fa_IR"},
    {1066, "Vietnamese", "VIT", "vi_VN"},
    {1067, "Armenian", "HYE", "hy_AM"},
    {1079, "Georgian", "KAT", "ka_GE"},
    {1081, "Hindi", "HIN", "hi_IN"},
    {1086, "Malay (Malaysia)", "MSL", "ms_MY"},
    {1087, "Kazakh", "KKZ", "kk_KZ"},
    {1110, "Galician", "GLC", "gl_ES"},
    {2052, "Chinese (PRC)", "CHS", "zh_CN"},
    {2055, "German (Switzerland)", "DES", "de_CH"},
    {2057, "English (United Kingdom)", "ENG", "en_GB"},
    {2058, "Spanish (Mexico)", "ESM", "es_MX"},
    {2060, "French (Belgium)", "FRB", "fr_BE"},
    {2064, "Italian (Switzerland)", "ITS", "it_CH"},
    {2067, "Dutch (Belgium)", "NLB", "nl_BE"},
    {2068, "Norwegian (Nynorsk)", "NON", "nn_NO"},
    {2070, "Portuguese (Portugal)", "PTG", "pt_PT"},
    {2074, "Serbian (Latin)", "SRL", "sr_Latn_RS"},
    {2077, "Swedish (Finland)", "SVF", "sv_FI"},
    {3076, "Chinese (Hong Kong SAR)", "ZHH", "zh_HK"},
    {3079, "German (Austria)", "DEA", "de_AT"},
    {3081, "English (Australia)", "ENA", "en_AU"},
    {3082, "Spanish (International Sort)", "ESN", "es_ES"},
    {3084, "French (Canada)", "FRC", "fr_CA"},
    {3098, "Serbian (Cyrillic)", "SRB", "sr_Cyrl_RS"},
    {4100, "Chinese (Singapore)", "ZHI", "zh_SG"},
    {4105, "English (Canada)", "ENC", "en_CA"},
    {4108, "French (Switzerland)", "FRS", "fr_CH"},
    {5129, "English (New Zealand)", "ENZ", "en_NZ"},
    {6153, "English (Ireland)", "ENI", "en_IE"},
    {7177, "English (South Africa)", "ENS", "en_ZA"},
};
constexpr size_t kLocaleCount = std::size(kLocales);

constexpr bool SortedById() {
  for (size_t i = 1; i < kLocaleCount; ++i)
    if (kLocales[i - 1].Id >= kLocales[i].Id) return false;
  return true;
}
static_assert(SortedById(), "kLocales must be sorted by identifier for the binary search");

// ICU objects of one locale, opened on first use and never closed: they live
// as long as the process, and closing them at exit would race with threads
// that still compare.
struct TIcuLocale {
  std::once_flag Once;
  bool Available = false;
  UCollator* CaseInsensitive = nullptr;  // primary strength
  UCollator* CaseSensitive = nullptr;    // primary strength + case level
  UCaseMap* CaseMap = nullptr;
  std::string Version;
};

UCollator* OpenCollator(const char* icuName, bool caseLevel) {
  UErrorCode status = U_ZERO_ERROR;
  UCollator* c = ucol_open(icuName, &status);
  if (U_FAILURE(status)) return nullptr;
  // Primary strength ignores accents (and case); the case level brings case
  // back without accents; non-ignorable keeps punctuation and blanks significant.
  ucol_setAttribute(c, UCOL_STRENGTH, UCOL_PRIMARY, &status);
  ucol_setAttribute(c, UCOL_CASE_LEVEL, caseLevel ? UCOL_ON : UCOL_OFF, &status);
  ucol_setAttribute(c, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
  if (U_FAILURE(status)) {
    ucol_close(c);
    return nullptr;
  }
  return c;
}

void OpenIcuLocale(const TLocaleDef& def, TIcuLocale& loc) {
  loc.CaseInsensitive = OpenCollator(def.IcuName, false);
  loc.CaseSensitive = OpenCollator(def.IcuName, true);
  UErrorCode status = U_ZERO_ERROR;
  loc.CaseMap = ucasemap_open(def.IcuName, 0, &status);
  if (U_FAILURE(status)) loc.CaseMap = nullptr;
  if (!loc.CaseInsensitive || !loc.CaseSensitive || !loc.CaseMap) {
    ucol_close(loc.CaseInsensitive);
    ucol_close(loc.CaseSensitive);
    ucasemap_close(loc.CaseMap);
    loc.CaseInsensitive = loc.CaseSensitive = nullptr;
    loc.CaseMap = nullptr;
    return;
  }
  UVersionInfo version;
  ucol_getVersion(loc.CaseInsensitive, version);
  char text[U_MAX_VERSION_STRING_LENGTH];
  u_versionToString(version, text);
  loc.Version = text;
  loc.Available = true;
}

const TLocaleDef* FindLocaleDef(int32_t localeId) {
  auto it = std::lower_bound(std::begin(kLocales), std::end(kLocales), localeId,
                             [](const TLocaleDef& d, int32_t id) { return d.Id < id; });
  return it != std::end(kLocales) && it->Id == localeId ? &*it : nullptr;
}

TIcuLocale& Runtime(size_t slot) {
  static TIcuLocale* const runtimes = new TIcuLocale[kLocaleCount];
  return runtimes[slot];
}

// The table entry of a supported locale whose ICU data is open, or -1 for
// locale 0 and for identifiers we cannot serve (these fall back to byte order).
int ResolveSlot(int32_t localeId) {
  if (localeId == LOCALE_ANSI_STD) return -1;
  const TLocaleDef* def = FindLocaleDef(localeId);
  if (!def) return -1;
  size_t slot = static_cast<size_t>(def - kLocales);
  TIcuLocale& loc = Runtime(slot);
  std::call_once(loc.Once, [&] { OpenIcuLocale(*def, loc); });
  return loc.Available ? static_cast<int>(slot) : -1;
}

const TIcuLocale* ResolveIcu(int32_t localeId) {
  int slot = ResolveSlot(localeId);
  return slot >= 0 ? &Runtime(static_cast<size_t>(slot)) : nullptr;
}

// This thread's copies of the collators, made on first use.
struct TThreadCollators {
  std::array<std::array<UCollator*, 2>, kLocaleCount> Copies{};
  ~TThreadCollators() {
    for (auto& pair : Copies)
      for (UCollator* c : pair) ucol_close(c);
  }
};

const UCollator* ThreadCollator(int slot, bool caseInsensitive) {
  thread_local TThreadCollators copies;
  UCollator*& copy = copies.Copies[static_cast<size_t>(slot)][caseInsensitive ? 1 : 0];
  if (copy) return copy;
  const TIcuLocale& loc = Runtime(static_cast<size_t>(slot));
  const UCollator* shared = caseInsensitive ? loc.CaseInsensitive : loc.CaseSensitive;
  UErrorCode status = U_ZERO_ERROR;
  copy = ucol_clone(shared, &status);
  if (U_FAILURE(status)) {
    ucol_close(copy);
    copy = nullptr;
    return shared;  // ICU allows comparing through a shared collator; only slower
  }
  return copy;
}

// ICU takes int32_t lengths; engine texts are far below that, longer ones are
// cut rather than overflowing.
int32_t IcuLength(size_t n) { return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n); }
const char* IcuChars(std::string_view s) { return s.empty() ? "" : s.data(); }

inline bool IsContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

inline const uint8_t* Bytes(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Bytes taken by the first `chars` characters of text (all of it when shorter).
size_t BytesOfChars(std::string_view text, size_t chars) {
  const uint8_t* p = Bytes(text);
  const uint8_t* end = p + text.size();
  const uint8_t* q = p;
  for (; chars > 0 && q < end; --chars) {
    char32_t cp;
    int len = *q < 0x80 ? 1 : DecodeUtf8(q, end, cp);
    q += len ? len : 1;
  }
  return static_cast<size_t>(q - p);
}

size_t CountChars(std::string_view text) {
  const uint8_t* p = Bytes(text);
  const uint8_t* end = p + text.size();
  size_t n = 0;
  while (p < end) {
    char32_t cp;
    int len = *p < 0x80 ? 1 : DecodeUtf8(p, end, cp);
    p += len ? len : 1;
    ++n;
  }
  return n;
}

// ---------------------------------------------------------------------------
// Locale 0: byte order and the frozen simple case mapping.

inline uint8_t AsciiToUpper(uint8_t b) { return b >= 'a' && b <= 'z' ? b - 32 : b; }
inline uint8_t AsciiToLower(uint8_t b) { return b >= 'A' && b <= 'Z' ? b + 32 : b; }

int CompareBytes(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  int r = n ? std::memcmp(a.data(), b.data(), n) : 0;
  if (r != 0) return r < 0 ? CMP_LESS : CMP_GREATER;
  if (a.size() == b.size()) return CMP_EQUAL;
  return a.size() < b.size() ? CMP_LESS : CMP_GREATER;
}

// Maps the character at p to upper case into out; returns the bytes consumed
// (the bytes written go to produced). Ill-formed bytes are copied as they are.
inline int UpperOne(const uint8_t* p, const uint8_t* end, uint8_t* out, int& produced) {
  char32_t cp;
  int len = DecodeUtf8(p, end, cp);
  if (len == 0) {
    out[0] = p[0];
    produced = 1;
    return 1;
  }
  char32_t up = casetables::SimpleUpper(cp);
  if (up == cp) {
    std::memcpy(out, p, len);
    produced = len;
  } else {
    produced = EncodeUtf8(up, out);
  }
  return len;
}

// Appends text with every character mapped through the simple case table.
// A mapping may change a character's byte length (U+0131 dotless i becomes
// the one-byte "I"; U+023A becomes the three-byte U+2C65), so the output can
// be shorter or longer than the input.
void AppendSimpleCase(std::string_view text, bool upper, std::string& out) {
  const uint8_t* p = Bytes(text);
  const uint8_t* end = p + text.size();
  size_t start = out.size();
  out.resize(start + text.size());
  char* w = out.data() + start;
  while (p < end) {
    // Runs of ASCII map one byte to one byte.
    if (*p < 0x80) {
      *w++ = static_cast<char>(upper ? AsciiToUpper(*p) : AsciiToLower(*p));
      ++p;
      continue;
    }
    char32_t cp;
    int len = DecodeUtf8(p, end, cp);
    uint8_t buf[4];
    int produced;
    if (len == 0) {
      buf[0] = *p;
      produced = len = 1;
    } else {
      char32_t mapped = upper ? casetables::SimpleUpper(cp) : casetables::SimpleLower(cp);
      if (mapped == cp) {
        std::memcpy(buf, p, len);
        produced = len;
      } else {
        produced = EncodeUtf8(mapped, buf);
      }
    }
    p += len;
    // Room for this character and for the rest of the input, which the
    // ASCII path writes without asking.
    size_t used = static_cast<size_t>(w - (out.data() + start));
    size_t need = used + static_cast<size_t>(produced) + static_cast<size_t>(end - p);
    if (need > out.size() - start) {
      out.resize(start + need);
      w = out.data() + start + used;
    }
    std::memcpy(w, buf, produced);
    w += produced;
  }
  out.resize(static_cast<size_t>(w - out.data()));
}

// Compares upper(a) with upper(b) as bytes without building either text:
// both sides are mapped one character at a time into small buffers. Only the
// first limit bytes of the upper-cased forms count.
int CompareUpperBytes(std::string_view as, std::string_view bs, size_t limit = SIZE_MAX) {
  const uint8_t* a = Bytes(as);
  const uint8_t* aEnd = a + as.size();
  const uint8_t* b = Bytes(bs);
  const uint8_t* bEnd = b + bs.size();
  uint8_t bufA[4], bufB[4];
  int posA = 0, lenA = 0, posB = 0, lenB = 0;
  size_t compared = 0;
  for (;;) {
    if (posA == lenA && posB == lenB) {
      // Both sides at a character boundary: compare ASCII directly.
      while (a < aEnd && b < bEnd && compared < limit && ((*a | *b) & 0x80) == 0) {
        uint8_t ua = AsciiToUpper(*a), ub = AsciiToUpper(*b);
        if (ua != ub) return ua < ub ? CMP_LESS : CMP_GREATER;
        ++a;
        ++b;
        ++compared;
      }
    }
    if (compared >= limit) return CMP_EQUAL;
    if (posA == lenA) {
      if (a == aEnd) {
        if (posB == lenB && b == bEnd) return CMP_EQUAL;
        return CMP_LESS;
      }
      a += UpperOne(a, aEnd, bufA, lenA);
      posA = 0;
    }
    if (posB == lenB) {
      if (b == bEnd) return CMP_GREATER;
      b += UpperOne(b, bEnd, bufB, lenB);
      posB = 0;
    }
    while (posA < lenA && posB < lenB) {
      if (compared >= limit) return CMP_EQUAL;
      if (bufA[posA] != bufB[posB]) return bufA[posA] < bufB[posB] ? CMP_LESS : CMP_GREATER;
      ++posA;
      ++posB;
      ++compared;
    }
  }
}

// Appends text with each character upper-cased by upperOf (which appends the
// upper-cased character) while the rest of the text still fits room; a
// character whose upper-cased form would not leave room for the rest keeps
// its case. text itself fits room.
template <typename UpperOf>
void AppendFittedUpper(std::string_view text, size_t room, std::string& out, UpperOf upperOf) {
  const uint8_t* p = Bytes(text);
  const uint8_t* end = p + text.size();
  size_t start = out.size();
  std::string one;
  while (p < end) {
    char32_t cp;
    int len = *p < 0x80 ? 1 : DecodeUtf8(p, end, cp);
    if (len == 0) len = 1;  // an ill-formed byte stands alone and keeps its value
    std::string_view ch(reinterpret_cast<const char*>(p), static_cast<size_t>(len));
    p += len;
    one.clear();
    upperOf(ch, one);
    size_t used = out.size() - start;
    size_t rest = static_cast<size_t>(end - p);
    if (used + one.size() + rest <= room) out += one;
    else out += ch;
  }
}

// ---------------------------------------------------------------------------
// ICU locales.

int IcuCompare(const UCollator* coll, std::string_view a, std::string_view b) {
  UErrorCode status = U_ZERO_ERROR;
  UCollationResult r = ucol_strcollUTF8(coll, IcuChars(a), IcuLength(a.size()),
                                        IcuChars(b), IcuLength(b.size()), &status);
  if (U_FAILURE(status)) return CompareBytes(a, b);
  return r == UCOL_LESS ? CMP_LESS : r == UCOL_GREATER ? CMP_GREATER : CMP_EQUAL;
}

void AppendIcuCase(const UCaseMap* map, std::string_view text, bool upper, std::string& out) {
  size_t start = out.size();
  // Full case mapping rarely grows a text by more than half (e.g. German
  // sharp s to "SS"); a second pass takes the exact size otherwise.
  int32_t capacity = IcuLength(text.size() + text.size() / 2 + 8);
  for (int pass = 0; pass < 2; ++pass) {
    out.resize(start + static_cast<size_t>(capacity));
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = upper ? ucasemap_utf8ToUpper(map, out.data() + start, capacity, IcuChars(text),
                                             IcuLength(text.size()), &status)
                      : ucasemap_utf8ToLower(map, out.data() + start, capacity, IcuChars(text),
                                             IcuLength(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      capacity = n;
      continue;
    }
    if (U_FAILURE(status)) break;
    out.resize(start + static_cast<size_t>(n));
    return;
  }
  // ICU could not map the text: keep it as it is rather than lose it.
  out.resize(start);
  out.append(text);
}

}  // namespace

// ---------------------------------------------------------------------------

size_t Utf8SafeLength(std::string_view text, size_t maxBytes) {
  if (maxBytes >= text.size()) return text.size();
  const uint8_t* p = Bytes(text);
  // Only a cut before a continuation byte can split a character; its lead is
  // at most three bytes back.
  if (!IsContinuation(p[maxBytes])) return maxBytes;
  size_t lead = maxBytes;
  while (lead > 0 && maxBytes - lead < 3 && IsContinuation(p[lead - 1])) --lead;
  if (lead == 0 || maxBytes - lead >= 3) return maxBytes;
  --lead;  // the first byte before the continuation run
  char32_t cp;
  int len = DecodeUtf8(p + lead, p + text.size(), cp);
  return len > 0 && lead + static_cast<size_t>(len) > maxBytes ? lead : maxBytes;
}

const std::vector<TTARNEXLocaleInfo>& GetSupportedLocales() {
  static const std::vector<TTARNEXLocaleInfo> list = [] {
    std::vector<TTARNEXLocaleInfo> v;
    for (const TLocaleDef& d : kLocales)
      if (ResolveIcu(d.Id)) v.push_back({d.Id, d.Name, d.ShortName});
    std::sort(v.begin(), v.end(), [](const TTARNEXLocaleInfo& x, const TTARNEXLocaleInfo& y) {
      return CompareUpperBytes(x.Name, y.Name) < 0;
    });
    v.insert(v.begin(), {LOCALE_ANSI_STD, LOCALE_ANSI_STD_NAME, LOCALE_ANSI_STD_SHORT_NAME});
    return v;
  }();
  return list;
}

bool IsValidLocale(int32_t localeId) { return localeId == LOCALE_ANSI_STD || ResolveIcu(localeId) != nullptr; }

bool IsValidLocaleConstant(std::string_view name) { return ConvertLocaleConstantToID(name) != -1; }

int32_t ConvertLocaleConstantToID(std::string_view name) {
  if (SameAsciiText(name, LOCALE_ANSI_STD_NAME) || SameAsciiText(name, LOCALE_ANSI_STD_SHORT_NAME))
    return LOCALE_ANSI_STD;
  for (const TLocaleDef& d : kLocales)
    if (SameAsciiText(name, d.Name) || SameAsciiText(name, d.ShortName)) return ResolveIcu(d.Id) ? d.Id : -1;
  return -1;
}

std::string ConvertIDToLocaleConstant(int32_t localeId) {
  if (localeId == LOCALE_ANSI_STD) return LOCALE_ANSI_STD_NAME;
  if (!ResolveIcu(localeId)) return {};
  return FindLocaleDef(localeId)->Name;
}

std::string LocaleUpperCase(int32_t localeId, std::string_view text) {
  std::string out;
  if (const TIcuLocale* loc = ResolveIcu(localeId))
    AppendIcuCase(loc->CaseMap, text, true, out);
  else
    AppendSimpleCase(text, true, out);
  return out;
}

std::string LocaleLowerCase(int32_t localeId, std::string_view text) {
  std::string out;
  if (const TIcuLocale* loc = ResolveIcu(localeId))
    AppendIcuCase(loc->CaseMap, text, false, out);
  else
    AppendSimpleCase(text, false, out);
  return out;
}

TTARNEXCollation::TTARNEXCollation(int32_t localeId, bool caseInsensitive)
    : FSlot(ResolveSlot(localeId)), FCaseInsensitive(caseInsensitive) {}

int TTARNEXCollation::Compare(std::string_view a, std::string_view b) const {
  if (FSlot < 0) return FCaseInsensitive ? CompareUpperBytes(a, b) : CompareBytes(a, b);
  // The same bytes are equal at every strength; ICU need not be asked.
  if (a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0)) return CMP_EQUAL;
  return IcuCompare(ThreadCollator(FSlot, FCaseInsensitive), a, b);
}

// a is cut to as many characters as prefix has. For locale 0 without case
// mapping that is the same as the same number of bytes; with case mapping
// characters matter, because a simple mapping may change a character's byte
// length.
int TTARNEXCollation::ComparePrefix(std::string_view a, std::string_view prefix) const {
  if (FSlot < 0 && !FCaseInsensitive) return CompareBytes(a.substr(0, std::min(a.size(), prefix.size())), prefix);
  return Compare(a.substr(0, BytesOfChars(a, CountChars(prefix))), prefix);
}

namespace {

// The first limit bytes of text's primary weights (the whole of them when it
// has fewer) into out.
void PrimaryWeights(const UCollator* primary, std::string_view text, size_t limit, std::string& out) {
  UCharIterator it;
  uiter_setUTF8(&it, IcuChars(text), IcuLength(text.size()));
  uint32_t state[2] = {0, 0};
  out.clear();
  constexpr int32_t kChunk = 64;
  while (out.size() < limit) {
    size_t start = out.size();
    int32_t want = static_cast<int32_t>(std::min<size_t>(kChunk, limit - start));
    out.resize(start + static_cast<size_t>(want));
    UErrorCode status = U_ZERO_ERROR;
    int32_t got = ucol_nextSortKeyPart(primary, &it, state, reinterpret_cast<uint8_t*>(out.data() + start), want,
                                       &status);
    if (U_FAILURE(status)) got = 0;
    out.resize(start + static_cast<size_t>(got));
    if (got < want) return;
  }
}

}  // namespace

int TTARNEXCollation::CompareBeginning(std::string_view text, std::string_view beginning) const {
  if (FSlot < 0) return ComparePrefix(text, beginning);
  thread_local std::string textWeights, beginningWeights;
  const UCollator* primary = ThreadCollator(FSlot, true);
  PrimaryWeights(primary, beginning, SIZE_MAX, beginningWeights);
  // Of the text only as many weights as the beginning has are needed.
  PrimaryWeights(primary, text, beginningWeights.size(), textWeights);
  size_t n = textWeights.size();
  int r = n ? std::memcmp(textWeights.data(), beginningWeights.data(), n) : 0;
  if (r != 0) return r < 0 ? CMP_LESS : CMP_GREATER;
  return n < beginningWeights.size() ? CMP_LESS : CMP_EQUAL;
}

int LocaleCompareText(int32_t localeId, std::string_view a, std::string_view b, bool caseInsensitive) {
  return TTARNEXCollation(localeId, caseInsensitive).Compare(a, b);
}

int LocaleComparePrefix(int32_t localeId, std::string_view a, std::string_view b, size_t prefixLength,
                        bool caseInsensitive) {
  return TTARNEXCollation(localeId, caseInsensitive).ComparePrefix(a, b.substr(0, Utf8SafeLength(b, prefixLength)));
}

int CompareUpperCasedText(std::string_view a, std::string_view b, size_t limit) {
  return CompareUpperBytes(a, b, limit);
}

void AppendLocaleKeyText(int32_t localeId, std::string_view text, bool caseInsensitive, size_t room,
                         std::string& out) {
  text = text.substr(0, Utf8SafeLength(text, room));
  if (!caseInsensitive) {
    out.append(text);
    return;
  }
  size_t start = out.size();
  const TIcuLocale* loc = ResolveIcu(localeId);
  if (loc) AppendIcuCase(loc->CaseMap, text, true, out);
  else AppendSimpleCase(text, true, out);
  if (out.size() - start <= room) return;
  // Too long upper-cased: character by character while the rest fits.
  out.resize(start);
  AppendFittedUpper(text, room, out, [loc](std::string_view ch, std::string& to) {
    if (loc) AppendIcuCase(loc->CaseMap, ch, true, to);
    else AppendSimpleCase(ch, true, to);
  });
}

std::string LocaleCollatorVersion(int32_t localeId) {
  const TIcuLocale* loc = ResolveIcu(localeId);
  return loc ? loc->Version : std::string();
}

}  // namespace tarnex

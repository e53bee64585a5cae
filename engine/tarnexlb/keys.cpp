#include "engine/tarnexlb/keys.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/tarnexcn/byte_order.h"
#include "engine/tarnexcn/types.h"
#include "engine/tarnexlb/field_values.h"
#include "engine/tarnexlb/locale.h"

namespace tarnex {

namespace {

void PutBE(uint8_t* out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) {
    out[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}

bool IsTextField(const TTARNEXKeyField& f) { return f.DataType == TYPE_ZSTRING && f.SubType != SUBTYPE_GUID; }

// The stored text of a string field: up to its zero terminator.
std::string_view StoredText(const uint8_t* data, size_t dataSize) {
  const char* p = reinterpret_cast<const char*>(data);
  const void* zero = std::memchr(p, 0, dataSize);
  return std::string_view(p, zero ? static_cast<const char*>(zero) - p : dataSize);
}

// Scratch for case mapping; keys are built often and the texts are short, so
// one buffer per thread saves an allocation per key.
thread_local std::string tScratch;

// The key text of a text in a field area of size bytes, zero-padded; one byte
// is always left for the terminator, as in the record.
void EncodeText(std::string_view text, uint16_t size, bool caseInsensitive, int32_t localeId, uint8_t* out) {
  size_t room = size > 0 ? size - 1u : 0u;
  tScratch.clear();
  AppendLocaleKeyText(localeId, text, caseInsensitive, room, tScratch);
  std::memcpy(out, tScratch.data(), tScratch.size());
  std::memset(out + tScratch.size(), 0, size - tScratch.size());
}

// Cuts text after count characters.
std::string_view FirstCharacters(std::string_view text, int count) {
  size_t pos = 0;
  for (int i = 0; i < count && pos < text.size(); ++i)
    pos += std::min<size_t>(Utf8SequenceLength(static_cast<uint8_t>(text[pos])), text.size() - pos);
  return text.substr(0, pos);
}

int Sign(int v) { return v < 0 ? CMP_LESS : (v > 0 ? CMP_GREATER : CMP_EQUAL); }

int CompareTexts(std::string_view a, std::string_view b) {
  int r = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  if (r != 0) return Sign(r);
  return a.size() == b.size() ? CMP_EQUAL : (a.size() < b.size() ? CMP_LESS : CMP_GREATER);
}

// Offset of the first byte in which a and b differ; n when none does.
size_t FirstDifference(const uint8_t* a, const uint8_t* b, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x == y) continue;
    // The first differing byte in memory is the lowest one of the word.
    if constexpr (std::endian::native == std::endian::little) return i + (std::countr_zero(x ^ y) >> 3);
    break;
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

int CompareTextIndexKeys(const TTARNEXKeyDescription& desc, const uint8_t* a, const uint8_t* b, int length) {
  int head = std::min(length, TEXT_KEY_WORD_OFFSET);
  if (int r = std::memcmp(a, b, head)) return Sign(r);
  if (length <= TEXT_KEY_WORD_OFFSET) return CMP_EQUAL;
  uint16_t wordBytes = static_cast<uint16_t>(std::min(length - TEXT_KEY_WORD_OFFSET, TEXT_WORD_SIZE));
  std::string_view wa = StoredText(a + TEXT_KEY_WORD_OFFSET, wordBytes);
  std::string_view wb = StoredText(b + TEXT_KEY_WORD_OFFSET, wordBytes);
  if (int r = desc.Collation.Compare(wa, wb)) return r;
  int tail = TEXT_KEY_WORD_OFFSET + TEXT_WORD_SIZE;
  if (length <= tail) return CMP_EQUAL;
  return Sign(std::memcmp(a + tail, b + tail, length - tail));
}

// Search bounds inside a collated text segment (see FillBytes): the text so
// far, then 0xFE and zeros for "before every text that begins with it", or
// 0xFF to the end for "after every text that begins with it". Neither byte
// occurs in UTF-8.
constexpr uint8_t LOW_TEXT_MARK = 0xFE;
constexpr uint8_t HIGH_TEXT_FILL = 0xFF;

struct TSegmentText {
  enum TKind { Plain, Low, High };
  std::string_view Text;
  TKind Kind = Plain;
};

TSegmentText ReadSegmentText(const uint8_t* p, size_t size) {
  const char* c = reinterpret_cast<const char*>(p);
  if (const void* zero = std::memchr(p, 0, size)) {
    size_t end = static_cast<size_t>(static_cast<const char*>(zero) - c);
    if (end > 0 && p[end - 1] == LOW_TEXT_MARK) return {std::string_view(c, end - 1), TSegmentText::Low};
    return {std::string_view(c, end)};
  }
  // A text that fills its room has the low mark in place of its terminator.
  if (size > 0 && p[size - 1] == LOW_TEXT_MARK) return {std::string_view(c, size - 1), TSegmentText::Low};
  size_t end = size;
  while (end > 0 && p[end - 1] == HIGH_TEXT_FILL) --end;
  return {std::string_view(c, end), end < size ? TSegmentText::High : TSegmentText::Plain};
}

// A text against a bound: before or after the texts that begin with the
// bound's text. Beginnings match at primary strength, the only one at which
// the texts with one beginning stand together in the order of a
// case-sensitive collation.
int CompareWithBound(const TTARNEXCollation& collation, std::string_view text, const TSegmentText& bound) {
  int r = collation.CompareBeginning(text, bound.Text);
  if (r != CMP_EQUAL) return r;
  return bound.Kind == TSegmentText::Low ? CMP_GREATER : CMP_LESS;
}

// Two bounds. The texts with one beginning lie within those of another
// beginning that begins it, or wholly before or after them.
int CompareBounds(const TTARNEXCollation& collation, const TSegmentText& x, const TSegmentText& y) {
  int yInX = collation.CompareBeginning(y.Text, x.Text);
  bool xInY = collation.CompareBeginning(x.Text, y.Text) == CMP_EQUAL;
  if (yInX == CMP_EQUAL && xInY) {
    if (x.Kind == y.Kind) return CMP_EQUAL;
    return x.Kind == TSegmentText::Low ? CMP_LESS : CMP_GREATER;
  }
  if (yInX == CMP_EQUAL) return x.Kind == TSegmentText::Low ? CMP_LESS : CMP_GREATER;
  if (xInY) return y.Kind == TSegmentText::Low ? CMP_GREATER : CMP_LESS;
  return -yInX;
}

bool IsFillByte(uint8_t b) { return b == LOW_TEXT_MARK || b == HIGH_TEXT_FILL; }

// A text segment under a collating locale: flag byte, then the texts through
// the collator. n < full cuts the segment: the search key's text up to the
// cut is a beginning that the other text must start with. The search key is
// the one filled right after the cut (else second).
int CompareCollatedSegment(const TTARNEXKeyDescription& desc, const uint8_t* a, const uint8_t* b, int n, int full,
                           bool tieBreak) {
  if (a[0] != b[0]) return a[0] < b[0] ? CMP_LESS : CMP_GREATER;
  if (n <= 1 || std::memcmp(a + 1, b + 1, static_cast<size_t>(n - 1)) == 0) return CMP_EQUAL;
  if (n < full) {
    bool searchFirst = IsFillByte(a[n]) && !IsFillByte(b[n]);
    const uint8_t* search = searchFirst ? a : b;
    const uint8_t* other = searchFirst ? b : a;
    std::string_view text = ReadSegmentText(other + 1, static_cast<size_t>(full - 1)).Text;
    int r = desc.Collation.CompareBeginning(text, StoredText(search + 1, static_cast<size_t>(n - 1)));
    return searchFirst ? -r : r;
  }
  TSegmentText x = ReadSegmentText(a + 1, static_cast<size_t>(full - 1));
  TSegmentText y = ReadSegmentText(b + 1, static_cast<size_t>(full - 1));
  if (x.Kind == TSegmentText::Plain && y.Kind == TSegmentText::Plain) {
    int r = desc.Collation.Compare(x.Text, y.Text);
    return r == CMP_EQUAL && tieBreak ? CompareTexts(x.Text, y.Text) : r;
  }
  if (x.Kind != TSegmentText::Plain && y.Kind != TSegmentText::Plain)
    return CompareBounds(desc.Collation, x, y);
  if (y.Kind != TSegmentText::Plain) return CompareWithBound(desc.Collation, x.Text, y);
  return -CompareWithBound(desc.Collation, y.Text, x);
}

// A locale 0 text segment without regard to case: the upper-cased forms as
// bytes. Key texts are upper-cased already but for the few characters that
// had to keep their case to fit (see AppendLocaleKeyText), so the bytes decide
// unless the first difference is outside ASCII.
int CompareFoldedSegment(const uint8_t* a, const uint8_t* b, int n, int full) {
  if (a[0] != b[0]) return a[0] < b[0] ? CMP_LESS : CMP_GREATER;
  const uint8_t* ta = a + 1;
  const uint8_t* tb = b + 1;
  size_t m = static_cast<size_t>(std::max(n - 1, 0));
  size_t i = FirstDifference(ta, tb, m);
  if (i == m) return CMP_EQUAL;
  if (ta[i] < 0x80 && tb[i] < 0x80) return ta[i] < tb[i] ? CMP_LESS : CMP_GREATER;
  // From the start of the character holding the difference; the bytes before
  // it are the same in both keys, and so are their upper-cased forms.
  size_t j = i;
  while (j > 0 && i - j < 3 && (ta[j] & 0xC0) == 0x80) --j;
  std::string_view x = StoredText(ta, m), y = StoredText(tb, m);
  if (x.size() <= j || y.size() <= j) return ta[i] < tb[i] ? CMP_LESS : CMP_GREATER;
  size_t limit = n < full ? m - j : SIZE_MAX;
  return CompareUpperCasedText(x.substr(j), y.substr(j), limit);
}

int CompareKeysImpl(const TTARNEXKeyDescription& desc, const uint8_t* a, const uint8_t* b, int length,
                    bool tieBreak) {
  if (length <= 0) return CMP_EQUAL;
  if (desc.TextIndex) return CompareTextIndexKeys(desc, a, b, length);
  if (desc.ByteOrder) return Sign(std::memcmp(a, b, static_cast<size_t>(length)));
  // Everything before the first differing byte is equal, so the field
  // holding it decides, or starts the walk.
  size_t first = FirstDifference(a, b, static_cast<size_t>(length));
  if (first == static_cast<size_t>(length)) return CMP_EQUAL;
  int pos = static_cast<int>(first);
  const TTARNEXKeyField* at = desc.FieldAt(pos);
  // The bytes decide outside text, in flag bytes, in byte-ordered text, and
  // in locale 0 text without regard to case where both are ASCII (key texts
  // are upper-cased there).
  const uint8_t x = a[first], y = b[first];
  if (!at || !at->Text || pos == at->KeyOffset || (!desc.CollatedText && !desc.FoldedText) ||
      (desc.FoldedText && x < 0x80 && y < 0x80)) {
    int r = x < y ? CMP_LESS : CMP_GREATER;
    return at && at->Descending ? -r : r;
  }
  pos = at->KeyOffset;
  const bool text = desc.CollatedText || desc.FoldedText;
  for (const TTARNEXKeyField& f : desc.Fields) {
    if (f.KeyOffset < pos) continue;
    if (pos >= length) return CMP_EQUAL;
    int full = f.IndexedSize + 1;
    int n = std::min(full, length - pos);
    int r;
    if (text && f.Text && desc.CollatedText) r = CompareCollatedSegment(desc, a + pos, b + pos, n, full, tieBreak);
    else if (text && f.Text) r = CompareFoldedSegment(a + pos, b + pos, n, full);
    else r = Sign(std::memcmp(a + pos, b + pos, static_cast<size_t>(n)));
    if (r != CMP_EQUAL) return f.Descending ? -r : r;
    pos += n;
  }
  if (pos >= length) return CMP_EQUAL;
  return Sign(std::memcmp(a + pos, b + pos, static_cast<size_t>(length - pos)));
}

}  // namespace

uint16_t GetIndexedSize(uint8_t dataType, uint16_t dataSize) { return dataType == TYPE_BCD ? 8 : dataSize; }

int TTARNEXKeyDescription::Finalize() {
  bool collating = LocaleID != LOCALE_ANSI_STD && IsValidLocale(LocaleID);
  if (TextIndex) {
    // Flag and field number, the word, the record ID; the word's collation
    // takes no notice of case, since words are upper-cased already.
    Fields.clear();
    KeySize = FieldsSize = TEXT_KEY_SIZE;
    AllAscending = false;
    Collation = TTARNEXCollation(LocaleID, false);
    CollatedText = FoldedText = TieBreak = ByteOrder = false;
    return TEXT_KEY_SIZE;
  }
  int offset = 0;
  AllAscending = true;
  bool hasText = false;
  for (TTARNEXKeyField& f : Fields) {
    if (f.FieldNum == KEY_FIELD_RECORDID) {
      f.DataType = TYPE_INT32;
      f.DataSize = TYPE_INT32_SIZE;
    } else if (f.FieldNum == KEY_FIELD_RECORDHASH) {
      f.DataType = TYPE_BYTES;
      f.SubType = SUBTYPE_MD5;
      f.DataSize = MD5_DIGEST_SIZE;
    }
    f.KeyOffset = static_cast<uint16_t>(std::min(offset, 65535));
    f.IndexedSize = GetIndexedSize(f.DataType, f.DataSize);
    f.Text = f.FieldNum > 0 && IsTextField(f);
    hasText = hasText || f.Text;
    offset += f.IndexedSize + 1;
    if (f.Descending) AllAscending = false;
  }
  FieldsSize = static_cast<uint16_t>(std::min(offset, 65535));
  if (!Unique) offset += KEY_RECORDID_SUFFIX_SIZE;
  KeySize = static_cast<uint16_t>(std::min(offset, 65535));
  Collation = TTARNEXCollation(collating ? LocaleID : LOCALE_ANSI_STD, CaseInsensitive);
  CollatedText = hasText && collating;
  FoldedText = hasText && !collating && CaseInsensitive;
  TieBreak = CollatedText && Unique && !CaseInsensitive;
  ByteOrder = AllAscending && !CollatedText && !FoldedText;
  return offset;
}

const TTARNEXKeyField* TTARNEXKeyDescription::FieldAt(int keyOffset) const {
  if (keyOffset < 0 || keyOffset >= FieldsSize) return nullptr;
  // Fields are few; a binary search over their offsets.
  auto it = std::upper_bound(Fields.begin(), Fields.end(), keyOffset,
                             [](int off, const TTARNEXKeyField& f) { return off < f.KeyOffset; });
  return &*(it - 1);
}

void EncodeInt16Key(int16_t value, uint8_t* out) { PutBE(out, static_cast<uint16_t>(value) ^ 0x8000u, 2); }
void EncodeUInt16Key(uint16_t value, uint8_t* out) { PutBE(out, value, 2); }
void EncodeInt32Key(int32_t value, uint8_t* out) { PutBE(out, static_cast<uint32_t>(value) ^ 0x80000000u, 4); }
void EncodeInt64Key(int64_t value, uint8_t* out) {
  PutBE(out, static_cast<uint64_t>(value) ^ 0x8000000000000000ull, 8);
}

void EncodeDoubleKey(double value, uint8_t* out) {
  uint64_t bits = std::bit_cast<uint64_t>(value);
  // Negative values: every bit inverted; zero (either sign) and positive
  // values: the sign bit set, so -0.0 and +0.0 meet.
  if (value < 0) bits = ~bits;
  else bits |= 0x8000000000000000ull;
  PutBE(out, bits, 8);
}

int32_t DecodeInt32Key(const uint8_t* in) {
  uint32_t v = (uint32_t(in[0]) << 24) | (uint32_t(in[1]) << 16) | (uint32_t(in[2]) << 8) | in[3];
  return static_cast<int32_t>(v ^ 0x80000000u);
}

void PrepareDataForIndex(const TTARNEXKeyField& field, const uint8_t* data, bool caseInsensitive, int32_t localeId,
                         uint8_t* out) {
  uint16_t size = field.IndexedSize ? field.IndexedSize : GetIndexedSize(field.DataType, field.DataSize);
  switch (field.DataType) {
    case TYPE_ZSTRING:
      if (field.SubType == SUBTYPE_GUID) break;
      if (!data) {
        std::memset(out, 0, size);
        return;
      }
      EncodeText(StoredText(data, field.DataSize), size, caseInsensitive, localeId, out);
      return;
    case TYPE_INT16: EncodeInt16Key(data ? GetInt16(data) : int16_t(0), out); return;
    case TYPE_UINT16:
    case TYPE_BOOL: EncodeUInt16Key(data ? GetUInt16(data) : uint16_t(0), out); return;
    case TYPE_INT32:
    case TYPE_DATE:
    case TYPE_TIME: EncodeInt32Key(data ? GetInt32(data) : 0, out); return;
    case TYPE_INT64: EncodeInt64Key(data ? GetInt64(data) : 0, out); return;
    case TYPE_FLOAT:
    case TYPE_TIMESTAMP: EncodeDoubleKey(data ? GetDouble(data) : 0.0, out); return;
    case TYPE_BCD: {
      int64_t currency = 0;
      // Out of range values come back clamped to the int64 limits, so they
      // still sort at the ends instead of wrapping around.
      if (data) BCDToCurrency(data, currency);
      EncodeInt64Key(currency, out);
      return;
    }
    default: break;
  }
  if (data) std::memcpy(out, data, size);
  else std::memset(out, 0, size);
}

void GetKeyValues(const TTARNEXKeyDescription& desc, const uint8_t* record, uint8_t* key) {
  for (const TTARNEXKeyField& f : desc.Fields) {
    uint8_t* out = key + f.KeyOffset;
    if (f.FieldNum < 0) {
      // Hidden fields have no flag byte in the record and are never null.
      out[0] = 1;
      PrepareDataForIndex(f, record + f.RecordOffset, false, desc.LocaleID, out + 1);
      continue;
    }
    bool present = record[f.RecordOffset] != 0;
    out[0] = present ? 1 : 0;
    PrepareDataForIndex(f, present ? record + f.RecordOffset + 1 : nullptr, desc.CaseInsensitive, desc.LocaleID,
                        out + 1);
  }
  if (!desc.Unique) EncodeInt32Key(GetInt32(record + 5), key + desc.FieldsSize);
}

int CompareBytes(const uint8_t* first, const uint8_t* second, size_t length) {
  if (!first) return CMP_GREATER;
  return Sign(std::memcmp(first, second, length));
}

int CompareKeys(const TTARNEXKeyDescription& desc, const uint8_t* first, const uint8_t* second, int length) {
  return CompareKeysImpl(desc, first, second, length, false);
}

int CompareStoredKeys(const TTARNEXKeyDescription& desc, const uint8_t* first, const uint8_t* second) {
  return CompareKeysImpl(desc, first, second, desc.KeySize, desc.TieBreak);
}

namespace {

void FillBytes(const TTARNEXKeyDescription& desc, uint8_t* key, int endByte, bool high) {
  int pos = std::max(endByte, 0);
  for (const TTARNEXKeyField& f : desc.Fields) {
    int end = f.KeyOffset + f.IndexedSize + 1;
    if (pos >= end) continue;
    bool up = high != f.Descending;
    std::memset(key + pos, up ? 0xFF : 0x00, static_cast<size_t>(end - pos));
    // Inside a collated text, zeros would end the text, and the text itself
    // need not come before every text that begins with it (under the case
    // level "jo" sorts before "Jo"): a mark says "before all of them".
    if (!up && desc.CollatedText && f.Text && pos > f.KeyOffset + 1) key[pos] = LOW_TEXT_MARK;
    pos = end;
  }
  if (pos < desc.KeySize) std::memset(key + pos, high ? 0xFF : 0x00, static_cast<size_t>(desc.KeySize - pos));
}

bool StepKey(const TTARNEXKeyDescription& desc, uint8_t* key, const uint8_t* source, int dataSize, bool up) {
  dataSize = std::min<int>(dataSize, desc.KeySize);
  for (int i = dataSize - 1; i >= 0; --i) {
    // Moving up in a descending field means a smaller byte.
    bool increment = up != GetIndexFieldDescending(desc, i);
    if (increment ? key[i] < 0xFF : key[i] > 0x00) {
      key[i] = static_cast<uint8_t>(increment ? key[i] + 1 : key[i] - 1);
      int r = CompareKeys(desc, key, source, dataSize);
      return up ? r > 0 : r < 0;
    }
    key[i] = increment ? 0x00 : 0xFF;  // wrap and carry into the byte before
  }
  // Carried out of the first byte: no further key exists.
  if (up) SetHighBytes(desc, key, 0);
  else SetLowBytes(desc, key, 0);
  return false;
}

}  // namespace

void SetLowBytes(const TTARNEXKeyDescription& desc, uint8_t* key, int endByte) { FillBytes(desc, key, endByte, false); }
void SetHighBytes(const TTARNEXKeyDescription& desc, uint8_t* key, int endByte) { FillBytes(desc, key, endByte, true); }

uint8_t GetIndexFieldDataType(const TTARNEXKeyDescription& desc, int keyOffset) {
  const TTARNEXKeyField* f = desc.FieldAt(keyOffset);
  return f ? f->DataType : TYPE_INT32;
}

bool GetIndexFieldDescending(const TTARNEXKeyDescription& desc, int keyOffset) {
  const TTARNEXKeyField* f = desc.FieldAt(keyOffset);
  return f && f->Descending;
}

bool IncKeyBuffer(const TTARNEXKeyDescription& desc, uint8_t* key, const uint8_t* source, int dataSize) {
  return StepKey(desc, key, source, dataSize, true);
}

bool DecKeyBuffer(const TTARNEXKeyDescription& desc, uint8_t* key, const uint8_t* source, int dataSize) {
  return StepKey(desc, key, source, dataSize, false);
}

int GetFieldsCompareLength(const TTARNEXKeyDescription& desc, int searchFieldCount) {
  if (searchFieldCount <= 0) return 0;
  if (searchFieldCount >= static_cast<int>(desc.Fields.size())) return desc.FieldsSize;
  return desc.Fields[static_cast<size_t>(searchFieldCount)].KeyOffset;
}

int BuildPartialSearchKey(const TTARNEXKeyDescription& desc, const uint8_t* record, int searchFieldCount,
                          int partialLength, uint8_t* key) {
  GetKeyValues(desc, record, key);
  int count = static_cast<int>(desc.Fields.size());
  searchFieldCount = std::clamp(searchFieldCount, 0, count);
  int length = GetFieldsCompareLength(desc, searchFieldCount);
  if (partialLength > 0 && searchFieldCount < count) {
    const TTARNEXKeyField& f = desc.Fields[static_cast<size_t>(searchFieldCount)];
    uint8_t* out = key + f.KeyOffset + 1;
    length += 1;  // the flag byte
    if (f.Text && record[f.RecordOffset] != 0) {
      std::string_view text = FirstCharacters(StoredText(record + f.RecordOffset + 1, f.DataSize), partialLength);
      EncodeText(text, f.IndexedSize, desc.CaseInsensitive, desc.LocaleID, out);
      length += static_cast<int>(StoredText(out, f.IndexedSize).size());
    } else {
      length += std::min<int>(partialLength, f.IndexedSize);
    }
  }
  SetLowBytes(desc, key, length);
  return length;
}

}  // namespace tarnex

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
std::string_view StoredText(const uint8_t* data, uint16_t dataSize) {
  const char* p = reinterpret_cast<const char*>(data);
  const void* zero = std::memchr(p, 0, dataSize);
  return std::string_view(p, zero ? static_cast<const char*>(zero) - p : dataSize);
}

// Scratch for sort keys and case mapping; keys are built often and the texts
// are short, so one buffer per thread saves an allocation per key.
thread_local std::string tScratch;

// Writes text into a key field area of size bytes, zero-padded. Plain texts
// are cut on a character boundary, sort keys anywhere.
void PutTextBytes(uint8_t* out, uint16_t size, std::string_view bytes, bool utf8) {
  size_t n = utf8 ? Utf8SafeLength(bytes, size) : std::min<size_t>(bytes.size(), size);
  std::memcpy(out, bytes.data(), n);
  std::memset(out + n, 0, size - n);
}

void EncodeText(std::string_view text, uint16_t size, bool caseInsensitive, int32_t localeId, uint8_t* out) {
  if (localeId != LOCALE_ANSI_STD && IsValidLocale(localeId)) {
    tScratch.clear();
    AppendLocaleSortKey(localeId, text, caseInsensitive, tScratch);
    PutTextBytes(out, size, tScratch, false);
  } else if (caseInsensitive) {
    tScratch.clear();
    AppendLocaleSortKey(LOCALE_ANSI_STD, text, true, tScratch);  // the upper-cased text
    PutTextBytes(out, size, tScratch, true);
  } else {
    PutTextBytes(out, size, text, true);
  }
}

// Cuts text after count characters.
std::string_view FirstCharacters(std::string_view text, int count) {
  size_t pos = 0;
  for (int i = 0; i < count && pos < text.size(); ++i)
    pos += std::min<size_t>(Utf8SequenceLength(static_cast<uint8_t>(text[pos])), text.size() - pos);
  return text.substr(0, pos);
}

int Sign(int v) { return v < 0 ? CMP_LESS : (v > 0 ? CMP_GREATER : CMP_EQUAL); }

int CompareTextIndexKeys(const TTARNEXKeyDescription& desc, const uint8_t* a, const uint8_t* b, int length) {
  int head = std::min(length, TEXT_KEY_WORD_OFFSET);
  if (int r = std::memcmp(a, b, head)) return Sign(r);
  if (length <= TEXT_KEY_WORD_OFFSET) return CMP_EQUAL;
  uint16_t wordBytes = static_cast<uint16_t>(std::min(length - TEXT_KEY_WORD_OFFSET, TEXT_WORD_SIZE));
  std::string_view wa = StoredText(a + TEXT_KEY_WORD_OFFSET, wordBytes);
  std::string_view wb = StoredText(b + TEXT_KEY_WORD_OFFSET, wordBytes);
  if (int r = LocaleCompareText(desc.LocaleID, wa, wb, false)) return r;
  int tail = TEXT_KEY_WORD_OFFSET + TEXT_WORD_SIZE;
  if (length <= tail) return CMP_EQUAL;
  return Sign(std::memcmp(a + tail, b + tail, length - tail));
}

}  // namespace

uint16_t GetIndexedSize(uint8_t dataType, uint16_t dataSize) { return dataType == TYPE_BCD ? 8 : dataSize; }

int TTARNEXKeyDescription::Finalize() {
  int offset = 0;
  AllAscending = true;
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
    offset += f.IndexedSize + 1;
    if (f.Descending) AllAscending = false;
  }
  FieldsSize = static_cast<uint16_t>(std::min(offset, 65535));
  if (!Unique) offset += KEY_RECORDID_SUFFIX_SIZE;
  KeySize = static_cast<uint16_t>(std::min(offset, 65535));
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
  if (length <= 0) return CMP_EQUAL;
  if (desc.TextIndex) return CompareTextIndexKeys(desc, first, second, length);
  if (desc.AllAscending) return Sign(std::memcmp(first, second, static_cast<size_t>(length)));
  int pos = 0;
  for (const TTARNEXKeyField& f : desc.Fields) {
    if (pos >= length) return CMP_EQUAL;
    int n = std::min(f.IndexedSize + 1, length - pos);
    if (int r = std::memcmp(first + pos, second + pos, static_cast<size_t>(n))) return f.Descending ? -Sign(r) : Sign(r);
    pos += n;
  }
  if (pos >= length) return CMP_EQUAL;
  return Sign(std::memcmp(first + pos, second + pos, static_cast<size_t>(length - pos)));
}

namespace {

void FillBytes(const TTARNEXKeyDescription& desc, uint8_t* key, int endByte, bool high) {
  int pos = std::max(endByte, 0);
  for (const TTARNEXKeyField& f : desc.Fields) {
    int end = f.KeyOffset + f.IndexedSize + 1;
    if (pos >= end) continue;
    std::memset(key + pos, (high != f.Descending) ? 0xFF : 0x00, static_cast<size_t>(end - pos));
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
    if (IsTextField(f) && f.FieldNum > 0 && record[f.RecordOffset] != 0) {
      std::string_view text = FirstCharacters(StoredText(record + f.RecordOffset + 1, f.DataSize), partialLength);
      size_t used;
      if (desc.LocaleID != LOCALE_ANSI_STD && IsValidLocale(desc.LocaleID)) {
        tScratch.clear();
        AppendLocaleSortKey(desc.LocaleID, text, true, tScratch);
        used = std::min<size_t>(tScratch.size(), f.IndexedSize);
        PutTextBytes(out, f.IndexedSize, tScratch, false);
      } else {
        EncodeText(text, f.IndexedSize, desc.CaseInsensitive, desc.LocaleID, out);
        used = StoredText(out, f.IndexedSize).size();
      }
      length += static_cast<int>(used);
    } else {
      length += std::min<int>(partialLength, f.IndexedSize);
    }
  }
  SetLowBytes(desc, key, length);
  return length;
}

}  // namespace tarnex

// Index keys: per key field a flag byte (1 = value, 0 = null) and an
// order-preserving big-endian encoding of the value, so that comparing keys
// as unsigned bytes gives the index order. Descending fields are not encoded:
// the comparison inverts their bytes. Non-unique indexes append the record ID
// so that every key in a tree is unique.
//
// Text keys: under locale 0 the UTF-8 bytes (upper-cased through the locale
// layer for case-insensitive indexes); under any other locale the locale's
// sort key, so that collation order is plain byte order and the tree never
// calls the collator. Both are zero-padded to the field's data size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnex {

// Key field numbers of the hidden fields in an index definition.
constexpr int16_t KEY_FIELD_RECORDID = -1;
constexpr int16_t KEY_FIELD_RECORDHASH = -2;
// Bytes of the record-ID suffix of non-unique keys.
constexpr int KEY_RECORDID_SUFFIX_SIZE = 4;

// The text-index key: flag and field number, word, record ID.
constexpr int TEXT_KEY_SIZE = 68;
constexpr int TEXT_WORD_SIZE = 61;
constexpr int TEXT_KEY_WORD_OFFSET = 3;

// Encoded bytes of a field's value in a key (without the flag byte).
uint16_t GetIndexedSize(uint8_t dataType, uint16_t dataSize);

// One key field as the key builder sees it.
struct TTARNEXKeyField {
  int16_t FieldNum = 0;       // as in the index definition: > 0, or -1 / -2 for the hidden fields
  uint8_t DataType = 0;
  uint8_t SubType = 0;
  uint16_t DataSize = 0;      // bytes of the value in the record
  uint16_t RecordOffset = 0;  // offset of the flag byte in the record (of the value for hidden fields)
  bool Descending = false;
  // Derived by TTARNEXKeyDescription::Finalize.
  uint16_t KeyOffset = 0;     // offset of the flag byte in the key
  uint16_t IndexedSize = 0;
};

// Everything needed to build and compare the keys of one index.
struct TTARNEXKeyDescription {
  std::vector<TTARNEXKeyField> Fields;
  bool Unique = true;
  bool CaseInsensitive = false;
  bool TextIndex = false;  // the full-text slot: word compared by collation
  int32_t LocaleID = 0;
  // Derived by Finalize.
  uint16_t KeySize = 0;
  uint16_t FieldsSize = 0;  // KeySize without the record-ID suffix
  bool AllAscending = true;

  // Computes offsets, sizes and flags from the fields; returns the key size,
  // which may exceed MAX_KEYLEN (callers check).
  int Finalize();
  // The key field covering a key byte; nullptr for the record-ID suffix.
  const TTARNEXKeyField* FieldAt(int keyOffset) const;
};

// Writes the order-preserving encoding of one field value (IndexedSize
// bytes). data is the value as stored in a record (little-endian), or nullptr
// for a null value, which encodes the type's zero value.
void PrepareDataForIndex(const TTARNEXKeyField& field, const uint8_t* data, bool caseInsensitive, int32_t localeId,
                         uint8_t* out);

// Builds the key of a record image (flag byte + value per field, record-ID
// suffix for non-unique indexes) into key (KeySize bytes).
void GetKeyValues(const TTARNEXKeyDescription& desc, const uint8_t* record, uint8_t* key);

// -1, 0, 1: compares at most length bytes in index order.
int CompareKeys(const TTARNEXKeyDescription& desc, const uint8_t* first, const uint8_t* second, int length);
// Unsigned bytes; a missing first buffer answers 1.
int CompareBytes(const uint8_t* first, const uint8_t* second, size_t length);

// Every byte from endByte to the end of the key becomes the lowest (highest)
// value in its field's order: 0 (255) ascending, 255 (0) descending; the
// record-ID suffix 0 (255).
void SetLowBytes(const TTARNEXKeyDescription& desc, uint8_t* key, int endByte);
void SetHighBytes(const TTARNEXKeyDescription& desc, uint8_t* key, int endByte);
inline void FillAllLowBytes(const TTARNEXKeyDescription& desc, uint8_t* key) { SetLowBytes(desc, key, 0); }
inline void FillAllHighBytes(const TTARNEXKeyDescription& desc, uint8_t* key) { SetHighBytes(desc, key, 0); }

// Type and descending flag of the key field covering a key byte (the
// record-ID suffix reads as an ascending int32).
uint8_t GetIndexFieldDataType(const TTARNEXKeyDescription& desc, int keyOffset);
bool GetIndexFieldDescending(const TTARNEXKeyDescription& desc, int keyOffset);

// Steps the first dataSize bytes of key to the next (previous) possible key
// in index order: the last byte moves one step in its field's direction,
// carrying into the bytes before it. Stepping past the end gives the highest
// (lowest) key. Returns true when the result compares greater (less) than
// source over dataSize bytes, false when no such key exists.
bool IncKeyBuffer(const TTARNEXKeyDescription& desc, uint8_t* key, const uint8_t* source, int dataSize);
bool DecKeyBuffer(const TTARNEXKeyDescription& desc, uint8_t* key, const uint8_t* source, int dataSize);

// A search key for "the first searchFieldCount fields whole, then the first
// partialLength characters of the next field": the key of record with the
// partial field's text cut to partialLength characters, and every byte after
// the compared part set low. Returns the compare length in key bytes (flag
// bytes included). Under locale 0 the cut text is matched bytewise; under
// other locales the prefix is matched at primary strength (accents and case
// ignored), since only that level of a sort key grows by prefixes.
int BuildPartialSearchKey(const TTARNEXKeyDescription& desc, const uint8_t* record, int searchFieldCount,
                          int partialLength, uint8_t* key);
// Bytes of the first searchFieldCount fields (flag bytes included).
int GetFieldsCompareLength(const TTARNEXKeyDescription& desc, int searchFieldCount);

// Encodings of single values, exposed for the filter layer and tests.
void EncodeInt16Key(int16_t value, uint8_t* out);
void EncodeUInt16Key(uint16_t value, uint8_t* out);
void EncodeInt32Key(int32_t value, uint8_t* out);
void EncodeInt64Key(int64_t value, uint8_t* out);
void EncodeDoubleKey(double value, uint8_t* out);
int32_t DecodeInt32Key(const uint8_t* in);

}  // namespace tarnex

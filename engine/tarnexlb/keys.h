// Index keys: per key field a flag byte (1 = value, 0 = null) and an
// order-preserving big-endian encoding of the value. Descending fields are not
// encoded: the comparison inverts their bytes. Non-unique indexes append the
// record ID so that every key in a tree is unique.
//
// Text segments hold the text itself (upper-cased for case-insensitive
// indexes), zero-padded to the field's data size. Under locale 0 comparing
// them as bytes gives the order (the upper-cased forms for case-insensitive
// indexes); under any other locale they are compared through the locale's
// collator. Search bounds fill the rest of a text segment low or high: under
// locale 0 with zero or 0xFF bytes; under another locale with a 0xFE mark
// (before every text with that beginning) or 0xFF bytes (after every text
// with that beginning); 0xFE and 0xFF never occur in UTF-8. Beginnings of
// texts under a collating locale match at primary strength (without regard
// to case and accents), the strength at which the texts with one beginning
// stand together in the index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/tarnexcn/types.h"
#include "engine/tarnexlb/locale.h"

namespace tarnex {

// Key field numbers of the hidden fields in an index definition.
constexpr int16_t KEY_FIELD_RECORDID = -1;
constexpr int16_t KEY_FIELD_RECORDHASH = -2;
// Bytes of the record-ID suffix of non-unique keys.
constexpr int KEY_RECORDID_SUFFIX_SIZE = 4;
// The key size limit leaves out the record-ID suffix, so a buffer for any key
// needs room for both.
constexpr int MAX_KEY_BUFFER_SIZE = MAX_KEYLEN + KEY_RECORDID_SUFFIX_SIZE;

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
  bool Text = false;          // a text segment (not a GUID)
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
  // How text segments compare: the table locale at the index's strength
  // (beginnings of texts, in partial searches and bounds, at primary).
  TTARNEXCollation Collation;
  bool CollatedText = false;  // text segments go through the locale's collator
  bool FoldedText = false;    // locale 0 text segments compared without regard to case
  // Collation-equal texts are told apart by their bytes in the order of the
  // stored keys (CompareStoredKeys): a case-sensitive unique index under a
  // collating locale keeps "resume" and "r\u00E9sum\u00E9" as two keys.
  bool TieBreak = false;
  bool ByteOrder = true;  // comparing whole keys as bytes gives the order

  // Computes offsets, sizes and flags from the fields (the text-index key's
  // fixed layout when TextIndex); returns the key size, which may exceed the
  // limits (callers check).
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

// -1, 0, 1: compares at most length bytes in index order, as a search does:
// texts that the collation calls equal are equal. Keys are KeySize bytes.
// When length ends inside a text segment, second is the search key: its text
// up to there is a beginning, and first matches it when first's text starts
// with as many characters equal to it (bytes under locale 0; at primary
// strength under other locales).
int CompareKeys(const TTARNEXKeyDescription& desc, const uint8_t* first, const uint8_t* second, int length);
// -1, 0, 1: the order of whole keys in the tree. As CompareKeys, but with the
// tie-break of TieBreak descriptions, so that only keys of the same record
// (or texts equal to the byte) are equal.
int CompareStoredKeys(const TTARNEXKeyDescription& desc, const uint8_t* first, const uint8_t* second);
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
// bytes included), which ends right after the cut text; CompareKeys over it
// matches the texts that begin with it (see CompareKeys).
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

/*
 * Checks and completes the field and index definitions of a table about to be created, and derives
 * key sizes and the index page size from them. VerifyStructureInformation checks the request's
 * limits, then runs VerifyFieldInformation (names, numbers, types, lengths, offsets) and
 * VerifyIndexInformation (index names, key fields, key sizes, text index), and finally widens the
 * page size so three of the largest keys fit. Each check stops at the first problem and returns
 * its code with the offending field or index name. Fields and indexes are changed in place while
 * checked, so entries before a failing one are already trimmed and sized.
 */
#include "engine/tarnexen/table_structure.h"

#include <algorithm>

#include "engine/tarnexen/password.h"
#include "engine/tarnexlb/ansi_format.h"
#include "engine/tarnexlb/keys.h"
#include "engine/tarnexlb/locale.h"

namespace tarnex {

namespace {

// Any byte of 0x80 or above counts as a letter; digits, underscores and blanks do not.
bool StartsWithLetter(std::string_view name) {
  if (name.empty()) return false;
  unsigned char c = static_cast<unsigned char>(name[0]);
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80;
}

// Names are stored in a fixed number of bytes: a longer one would be cut
// when stored, could become the twin of another and the table would not
// open again.
bool FitsStoredName(std::string_view name, int storedBytes) { return name.size() <= size_t(storedBytes); }

bool SameName(std::string_view a, std::string_view b) { return LocaleCompareText(LOCALE_ANSI_STD, a, b, true) == 0; }

// A stored number is matched first. Example: three fields all numbered 0 and number 2 finds no
// match, so fields[1] is returned by position; had fields[1] been numbered 7, the result would be
// nullptr.
const TTARNEXFieldDefinition* FieldByNumber(const std::vector<TTARNEXFieldDefinition>& fields, int16_t number) {
  for (const TTARNEXFieldDefinition& f : fields)
    if (f.FieldNum == number) return &f;
  // Fields not numbered yet are numbered by position.
  if (number >= 1 && static_cast<size_t>(number) <= fields.size() && fields[static_cast<size_t>(number - 1)].FieldNum == 0)
    return &fields[static_cast<size_t>(number - 1)];
  return nullptr;
}

// The primary index's name is cleared during verification, so its errors carry PRIMARY_INDEX_NAME.
std::string IndexDisplayName(const TTARNEXIndexDefinition& d, int entry) {
  return entry == 0 ? std::string(PRIMARY_INDEX_NAME) : d.IndexName;
}

}  // namespace

// Each key field costs its indexed size plus one byte, a record id 5 bytes and a record hash 17,
// up to the first zero slot. Example: fields of indexed size 10 and 4 in a non-unique key with the
// suffix give 11 + 5 + 4 = 20. A number naming no field yields -1.
int ComputeKeySize(const TTARNEXIndexDefinition& definition, const std::vector<TTARNEXFieldDefinition>& fields,
                   bool withSuffix) {
  int size = 0;
  for (int i = 0; i < MAX_NUM_FLDSINKEY && definition.KeyFields[i] != 0; ++i) {
    int16_t number = definition.KeyFields[i];
    if (number == KEY_FIELD_RECORDID) {
      size += 5;
    } else if (number == KEY_FIELD_RECORDHASH) {
      size += 17;
    } else {
      const TTARNEXFieldDefinition* f = FieldByNumber(fields, number);
      if (!f) return -1;
      size += GetIndexedSize(f->DataType, FieldDataSize(f->DataType, f->SubType, f->Length)) + 1;
    }
  }
  if (withSuffix && !definition.KeyUnique) size += 4;
  return size;
}

int32_t GetMaxPageSize(const std::vector<TTARNEXFieldDefinition>& fields,
                       const std::array<TTARNEXIndexDefinition, INDEX_SLOT_COUNT>& indexes, int indexCount) {
  int largest = 0;
  // Slots 0 to indexCount inclusive are measured; slot 0 is sized as the unique key it becomes,
  // using the automatic primary definition when it has no key fields.
  for (int i = 0; i <= indexCount && i < MAX_NUM_INDEXES; ++i) {
    TTARNEXIndexDefinition d = indexes[static_cast<size_t>(i)];
    if (i == 0) {
      d.KeyUnique = true;
      if (d.KeyFields[0] == 0) d = AutoPrimaryIndexDefinition();
    }
    largest = std::max(largest, ComputeKeySize(d, fields, true));
  }
  if (largest <= SMALL_KEY_SIZE) return SMALL_PAGE_SIZE;
  if (largest <= MED_KEY_SIZE) return MED_PAGE_SIZE;
  return LARGE_PAGE_SIZE;
}

TTARNEXStructureError VerifyFieldInformation(std::vector<TTARNEXFieldDefinition>& fields, bool updateOffsets,
                                             bool allowCalculatedFields) {
  // Stored fields are laid out one after another behind the record header, each taking its data
  // size plus one byte; a field of size 20 at offset X puts the next at X + 21. Expression fields
  // take no room.
  int offset = RECORD_HEADER_SIZE;
  for (size_t i = 0; i < fields.size(); ++i) {
    TTARNEXFieldDefinition& f = fields[i];
    // The trimmed name is written back before any check, so stored names never carry blanks.
    f.FieldName = std::string(TrimBlanks(f.FieldName));
    const std::string& name = f.FieldName;
    bool badName = name.empty() || SameName(name, RECORDID_FIELD_NAME) || SameName(name, RECORDHASH_FIELD_NAME) ||
                   !StartsWithLetter(name) || !FitsStoredName(name, MAX_FIELDNAME_SIZE);
    // Duplicates are checked only against earlier fields, so the second of two equal names is the
    // one reported.
    for (size_t j = 0; j < i && !badName; ++j)
      if (SameName(fields[j].FieldName, name)) badName = true;
    if (badName) return {TARNEX_INVALIDFIELDNAME, name, ""};
    // Unnumbered fields (0) and numbers at or above RECORDHASH_FIELD_NUM may repeat.
    for (size_t j = 0; j < i; ++j)
      if (fields[j].FieldNum == f.FieldNum && f.FieldNum != 0 && f.FieldNum < RECORDHASH_FIELD_NUM)
        return {TARNEX_INVALIDFLDTYPE, name, ""};
    if (f.DataType == TYPE_UNKNOWN || !IsStorableFieldType(f.DataType)) return {TARNEX_INVALIDFLDTYPE, name, ""};
    // Only these types keep a length; every other type gets 0, and FieldDataSize then sizes it by
    // type alone.
    bool sized = f.DataType == TYPE_ZSTRING || f.DataType == TYPE_BYTES || f.DataType == TYPE_VARBYTES;
    if (sized) {
      int maxLength = f.DataType == TYPE_ZSTRING && f.SubType == SUBTYPE_UNICODE ? MAX_UNICODE_FIELD_SIZE : MAX_FIELD_SIZE;
      if (f.Length < 1 || f.Length > maxLength) return {TARNEX_INVALIDFLDTYPE, name, ""};
    } else {
      f.Length = 0;
    }
    // Default, minimum and maximum are checked against the field with its length already settled.
    if (!IsValidFieldValueText(f, f.Default) || !IsValidFieldValueText(f, f.Minimum) ||
        !IsValidFieldValueText(f, f.Maximum))
      return {TARNEX_INVALIDVCHKSTRUCT, name, ""};
    if (f.Compression != NO_COMPRESSION && (!f.IsBlob() || f.Compression > BEST_COMPRESSION))
      return {TARNEX_INVALIDFLDTYPE, name, ""};
    if (f.ExpressionField && !allowCalculatedFields) return {TARNEX_INVALIDFLDTYPE, name, ""};
    // Decimals matter only for BCD, so any other type's value is reset before the limit check.
    if (f.DataType != TYPE_BCD) f.Decimals = 0;
    if (f.Decimals > MAX_NUM_DECIMALS) return {TARNEX_INVALIDFLDTYPE, name, ""};
    f.DataSize = FieldDataSize(f.DataType, f.SubType, f.Length);
    f.DataDecimals = f.Decimals;
    if (updateOffsets && !f.ExpressionField) {
      // The offset is stored in 16 bits, so it is capped at 65535.
      f.Offset = static_cast<uint16_t>(std::min(offset, 65535));
      offset += f.DataSize + 1;
    }
  }
  return {};
}

TTARNEXStructureError VerifyIndexInformation(int32_t /*localeId*/, int32_t pageSize,
                                             std::array<TTARNEXIndexDefinition, INDEX_SLOT_COUNT>& indexes,
                                             int indexCount, const std::vector<TTARNEXFieldDefinition>& fields) {
  // The primary index is always unnamed and unique; with no key fields it is replaced by the
  // automatic primary definition.
  TTARNEXIndexDefinition& primary = indexes[0];
  primary.IndexName.clear();
  primary.KeyUnique = true;
  if (primary.KeyFields[0] == 0) primary = AutoPrimaryIndexDefinition();
  // User indexes are slots 1 to indexCount; each name is compared with the earlier ones only.
  for (int i = 1; i <= indexCount; ++i) {
    TTARNEXIndexDefinition& d = indexes[static_cast<size_t>(i)];
    d.IndexName = std::string(TrimBlanks(d.IndexName));
    if (!StartsWithLetter(d.IndexName) || !FitsStoredName(d.IndexName, MAX_INDEXNAME_SIZE))
      return {TARNEX_INVALIDINDEXNAME, "", d.IndexName};
    for (int j = 1; j < i; ++j)
      if (SameName(indexes[static_cast<size_t>(j)].IndexName, d.IndexName)) return {TARNEX_INDEXEXISTS, "", d.IndexName};
  }
  for (int i = 0; i <= indexCount; ++i) {
    TTARNEXIndexDefinition& d = indexes[static_cast<size_t>(i)];
    std::string name = IndexDisplayName(d, i);
    int count = 0;
    bool ended = false;
    // Key fields must fill slots from the first without gaps: {3, 0, 5} fails, naming field 5.
    // Blob fields cannot be ordinary key fields.
    for (int k = 0; k < MAX_NUM_FLDSINKEY; ++k) {
      int16_t number = d.KeyFields[static_cast<size_t>(k)];
      if (number == 0) {
        ended = true;
        continue;
      }
      if (ended) return {TARNEX_INVALIDIDXDESC, std::to_string(number), name};
      if (number != KEY_FIELD_RECORDID && number != KEY_FIELD_RECORDHASH) {
        const TTARNEXFieldDefinition* f = FieldByNumber(fields, number);
        if (!f) return {TARNEX_INVALIDIDXDESC, std::to_string(number), name};
        if (f->IsBlob()) return {TARNEX_SEARCHCOLREQD, f->FieldName, name};
      }
      ++count;
    }
    // The size without the suffix is tested against the page size; the stored KeySize then adds 4
    // bytes for a non-unique key.
    int size = ComputeKeySize(d, fields, false);
    if (!KeySizeWithinLimit(size, pageSize)) return {TARNEX_INVALIDKEY, "", name};
    d.KeyFieldCount = static_cast<uint8_t>(count);
    d.KeySize = static_cast<uint16_t>(size + (d.KeyUnique ? 0 : 4));
  }
  // The text index takes only string or memo fields, and its fixed settings are written whatever
  // the caller gave.
  TTARNEXIndexDefinition& text = indexes[TEXT_INDEX_POS];
  for (int k = 0; k < MAX_NUM_FLDSINKEY && text.KeyFields[static_cast<size_t>(k)] != 0; ++k) {
    int16_t number = text.KeyFields[static_cast<size_t>(k)];
    const TTARNEXFieldDefinition* f = FieldByNumber(fields, number);
    if (!f) return {TARNEX_INVALIDIDXDESC, std::to_string(number), TEXT_INDEX_NAME};
    if (!(f->DataType == TYPE_ZSTRING || (f->IsBlob() && f->SubType == SUBTYPE_MEMO)))
      return {TARNEX_SEARCHCOLREQD, f->FieldName, TEXT_INDEX_NAME};
    text.KeyFieldCount = static_cast<uint8_t>(k + 1);
  }
  text.IndexName = TEXT_INDEX_NAME;
  text.KeySize = TEXT_KEY_SIZE;
  text.KeyCompressionType = BOTH_COMPRESS;
  text.NoKeyStatistics = true;
  return {};
}

TTARNEXStructureError VerifyStructureInformation(TTARNEXCreateTableRequest& r, bool allowCalculatedFields) {
  // The plain limits come first, so field and index checks run only on a request of acceptable
  // size.
  if (r.Encrypted && !IsValidNewTablePassword(r.Password)) return {TARNEX_INVALIDPASSWORD, "", ""};
  if (r.LocaleID != LOCALE_ANSI_STD && !IsValidLocale(r.LocaleID)) return {TARNEX_CANNOTLOADLDDRV, "", ""};
  if (r.Fields.empty() || r.Fields.size() > MAX_NUM_FIELDS) return {TARNEX_FLDLIMIT, "", ""};
  if (r.IndexPageSize < MIN_PAGE_SIZE || r.IndexPageSize > MAX_PAGE_SIZE) return {TARNEX_INDEXLIMIT, "", ""};
  if (r.IndexCount > MAX_USER_INDEXES || r.IndexCount < 0) return {TARNEX_INDEXLIMIT, "", ""};
  if (r.BlobBlockSize < MIN_BLOCK_SIZE || r.BlobBlockSize > MAX_BLOCK_SIZE) return {TARNEX_BLOBLIMIT, "", ""};
  TTARNEXStructureError e = VerifyFieldInformation(r.Fields, true, allowCalculatedFields);
  if (e.Code) return e;
  e = VerifyIndexInformation(r.LocaleID, r.IndexPageSize, r.Indexes, r.IndexCount, r.Fields);
  if (e.Code) return e;
  // The page size is adjusted only after every check passed.
  r.IndexPageSize = PageSizeForThreeKeys(r.IndexPageSize, r.Indexes, r.IndexCount);
  return {};
}

int32_t PageSizeForThreeKeys(int32_t pageSize, const std::array<TTARNEXIndexDefinition, INDEX_SLOT_COUNT>& indexes,
                             int indexCount) {
  int largest = 0;
  for (int i = 0; i <= indexCount && i < MAX_NUM_INDEXES; ++i)
    largest = std::max<int>(largest, indexes[static_cast<size_t>(i)].KeySize);
  // Example: a largest key of 100 bytes needs the page header plus 300 bytes, rounded up to a
  // multiple of 8; a requested size already larger is kept.
  int32_t needed = PAGE_HEADER_SIZE + 3 * largest;
  needed = (needed + 7) / 8 * 8;
  return std::max(pageSize, needed);
}

}  // namespace tarnex

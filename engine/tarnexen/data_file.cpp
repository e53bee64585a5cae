/*
 * Reads, checks and writes a table's data file, which holds a fixed header, then an array of field
 * definitions, then fixed-length records that are numbered from 1. TTARNEXDataHeader converts the
 * header to and from bytes. TTARNEXDataFile keeps the header in memory, changes its counters
 * through setters that mark it dirty, and writes it back only in WriteHeader, which also bumps the
 * stamp that CheckForChanges compares. Opening must read the header, validate it, verify the
 * password, read and check the fields, and only then set up the buffers. Deleted records form a
 * chain through a slot in each record header, and each field's bytes are a null flag followed by
 * its data at the field's offset.
 */
#include "engine/tarnexen/data_file.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/tarnexcn/byte_order.h"
#include "engine/tarnexen/engine_manager.h"
#include "engine/tarnexlb/ansi_format.h"
#include "engine/tarnexlb/field_values.h"
#include "engine/tarnexlb/locale.h"

namespace tarnex {

// ---------------------------------------------------------------- header

void TTARNEXDataHeader::Decode(const uint8_t* b) {
  namespace h = data_header;
  // Every value is read at its fixed offset from the data_header layout, using the shared
  // byte-order helpers.
  UpdateStamp = GetInt32(b + h::UpdateStamp);
  VersionNum = b[h::VersionNum];
  std::memcpy(FileSignature.v.data(), b + h::FileSignature, 16);
  NextFreeRecord = GetInt32(b + h::NextFreeRecord);
  NextEndingRecord = GetInt32(b + h::NextEndingRecord);
  LastRecordID = GetInt32(b + h::LastRecordID);
  LastAutoIncID = GetInt32(b + h::LastAutoIncID);
  RecordCount = GetInt32(b + h::RecordCount);
  RecordLength = GetUInt16(b + h::RecordLength);
  FieldCount = GetUInt16(b + h::FieldCount);
  BlobFieldCount = GetUInt16(b + h::BlobFieldCount);
  BlobBlockSize = GetInt32(b + h::BlobBlockSize);
  LastBlobSignature = GetInt32(b + h::LastBlobSignature);
  IndexPageSize = GetInt32(b + h::IndexPageSize);
  LastUpdated = GetDouble(b + h::LastUpdated);
  Description = GetShortString(b + h::Description, MAX_TABLEDESC_SIZE);
  Encrypted = b[h::Encrypted] != 0;
  std::memcpy(Digest.v.data(), b + h::Digest, 16);
  LocaleID = GetInt32(b + h::LocaleID);
  UserMajorVersion = GetUInt16(b + h::UserMajorVersion);
  UserMinorVersion = GetUInt16(b + h::UserMinorVersion);
  IsDirty = false;  // the stored byte means nothing
}

void TTARNEXDataHeader::Encode(uint8_t* b) const {
  namespace h = data_header;
  // The buffer is zeroed first, so padding and unused bytes are always 0. The dirty byte is always
  // written as 0.
  std::memset(b, 0, DATA_HEADER_SIZE);
  PutInt32(b + h::UpdateStamp, UpdateStamp);
  b[h::VersionNum] = VersionNum;
  std::memcpy(b + h::FileSignature, FileSignature.v.data(), 16);
  PutInt32(b + h::NextFreeRecord, NextFreeRecord);
  PutInt32(b + h::NextEndingRecord, NextEndingRecord);
  PutInt32(b + h::LastRecordID, LastRecordID);
  PutInt32(b + h::LastAutoIncID, LastAutoIncID);
  PutInt32(b + h::RecordCount, RecordCount);
  PutUInt16(b + h::RecordLength, RecordLength);
  PutUInt16(b + h::FieldCount, FieldCount);
  PutUInt16(b + h::BlobFieldCount, BlobFieldCount);
  PutInt32(b + h::BlobBlockSize, BlobBlockSize);
  PutInt32(b + h::LastBlobSignature, LastBlobSignature);
  PutInt32(b + h::IndexPageSize, IndexPageSize);
  PutDouble(b + h::LastUpdated, LastUpdated);
  PutShortString(b + h::Description, MAX_TABLEDESC_SIZE, Description);
  b[h::Encrypted] = Encrypted ? 1 : 0;
  std::memcpy(b + h::Digest, Digest.v.data(), 16);
  PutInt32(b + h::LocaleID, LocaleID);
  PutUInt16(b + h::UserMajorVersion, UserMajorVersion);
  PutUInt16(b + h::UserMinorVersion, UserMinorVersion);
  b[h::IsDirty] = 0;
}

// Reads summary facts from the start of a file without opening it. It returns false when the
// buffer is too short for the layout its version byte selects, or when the version is newer than
// this engine.
bool DecodeTableHeaderInfo(const uint8_t* b, size_t size, TTARNEXTableHeaderInfo& info) {
  if (size <= data_header::VersionNum) return false;
  info = TTARNEXTableHeaderInfo{};
  info.VersionNum = b[data_header::VersionNum];
  if (info.VersionNum == VERSION_NUMBER) {
    if (size < static_cast<size_t>(DATA_HEADER_SIZE)) return false;
    TTARNEXDataHeader h;
    h.Decode(b);
    info.Description = h.Description;
    info.Encrypted = h.Encrypted;
    info.LocaleID = h.LocaleID;
    info.UserMajorVersion = h.UserMajorVersion;
    info.UserMinorVersion = h.UserMinorVersion;
    info.IndexPageSize = h.IndexPageSize;
    info.BlobBlockSize = h.BlobBlockSize;
    return true;
  }
  if (info.VersionNum > VERSION_NUMBER || size < static_cast<size_t>(OLD_DATA_HEADER_SIZE)) return false;
  // The older 127-byte layout.
  info.BlobBlockSize = GetInt32(b + 4);
  info.Encrypted = b[86] != 0;
  // The description of an encrypted old table is scrambled; it stays unread.
  if (!info.Encrypted) info.Description = GetShortString(b + 35, 50);
  uint16_t language = GetUInt16(b + 103);
  uint16_t sort = GetUInt16(b + 105);
  // In the older layout, a language of 0 means the standard ANSI locale. Otherwise the sort order
  // goes in the high 16 bits, so sort 2 with language 9 gives 0x00020009.
  info.LocaleID = language == 0 ? LOCALE_ANSI_STD : static_cast<int32_t>((uint32_t(sort) << 16) | language);
  info.UserMajorVersion = GetUInt16(b + 107);
  info.UserMinorVersion = GetUInt16(b + 109);
  // The older layout stores no page size, so the default is reported.
  info.IndexPageSize = DEFAULT_PAGE_SIZE;
  return true;
}

// ------------------------------------------------------ field definitions

void TTARNEXFieldDefinition::DecodeDisk(const uint8_t* b) {
  namespace f = field_definition;
  *this = TTARNEXFieldDefinition{};
  // The whole object was reset just above, so any member with no slot on disk, such as
  // ExpressionField, comes back at its default.
  FieldNum = GetUInt16(b + f::FieldNum);
  FieldName = GetShortString(b + f::FieldName, MAX_FIELDNAME_SIZE);
  Description = GetShortString(b + f::Description, MAX_FIELDDESC_SIZE);
  DataType = b[f::DataType];
  SubType = b[f::SubType];
  Length = GetUInt16(b + f::Length);
  Decimals = b[f::Decimals];
  DataSize = GetUInt16(b + f::DataSize);
  DataDecimals = b[f::DataDecimals];
  Offset = GetUInt16(b + f::Offset);
  Required = b[f::Required] != 0;
  CharCase = b[f::CharCase];
  Minimum = GetShortString(b + f::Minimum, MAX_FIELD_VALIDITY_SIZE);
  Maximum = GetShortString(b + f::Maximum, MAX_FIELD_VALIDITY_SIZE);
  Default = GetShortString(b + f::Default, MAX_FIELD_VALIDITY_SIZE);
  Compression = b[f::Compression];
  Hidden = b[f::Hidden] != 0;
}

void TTARNEXFieldDefinition::EncodeDisk(uint8_t* b) const {
  namespace f = field_definition;
  // Zero-filling keeps string padding and unused bytes deterministic on disk.
  std::memset(b, 0, FIELD_DEFINITION_SIZE);
  PutUInt16(b + f::FieldNum, FieldNum);
  PutShortString(b + f::FieldName, MAX_FIELDNAME_SIZE, FieldName);
  PutShortString(b + f::Description, MAX_FIELDDESC_SIZE, Description);
  b[f::DataType] = DataType;
  b[f::SubType] = SubType;
  PutUInt16(b + f::Length, Length);
  b[f::Decimals] = Decimals;
  PutUInt16(b + f::DataSize, DataSize);
  b[f::DataDecimals] = DataDecimals;
  PutUInt16(b + f::Offset, Offset);
  b[f::Required] = Required ? 1 : 0;
  b[f::CharCase] = CharCase;
  PutShortString(b + f::Minimum, MAX_FIELD_VALIDITY_SIZE, Minimum);
  PutShortString(b + f::Maximum, MAX_FIELD_VALIDITY_SIZE, Maximum);
  PutShortString(b + f::Default, MAX_FIELD_VALIDITY_SIZE, Default);
  b[f::Compression] = Compression;
  b[f::Hidden] = Hidden ? 1 : 0;
}

// Starts from the record header size and adds each stored field's data size plus its flag byte,
// then rounds up to 8. Fields of 4 and 10 bytes add 5 + 11 = 16. Expression fields add nothing,
// and the result is clamped to the int32 range.
int32_t CalculateRecordLength(const std::vector<TTARNEXFieldDefinition>& fields) {
  int64_t length = RECORD_HEADER_SIZE;
  for (const TTARNEXFieldDefinition& f : fields)
    if (!f.ExpressionField) length += FieldDataSize(f.DataType, f.SubType, f.Length) + 1;
  length = (length + 7) / 8 * 8;
  return static_cast<int32_t>(std::min<int64_t>(length, std::numeric_limits<int32_t>::max()));
}

// ---------------------------------------------------------- TTARNEXRecord

void TTARNEXRecord::Read(uint8_t* raw) {
  // A live record keeps its own number in the next-free slot while in memory, which
  // GetOriginalNumber returns. A deleted record keeps its chain link there.
  TTARNEXBuffer::Read(raw);
  if (GetStatus() != RECORD_DELETED) SetOriginalNumber(FNumber);
}

void TTARNEXRecord::Write(uint8_t* raw) {
  std::memcpy(raw, FBuffer.data(), FSize);
  // A live record stores 0 where memory keeps its own number.
  if (raw[RECORD_STATUS_OFFSET] != RECORD_DELETED) PutInt32(raw + RECORD_NEXTFREE_OFFSET, 0);
  // Only the raw copy is encrypted, after the slot is zeroed; FBuffer stays plain.
  if (TTARNEXUnitCipher* cipher = FBufferedFile->GetOwner()->GetCipher()) cipher->EncryptUnit(raw, FSize);
}

void TTARNEXRecord::SetStatus(uint8_t status) {
  // The setters call BeforeChange before touching the bytes and then mark the buffer dirty.
  BeforeChange();
  FBuffer[RECORD_STATUS_OFFSET] = status;
  FIsDirty = true;
}

// The slot is reported as a chain link only for deleted records; for live ones it holds the
// original number, so 0 is returned.
int32_t TTARNEXRecord::GetNextFreeNumber() const {
  return GetStatus() == RECORD_DELETED ? GetInt32(FBuffer.data() + RECORD_NEXTFREE_OFFSET) : 0;
}

int32_t TTARNEXRecord::GetOriginalNumber() const { return GetInt32(FBuffer.data() + RECORD_NEXTFREE_OFFSET); }

// Neither BeforeChange nor the dirty flag is used here, because for live records Write replaces
// this slot with 0.
void TTARNEXRecord::SetOriginalNumber(int32_t number) { PutInt32(FBuffer.data() + RECORD_NEXTFREE_OFFSET, number); }

int32_t TTARNEXRecord::GetID() const { return GetInt32(FBuffer.data() + RECORD_ID_OFFSET); }

void TTARNEXRecord::SetID(int32_t id) {
  BeforeChange();
  PutInt32(FBuffer.data() + RECORD_ID_OFFSET, id);
  FIsDirty = true;
}

TMD5Digest TTARNEXRecord::GetHash() const {
  TMD5Digest d;
  std::memcpy(d.v.data(), FBuffer.data() + RECORD_HASH_OFFSET, 16);
  return d;
}

void TTARNEXRecord::SetHash(const TMD5Digest& hash) {
  BeforeChange();
  std::memcpy(FBuffer.data() + RECORD_HASH_OFFSET, hash.v.data(), 16);
  FIsDirty = true;
}

// -------------------------------------------------------- TTARNEXDataFile

TTARNEXDataFile::TTARNEXDataFile(TTARNEXBufferedFileOwner* owner, TTARNEXEngineManager* engineManager, bool inMemory)
    : TTARNEXBufferedFile(owner, engineManager, inMemory) {
  // Synthetic definitions for the record ID and hash, which sit in the record header. They are not
  // in FFields and are found only through the lookups by number or name.
  FRecordIDField.FieldNum = RECORDID_FIELD_NUM;
  FRecordIDField.FieldName = RECORDID_FIELD_NAME;
  FRecordIDField.DataType = TYPE_INT32;
  FRecordIDField.Offset = RECORD_ID_OFFSET;
  FRecordIDField.DataSize = TYPE_INT32_SIZE;
  FRecordHashField.FieldNum = RECORDHASH_FIELD_NUM;
  FRecordHashField.FieldName = RECORDHASH_FIELD_NAME;
  FRecordHashField.DataType = TYPE_BYTES;
  FRecordHashField.SubType = SUBTYPE_MD5;
  FRecordHashField.Length = MD5_DIGEST_SIZE;
  FRecordHashField.Offset = RECORD_HASH_OFFSET;
  FRecordHashField.DataSize = MD5_DIGEST_SIZE;
}

std::unique_ptr<TTARNEXBuffer> TTARNEXDataFile::CreateBuffer() {
  return std::make_unique<TTARNEXRecord>(this, GetBufferSize());
}

// The new header has no fields, and NextEndingRecord 1 means the next appended record is number 1.
// The header is dirty, so the first WriteHeader stores it.
void TTARNEXDataFile::CreateFile(const std::string& fileName, bool hidden, bool temporary) {
  TTARNEXEngineFile::CreateFile(fileName, hidden, temporary);
  FreeBuffers();
  FHeader = TTARNEXDataHeader{};
  FHeader.VersionNum = VERSION_NUMBER;
  FHeader.FileSignature = FEngineManager->GetSignatureDigest();
  FHeader.NextEndingRecord = 1;
  FHeader.IsDirty = true;
  FFields.clear();
  FFieldsChanged = false;
}

void TTARNEXDataFile::OpenFile(const std::string& fileName, bool exclusive, bool readOnly, bool hidden,
                               bool temporary) {
  // The header is checked before the field array is read, because FieldCount sizes that read, and
  // the password is verified before the fields are decrypted. Any failure closes the file and
  // rethrows.
  TTARNEXEngineFile::OpenFile(fileName, exclusive, readOnly, hidden, temporary);
  try {
    FreeBuffers();
    FHeader = TTARNEXDataHeader{};
    FFields.clear();
    FFieldsChanged = false;
    ReadHeader();
    // An older version raises OLDVERSION, and a newer one raises BADSIGNATURE.
    if (FHeader.VersionNum != VERSION_NUMBER)
      RaiseFileError(FHeader.VersionNum < VERSION_NUMBER ? TARNEX_OLDVERSION : TARNEX_BADSIGNATURE);
    if (!FEngineManager->IsAcceptedSignature(FHeader.FileSignature)) RaiseFileError(TARNEX_BADSIGNATURE);
    if (FHeader.FieldCount > MAX_NUM_FIELDS) RaiseFileError(TARNEX_HEADERCORRUPT);
    ValidateOpenedHeader();
    if (FHeader.Encrypted && !FOwner->VerifyPassword(FHeader.Digest)) RaiseFileError(TARNEX_NOTSUFFTABLERIGHTS);
    ReadFields();
    if (FHeader.LocaleID != LOCALE_ANSI_STD && !IsValidLocale(FHeader.LocaleID))
      RaiseFileError(TARNEX_CANNOTLOADLDDRV);
    InitializeBuffers();
  } catch (...) {
    TTARNEXEngineFile::CloseFile();
    throw;
  }
}

void TTARNEXDataFile::ValidateOpenedHeader() {
  // Whatever later code uses as a size or an index must be sane before use.
  const TTARNEXDataHeader& h = FHeader;
  // An empty new table, with NextEndingRecord 1, NextFreeRecord 0 and RecordCount 0, passes.
  // RecordLength must be a multiple of 8 and leave room past the record header.
  bool bad = h.FieldCount == 0 || h.RecordLength < RECORD_HEADER_SIZE + 2 || h.RecordLength % 8 != 0 ||
             h.RecordLength > MAX_RECORD_SIZE || h.BlobFieldCount > MAX_NUM_BLOBS ||
             h.BlobFieldCount > h.FieldCount || h.NextEndingRecord < 1 || h.NextFreeRecord < 0 ||
             h.NextFreeRecord >= h.NextEndingRecord || h.RecordCount < 0 || h.RecordCount >= h.NextEndingRecord;
  if (bad || GetSize() < GetHeaderSize()) RaiseFileError(TARNEX_HEADERCORRUPT);
}

void TTARNEXDataFile::ReadHeader() {
  uint8_t bytes[DATA_HEADER_SIZE];
  int64_t got;
  {
    // The read goes straight to the base file under its section lock, without passing through the
    // record buffers, which do not exist yet.
    std::lock_guard<std::mutex> guard(FBaseFile->FFileSection);
    got = FBaseFile->ReadAt(bytes, DATA_HEADER_SIZE, 0);
  }
  CheckResult(got);
  if (got < DATA_HEADER_SIZE) RaiseFileError(TARNEX_HEADERCORRUPT);
  FHeader.Decode(bytes);
}

void TTARNEXDataFile::ReadFields() {
  // FieldCount is already at most MAX_NUM_FIELDS, so this size is bounded.
  size_t bytes = size_t(FHeader.FieldCount) * FIELD_DEFINITION_SIZE;
  std::vector<uint8_t> buffer(bytes);
  int64_t got = ReadAt(buffer.data(), static_cast<int64_t>(bytes), DATA_HEADER_SIZE, true);
  if (got < static_cast<int64_t>(bytes)) RaiseFileError(TARNEX_HEADERCORRUPT);
  // The whole definition array is decrypted as a single unit, matching WriteDefinitions.
  if (TTARNEXUnitCipher* cipher = FOwner->GetCipher()) cipher->DecryptUnit(buffer.data(), bytes);
  FFields.resize(FHeader.FieldCount);
  int64_t offset = RECORD_HEADER_SIZE;
  int blobs = 0;
  for (size_t i = 0; i < FFields.size(); ++i) {
    TTARNEXFieldDefinition& f = FFields[i];
    f.DecodeDisk(buffer.data() + i * FIELD_DEFINITION_SIZE);
    // Offsets and sizes index into records: they must be exactly what the
    // types say, or the table is damaged.
    if (f.FieldNum != i + 1 || !IsStorableFieldType(f.DataType) ||
        f.DataSize != FieldDataSize(f.DataType, f.SubType, f.Length) || f.DataSize == 0 || f.Offset != offset)
      RaiseFileError(TARNEX_HEADERCORRUPT);
    // Each field starts right after the previous field's flag and data. A 4-byte field at offset X
    // puts the next field at X + 5.
    offset += f.DataSize + 1;
    if (f.IsBlob()) ++blobs;
  }
  // The recomputed record length and the blob count must both match the header.
  if ((offset + 7) / 8 * 8 != FHeader.RecordLength || blobs != FHeader.BlobFieldCount)
    RaiseFileError(TARNEX_HEADERCORRUPT);
}

// Does nothing unless the header is dirty or the write is forced. Each write bumps UpdateStamp,
// which other openers compare in CheckForChanges. LastUpdated is stored minus DATE_DELTA, and
// GetLastUpdated adds it back.
void TTARNEXDataFile::WriteHeader(bool force) {
  if (!force && !FHeader.IsDirty) return;
  ++FHeader.UpdateStamp;
  FHeader.LastUpdated = CurrentDateTimeValue() - DATE_DELTA;
  uint8_t bytes[DATA_HEADER_SIZE];
  FHeader.Encode(bytes);
  WriteAt(bytes, DATA_HEADER_SIZE, 0);
  FOwner->SetWrittenTo();
  FHeader.IsDirty = false;
}

void TTARNEXDataFile::UpdateHeaderStamp() {
  ++FHeader.UpdateStamp;
  FHeader.IsDirty = true;
}

// An equal stamp means nothing changed. Otherwise the new header is adopted only if its layout
// matches this one and its free-chain counters are in range.
bool TTARNEXDataFile::CheckForChanges() {
  uint8_t bytes[DATA_HEADER_SIZE];
  ReadAt(bytes, DATA_HEADER_SIZE, 0);
  if (GetInt32(bytes + data_header::UpdateStamp) == FHeader.UpdateStamp) return false;
  TTARNEXDataHeader fresh;
  fresh.Decode(bytes);
  // Another opening rewrote the header; its counters are now the truth.
  if (fresh.FieldCount != FHeader.FieldCount || fresh.RecordLength != FHeader.RecordLength ||
      fresh.NextEndingRecord < 1 || fresh.NextFreeRecord < 0 || fresh.NextFreeRecord >= fresh.NextEndingRecord)
    RaiseFileError(TARNEX_HEADERCORRUPT);
  FHeader = fresh;
  return true;
}

// Writes only when the definitions changed, encrypting them as one unit just after the header.
bool TTARNEXDataFile::WriteDefinitions() {
  if (!FFieldsChanged) return false;
  size_t bytes = FFields.size() * FIELD_DEFINITION_SIZE;
  std::vector<uint8_t> buffer(bytes);
  for (size_t i = 0; i < FFields.size(); ++i) FFields[i].EncodeDisk(buffer.data() + i * FIELD_DEFINITION_SIZE);
  if (TTARNEXUnitCipher* cipher = FOwner->GetCipher()) cipher->EncryptUnit(buffer.data(), bytes);
  WriteAt(buffer.data(), static_cast<int64_t>(bytes), DATA_HEADER_SIZE);
  FOwner->SetWrittenTo();
  FFieldsChanged = false;
  return true;
}

// Resets the counters to those of an empty table. The fields, LastBlobSignature and the header's
// descriptive values stay as they were.
void TTARNEXDataFile::ClearHeader() {
  TTARNEXBufferedFile::ClearHeader();
  FHeader.UpdateStamp = 0;
  FHeader.NextFreeRecord = 0;
  FHeader.NextEndingRecord = 1;
  FHeader.LastRecordID = 0;
  FHeader.LastAutoIncID = 0;
  FHeader.RecordCount = 0;
  FHeader.IsDirty = true;
}

// The table is full when the block count reaches the limit or when one more block would pass the
// maximum file size.
void TTARNEXDataFile::CheckMaxBuffers() {
  if (GetIOBlocksUsed() >= FEngineManager->FMaximumNumRecords ||
      GetTableFileSize() + GetIOBlockSize() > FEngineManager->FMaximumFileSize)
    RaiseFileError(TARNEX_TABLEFULL);
}

void TTARNEXDataFile::IncNextBuffer() {
  ++FHeader.NextEndingRecord;
  FHeader.IsDirty = true;
}

// A quarter of the capacity, but never less than 1, so a capacity of 3 gives 1.
int32_t TTARNEXDataFile::CalculateReadAhead() const { return std::max(CalculateCapacity() / 4, 1); }

void TTARNEXDataFile::GetCacheSetting(int32_t& size, uint32_t& count) const {
  size = FEngineManager->FMaxDataBufferSize;
  count = FEngineManager->FMaxDataBufferCount;
}

// Works on a copy, so a failure leaves FFields untouched. Numbers are reassigned by position, and
// sizes come from each field's type.
void TTARNEXDataFile::AddFields(const std::vector<TTARNEXFieldDefinition>& fields) {
  if (fields.empty() || fields.size() > MAX_NUM_FIELDS) RaiseFileError(TARNEX_FLDLIMIT);
  std::vector<TTARNEXFieldDefinition> list = fields;
  int64_t offset = RECORD_HEADER_SIZE;
  uint16_t blobs = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    TTARNEXFieldDefinition& f = list[i];
    f.FieldNum = static_cast<uint16_t>(i + 1);
    f.DataSize = FieldDataSize(f.DataType, f.SubType, f.Length);
    f.DataDecimals = f.Decimals;
    // Blobs are counted before expression fields are skipped, so an expression blob still counts
    // toward MAX_NUM_BLOBS.
    if (f.IsBlob() && ++blobs > MAX_NUM_BLOBS) RaiseFileError(TARNEX_BLOBLIMIT);
    if (f.ExpressionField) {
      f.Offset = 0;  // calculated fields take no space
      continue;
    }
    // The offset is clamped to fit uint16; an oversized layout is then rejected by the
    // record-length check.
    f.Offset = static_cast<uint16_t>(std::min<int64_t>(offset, 65535));
    offset += f.DataSize + 1;
  }
  int64_t length = (offset + 7) / 8 * 8;
  if (length > MAX_RECORD_SIZE) RaiseFileError(TARNEX_RECTOOBIG);
  FFields = std::move(list);
  FHeader.FieldCount = static_cast<uint16_t>(FFields.size());
  FHeader.BlobFieldCount = blobs;
  FHeader.RecordLength = static_cast<uint16_t>(length);
  FHeader.IsDirty = true;
  FFieldsChanged = true;
  // The buffers are rebuilt because the record length may have changed.
  FreeBuffers();
  InitializeBuffers();
}

void TTARNEXDataFile::SetNextFreeRecordNumber(int32_t number) {
  // An unchanged value does not mark the header dirty.
  if (FHeader.NextFreeRecord == number) return;
  FHeader.NextFreeRecord = number;
  MarkHeaderDirty();
}

void TTARNEXDataFile::IncRecordCount() {
  ++FHeader.RecordCount;
  MarkHeaderDirty();
}

void TTARNEXDataFile::DecRecordCount() {
  // The count never goes below zero.
  if (FHeader.RecordCount <= 0) return;
  --FHeader.RecordCount;
  MarkHeaderDirty();
}

void TTARNEXDataFile::SetRecordCount(int32_t count) {
  if (FHeader.RecordCount == count) return;
  FHeader.RecordCount = count;
  MarkHeaderDirty();
}

void TTARNEXDataFile::SetLastRecordID(int32_t id) {
  FHeader.LastRecordID = id;
  MarkHeaderDirty();
}

void TTARNEXDataFile::RecordIDAssigned(int32_t id) {
  // After the wrap the sequence restarts at 1: follow it instead of keeping
  // the maximum, or every later insert would get 1 again.
  if (FHeader.LastRecordID == MAX_COUNTER_VALUE || id > FHeader.LastRecordID) SetLastRecordID(id);
}

void TTARNEXDataFile::SetLastAutoIncID(int32_t value) {
  FHeader.LastAutoIncID = value;
  MarkHeaderDirty();
}

// Follows the same wrap rule as RecordIDAssigned.
void TTARNEXDataFile::AutoIncAssigned(int32_t value) {
  if (FHeader.LastAutoIncID == MAX_COUNTER_VALUE || value > FHeader.LastAutoIncID) SetLastAutoIncID(value);
}

void TTARNEXDataFile::SetLastBlobSignature(int32_t value) {
  FHeader.LastBlobSignature = value;
  MarkHeaderDirty();
}

// The new signature is stored and the header marked dirty before it is returned, so each call
// hands out a different value.
int32_t TTARNEXDataFile::GetNextBlobSignature() {
  SetLastBlobSignature(NextCounterValue(FHeader.LastBlobSignature));
  return FHeader.LastBlobSignature;
}

double TTARNEXDataFile::GetLastUpdated() const { return FHeader.LastUpdated + DATE_DELTA; }

void TTARNEXDataFile::UpdateHeader(int32_t localeId, uint16_t userMajorVersion, uint16_t userMinorVersion,
                                   int32_t lastAutoIncID, int32_t blobBlockSize, int32_t indexPageSize,
                                   const std::string& description, const TMD5Digest& digest, bool encrypted) {
  FHeader.LocaleID = localeId;
  FHeader.UserMajorVersion = userMajorVersion;
  FHeader.UserMinorVersion = userMinorVersion;
  FHeader.LastAutoIncID = lastAutoIncID;
  FHeader.BlobBlockSize = blobBlockSize;
  FHeader.IndexPageSize = indexPageSize;
  FHeader.Description = description;
  FHeader.Digest = digest;
  FHeader.Encrypted = encrypted;
  MarkHeaderDirty();
}

// Positions are 1-based; 0 or anything past the end gives null.
const TTARNEXFieldDefinition* TTARNEXDataFile::GetFieldDefinitionByPos(int pos) const {
  if (pos < 1 || pos > static_cast<int>(FFields.size())) return nullptr;
  return &FFields[pos - 1];
}

// Other numbers are used as positions, which is valid because ReadFields and AddFields keep each
// FieldNum equal to its position.
const TTARNEXFieldDefinition* TTARNEXDataFile::GetFieldDefinitionByNumber(uint16_t number) const {
  if (number == RECORDID_FIELD_NUM) return &FRecordIDField;
  if (number == RECORDHASH_FIELD_NUM) return &FRecordHashField;
  return GetFieldDefinitionByPos(number);
}

// User fields are searched first, so a user field whose name matches a system field's name hides
// it.
const TTARNEXFieldDefinition* TTARNEXDataFile::GetFieldDefinitionByName(const std::string& name) const {
  for (const TTARNEXFieldDefinition& f : FFields)
    if (LocaleCompareText(LOCALE_ANSI_STD, f.FieldName, name, true) == CMP_EQUAL) return &f;
  if (SameAsciiText(name, RECORDID_FIELD_NAME)) return &FRecordIDField;
  if (SameAsciiText(name, RECORDHASH_FIELD_NAME)) return &FRecordHashField;
  return nullptr;
}

uint16_t TTARNEXDataFile::GetFieldNumber(const std::string& name) const {
  const TTARNEXFieldDefinition* f = GetFieldDefinitionByName(name);
  return f ? f->FieldNum : 0;
}

// The definitions are marked changed only when some number actually differed.
void TTARNEXDataFile::ResetFieldNumbers() {
  for (size_t i = 0; i < FFields.size(); ++i) {
    if (FFields[i].FieldNum == i + 1) continue;
    FFields[i].FieldNum = static_cast<uint16_t>(i + 1);
    FFieldsChanged = true;
  }
}

void TTARNEXDataFile::UpdateFieldDefinitionByPos(int pos, const TTARNEXFieldDefinition& definition) {
  // Setting FFieldsChanged makes the next WriteDefinitions store the change.
  if (pos < 1 || pos > static_cast<int>(FFields.size())) RaiseFileError(TARNEX_OUTOFRANGE);
  TTARNEXFieldDefinition& f = FFields[pos - 1];
  // Layout stays as it is; only descriptive parts change here.
  TTARNEXFieldDefinition updated = definition;
  updated.FieldNum = f.FieldNum;
  updated.DataType = f.DataType;
  updated.SubType = f.SubType;
  updated.Length = f.Length;
  updated.DataSize = f.DataSize;
  updated.Offset = f.Offset;
  f = updated;
  FFieldsChanged = true;
}

// Direction and read-ahead are passed through to the cache unchanged.
TTARNEXRecord* TTARNEXDataFile::GetRecord(TTARNEXCacheClient* client, int32_t number, int direction,
                                          bool readAhead) {
  TTARNEXBuffer* buffer = nullptr;
  while (!GetBuffer(client, 0, buffer, direction, readAhead, number)) {
    // The table changed and the caches were dropped: ask again.
  }
  return static_cast<TTARNEXRecord*>(buffer);
}

// Takes the head of the deleted chain if there is one, or else appends at NextEndingRecord. With a
// chain 5→2→0, the first call returns 5 and makes 2 the head, the second returns 2, and the third
// appends.
TTARNEXRecord* TTARNEXDataFile::GetNextFreeRecord(TTARNEXCacheClient* client) {
  int32_t number = FHeader.NextFreeRecord != 0 ? FHeader.NextFreeRecord : FHeader.NextEndingRecord;
  bool fromChain = FHeader.NextFreeRecord != 0;
  TTARNEXRecord* record = GetRecord(client, number);
  if (fromChain) {
    int32_t next = record->GetNextFreeNumber();
    // The link must come from a deleted record, lie in range and not point to the record itself.
    // The buffer is released before raising.
    if (record->GetStatus() != RECORD_DELETED || next < 0 || next >= FHeader.NextEndingRecord || next == number) {
      PutBuffer(record);
      RaiseCorruptError();
    }
    SetNextFreeRecordNumber(next);
  }
  record->SetOriginalNumber(number);
  return record;
}

// Pushes the record onto the head of the deleted chain. With cached updates only the status
// changes, and the chain is left alone.
void TTARNEXDataFile::SetNextFreeRecord(TTARNEXRecord* record, bool cachedUpdates) {
  record->SetStatus(RECORD_DELETED);
  if (cachedUpdates) return;
  PutInt32(record->GetData() + RECORD_NEXTFREE_OFFSET, FHeader.NextFreeRecord);
  SetNextFreeRecordNumber(record->GetNumber());
}

void TTARNEXDataFile::InternalPutField(uint8_t* record, const TTARNEXFieldDefinition& field, const void* value,
                                       size_t size, bool trimBlanks) const {
  // Rejects system and expression fields, zero-size fields, and any field whose flag and data
  // would run past the record length.
  if (field.FieldNum >= RECORDHASH_FIELD_NUM || field.ExpressionField || field.DataSize == 0 ||
      field.Offset + 1 + field.DataSize > FHeader.RecordLength)
    FEngineManager->RaiseError(TARNEX_OUTOFRANGE, {.FieldName = field.FieldName, .TableName = FOwner->GetTableName(),
                                                   .DatabaseName = FOwner->GetDatabaseName()});
  StoreFieldValue(record, field, value, size, trimBlanks);
}

void TTARNEXDataFile::StoreFieldValue(uint8_t* record, const TTARNEXFieldDefinition& field, const void* value,
                                      size_t size, bool trimBlanks) const {
  // Each field is stored as one flag byte (0 means null) followed by its data.
  uint8_t* flag = record + field.Offset;
  uint8_t* data = flag + 1;
  if (field.IsBlob()) {
    // Only the block number slot; the blob operations keep the rest and the flag.
    if (value) std::memcpy(data, value, std::min<size_t>(size, 4));
    else *flag = 0;
    return;
  }
  if (!value) {
    std::memset(data, 0, field.DataSize);
    *flag = 0;
    return;
  }
  // Text is cut at the first NUL and then to DataSize - 1 bytes, leaving room for a terminator,
  // without splitting a UTF-8 character. With DataSize 11, at most 10 bytes are kept, and text
  // that ends up empty is stored as null.
  if (field.DataType == TYPE_ZSTRING) {
    std::string_view text(static_cast<const char*>(value), size);
    size_t zero = text.find('\0');
    if (zero != std::string_view::npos) text = text.substr(0, zero);
    size_t capacity = field.DataSize - 1u;
    text = text.substr(0, Utf8SafeLength(text, capacity));
    if (trimBlanks && field.SubType != SUBTYPE_FIXED) {
      while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    }
    std::string mapped;
    if (field.CharCase == UPPER_CASE || field.CharCase == LOWER_CASE) {
      mapped = field.CharCase == UPPER_CASE ? LocaleUpperCase(FHeader.LocaleID, text)
                                            : LocaleLowerCase(FHeader.LocaleID, text);
      text = std::string_view(mapped);
      text = text.substr(0, Utf8SafeLength(text, capacity));  // case mapping may change lengths
    }
    std::memset(data, 0, field.DataSize);
    std::memcpy(data, text.data(), text.size());
    *flag = text.empty() ? 0 : 1;
    return;
  }
  // Other types copy at most DataSize bytes into zeroed space. A boolean is rewritten into its
  // stored form.
  std::memset(data, 0, field.DataSize);
  std::memcpy(data, value, std::min<size_t>(size, field.DataSize));
  if (field.DataType == TYPE_BOOL) PutUInt16(data, StoredBool(ReadStoredBool(GetUInt16(data))));
  *flag = 1;
}

bool TTARNEXDataFile::InternalGetField(const uint8_t* record, const TTARNEXFieldDefinition& field,
                                       void* value) const {
  // System fields have no flag byte, so they are copied directly and never reported as null.
  if (field.FieldNum == RECORDID_FIELD_NUM || field.FieldNum == RECORDHASH_FIELD_NUM) {
    std::memcpy(value, record + field.Offset, field.DataSize);
    return false;
  }
  const uint8_t* flag = record + field.Offset;
  // A blob yields only its 4-byte block number. The result is true when the field is null.
  std::memcpy(value, flag + 1, field.IsBlob() ? 4 : field.DataSize);
  return *flag == 0;
}

// The record header never enters the hash. When a slower path is needed, a zeroed scratch copy
// holds only the visible, stored, non-blob fields, so hidden fields do not affect the hash.
TMD5Digest TTARNEXDataFile::CalcRecordHash(const uint8_t* record, bool resultSet) const {
  int32_t length = FHeader.RecordLength;
  if (FHeader.BlobFieldCount == 0 && !resultSet)
    return MD5Buffer(record + RECORD_HEADER_SIZE, static_cast<size_t>(length - RECORD_HEADER_SIZE));
  // Blob contents, block numbers and signatures never enter the hash.
  FHashScratch.assign(static_cast<size_t>(length), 0);
  for (const TTARNEXFieldDefinition& f : FFields) {
    if (f.IsBlob() || f.Hidden || f.ExpressionField) continue;
    std::memcpy(FHashScratch.data() + f.Offset, record + f.Offset, f.DataSize + 1u);
  }
  return MD5Buffer(FHashScratch.data() + RECORD_HEADER_SIZE, static_cast<size_t>(length - RECORD_HEADER_SIZE));
}

// ------------------------------------------------------------ CheckHeader

namespace {

// An empty literal is always valid. Integer types are parsed as int64 and then range-checked, so
// "70000" fails for INT16, and a blob accepts no non-empty text.
bool IsValidFieldLiteral(const TTARNEXFieldDefinition& f, const std::string& text) {
  if (text.empty()) return true;
  auto is = [&](const char* word) { return SameAsciiText(TrimBlanks(text), word); };
  int32_t i32;
  double d;
  bool b;
  int64_t i64;
  switch (f.DataType) {
    case TYPE_ZSTRING:
    case TYPE_BYTES:
    case TYPE_VARBYTES: return true;
    case TYPE_BLOB: return false;
    case TYPE_DATE: return is("CURRENT_DATE") || TryAnsiStrToDate(text, i32);
    case TYPE_TIME: return is("CURRENT_TIME") || TryAnsiStrToTime(text, i32);
    case TYPE_TIMESTAMP:
      return is("CURRENT_TIMESTAMP") || is("CURRENT_DATE") || is("CURRENT_TIME") || TryAnsiStrToDateTime(text, d);
    case TYPE_BOOL: return TryAnsiStrToBoolean(text, b);
    case TYPE_INT16: return TryAnsiStrToInt64(text, i64) && i64 >= INT16_MIN && i64 <= INT16_MAX;
    case TYPE_UINT16: return TryAnsiStrToInt64(text, i64) && i64 >= 0 && i64 <= UINT16_MAX;
    case TYPE_INT32: return TryAnsiStrToInt64(text, i64) && i64 >= INT32_MIN && i64 <= INT32_MAX;
    case TYPE_INT64: return TryAnsiStrToInt64(text, i64);
    case TYPE_FLOAT: return TryAnsiStrToFloat(text, d);
    case TYPE_BCD: return TryAnsiStrToCurr(text, i64);
    default: return false;
  }
}

// Accepts an ASCII letter or any byte from 0x80 up, so a UTF-8 lead byte passes.
bool StartsWithLetter(const std::string& name) {
  if (name.empty()) return false;
  unsigned char c = static_cast<unsigned char>(name[0]);
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80;
}

}  // namespace

bool IsValidFieldValueText(const TTARNEXFieldDefinition& field, const std::string& text) {
  return IsValidFieldLiteral(field, text);
}

// A fuller check than opening does: it also requires unique names, valid lengths, decimals and
// literals, and a file size that fits the record counters.
void TTARNEXDataFile::CheckHeader() {
  if (FHeader.LocaleID != LOCALE_ANSI_STD && !IsValidLocale(FHeader.LocaleID)) RaiseFileError(TARNEX_CANNOTLOADLDDRV);
  int64_t offset = RECORD_HEADER_SIZE;
  std::vector<std::string> names;
  for (size_t i = 0; i < FFields.size(); ++i) {
    const TTARNEXFieldDefinition& f = FFields[i];
    std::string name(TrimBlanks(f.FieldName));
    bool ok = f.DataType != TYPE_UNKNOWN && IsStorableFieldType(f.DataType) && !name.empty() &&
              f.FieldName.size() <= MAX_FIELDNAME_SIZE && StartsWithLetter(name) && f.FieldNum == i + 1;
    for (const std::string& other : names)
      if (ok && LocaleCompareText(LOCALE_ANSI_STD, other, name, true) == CMP_EQUAL) ok = false;
    names.push_back(name);
    bool sized = f.DataType == TYPE_ZSTRING || f.DataType == TYPE_BYTES || f.DataType == TYPE_VARBYTES;
    int maxLength = f.DataType == TYPE_ZSTRING && f.SubType == SUBTYPE_UNICODE ? MAX_UNICODE_FIELD_SIZE : MAX_FIELD_SIZE;
    // Sized types may have a Length up to their maximum; every other type must have a Length of 0.
    if (sized ? f.Length > maxLength : f.Length != 0) ok = false;
    if (f.DataType != TYPE_BCD && f.Decimals != 0) ok = false;
    if (f.DataType == TYPE_BCD && f.Decimals > MAX_NUM_DECIMALS) ok = false;
    if (f.DataSize != FieldDataSize(f.DataType, f.SubType, f.Length) || f.DataDecimals != f.Decimals) ok = false;
    if (!IsValidFieldLiteral(f, f.Default) || !IsValidFieldLiteral(f, f.Minimum) || !IsValidFieldLiteral(f, f.Maximum))
      ok = false;
    if (f.Offset != offset) ok = false;
    if (!ok) RaiseFileError(TARNEX_HEADERCORRUPT);
    offset += f.DataSize + 1;
  }
  if ((offset + 7) / 8 * 8 != FHeader.RecordLength) RaiseFileError(TARNEX_HEADERCORRUPT);
  // With RecordLength 64 and a body of 640 bytes there are 10 records, so NextEndingRecord must be
  // 11 and NextFreeRecord at most 10.
  int64_t body = GetSize() - GetHeaderSize();
  if (body < 0 || FHeader.RecordLength == 0 || body % FHeader.RecordLength != 0) RaiseFileError(TARNEX_HEADERCORRUPT);
  int64_t records = body / FHeader.RecordLength;
  if (FHeader.NextEndingRecord != records + 1 || FHeader.NextFreeRecord < 0 || FHeader.NextFreeRecord > records)
    RaiseFileError(TARNEX_HEADERCORRUPT);
}

// The current stamp is kept rather than the saved one, so the next WriteHeader moves past any
// stamp already written.
void TTARNEXDataFile::RestoreUndoHeader() {
  int32_t stamp = FHeader.UpdateStamp;
  FHeader = FUndoHeader;
  FHeader.UpdateStamp = stamp;
  FHeader.IsDirty = true;
}

}  // namespace tarnex

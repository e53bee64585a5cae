// The data file: a 512-byte header, one 768-byte definition per field, then
// fixed-length records. Deleted records form a last-in first-out chain.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/tarnexcn/error_codes.h"
#include "engine/tarnexcn/types.h"
#include "engine/tarnexcr/md5.h"
#include "engine/tarnexen/buffered_file.h"

namespace tarnex {

// Offsets of the data header fields.
namespace data_header {
constexpr int UpdateStamp = 0;
constexpr int VersionNum = 8;
constexpr int FileSignature = 9;
constexpr int NextFreeRecord = 25;
constexpr int NextEndingRecord = 29;
constexpr int LastRecordID = 33;
constexpr int LastAutoIncID = 37;
constexpr int RecordCount = 41;
constexpr int RecordLength = 45;
constexpr int FieldCount = 47;
constexpr int BlobFieldCount = 49;
constexpr int BlobBlockSize = 51;
constexpr int LastBlobSignature = 55;
constexpr int IndexPageSize = 59;
constexpr int LastUpdated = 63;
constexpr int Description = 71;
constexpr int Encrypted = 172;
constexpr int Digest = 173;
constexpr int LocaleID = 189;
constexpr int UserMajorVersion = 193;
constexpr int UserMinorVersion = 195;
constexpr int IsDirty = 197;
}  // namespace data_header

struct TTARNEXDataHeader {
  int32_t UpdateStamp = 0;
  uint8_t VersionNum = 0;
  TMD5Digest FileSignature;
  int32_t NextFreeRecord = 0;
  int32_t NextEndingRecord = 0;
  int32_t LastRecordID = 0;
  int32_t LastAutoIncID = 0;
  int32_t RecordCount = 0;
  uint16_t RecordLength = 0;
  uint16_t FieldCount = 0;
  uint16_t BlobFieldCount = 0;
  int32_t BlobBlockSize = 0;
  int32_t LastBlobSignature = 0;
  int32_t IndexPageSize = 0;
  double LastUpdated = 0;  // as stored: date-time value - 693594
  std::string Description;
  bool Encrypted = false;
  TMD5Digest Digest;
  int32_t LocaleID = 0;
  uint16_t UserMajorVersion = 0;
  uint16_t UserMinorVersion = 0;
  bool IsDirty = false;  // in memory only: the header must be written

  void Decode(const uint8_t* bytes);
  void Encode(uint8_t* bytes) const;
};
static_assert(DATA_HEADER_SIZE == 512);

// What can be read from the header of any table version: the header of
// versions before the current one has another, shorter layout.
struct TTARNEXTableHeaderInfo {
  uint8_t VersionNum = 0;
  std::string Description;
  bool Encrypted = false;
  int32_t LocaleID = 0;
  uint16_t UserMajorVersion = 0;
  uint16_t UserMinorVersion = 0;
  int32_t IndexPageSize = 0;
  int32_t BlobBlockSize = 0;
};
constexpr int OLD_DATA_HEADER_SIZE = 127;
// Decodes a header of either layout from its first bytes (at least 512, or
// 127 for an old table); false for an unknown version.
bool DecodeTableHeaderInfo(const uint8_t* bytes, size_t size, TTARNEXTableHeaderInfo& info);

// Offsets of the field definition fields.
namespace field_definition {
constexpr int FieldNum = 0;
constexpr int FieldName = 2;
constexpr int Description = 63;
constexpr int DataType = 164;
constexpr int SubType = 165;
constexpr int Length = 166;
constexpr int Decimals = 168;
constexpr int DataSize = 169;
constexpr int DataDecimals = 171;
constexpr int Offset = 172;
constexpr int Required = 174;
constexpr int CharCase = 175;
constexpr int Minimum = 176;
constexpr int Maximum = 277;
constexpr int Default = 378;
constexpr int Compression = 479;
constexpr int ExpressionField = 480;
constexpr int ExpressionTokens = 481;
constexpr int Hidden = 485;
constexpr int FieldOrigin = 486;
constexpr int OriginFieldNum = 587;
constexpr int FieldPos = 589;
constexpr int FieldDatabaseOrigin = 591;
}  // namespace field_definition

struct TTARNEXFieldDefinition {
  uint16_t FieldNum = 0;
  std::string FieldName;
  std::string Description;
  uint8_t DataType = TYPE_UNKNOWN;
  uint8_t SubType = SUBTYPE_UNKNOWN;
  uint16_t Length = 0;
  uint8_t Decimals = 0;
  uint16_t DataSize = 0;
  uint8_t DataDecimals = 0;
  uint16_t Offset = 0;
  bool Required = false;
  uint8_t CharCase = NO_CHANGE;
  std::string Minimum;
  std::string Maximum;
  std::string Default;
  uint8_t Compression = NO_COMPRESSION;
  // In memory only.
  bool ExpressionField = false;
  const void* ExpressionTokens = nullptr;  // calculated field's expression, not owned
  bool Hidden = false;
  std::string FieldOrigin;
  uint16_t OriginFieldNum = 0;
  uint16_t FieldPos = 0;
  std::string FieldDatabaseOrigin;

  bool IsBlob() const { return DataType == TYPE_BLOB; }
  // Decodes the stored parts; in-memory fields are cleared.
  void DecodeDisk(const uint8_t* bytes);
  // The stored form (TTARNEXDiskFieldDefinition): in-memory fields as zero.
  void EncodeDisk(uint8_t* bytes) const;
};

// Offsets of the record header.
constexpr int RECORD_STATUS_OFFSET = 0;
constexpr int RECORD_NEXTFREE_OFFSET = 1;
constexpr int RECORD_ID_OFFSET = 5;
constexpr int RECORD_HASH_OFFSET = 9;

// Record length for the given fields: 25 + sum of (DataSize + 1) over stored
// fields, rounded up to a multiple of 8 (may exceed the limit; callers check).
int32_t CalculateRecordLength(const std::vector<TTARNEXFieldDefinition>& fields);

// Whether text is a valid default, minimum or maximum of the field's type
// (dates, times and timestamps also take the CURRENT_ words; blobs nothing).
bool IsValidFieldValueText(const TTARNEXFieldDefinition& field, const std::string& text);

// A cached record.
class TTARNEXRecord : public TTARNEXBuffer {
 public:
  using TTARNEXBuffer::TTARNEXBuffer;

  void Read(uint8_t* raw) override;
  void Write(uint8_t* raw) override;

  uint8_t GetStatus() const { return FBuffer[RECORD_STATUS_OFFSET]; }
  void SetStatus(uint8_t status);
  // The next record of the free chain when deleted, else 0.
  int32_t GetNextFreeNumber() const;
  // The record's own number, kept at the free-chain slot while live; setting
  // it does not make the record dirty.
  int32_t GetOriginalNumber() const;
  void SetOriginalNumber(int32_t number);
  int32_t GetID() const;
  void SetID(int32_t id);
  TMD5Digest GetHash() const;
  void SetHash(const TMD5Digest& hash);
};

class TTARNEXDataFile : public TTARNEXBufferedFile {
 public:
  TTARNEXDataFile(TTARNEXBufferedFileOwner* owner, TTARNEXEngineManager* engineManager, bool inMemory);

  // Creates a new data file: version 6, the engine's signature, no records.
  void CreateFile(const std::string& fileName, bool hidden = false, bool temporary = false) override;
  // Opens and checks the header, reads the field definitions.
  void OpenFile(const std::string& fileName, bool exclusive, bool readOnly, bool hidden = false,
                bool temporary = false) override;

  // ---------------------------------------------- buffered-file parameters
  std::unique_ptr<TTARNEXBuffer> CreateBuffer() override;
  uint16_t CorruptError() const override { return TARNEX_FILECORRUPT; }
  void CheckMaxBuffers() override;
  void IncNextBuffer() override;
  int32_t CalculateReadAhead() const override;
  int32_t GetIOBlockSize() const override { return FHeader.RecordLength; }
  int32_t GetBufferSize() const override { return FHeader.RecordLength; }
  int64_t GetHeaderSize() const override { return DATA_HEADER_SIZE + int64_t(FIELD_DEFINITION_SIZE) * FHeader.FieldCount; }
  int32_t GetIOBlocksUsed() const override { return FHeader.NextEndingRecord - 1; }
  int32_t GetLastUpdateStamp() const override { return FHeader.UpdateStamp; }
  int GetMRUBuffers() const override { return DEFAULT_MRU_RECORDS; }
  int GetBufferExpand() const override { return RECORD_BUFFER_EXPAND; }
  void GetCacheSetting(int32_t& size, uint32_t& count) const override;
  void ReadHeader() override;
  void WriteHeader(bool force) override;
  void UpdateHeaderStamp() override;
  bool IsHeaderDirty() const override { return FHeader.IsDirty; }
  void SaveUndoHeader() override { FUndoHeader = FHeader; }
  void RestoreUndoHeader() override;
  // Truncates to the header and resets the counters.
  void ClearHeader() override;
  // Full consistency check of header and definitions (8961, or 15878 for an
  // unsupported locale).
  void CheckHeader() override;
  bool CheckForChanges() override;
  bool WriteDefinitions() override;

  // ---------------------------------------------------------- header
  TTARNEXDataHeader GetHeader() const { return FHeader; }
  const TTARNEXDataHeader& Header() const { return FHeader; }
  // Replaces the field list; computes offsets, data sizes and the record
  // length (9477 above 65534 bytes, 9498 at the 257th blob field).
  void AddFields(const std::vector<TTARNEXFieldDefinition>& fields);
  void ReadFields();
  int32_t GetNextFreeRecordNumber() const { return FHeader.NextFreeRecord; }
  void SetNextFreeRecordNumber(int32_t number);
  void IncRecordCount();
  void DecRecordCount();
  void SetRecordCount(int32_t count);
  int32_t GetRecordCount() const { return FHeader.RecordCount; }
  uint16_t GetFieldCount() const { return FHeader.FieldCount; }
  uint16_t GetBlobFieldCount() const { return FHeader.BlobFieldCount; }
  uint16_t GetRecordLength() const { return FHeader.RecordLength; }
  int32_t GetLastRecordID() const { return FHeader.LastRecordID; }
  void SetLastRecordID(int32_t id);
  // The ID the next inserted record receives (wraps to 1 after 2147483647).
  int32_t GetNextRecordID() const { return NextCounterValue(FHeader.LastRecordID); }
  // After a successful insert: the last ID follows the assigned one, also
  // across the wrap to 1.
  void RecordIDAssigned(int32_t id);
  int32_t GetLastAutoIncID() const { return FHeader.LastAutoIncID; }
  void SetLastAutoIncID(int32_t value);
  int32_t GetNextAutoIncID() const { return NextCounterValue(FHeader.LastAutoIncID); }
  void AutoIncAssigned(int32_t value);
  int32_t GetLastBlobSignature() const { return FHeader.LastBlobSignature; }
  void SetLastBlobSignature(int32_t value);
  // Hands out the next blob signature.
  int32_t GetNextBlobSignature();
  int32_t GetBlobBlockSize() const { return FHeader.BlobBlockSize; }
  int32_t GetIndexPageSize() const { return FHeader.IndexPageSize; }
  int32_t GetLocaleID() const { return FHeader.LocaleID; }
  uint16_t GetUserMajorVersion() const { return FHeader.UserMajorVersion; }
  uint16_t GetUserMinorVersion() const { return FHeader.UserMinorVersion; }
  uint8_t GetVersionNum() const { return FHeader.VersionNum; }
  const std::string& GetDescription() const { return FHeader.Description; }
  // The platform date-time value of the last header write.
  double GetLastUpdated() const;
  bool GetEncrypted() const { return FHeader.Encrypted; }
  const TMD5Digest& GetDigest() const { return FHeader.Digest; }
  // Sets the creator's header values in one step (header dirty).
  void UpdateHeader(int32_t localeId, uint16_t userMajorVersion, uint16_t userMinorVersion, int32_t lastAutoIncID,
                    int32_t blobBlockSize, int32_t indexPageSize, const std::string& description,
                    const TMD5Digest& digest, bool encrypted);

  // ---------------------------------------------------------- fields
  // 1-based positions; nullptr outside the field list.
  const TTARNEXFieldDefinition* GetFieldDefinitionByPos(int pos) const;
  // Accepts 65535 and 65534 for the hidden record ID and hash fields.
  const TTARNEXFieldDefinition* GetFieldDefinitionByNumber(uint16_t number) const;
  // Case-insensitive; also finds the hidden fields by their names.
  const TTARNEXFieldDefinition* GetFieldDefinitionByName(const std::string& name) const;
  // Field number of a name, 0 when unknown.
  uint16_t GetFieldNumber(const std::string& name) const;
  void UpdateFieldDefinitionByPos(int pos, const TTARNEXFieldDefinition& definition);
  // Field numbers become the fields' positions again.
  void ResetFieldNumbers();
  const std::vector<TTARNEXFieldDefinition>& GetFieldDefinitions() const { return FFields; }

  // ---------------------------------------------------------- records
  // Allocates a record: the head of the free chain, or a new one at the end.
  // Returns it pinned with its own number noted; PutBuffer releases it.
  TTARNEXRecord* GetNextFreeRecord(TTARNEXCacheClient* client);
  // Puts a record on the free chain (status deleted). Cached-update copies
  // are marked deleted without touching the chain.
  void SetNextFreeRecord(TTARNEXRecord* record, bool cachedUpdates = false);
  // A pinned record, retrying when change detection dropped the caches.
  TTARNEXRecord* GetRecord(TTARNEXCacheClient* client, int32_t number, int direction = READ_CURRENT,
                           bool readAhead = false);

  // ----------------------------------------------------- record layout
  // Writes a field value into a record image following the value rules:
  // value == nullptr writes null. Strings take text (any length; cut to fit,
  // trimmed of trailing blanks unless fixed or trim is off, case-mapped by
  // CharCase); other types take DataSize bytes in their stored form (blob
  // fields: the 4-byte block number only).
  void InternalPutField(uint8_t* record, const TTARNEXFieldDefinition& field, const void* value, size_t size,
                        bool trimBlanks = true) const;
  // The same write rules for a value kept after the stored record (a
  // cursor's calculated field), whose buffer the caller sizes.
  void StoreFieldValue(uint8_t* record, const TTARNEXFieldDefinition& field, const void* value, size_t size,
                       bool trimBlanks = true) const;
  // Copies a field's data (DataSize bytes; 4 for blobs) into value; returns
  // true when the field is blank. Hidden fields are never blank.
  bool InternalGetField(const uint8_t* record, const TTARNEXFieldDefinition& field, void* value) const;
  // MD5 of the record contents (bytes 25 onwards); blob fields and hidden
  // fields are left out when the table has blobs or for result sets.
  TMD5Digest CalcRecordHash(const uint8_t* record, bool resultSet = false) const;

 private:
  void ValidateOpenedHeader();
  void MarkHeaderDirty() { FHeader.IsDirty = true; }

  TTARNEXDataHeader FUndoHeader;
  TTARNEXDataHeader FHeader;
  std::vector<TTARNEXFieldDefinition> FFields;
  TTARNEXFieldDefinition FRecordIDField;
  TTARNEXFieldDefinition FRecordHashField;
  bool FFieldsChanged = false;
  mutable std::vector<uint8_t> FHashScratch;
};

}  // namespace tarnex

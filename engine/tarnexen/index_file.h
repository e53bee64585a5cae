// The index file: a 512-byte header, 32 index definitions of 768 bytes
// (slot 0 primary, 1-30 secondary, 31 the text index), then pages of the
// table's index page size. Every index is a B+-tree of those pages.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/tarnexcn/error_codes.h"
#include "engine/tarnexcn/types.h"
#include "engine/tarnexcr/md5.h"
#include "engine/tarnexen/buffered_file.h"
#include "engine/tarnexen/index_page.h"
#include "engine/tarnexlb/keys.h"

namespace tarnex {

class TTARNEXDataFile;

constexpr uint8_t INDEX_VERSION_NUMBER = 6;
constexpr int INDEX_HEADER_SIZE = 512;
constexpr int INDEX_DEFINITION_SIZE = 768;
constexpr int INDEX_SLOT_COUNT = 32;
constexpr int64_t INDEX_PAGES_OFFSET = INDEX_HEADER_SIZE + int64_t(INDEX_SLOT_COUNT) * INDEX_DEFINITION_SIZE;
static_assert(INDEX_PAGES_OFFSET == 25088);
constexpr const char* TEXT_INDEX_NAME = "Sys Text";
constexpr const char* PRIMARY_INDEX_NAME = "Primary";
// Capacity of the collation stamp kept in the header's spare bytes.
constexpr int MAX_COLLATOR_VERSION_SIZE = 40;
// The collation stamp of text keys: this mark, then ICU's collator version.
// Earlier builds of this engine wrote the bare version over keys that held
// ICU sort keys; those read as another collation and are rebuilt.
constexpr const char* COLLATION_STAMP_MARK = "t";

// Offsets of the index header fields.
namespace index_header {
constexpr int UpdateStamp = 0;
constexpr int VersionNum = 8;
constexpr int FileSignature = 9;
constexpr int NextFreePage = 25;
constexpr int NextEndingPage = 29;
constexpr int IndexCount = 33;
constexpr int RootPages = 34;
constexpr int DataRootPages = 162;
constexpr int IsDirty = 290;
// In the spare bytes, our extension of the layout: the collation stamp of
// the text keys (string[40], see COLLATION_STAMP_MARK). Locale 0 tables, and
// tables of programs that leave the spare bytes zero, have none.
constexpr int CollatorVersion = 291;
}  // namespace index_header

struct TTARNEXIndexHeader {
  int32_t UpdateStamp = 0;
  uint8_t VersionNum = 0;
  TMD5Digest FileSignature;
  int32_t NextFreePage = 0;
  int32_t NextEndingPage = 0;
  uint8_t IndexCount = 0;
  std::array<int32_t, INDEX_SLOT_COUNT> RootPages{};
  std::array<int32_t, INDEX_SLOT_COUNT> DataRootPages{};
  std::string CollatorVersion;
  bool IsDirty = false;  // in memory only

  void Decode(const uint8_t* bytes);
  void Encode(uint8_t* bytes) const;
};

// Offsets of the index definition fields.
namespace index_definition {
constexpr int IndexName = 0;
constexpr int KeySize = 61;
constexpr int KeyForeign = 63;
constexpr int KeyForeignRule = 64;
constexpr int KeyForeignTable = 65;
constexpr int KeyDescending = 126;
constexpr int KeyCaseInsensitive = 127;
constexpr int KeyUnique = 128;
constexpr int KeyCompressionType = 129;
constexpr int KeyFieldCount = 130;
constexpr int KeyDescendingFields = 131;
constexpr int KeyFields = 259;
constexpr int NoKeyStatistics = 515;
constexpr int IndexChanged = 516;
constexpr int RemoveIndex = 517;
}  // namespace index_definition

struct TTARNEXIndexDefinition {
  std::string IndexName;
  uint16_t KeySize = 0;
  bool KeyForeign = false;
  uint8_t KeyForeignRule = 0;
  std::string KeyForeignTable;
  bool KeyDescending = false;
  bool KeyCaseInsensitive = false;
  bool KeyUnique = false;
  uint8_t KeyCompressionType = NO_COMPRESS;
  uint8_t KeyFieldCount = 0;
  std::array<bool, MAX_NUM_FLDSINKEY> KeyDescendingFields{};
  std::array<int16_t, MAX_NUM_FLDSINKEY> KeyFields{};
  bool NoKeyStatistics = false;
  bool IndexChanged = false;  // transient
  bool RemoveIndex = false;   // transient

  void Decode(const uint8_t* bytes);
  void Encode(uint8_t* bytes) const;  // transient flags stored as 0
  bool operator==(const TTARNEXIndexDefinition& other) const;
};

// The automatic primary index: the record ID alone.
TTARNEXIndexDefinition AutoPrimaryIndexDefinition();

// The key layout of an index over a data file's fields: offsets, sizes and
// types of the key fields, the table locale and the index's flags.
TTARNEXKeyDescription BuildKeyDescription(const TTARNEXIndexDefinition& definition, const TTARNEXDataFile& data);
// Key size of a definition over a data file's fields (sum of the indexed
// sizes plus flag bytes, plus 4 when not unique); -1 when a key field does
// not exist.
int CalculateKeySize(const TTARNEXIndexDefinition& definition, const TTARNEXDataFile& data);
// The key size limit, on the size without the record-ID suffix of a
// non-unique index: 1..MAX_KEYLEN and at most a third of a page's entry area.
bool KeySizeWithinLimit(int keySizeWithoutSuffix, int32_t pageSize);
// The same for a definition whose KeySize includes the suffix.
bool DefinitionKeySizeWithinLimit(const TTARNEXIndexDefinition& definition, int32_t pageSize);

// Whether the text keys of an index file are ordered by the collation this
// engine uses for the table's locale.
enum class TTARNEXCollationState {
  Current,    // locale 0 (byte order), or stamped with the current collation
  Unstamped,  // a locale with no stamp: written by another program, taken as it is
  Changed,    // stamped with another collation: the stored order may differ
};

// The stamp for a locale's text keys ("" for locale 0).
std::string CollationStamp(int32_t localeId);

class TTARNEXIndexFile : public TTARNEXBufferedFile {
 public:
  TTARNEXIndexFile(TTARNEXBufferedFileOwner* owner, TTARNEXEngineManager* engineManager, bool inMemory);

  // The data file of the table: page size, locale and field definitions
  // come from it. Set before creating or opening.
  void SetDataFile(const TTARNEXDataFile* data);
  const TTARNEXDataFile* GetDataFile() const { return FDataFile; }
  int32_t GetPageSize() const { return FPageSize; }

  // Empty index file: version 6, the engine's signature, no pages, the
  // automatic primary index in slot 0.
  void CreateFile(const std::string& fileName, bool hidden = false, bool temporary = false) override;
  // Reads and checks the header (12035 old version, 12036 foreign file,
  // 8961 damaged) and the definitions.
  void OpenFile(const std::string& fileName, bool exclusive, bool readOnly, bool hidden = false,
                bool temporary = false) override;

  // ---------------------------------------------- buffered-file parameters
  std::unique_ptr<TTARNEXBuffer> CreateBuffer() override;
  uint16_t CorruptError() const override { return TARNEX_INDEXCORRUPT; }
  void CheckMaxBuffers() override;
  void IncNextBuffer() override;
  int32_t GetIOBlockSize() const override { return FPageSize; }
  int32_t GetBufferSize() const override { return FPageSize; }
  int64_t GetHeaderSize() const override { return INDEX_PAGES_OFFSET; }
  int32_t GetIOBlocksUsed() const override { return FHeader.NextEndingPage - 1; }
  int32_t GetLastUpdateStamp() const override { return FHeader.UpdateStamp; }
  int GetMRUBuffers() const override { return DEFAULT_MRU_PAGES; }
  int GetBufferExpand() const override { return PAGE_BUFFER_EXPAND; }
  void GetCacheSetting(int32_t& size, uint32_t& count) const override;
  void ReadHeader() override;
  void WriteHeader(bool force) override;
  void UpdateHeaderStamp() override;
  bool IsHeaderDirty() const override { return FHeader.IsDirty; }
  void SaveUndoHeader() override { FUndoHeader = FHeader; }
  void RestoreUndoHeader() override;
  // Truncates to the definitions; every tree and the free chain are gone.
  void ClearHeader() override;
  // Full check of header and definitions against the data file (8961).
  void CheckHeader() override;
  bool CheckForChanges() override;
  bool WriteDefinitions() override;
  // Pages read again may differ from what positions remember.
  void BuffersFreed() override { ++FChangeCount; }

  // ---------------------------------------------------------- header
  const TTARNEXIndexHeader& Header() const { return FHeader; }
  int32_t GetRootPageNumber(int slot) const { return FHeader.RootPages[CheckedSlot(slot)]; }
  void SetRootPageNumber(int slot, int32_t page);
  int32_t GetDataRootPageNumber(int slot) const { return FHeader.DataRootPages[CheckedSlot(slot)]; }
  void SetDataRootPageNumber(int slot, int32_t page);
  // The head of the free chain, or the page that would be appended.
  int32_t GetNextFreePageNumber() const {
    return FHeader.NextFreePage != 0 ? FHeader.NextFreePage : FHeader.NextEndingPage;
  }
  int32_t GetFreeChainHead() const { return FHeader.NextFreePage; }
  void SetNextFreePageNumber(int32_t page);
  int32_t GetNextEndingPage() const { return FHeader.NextEndingPage; }
  int GetIndexCount() const { return FHeader.IndexCount; }
  void SetIndexCount(int count);
  bool GetAutoPrimaryIndex() const { return FDefinitions[0].KeyFields[0] == KEY_FIELD_RECORDID; }
  // Raises 8965 for a page number outside the pages in use.
  void CheckPageNumber(int32_t page);
  // The collation stamp of the text keys ("" for locale 0 and for tables of
  // other programs).
  const std::string& GetCollatorVersion() const { return FHeader.CollatorVersion; }
  void SetCollatorVersion(const std::string& version);
  // Stamps the current collation of the table's locale: after every tree has
  // been built with it, or when there are no keys at all.
  void StampCollation();
  // Changed means that the trees must be built again before the stored order
  // can be trusted; nothing here rebuilds them.
  TTARNEXCollationState GetCollationState() const;

  // ------------------------------------------------------ definitions
  TTARNEXIndexDefinition GetIndexDefinition(int slot) const { return FDefinitions[CheckedSlot(slot)]; }
  const TTARNEXIndexDefinition& Definition(int slot) const { return FDefinitions[CheckedSlot(slot)]; }
  // Takes name, sizes, flags and fields; clears the transient flags; the
  // slot's tree becomes empty.
  void SetIndexDefinition(int slot, const TTARNEXIndexDefinition& definition);
  // Takes only the name, the key fields and the descending flags.
  void UpdateIndexDefinition(int slot, const TTARNEXIndexDefinition& definition);
  // 9993 when a user primary index exists, 9487 above 128 key fields, 12292
  // for a blob key field.
  void AddPrimaryIndex(const TTARNEXIndexDefinition& definition);
  // 9487 when 30 exist or above 128 key fields, 10010 empty name, 10022 name
  // not starting with a letter, 10027 name taken, 12292 blob key field.
  // Returns the slot.
  int AddSecondaryIndex(const TTARNEXIndexDefinition& definition);
  // Drops a definition. The pages of its tree must have been released.
  void DeleteIndex(int slot, bool adjust);
  // Slot of the index of that name (ignoring case and surrounding blanks)
  // among slots 0..IndexCount, or -1.
  int FindIndex(const std::string& name) const;
  bool IndexExists(const std::string& name) const { return FindIndex(name) >= 0; }
  void ReadIndexes();
  void WriteIndexes(bool force);

  // Bumped by every change to the trees in this opening and whenever the
  // file was found changed by another: cached positions compare it.
  uint64_t GetChangeCount() const { return FChangeCount; }
  void IncChangeCount() { ++FChangeCount; }

 private:
  static int CheckedSlot(int slot);
  void MarkHeaderDirty() { FHeader.IsDirty = true; }
  void CheckDefinitionFields(const TTARNEXIndexDefinition& definition, const std::string& name);

  const TTARNEXDataFile* FDataFile = nullptr;
  int32_t FPageSize = DEFAULT_PAGE_SIZE;
  TTARNEXIndexHeader FUndoHeader;
  TTARNEXIndexHeader FHeader;
  std::array<TTARNEXIndexDefinition, INDEX_SLOT_COUNT> FDefinitions{};
  bool FDefinitionsChanged = false;
  uint64_t FChangeCount = 0;
};

}  // namespace tarnex

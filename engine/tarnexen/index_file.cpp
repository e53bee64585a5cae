/*
 * Reads, checks and writes the index file's header and its table of index definitions: each
 * Decode/Encode pair maps a struct onto fixed byte offsets, and every read or write of those bytes
 * passes through the owner's unit cipher when one is set. TTARNEXIndexFile keeps FHeader and
 * FDefinitions in memory. Its setters mark the header dirty or set FDefinitionsChanged, and
 * WriteHeader and WriteIndexes store only what is flagged unless forced. OpenFile reads the header
 * before the definitions, because the index count decides which slots are decoded, and
 * FChangeCount is raised whenever roots or definitions may have moved. The free functions derive
 * key descriptions, key sizes and size limits from the data file's field definitions.
 */
#include "engine/tarnexen/index_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/tarnexcn/byte_order.h"
#include "engine/tarnexen/data_file.h"
#include "engine/tarnexen/engine_manager.h"
#include "engine/tarnexlb/ansi_format.h"
#include "engine/tarnexlb/locale.h"

namespace tarnex {

// ---------------------------------------------------------------- header

void TTARNEXIndexHeader::Decode(const uint8_t* b) {
  namespace h = index_header;
  UpdateStamp = GetInt32(b + h::UpdateStamp);
  VersionNum = b[h::VersionNum];
  std::memcpy(FileSignature.v.data(), b + h::FileSignature, 16);
  NextFreePage = GetInt32(b + h::NextFreePage);
  NextEndingPage = GetInt32(b + h::NextEndingPage);
  IndexCount = b[h::IndexCount];
  for (int i = 0; i < INDEX_SLOT_COUNT; ++i) {
    RootPages[i] = GetInt32(b + h::RootPages + 4 * i);
    DataRootPages[i] = GetInt32(b + h::DataRootPages + 4 * i);
  }
  CollatorVersion = GetShortString(b + h::CollatorVersion, MAX_COLLATOR_VERSION_SIZE);
  // A freshly decoded header counts as clean, so WriteHeader skips it until a setter or
  // MarkHeaderDirty flags it.
  IsDirty = false;  // the stored byte means nothing
}

void TTARNEXIndexHeader::Encode(uint8_t* b) const {
  namespace h = index_header;
  // Zeroing first leaves every byte that no field covers as zero; IsDirty itself is never encoded.
  std::memset(b, 0, INDEX_HEADER_SIZE);
  PutInt32(b + h::UpdateStamp, UpdateStamp);
  b[h::VersionNum] = VersionNum;
  std::memcpy(b + h::FileSignature, FileSignature.v.data(), 16);
  PutInt32(b + h::NextFreePage, NextFreePage);
  PutInt32(b + h::NextEndingPage, NextEndingPage);
  b[h::IndexCount] = IndexCount;
  for (int i = 0; i < INDEX_SLOT_COUNT; ++i) {
    PutInt32(b + h::RootPages + 4 * i, RootPages[i]);
    PutInt32(b + h::DataRootPages + 4 * i, DataRootPages[i]);
  }
  PutShortString(b + h::CollatorVersion, MAX_COLLATOR_VERSION_SIZE, CollatorVersion);
}

// ------------------------------------------------------------ definitions

void TTARNEXIndexDefinition::Decode(const uint8_t* b) {
  namespace d = index_definition;
  IndexName = GetShortString(b + d::IndexName, MAX_INDEXNAME_SIZE);
  KeySize = GetUInt16(b + d::KeySize);
  KeyForeign = b[d::KeyForeign] != 0;
  KeyForeignRule = b[d::KeyForeignRule];
  KeyForeignTable = GetShortString(b + d::KeyForeignTable, MAX_TABLENAME_SIZE);
  KeyDescending = b[d::KeyDescending] != 0;
  KeyCaseInsensitive = b[d::KeyCaseInsensitive] != 0;
  KeyUnique = b[d::KeyUnique] != 0;
  KeyCompressionType = b[d::KeyCompressionType];
  KeyFieldCount = b[d::KeyFieldCount];
  // Every field entry is read whatever KeyFieldCount says; ReadIndexes bounds the count
  // afterwards, since Decode checks nothing.
  for (int i = 0; i < MAX_NUM_FLDSINKEY; ++i) {
    KeyDescendingFields[i] = b[d::KeyDescendingFields + i] != 0;
    KeyFields[i] = GetInt16(b + d::KeyFields + 2 * i);
  }
  NoKeyStatistics = b[d::NoKeyStatistics] != 0;
  // These two flags have no stored bytes, so a decoded definition always starts with both false.
  IndexChanged = false;
  RemoveIndex = false;
}

void TTARNEXIndexDefinition::Encode(uint8_t* b) const {
  namespace d = index_definition;
  std::memset(b, 0, INDEX_DEFINITION_SIZE);
  PutShortString(b + d::IndexName, MAX_INDEXNAME_SIZE, IndexName);
  PutUInt16(b + d::KeySize, KeySize);
  b[d::KeyForeign] = KeyForeign ? 1 : 0;
  b[d::KeyForeignRule] = KeyForeignRule;
  PutShortString(b + d::KeyForeignTable, MAX_TABLENAME_SIZE, KeyForeignTable);
  b[d::KeyDescending] = KeyDescending ? 1 : 0;
  b[d::KeyCaseInsensitive] = KeyCaseInsensitive ? 1 : 0;
  b[d::KeyUnique] = KeyUnique ? 1 : 0;
  b[d::KeyCompressionType] = KeyCompressionType;
  b[d::KeyFieldCount] = KeyFieldCount;
  for (int i = 0; i < MAX_NUM_FLDSINKEY; ++i) {
    b[d::KeyDescendingFields + i] = KeyDescendingFields[i] ? 1 : 0;
    PutInt16(b + d::KeyFields + 2 * i, KeyFields[i]);
  }
  b[d::NoKeyStatistics] = NoKeyStatistics ? 1 : 0;
}

bool TTARNEXIndexDefinition::operator==(const TTARNEXIndexDefinition& o) const {
  // IndexChanged and RemoveIndex are left out, so definitions that differ only in those in-memory
  // flags compare equal.
  return IndexName == o.IndexName && KeySize == o.KeySize && KeyForeign == o.KeyForeign &&
         KeyForeignRule == o.KeyForeignRule && KeyForeignTable == o.KeyForeignTable &&
         KeyDescending == o.KeyDescending && KeyCaseInsensitive == o.KeyCaseInsensitive && KeyUnique == o.KeyUnique &&
         KeyCompressionType == o.KeyCompressionType && KeyFieldCount == o.KeyFieldCount &&
         KeyDescendingFields == o.KeyDescendingFields && KeyFields == o.KeyFields &&
         NoKeyStatistics == o.NoKeyStatistics;
}

// The automatic primary key: one unique key field, KEY_FIELD_RECORDID, with key size 5 and an
// empty name.
TTARNEXIndexDefinition AutoPrimaryIndexDefinition() {
  TTARNEXIndexDefinition d;
  d.KeyUnique = true;
  d.KeyFieldCount = 1;
  d.KeyFields[0] = KEY_FIELD_RECORDID;
  d.KeySize = 5;
  return d;
}

namespace {

// Two special key field numbers map to the record id and record hash fields; any other number of
// zero or below has no definition and gives nullptr.
const TTARNEXFieldDefinition* KeyFieldDefinition(const TTARNEXDataFile& data, int16_t fieldNum) {
  if (fieldNum == KEY_FIELD_RECORDID) return data.GetFieldDefinitionByNumber(RECORDID_FIELD_NUM);
  if (fieldNum == KEY_FIELD_RECORDHASH) return data.GetFieldDefinitionByNumber(RECORDHASH_FIELD_NUM);
  if (fieldNum <= 0) return nullptr;
  return data.GetFieldDefinitionByNumber(static_cast<uint16_t>(fieldNum));
}

}  // namespace

TTARNEXKeyDescription BuildKeyDescription(const TTARNEXIndexDefinition& definition, const TTARNEXDataFile& data) {
  TTARNEXKeyDescription desc;
  desc.Unique = definition.KeyUnique;
  desc.CaseInsensitive = definition.KeyCaseInsensitive;
  desc.LocaleID = data.GetLocaleID();
  // A text index is recognised only when both the name and the key size match, and it gets no
  // field entries at all.
  desc.TextIndex = definition.IndexName == TEXT_INDEX_NAME && definition.KeySize == TEXT_KEY_SIZE;
  if (desc.TextIndex) {
    desc.Finalize();
    return desc;
  }
  // At most MAX_NUM_FLDSINKEY fields are described; a field whose definition cannot be found keeps
  // the default type, size and offset in its entry.
  int count = std::min<int>(definition.KeyFieldCount, MAX_NUM_FLDSINKEY);
  for (int i = 0; i < count; ++i) {
    TTARNEXKeyField k;
    k.FieldNum = definition.KeyFields[i];
    k.Descending = definition.KeyDescendingFields[i];
    if (const TTARNEXFieldDefinition* f = KeyFieldDefinition(data, k.FieldNum)) {
      k.DataType = f->DataType;
      k.SubType = f->SubType;
      k.DataSize = f->DataSize;
      k.RecordOffset = f->Offset;
    }
    desc.Fields.push_back(k);
  }
  desc.Finalize();
  return desc;
}

// Each key field takes its indexed size plus one byte, and a non-unique key adds the record id
// suffix; for example indexed sizes 4 and 10 in a non-unique key give 5 + 11 +
// KEY_RECORDID_SUFFIX_SIZE. Any unknown field makes the result -1.
int CalculateKeySize(const TTARNEXIndexDefinition& definition, const TTARNEXDataFile& data) {
  int size = 0;
  for (int i = 0; i < definition.KeyFieldCount && i < MAX_NUM_FLDSINKEY; ++i) {
    const TTARNEXFieldDefinition* f = KeyFieldDefinition(data, definition.KeyFields[i]);
    if (!f) return -1;
    size += GetIndexedSize(f->DataType, f->DataSize) + 1;
  }
  return size + (definition.KeyUnique ? 0 : KEY_RECORDID_SUFFIX_SIZE);
}

bool KeySizeWithinLimit(int keySizeWithoutSuffix, int32_t pageSize) {
  // The key, without its suffix, must be 1 to MAX_KEYLEN bytes and no more than a third of the
  // bytes left after the page header.
  return keySizeWithoutSuffix >= 1 && keySizeWithoutSuffix <= MAX_KEYLEN &&
         keySizeWithoutSuffix <= (pageSize - PAGE_HEADER_SIZE) / 3;
}

bool DefinitionKeySizeWithinLimit(const TTARNEXIndexDefinition& definition, int32_t pageSize) {
  // For a non-unique key the suffix is taken off first, so the limit applies to the key fields
  // alone.
  return KeySizeWithinLimit(definition.KeySize - (definition.KeyUnique ? 0 : KEY_RECORDID_SUFFIX_SIZE), pageSize);
}

std::string CollationStamp(int32_t localeId) {
  std::string version = LocaleCollatorVersion(localeId);
  // A locale with no collator version gives an empty stamp, which GetCollationState reports as
  // Unstamped.
  if (version.empty()) return version;
  // The mark goes in front and the whole is cut to the stored size, so a freshly built stamp
  // compares equal to one read back from the header.
  return (COLLATION_STAMP_MARK + version).substr(0, MAX_COLLATOR_VERSION_SIZE);
}

// --------------------------------------------------------- TTARNEXIndexFile

TTARNEXIndexFile::TTARNEXIndexFile(TTARNEXBufferedFileOwner* owner, TTARNEXEngineManager* engineManager,
                                   bool inMemory)
    : TTARNEXBufferedFile(owner, engineManager, inMemory) {}

void TTARNEXIndexFile::SetDataFile(const TTARNEXDataFile* data) {
  FDataFile = data;
  // A page size outside MIN_PAGE_SIZE to MAX_PAGE_SIZE is ignored and FPageSize keeps its earlier
  // value.
  if (data && data->GetIndexPageSize() >= MIN_PAGE_SIZE && data->GetIndexPageSize() <= MAX_PAGE_SIZE)
    FPageSize = data->GetIndexPageSize();
}

int TTARNEXIndexFile::CheckedSlot(int slot) {
  // Slots are engine-internal numbers; a bad one is a programming error that
  // must not index out of the arrays.
  return std::clamp(slot, 0, INDEX_SLOT_COUNT - 1);
}

std::unique_ptr<TTARNEXBuffer> TTARNEXIndexFile::CreateBuffer() {
  return std::make_unique<TTARNEXPage>(this, GetBufferSize());
}

void TTARNEXIndexFile::CreateFile(const std::string& fileName, bool hidden, bool temporary) {
  TTARNEXEngineFile::CreateFile(fileName, hidden, temporary);
  FreeBuffers();
  // A new file gets a blank header with the current version, the engine's signature digest and
  // NextEndingPage 1, and only slot 0 is defined, as the automatic primary key.
  FHeader = TTARNEXIndexHeader{};
  FHeader.VersionNum = INDEX_VERSION_NUMBER;
  FHeader.FileSignature = FEngineManager->GetSignatureDigest();
  FHeader.NextEndingPage = 1;
  if (FDataFile) FHeader.CollatorVersion = CollationStamp(FDataFile->GetLocaleID());
  // Both flags are set so that the first write stores the header and the whole definition table.
  FHeader.IsDirty = true;
  FDefinitions.fill(TTARNEXIndexDefinition{});
  FDefinitions[0] = AutoPrimaryIndexDefinition();
  FDefinitionsChanged = true;
  ++FChangeCount;
  InitializeBuffers();
}

void TTARNEXIndexFile::OpenFile(const std::string& fileName, bool exclusive, bool readOnly, bool hidden,
                                bool temporary) {
  TTARNEXEngineFile::OpenFile(fileName, exclusive, readOnly, hidden, temporary);
  try {
    FreeBuffers();
    FHeader = TTARNEXIndexHeader{};
    FDefinitions.fill(TTARNEXIndexDefinition{});
    FDefinitionsChanged = false;
    // The header comes first: ReadIndexes uses its IndexCount to choose which slots to decode.
    ReadHeader();
    // An older version number is reported as TARNEX_OLDVERSION; a newer or different one as a bad
    // signature.
    if (FHeader.VersionNum != INDEX_VERSION_NUMBER)
      RaiseFileError(FHeader.VersionNum < INDEX_VERSION_NUMBER ? TARNEX_OLDVERSION : TARNEX_BADSIGNATURE);
    if (!FEngineManager->IsAcceptedSignature(FHeader.FileSignature)) RaiseFileError(TARNEX_BADSIGNATURE);
    // NextFreePage may be 0 but must stay below NextEndingPage, which must be at least 1.
    if (FHeader.IndexCount > MAX_USER_INDEXES || FHeader.NextEndingPage < 1 || FHeader.NextFreePage < 0 ||
        FHeader.NextFreePage >= FHeader.NextEndingPage)
      RaiseFileError(TARNEX_HEADERCORRUPT);
    ReadIndexes();
    ++FChangeCount;
    InitializeBuffers();
  } catch (...) {
    TTARNEXEngineFile::CloseFile();
    throw;
  }
}

void TTARNEXIndexFile::CheckMaxBuffers() {
  // TARNEX_TABLEFULL is raised once the used blocks reach MAX_NUM_PAGES or one more block would
  // pass the manager's maximum file size.
  if (GetIOBlocksUsed() >= MAX_NUM_PAGES || GetTableFileSize() + GetIOBlockSize() > FEngineManager->FMaximumFileSize)
    RaiseFileError(TARNEX_TABLEFULL);
}

void TTARNEXIndexFile::IncNextBuffer() {
  ++FHeader.NextEndingPage;
  MarkHeaderDirty();
}

void TTARNEXIndexFile::GetCacheSetting(int32_t& size, uint32_t& count) const {
  size = FEngineManager->FMaxIndexBufferSize;
  count = FEngineManager->FMaxIndexBufferCount;
}

void TTARNEXIndexFile::ReadHeader() {
  uint8_t bytes[INDEX_HEADER_SIZE];
  int64_t got = ReadAt(bytes, INDEX_HEADER_SIZE, 0, true);
  // A header read that comes back short is treated as a corrupt header.
  if (got < INDEX_HEADER_SIZE) RaiseFileError(TARNEX_HEADERCORRUPT);
  if (TTARNEXUnitCipher* cipher = FOwner->GetCipher()) cipher->DecryptUnit(bytes, INDEX_HEADER_SIZE);
  FHeader.Decode(bytes);
  ++FChangeCount;  // roots may have moved
}

void TTARNEXIndexFile::WriteHeader(bool force) {
  // The stamp is raised on each real write; CheckForChanges compares the stored stamp with the one
  // in memory, so every write is seen as a change by other openers.
  if (!force && !FHeader.IsDirty) return;
  ++FHeader.UpdateStamp;
  uint8_t bytes[INDEX_HEADER_SIZE];
  FHeader.Encode(bytes);
  if (TTARNEXUnitCipher* cipher = FOwner->GetCipher()) cipher->EncryptUnit(bytes, INDEX_HEADER_SIZE);
  WriteAt(bytes, INDEX_HEADER_SIZE, 0);
  FOwner->SetWrittenTo();
  FHeader.IsDirty = false;
}

void TTARNEXIndexFile::UpdateHeaderStamp() {
  // WriteHeader raises the stamp once more: a stamp of 7 becomes 8 here and is written as 9.
  ++FHeader.UpdateStamp;
  FHeader.IsDirty = true;
}

bool TTARNEXIndexFile::CheckForChanges() {
  uint8_t bytes[INDEX_HEADER_SIZE];
  ReadAt(bytes, INDEX_HEADER_SIZE, 0);
  if (TTARNEXUnitCipher* cipher = FOwner->GetCipher()) cipher->DecryptUnit(bytes, INDEX_HEADER_SIZE);
  // Only the stamp is compared before the whole header is decoded; an equal stamp means nothing
  // has changed.
  if (GetInt32(bytes + index_header::UpdateStamp) == FHeader.UpdateStamp) return false;
  TTARNEXIndexHeader fresh;
  fresh.Decode(bytes);
  // The header written by another opener is checked with the same bounds as on open before it
  // replaces FHeader.
  if (fresh.NextEndingPage < 1 || fresh.NextFreePage < 0 || fresh.NextFreePage >= fresh.NextEndingPage ||
      fresh.IndexCount > MAX_USER_INDEXES)
    RaiseFileError(TARNEX_HEADERCORRUPT);
  // The definitions are read again only when the index count differs; otherwise the in-memory
  // definitions are kept as they are.
  bool definitionsMoved = fresh.IndexCount != FHeader.IndexCount;
  FHeader = fresh;
  if (definitionsMoved) ReadIndexes();
  ++FChangeCount;
  return true;
}

void TTARNEXIndexFile::ReadIndexes() {
  // All slots are stored as one block right after the header.
  constexpr size_t bytes = size_t(INDEX_SLOT_COUNT) * INDEX_DEFINITION_SIZE;
  std::vector<uint8_t> buffer(bytes);
  int64_t got = ReadAt(buffer.data(), static_cast<int64_t>(bytes), INDEX_HEADER_SIZE, true);
  if (got < static_cast<int64_t>(bytes)) RaiseFileError(TARNEX_HEADERCORRUPT);
  if (TTARNEXUnitCipher* cipher = FOwner->GetCipher()) cipher->DecryptUnit(buffer.data(), bytes);
  for (int i = 0; i < INDEX_SLOT_COUNT; ++i) {
    FDefinitions[i] = TTARNEXIndexDefinition{};
    // Slots above IndexCount, apart from the text index slot, stay default and their stored bytes
    // are ignored.
    if (i <= FHeader.IndexCount || i == TEXT_INDEX_POS) FDefinitions[i].Decode(buffer.data() + i * INDEX_DEFINITION_SIZE);
    // Sizes index into pages and keys: they must be usable before any check.
    const TTARNEXIndexDefinition& d = FDefinitions[i];
    // KeySize 0 marks an unused slot and skips the size test.
    if (d.KeyFieldCount > MAX_NUM_FLDSINKEY || d.KeyCompressionType > BOTH_COMPRESS ||
        (d.KeySize > 0 && !DefinitionKeySizeWithinLimit(d, FPageSize)))
      RaiseFileError(TARNEX_HEADERCORRUPT);
  }
  FDefinitionsChanged = false;
}

void TTARNEXIndexFile::WriteIndexes(bool force) {
  if (!force && !FDefinitionsChanged) return;
  constexpr size_t bytes = size_t(INDEX_SLOT_COUNT) * INDEX_DEFINITION_SIZE;
  std::vector<uint8_t> buffer(bytes, 0);
  // Slots that are not encoded go out as the zeros the buffer starts with.
  for (int i = 0; i < INDEX_SLOT_COUNT; ++i)
    if (i <= FHeader.IndexCount || i == TEXT_INDEX_POS) FDefinitions[i].Encode(buffer.data() + i * INDEX_DEFINITION_SIZE);
  if (TTARNEXUnitCipher* cipher = FOwner->GetCipher()) cipher->EncryptUnit(buffer.data(), bytes);
  WriteAt(buffer.data(), static_cast<int64_t>(bytes), INDEX_HEADER_SIZE);
  FOwner->SetWrittenTo();
  FDefinitionsChanged = false;
}

bool TTARNEXIndexFile::WriteDefinitions() {
  // Returns whether the definitions were written.
  if (!FDefinitionsChanged) return false;
  WriteIndexes(true);
  return true;
}

void TTARNEXIndexFile::ClearHeader() {
  TTARNEXBufferedFile::ClearHeader();
  // The stamp restarts at 0, every root page is cleared and NextEndingPage returns to 1, so no
  // page is counted as in use.
  FHeader.UpdateStamp = 0;
  FHeader.NextEndingPage = 1;
  FHeader.NextFreePage = 0;
  FHeader.RootPages.fill(0);
  FHeader.DataRootPages.fill(0);
  // No keys are left to be in another collation's order.
  if (FDataFile) FHeader.CollatorVersion = CollationStamp(FDataFile->GetLocaleID());
  FHeader.IsDirty = true;
  ++FChangeCount;
}

void TTARNEXIndexFile::SetRootPageNumber(int slot, int32_t page) {
  int32_t& root = FHeader.RootPages[CheckedSlot(slot)];
  // Unchanged values return early so that the header is not dirtied without need.
  if (root == page) return;
  root = page;
  MarkHeaderDirty();
}

void TTARNEXIndexFile::SetDataRootPageNumber(int slot, int32_t page) {
  int32_t& root = FHeader.DataRootPages[CheckedSlot(slot)];
  if (root == page) return;
  root = page;
  MarkHeaderDirty();
}

void TTARNEXIndexFile::SetNextFreePageNumber(int32_t page) {
  if (FHeader.NextFreePage == page) return;
  FHeader.NextFreePage = page;
  MarkHeaderDirty();
}

void TTARNEXIndexFile::SetIndexCount(int count) {
  // The count is clamped to 0..MAX_USER_INDEXES and also flags the definitions, because
  // WriteIndexes encodes slots according to IndexCount.
  count = std::clamp(count, 0, MAX_USER_INDEXES);
  if (FHeader.IndexCount == count) return;
  FHeader.IndexCount = static_cast<uint8_t>(count);
  MarkHeaderDirty();
  FDefinitionsChanged = true;
}

void TTARNEXIndexFile::CheckPageNumber(int32_t page) {
  // Valid page numbers run from 1 up to NextEndingPage - 1.
  if (page < 1 || page >= FHeader.NextEndingPage) RaiseCorruptError();
}

void TTARNEXIndexFile::SetCollatorVersion(const std::string& version) {
  if (FHeader.CollatorVersion == version) return;
  FHeader.CollatorVersion = version.substr(0, MAX_COLLATOR_VERSION_SIZE);
  MarkHeaderDirty();
}

void TTARNEXIndexFile::StampCollation() {
  if (FDataFile) SetCollatorVersion(CollationStamp(FDataFile->GetLocaleID()));
}

TTARNEXCollationState TTARNEXIndexFile::GetCollationState() const {
  // A file with no data file or with the ANSI locale is always current; otherwise an empty stamp
  // is Unstamped and any other stamp is compared with the locale's stamp.
  if (!FDataFile || FDataFile->GetLocaleID() == LOCALE_ANSI_STD) return TTARNEXCollationState::Current;
  if (FHeader.CollatorVersion.empty()) return TTARNEXCollationState::Unstamped;
  return FHeader.CollatorVersion == CollationStamp(FDataFile->GetLocaleID()) ? TTARNEXCollationState::Current
                                                                             : TTARNEXCollationState::Changed;
}

void TTARNEXIndexFile::SetIndexDefinition(int slot, const TTARNEXIndexDefinition& definition) {
  TTARNEXIndexDefinition& d = FDefinitions[CheckedSlot(slot)];
  // The definition is copied, but its foreign key data and in-memory flags are reset, and field
  // entries past KeyFieldCount are zeroed as CheckHeader requires.
  d = definition;
  d.IndexChanged = false;
  d.RemoveIndex = false;
  d.KeyForeign = false;
  d.KeyForeignRule = 0;
  d.KeyForeignTable.clear();
  for (int i = d.KeyFieldCount; i < MAX_NUM_FLDSINKEY; ++i) {
    d.KeyFields[i] = 0;
    d.KeyDescendingFields[i] = false;
  }
  FDefinitionsChanged = true;
  // The slot's root page number is set to 0 whenever a definition is set.
  SetRootPageNumber(slot, 0);
  ++FChangeCount;
}

void TTARNEXIndexFile::UpdateIndexDefinition(int slot, const TTARNEXIndexDefinition& definition) {
  // Only the name and the field lists change; key size, flags and root pages stay as they were.
  TTARNEXIndexDefinition& d = FDefinitions[CheckedSlot(slot)];
  d.IndexName = definition.IndexName;
  d.KeyFields = definition.KeyFields;
  d.KeyDescendingFields = definition.KeyDescendingFields;
  FDefinitionsChanged = true;
}

void TTARNEXIndexFile::CheckDefinitionFields(const TTARNEXIndexDefinition& definition, const std::string& name) {
  // The count is checked first, then each field: a blob raises TARNEX_SEARCHCOLREQD and an unknown
  // field TARNEX_INVALIDIDXDESC. Without a data file only the count is checked.
  if (definition.KeyFieldCount > MAX_NUM_FLDSINKEY || definition.KeyFieldCount == 0)
    FEngineManager->RaiseError(TARNEX_INDEXLIMIT, {.IndexName = name, .TableName = FOwner->GetTableName(),
                                                   .DatabaseName = FOwner->GetDatabaseName()});
  if (!FDataFile) return;
  for (int i = 0; i < definition.KeyFieldCount; ++i) {
    const TTARNEXFieldDefinition* f = KeyFieldDefinition(*FDataFile, definition.KeyFields[i]);
    if (f && f->IsBlob())
      FEngineManager->RaiseError(TARNEX_SEARCHCOLREQD, {.IndexName = name, .FieldName = f->FieldName,
                                                        .TableName = FOwner->GetTableName(),
                                                        .DatabaseName = FOwner->GetDatabaseName()});
    if (!f) RaiseFileError(TARNEX_INVALIDIDXDESC);
  }
}


void TTARNEXIndexFile::AddPrimaryIndex(const TTARNEXIndexDefinition& definition) {
  const TTARNEXIndexDefinition& current = FDefinitions[0];
  // A primary key can be added only while slot 0 is empty or holds the automatic record id key.
  if (current.KeySize != 0 && current.KeyFields[0] != KEY_FIELD_RECORDID) RaiseFileError(TARNEX_PRIMARYKEYREDEFINE);
  CheckDefinitionFields(definition, PRIMARY_INDEX_NAME);
  TTARNEXIndexDefinition d = definition;
  d.KeyUnique = true;
  d.IndexName.clear();
  // A -1 from CalculateKeySize becomes 0, which then fails the limit check below.
  if (FDataFile) d.KeySize = static_cast<uint16_t>(std::max(CalculateKeySize(d, *FDataFile), 0));
  if (!DefinitionKeySizeWithinLimit(d, FPageSize))
    FEngineManager->RaiseError(TARNEX_INDEXLIMIT, {.IndexName = PRIMARY_INDEX_NAME, .TableName = FOwner->GetTableName(),
                                                   .DatabaseName = FOwner->GetDatabaseName()});
  SetIndexDefinition(0, d);
  SetDataRootPageNumber(0, 0);
}

int TTARNEXIndexFile::AddSecondaryIndex(const TTARNEXIndexDefinition& definition) {
  std::string name(TrimBlanks(definition.IndexName));
  TTARNEXErrorArgs args{.IndexName = name, .TableName = FOwner->GetTableName(), .DatabaseName = FOwner->GetDatabaseName()};
  if (FHeader.IndexCount >= MAX_USER_INDEXES) FEngineManager->RaiseError(TARNEX_INDEXLIMIT, args);
  if (definition.KeyFieldCount > MAX_NUM_FLDSINKEY) FEngineManager->RaiseError(TARNEX_INDEXLIMIT, args);
  if (name.empty()) FEngineManager->RaiseError(TARNEX_INDEXNAMEREQUIRED, args);
  // The name is not empty at this point, so its first byte can be read; it must be an ASCII letter
  // or a byte of 0x80 or above.
  unsigned char first = static_cast<unsigned char>(name[0]);
  // Longer than its stored bytes, the name would be cut and could become
  // the twin of another.
  if (!((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z') || first >= 0x80) ||
      name.size() > MAX_INDEXNAME_SIZE)
    FEngineManager->RaiseError(TARNEX_INVALIDINDEXNAME, args);
  // The new name is compared, trimmed, with the name of each user index that already exists.
  for (int i = 1; i <= FHeader.IndexCount; ++i)
    if (SameAsciiText(TrimBlanks(FDefinitions[i].IndexName), name)) FEngineManager->RaiseError(TARNEX_INDEXEXISTS, args);
  CheckDefinitionFields(definition, name);
  TTARNEXIndexDefinition d = definition;
  d.IndexName = name;  // as checked: blanks around it would count against its stored size
  if (FDataFile) d.KeySize = static_cast<uint16_t>(std::max(CalculateKeySize(d, *FDataFile), 0));
  if (!DefinitionKeySizeWithinLimit(d, FPageSize)) FEngineManager->RaiseError(TARNEX_INDEXLIMIT, args);
  // The new index takes the slot right after the last user index.
  int slot = FHeader.IndexCount + 1;
  SetIndexCount(slot);
  SetIndexDefinition(slot, d);
  SetDataRootPageNumber(slot, 0);
  return slot;
}

void TTARNEXIndexFile::DeleteIndex(int slot, bool adjust) {
  slot = CheckedSlot(slot);
  // Slot 0 is never emptied: a user-defined primary key goes back to the automatic key, and the
  // automatic key is left as it is.
  if (slot == 0) {
    if (FDefinitions[0].KeySize != 0 && !GetAutoPrimaryIndex()) {
      SetIndexDefinition(0, AutoPrimaryIndexDefinition());
      SetDataRootPageNumber(0, 0);
    }
    return;
  }
  // With adjust, every later slot moves down one together with its root pages and the last user
  // slot is cleared; with IndexCount 3, deleting slot 2 moves slot 3 into slot 2 and leaves the
  // count at 2.
  if (adjust && slot <= MAX_USER_INDEXES && slot <= FHeader.IndexCount) {
    for (int i = slot; i < MAX_USER_INDEXES; ++i) {
      FDefinitions[i] = FDefinitions[i + 1];
      FHeader.RootPages[i] = FHeader.RootPages[i + 1];
      FHeader.DataRootPages[i] = FHeader.DataRootPages[i + 1];
    }
    FDefinitions[MAX_USER_INDEXES] = TTARNEXIndexDefinition{};
    FHeader.RootPages[MAX_USER_INDEXES] = 0;
    FHeader.DataRootPages[MAX_USER_INDEXES] = 0;
    FDefinitionsChanged = true;
    MarkHeaderDirty();
    SetIndexCount(FHeader.IndexCount - 1);
    ++FChangeCount;
    return;
  }
  // Without adjust the definition stays and only its root page number is reset.
  SetRootPageNumber(slot, 0);
  ++FChangeCount;
}

int TTARNEXIndexFile::FindIndex(const std::string& name) const {
  std::string_view wanted = TrimBlanks(name);
  // Slots 0 to IndexCount are searched, including the primary key's empty name; -1 means that no
  // slot matches.
  for (int i = 0; i <= FHeader.IndexCount; ++i)
    if (SameAsciiText(TrimBlanks(FDefinitions[i].IndexName), wanted)) return i;
  return -1;
}

void TTARNEXIndexFile::CheckHeader() {
  const TTARNEXIndexHeader& h = FHeader;
  auto bad = [this]() { RaiseFileError(TARNEX_HEADERCORRUPT); };
  int32_t pages = h.NextEndingPage - 1;
  auto validPage = [&](int32_t p) { return p == 0 || (p >= 1 && p <= pages); };
  if (pages < 0 || !validPage(h.NextFreePage) || h.IndexCount > MAX_USER_INDEXES) bad();
  // The file's size must match the size the table's blocks account for.
  if (GetSize() != GetTableFileSize()) bad();
  for (int i = 0; i < INDEX_SLOT_COUNT; ++i)
    if (!validPage(h.RootPages[i]) || !validPage(h.DataRootPages[i])) bad();
  const TTARNEXIndexDefinition& primary = FDefinitions[0];
  // The primary key must be unnamed, unique and have its first key field set.
  if (!primary.IndexName.empty() || !primary.KeyUnique || primary.KeyFields[0] == 0) bad();
  for (int slot = 0; slot <= INDEX_SLOT_COUNT - 1; ++slot) {
    bool text = slot == TEXT_INDEX_POS;
    // Slots above IndexCount are skipped, except the text index slot, which counts as unused while
    // it has no fields.
    if (slot > h.IndexCount && !text) continue;
    const TTARNEXIndexDefinition& d = FDefinitions[slot];
    if (text && d.KeyFieldCount == 0) continue;
    if (slot > 0) {
      std::string name(TrimBlanks(d.IndexName));
      unsigned char first = name.empty() ? 0 : static_cast<unsigned char>(name[0]);
      if (name.empty() || d.IndexName.size() > MAX_INDEXNAME_SIZE ||
          !((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z') || first >= 0x80))
        bad();
      for (int other = 1; other < slot && other <= h.IndexCount; ++other)
        if (SameAsciiText(TrimBlanks(FDefinitions[other].IndexName), name)) bad();
    }
    if (d.KeyFieldCount < 1 || d.KeyFieldCount > MAX_NUM_FLDSINKEY) bad();
    for (int i = 0; i < MAX_NUM_FLDSINKEY; ++i) {
      int16_t f = d.KeyFields[i];
      if (i >= d.KeyFieldCount) {
        if (f != 0) bad();  // listed without gaps
        continue;
      }
      const TTARNEXFieldDefinition* field = FDataFile ? KeyFieldDefinition(*FDataFile, f) : nullptr;
      if (FDataFile && !field) bad();
      // Blob fields are allowed only as memos, and only in the text index.
      if (field && field->IsBlob() && !(text && field->SubType == SUBTYPE_MEMO)) bad();
      if (text && field && field->DataType != TYPE_ZSTRING && !(field->IsBlob() && field->SubType == SUBTYPE_MEMO)) bad();
    }
    // The text index has a fixed name, size and compression and keeps no statistics; its size is
    // not recomputed.
    if (text) {
      if (d.IndexName != TEXT_INDEX_NAME || d.KeySize != TEXT_KEY_SIZE || d.KeyCompressionType != BOTH_COMPRESS ||
          !d.NoKeyStatistics)
        bad();
      continue;
    }
    // Without a data file the stored key size is compared with itself, so only the limit is
    // checked.
    int size = FDataFile ? CalculateKeySize(d, *FDataFile) : d.KeySize;
    if (size != d.KeySize || !DefinitionKeySizeWithinLimit(d, FPageSize)) bad();
  }
}

void TTARNEXIndexFile::RestoreUndoHeader() {
  // The undo copy replaces the header, but the current stamp is kept, so the next write still
  // advances it, and the dirty flag makes sure the restored header is written.
  int32_t stamp = FHeader.UpdateStamp;
  FHeader = FUndoHeader;
  FHeader.UpdateStamp = stamp;
  FHeader.IsDirty = true;
  ++FChangeCount;  // positions kept by navigators are no longer valid
}

}  // namespace tarnex

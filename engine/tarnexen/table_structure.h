// Creating tables: the request, its validation in a fixed order with the
// engine's error codes, and the page size recommendation.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/tarnexen/data_file.h"
#include "engine/tarnexen/index_file.h"

namespace tarnex {

constexpr int SMALL_KEY_SIZE = 256;
constexpr int MED_KEY_SIZE = 512;
constexpr int SMALL_PAGE_SIZE = 4096;
constexpr int MED_PAGE_SIZE = 8192;
constexpr int LARGE_PAGE_SIZE = 16384;

struct TTARNEXCreateTableRequest {
  int32_t LocaleID = LOCALE_ANSI_STD;
  uint16_t UserMajorVersion = 1;
  uint16_t UserMinorVersion = 0;
  bool LeaveOpen = false;
  std::vector<TTARNEXFieldDefinition> Fields;
  // Entry 0 the primary index, 1..IndexCount the secondary ones, 31 the
  // full-text index (its key fields the text-indexed fields, maybe none).
  std::array<TTARNEXIndexDefinition, INDEX_SLOT_COUNT> Indexes{};
  int IndexCount = 0;
  bool OverwriteExisting = false;
  std::string TextIndexIncludeChars;
  std::string TextIndexSpaceChars;
  std::vector<std::string> TextIndexStopWords;
  std::string Description;
  int32_t IndexPageSize = DEFAULT_PAGE_SIZE;
  int32_t BlobBlockSize = DEFAULT_BLOCK_SIZE;
  int32_t LastAutoIncID = -1;  // -1 means 0
  bool Encrypted = false;
  std::string Password;
};

// Key size of a definition over field definitions (key fields until the
// first 0); -1 for a field number no field has. With the record-ID suffix
// of non-unique indexes when withSuffix.
int ComputeKeySize(const TTARNEXIndexDefinition& definition, const std::vector<TTARNEXFieldDefinition>& fields,
                   bool withSuffix);

// The page size fitting the largest key: 4096, 8192 or 16384.
int32_t GetMaxPageSize(const std::vector<TTARNEXFieldDefinition>& fields,
                       const std::array<TTARNEXIndexDefinition, INDEX_SLOT_COUNT>& indexes, int indexCount);

// A validation failure: the engine code and the names its message needs.
struct TTARNEXStructureError {
  uint16_t Code = 0;
  std::string FieldName;
  std::string IndexName;
};

// Checks and completes a new structure in the order the engine has always
// used; the first failure is returned (Code 0 when all is well). Fields get
// trimmed names, derived sizes and, when asked, offsets; indexes get their
// key field counts and sizes, entry 0 the primary's rules, entry 31 the
// text index's; the index page size grows where three keys would not fit a
// page (see PageSizeForThreeKeys).
TTARNEXStructureError VerifyStructureInformation(TTARNEXCreateTableRequest& request, bool allowCalculatedFields);
TTARNEXStructureError VerifyFieldInformation(std::vector<TTARNEXFieldDefinition>& fields, bool updateOffsets,
                                             bool allowCalculatedFields);
// The key size limit (a third of a page's entry area) leaves out the
// record-ID suffix of non-unique indexes, so a key at the limit would not
// fit three times into a page with its suffix. The page size that holds
// three of the largest keys whole (indexes 0..indexCount with their KeySize
// set): pageSize or, when that is too small, the next multiple of 8 that is
// large enough.
int32_t PageSizeForThreeKeys(int32_t pageSize, const std::array<TTARNEXIndexDefinition, INDEX_SLOT_COUNT>& indexes,
                             int indexCount);
TTARNEXStructureError VerifyIndexInformation(int32_t localeId, int32_t pageSize,
                                             std::array<TTARNEXIndexDefinition, INDEX_SLOT_COUNT>& indexes,
                                             int indexCount, const std::vector<TTARNEXFieldDefinition>& fields);

}  // namespace tarnex

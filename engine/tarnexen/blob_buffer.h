// One open blob of a cursor: the whole uncompressed content in memory, the
// chain it was read from and the record it belongs to. The cursor keeps its
// open blobs in a handle container; a record buffer points at an open blob
// by holding the negated handle in the field's block-number slot.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/tarnexen/data_file.h"

namespace tarnex {

constexpr uint8_t BLOB_OPENREADONLY = 1;
constexpr uint8_t BLOB_OPENREADWRITE = 2;
// A private copy of the content (old images for triggers); never written.
constexpr uint8_t BLOB_OPENCOPY = 3;

// Offsets within a blob field of a record: the flag byte, then the first
// block of the chain (or a negated handle while open), then the signature.
constexpr int BLOB_SLOT_BLOCK = 1;
constexpr int BLOB_SLOT_SIGNATURE = 5;

class TTARNEXCursor;

class TTARNEXBlobBuffer {
 public:
  TTARNEXBlobBuffer(TTARNEXCursor* cursor, const TTARNEXFieldDefinition& field, uint8_t openMode,
                    bool engineAllocated)
      : FCursor(cursor), FFieldDefinition(field), FOpenMode(openMode), FEngineAllocated(engineAllocated) {}

  const TTARNEXFieldDefinition& GetFieldDefinition() const { return FFieldDefinition; }
  int32_t GetSize() const { return static_cast<int32_t>(FBuffer.size()); }
  const std::vector<uint8_t>& GetContent() const { return FBuffer; }
  int32_t GetBlockNumber() const { return FBlockNumber; }
  int32_t GetSignature() const { return FSignature; }
  int32_t GetRecordNumber() const { return FRecordNumber; }
  uint8_t GetOpenMode() const { return FOpenMode; }
  bool IsDirty() const { return FIsDirty; }
  bool IsEngineAllocated() const { return FEngineAllocated; }
  uint16_t GetUseCount() const { return FUseCount; }
  // The content before this opening changed it (text-indexed fields only).
  const std::vector<uint8_t>& GetOldContent() const { return FOldBuffer; }

 private:
  friend class TTARNEXCursor;

  TTARNEXCursor* FCursor;
  TTARNEXFieldDefinition FFieldDefinition;
  uint8_t FOpenMode;
  bool FEngineAllocated;
  bool FIsDirty = false;
  int32_t FSignature = 0;
  int32_t FBlockNumber = 0;    // first block of the chain, 0 = none yet
  int32_t FRecordNumber = 0;   // record the blob was opened on
  uint8_t FStoredFlag = 0;     // the slot's flag byte that goes with block and signature
  uint16_t FUseCount = 0;
  std::vector<uint8_t> FBuffer;
  std::vector<uint8_t> FOldBuffer;
};

}  // namespace tarnex

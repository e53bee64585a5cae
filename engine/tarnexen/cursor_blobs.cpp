// Blobs through a cursor: open blobs hold their whole content in memory and
// are read, written and truncated there; posting a record stores the
// changed ones in the chains of the record's slot, deleting a record empties
// its chains. A record buffer refers to an open blob by the negated handle in
// the field's block-number slot.
#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/tarnexcn/byte_order.h"
#include "engine/tarnexen/blob_file.h"
#include "engine/tarnexen/cursor.h"
#include "engine/tarnexen/engine_manager.h"
#include "engine/tarnexen/index_file.h"
#include "engine/tarnexen/table_manager.h"

namespace tarnex {

namespace {

// Reads the block-number slot of a blob field. A positive value is the first block of the field's
// chain, zero means no chain, and a negative value is a handle of an open blob.
int32_t SlotBlock(const uint8_t* record, const TTARNEXFieldDefinition& f) {
  return GetInt32(record + f.Offset + BLOB_SLOT_BLOCK);
}

int32_t SlotSignature(const uint8_t* record, const TTARNEXFieldDefinition& f) {
  return GetInt32(record + f.Offset + BLOB_SLOT_SIGNATURE);
}

// Writes a whole slot: the flag byte at the field's offset, then the block number and the
// signature. The code sets the flag to 0 for an empty blob and to 1 for one with content.
void SetSlot(uint8_t* record, const TTARNEXFieldDefinition& f, uint8_t flag, int32_t block, int32_t signature) {
  record[f.Offset] = flag;
  PutInt32(record + f.Offset + BLOB_SLOT_BLOCK, block);
  PutInt32(record + f.Offset + BLOB_SLOT_SIGNATURE, signature);
}

// The handle a slot holds; 0 for a block number or a value no handle has.
int32_t SlotHandle(int32_t slot) { return slot < 0 && slot >= -MAX_OPEN_BLOBS ? -slot : 0; }

}  // namespace

// True only when the cursor has a table manager, its table has a blob file and the data file
// defines at least one blob field.
bool TTARNEXCursor::HasBlobFields() const {
  return FTableManager && FTableManager->HasBlobFile() && GetDataFile()->GetBlobFieldCount() > 0;
}

// Resolves fieldNumber against the data file's physical fields or against the cursor's own fields.
// It raises for a closed cursor, an unknown position, a non-blob or expression field, or a table
// without a blob file. Every public blob call starts here.
const TTARNEXFieldDefinition& TTARNEXCursor::BlobField(int fieldNumber, bool usePhysicalFields) const {
  if (!FIsOpen) RaiseError(TARNEX_NOCURRREC);
  const TTARNEXFieldDefinition* f =
      usePhysicalFields ? GetDataFile()->GetFieldDefinitionByPos(fieldNumber) : GetFieldDefinitionByPos(fieldNumber);
  if (!f) RaiseError(TARNEX_OUTOFRANGE, std::to_string(fieldNumber));
  if (!f->IsBlob() || f->ExpressionField || !FTableManager->HasBlobFile()) RaiseError(TARNEX_NOTABLOB, f->FieldName);
  return *f;
}

// Turns the negated handle in a record's slot back into its open buffer. It raises when the slot
// holds a block number, an unknown handle, or a handle whose buffer was opened for a field at
// another offset.
TTARNEXBlobBuffer* TTARNEXCursor::OpenBlobBuffer(const TTARNEXFieldDefinition& field, const uint8_t* record) const {
  int32_t handle = SlotHandle(SlotBlock(record, field));
  TTARNEXBlobBuffer* buffer = handle > 0 ? FBlobBuffers.Get(handle) : nullptr;
  // A handle of another field's blob is as wrong as none.
  if (!buffer || buffer->FFieldDefinition.Offset != field.Offset) RaiseError(TARNEX_INVALIDBLOBHANDLE);
  return buffer;
}

// Makes the same checks as OpenBlobBuffer but answers false instead of raising, and also accepts a
// null record.
bool TTARNEXCursor::ValidBlobHandle(int fieldNumber, const uint8_t* record, bool usePhysicalFields) const {
  if (!FIsOpen || !record) return false;
  const TTARNEXFieldDefinition* f =
      usePhysicalFields ? GetDataFile()->GetFieldDefinitionByPos(fieldNumber) : GetFieldDefinitionByPos(fieldNumber);
  if (!f || !f->IsBlob()) return false;
  int32_t handle = SlotHandle(SlotBlock(record, *f));
  const TTARNEXBlobBuffer* buffer = handle > 0 ? FBlobBuffers.Get(handle) : nullptr;
  return buffer && buffer->FFieldDefinition.Offset == f->Offset;
}

// ------------------------------------------------------------- opening

void TTARNEXCursor::ReadBlobContent(TTARNEXBlobBuffer& buffer, uint8_t* record) {
  TTARNEXBlobFile* blob = FTableManager->GetBlobFile();
  const TTARNEXFieldDefinition& field = buffer.FFieldDefinition;
  uint8_t flag = record[field.Offset];
  // At most two reads. The first uses the block and signature the buffer took from the record
  // copy. If that read fails, the slot is refreshed from the stored record and the read is tried
  // once more. A second failure raises TARNEX_MEMOCORRUPT.
  for (int attempt = 0;; ++attempt) {
    // A blank field has no content, whatever its chain still holds.
    if (buffer.FBlockNumber == 0 || flag == 0) {
      buffer.FBuffer.clear();
      return;
    }
    // Any result other than Read counts as a mismatch between the copy's slot and the chain, and
    // leads to the refresh below.
    if (blob->ReadBlob(this, field, buffer.FBlockNumber, buffer.FSignature, buffer.FBuffer) ==
        TTARNEXBlobReadResult::Read)
      return;
    if (attempt > 0) blob->RaiseBlobError(TARNEX_MEMOCORRUPT);
    // The record copy is older than the blob: take the slot of the stored
    // record if it is still the same record.
    TTARNEXDataFile* data = GetDataFile();
    // AddBlobBuffer took this number from the record's next-free field, so it names the slot the
    // copy was read from.
    int32_t number = buffer.FRecordNumber;
    if (number < 1 || number > data->GetIOBlocksUsed()) RaiseError(TARNEX_KEYORRECDELETED);
    TTARNEXRecord* stored = data->GetRecord(this, number);
    uint8_t status = stored->GetStatus();
    bool same = stored->GetID() == GetInt32(record + RECORD_ID_OFFSET);
    flag = stored->GetData()[field.Offset];
    int32_t block = SlotBlock(stored->GetData(), field);
    int32_t signature = SlotSignature(stored->GetData(), field);
    // The stored buffer is handed back before any of the checks below can raise, so no error path
    // keeps it.
    data->PutBuffer(stored);
    if ((status != RECORD_VALID && status != RECORD_MODIFIED) || !same) RaiseError(TARNEX_KEYORRECDELETED);
    // A negative block in a stored record would be a handle, which only record buffers in memory
    // may hold.
    if (block < 0) blob->RaiseBlobError(TARNEX_MEMOCORRUPT);
    // The caller's record copy takes the current slot as well, so after the retry it matches the
    // stored record for this field.
    SetSlot(record, field, flag, block, signature);
    buffer.FBlockNumber = block;
    buffer.FSignature = signature;
  }
}

// Registers a new buffer for a field whose slot still holds on-disk values, then reads the
// content. Only after a successful read does it replace the slot with the negated handle. A failed
// read therefore leaves both the container and the record as they were. The use count starts at 1.
TTARNEXBlobBuffer* TTARNEXCursor::AddBlobBuffer(const TTARNEXFieldDefinition& field, uint8_t* record,
                                                uint8_t openMode, bool engineAllocated) {
  int32_t slot = SlotBlock(record, field);
  auto owned = std::make_unique<TTARNEXBlobBuffer>(this, field, openMode, engineAllocated);
  TTARNEXBlobBuffer* buffer = owned.get();
  buffer->FBlockNumber = slot;
  buffer->FSignature = SlotSignature(record, field);
  buffer->FRecordNumber = GetInt32(record + RECORD_NEXTFREE_OFFSET);
  // The container frees the buffer itself when it is full.
  int32_t handle = FBlobBuffers.Add(owned.release());
  // On failure the handle is removed again, so no half-read buffer can be reached through
  // FBlobBuffers.
  try {
    ReadBlobContent(*buffer, record);
  } catch (...) {
    FBlobBuffers.Remove(handle);
    throw;
  }
  // The flag follows the content as actually read. A blank field, or one with flag 0, opens with
  // flag 0 even if a chain block is set.
  buffer->FStoredFlag = buffer->FBuffer.empty() ? 0 : 1;
  buffer->FUseCount = 1;
  // For text-indexed fields the content as read is kept beside FBuffer, so it is still there after
  // later writes change FBuffer.
  if (IsTextIndexed(field)) buffer->FOldBuffer = buffer->FBuffer;
  record[field.Offset] = buffer->FStoredFlag;
  // For example, handle 3 is stored as -3, and SlotHandle(-3) gives 3 again as long as 3 is at
  // most MAX_OPEN_BLOBS.
  PutInt32(record + field.Offset + BLOB_SLOT_BLOCK, -handle);
  return buffer;
}

// Opens a blob field of a record buffer and returns its size. If the slot already holds a handle,
// the existing buffer is shared: a read-only buffer is raised to read-write when asked, and the
// use count is adjusted. Otherwise a new buffer is read in.
int32_t TTARNEXCursor::OpenBlob(int fieldNumber, uint8_t* record, uint8_t openMode, bool engineAllocated,
                                bool usePhysicalFields) {
  const TTARNEXFieldDefinition& field = BlobField(fieldNumber, usePhysicalFields);
  // Only modes from BLOB_OPENREADONLY through BLOB_OPENCOPY are accepted. Read-write mode also
  // requires a cursor that is not read-only.
  if (openMode < BLOB_OPENREADONLY || openMode > BLOB_OPENCOPY) RaiseError(TARNEX_INVALIDBLOBHANDLE);
  if (openMode == BLOB_OPENREADWRITE) CheckNotReadOnly();
  // The bracket lives until the end of the call and so covers the read made by AddBlobBuffer.
  TReadBracket bracket(*this);
  int32_t slot = SlotBlock(record, field);
  if (slot < 0) {
    int32_t handle = SlotHandle(slot);
    TTARNEXBlobBuffer* buffer = handle > 0 ? FBlobBuffers.Get(handle) : nullptr;
    if (!buffer || buffer->FFieldDefinition.Offset != field.Offset) RaiseError(TARNEX_INVALIDBLOBOFFSET);
    if (openMode == BLOB_OPENREADWRITE && buffer->FOpenMode == BLOB_OPENREADONLY)
      buffer->FOpenMode = BLOB_OPENREADWRITE;
    // A buffer the engine holds may have a use count of 0, as FreeBlob and CloneRecordBlobs leave
    // it. If the application opens it read-write, the count becomes 1 rather than 0 + 1, and a
    // count above zero is left unchanged.
    if (openMode == BLOB_OPENREADWRITE && !engineAllocated && buffer->FEngineAllocated) {
      // The application takes over what the engine held.
      buffer->FEngineAllocated = false;
      if (buffer->FUseCount == 0) buffer->FUseCount = 1;
    } else {
      ++buffer->FUseCount;
    }
    return buffer->GetSize();
  }
  return AddBlobBuffer(field, record, openMode, engineAllocated)->GetSize();
}

// ------------------------------------------------- reading and writing

int32_t TTARNEXCursor::GetBlob(int fieldNumber, const uint8_t* record, int64_t offset, int32_t count,
                               uint8_t* destination, bool usePhysicalFields) {
  // Copies at most count bytes, starting at offset, and returns how many were copied. For example,
  // with content of 10 bytes, offset 7 and count 5, it copies 3 bytes. An offset at or past the
  // end copies nothing.
  TTARNEXBlobBuffer* buffer = OpenBlobBuffer(BlobField(fieldNumber, usePhysicalFields), record);
  if (offset < 0 || count < 0) RaiseError(TARNEX_INVALIDBLOBOFFSET);
  int64_t size = static_cast<int64_t>(buffer->FBuffer.size());
  if (offset >= size || count == 0) return 0;
  int32_t n = static_cast<int32_t>(std::min<int64_t>(count, size - offset));
  std::memcpy(destination, buffer->FBuffer.data() + offset, static_cast<size_t>(n));
  return n;
}

// Any change marks the buffer dirty and sets the record's flag byte from the new content, so a
// blob emptied by a write or a truncate reads as blank.
void TTARNEXCursor::MarkBlobChanged(TTARNEXBlobBuffer& buffer, uint8_t* record) {
  buffer.FIsDirty = true;
  record[buffer.FFieldDefinition.Offset] = buffer.FBuffer.empty() ? 0 : 1;
  // Calculated fields may read the content.
  CalculateFields(record);
}

// Writes into the in-memory content of a read-write blob only; nothing reaches the blob file until
// PostBlobs. Writing past the end first grows the content with zeros. For example, with 4 bytes,
// offset 10 and count 2, the content becomes 12 bytes with bytes 4 to 9 zero. Even a count of 0 at
// offset 10 grows it to 10 bytes.
void TTARNEXCursor::PutBlob(int fieldNumber, uint8_t* record, int64_t offset, int32_t count, const uint8_t* source,
                            bool usePhysicalFields) {
  TTARNEXBlobBuffer* buffer = OpenBlobBuffer(BlobField(fieldNumber, usePhysicalFields), record);
  if (buffer->FOpenMode != BLOB_OPENREADWRITE) RaiseError(TARNEX_OSEACCES);
  if (offset < 0 || count < 0) RaiseError(TARNEX_INVALIDBLOBOFFSET);
  if (offset + count > MAX_BLOB_CONTENT_SIZE) RaiseError(TARNEX_INVALIDBLOBLEN);
  size_t end = static_cast<size_t>(offset + count);
  if (end > buffer->FBuffer.size()) buffer->FBuffer.resize(end, 0);
  if (count > 0) std::memcpy(buffer->FBuffer.data() + offset, source, static_cast<size_t>(count));
  MarkBlobChanged(*buffer, record);
}

// Sets the content length to size. A size larger than the content grows it with zeros rather than
// raising.
void TTARNEXCursor::TruncateBlob(int fieldNumber, uint8_t* record, int32_t size, bool usePhysicalFields) {
  TTARNEXBlobBuffer* buffer = OpenBlobBuffer(BlobField(fieldNumber, usePhysicalFields), record);
  if (buffer->FOpenMode != BLOB_OPENREADWRITE) RaiseError(TARNEX_OSEACCES);
  if (size < 0) RaiseError(TARNEX_INVALIDBLOBLEN);
  buffer->FBuffer.resize(static_cast<size_t>(size), 0);
  MarkBlobChanged(*buffer, record);
}

int32_t TTARNEXCursor::GetBlobSize(int fieldNumber, const uint8_t* record, bool usePhysicalFields) {
  return OpenBlobBuffer(BlobField(fieldNumber, usePhysicalFields), record)->GetSize();
}

// ------------------------------------------------------------- closing

void TTARNEXCursor::ReleaseBlob(int32_t handle, uint8_t* record) {
  // If the record still refers to this handle, its slot is first given back the buffer's on-disk
  // flag, block and signature. The handle is then dropped from FBlobBuffers. An unknown handle is
  // ignored.
  TTARNEXBlobBuffer* buffer = FBlobBuffers.Get(handle);
  if (!buffer) return;
  const TTARNEXFieldDefinition& field = buffer->FFieldDefinition;
  if (record && SlotHandle(SlotBlock(record, field)) == handle)
    SetSlot(record, field, buffer->FStoredFlag, buffer->FBlockNumber, buffer->FSignature);
  FBlobBuffers.Remove(handle);
}

// Lowers the use count and does nothing more while other users remain. At zero, a changed
// read-write blob stays open and is marked as engine-held. Any other blob is released and its slot
// restored.
void TTARNEXCursor::FreeBlob(int fieldNumber, uint8_t* record, bool /*engineAllocated*/, bool usePhysicalFields) {
  const TTARNEXFieldDefinition& field = BlobField(fieldNumber, usePhysicalFields);
  TTARNEXBlobBuffer* buffer = OpenBlobBuffer(field, record);
  if (buffer->FUseCount > 0) --buffer->FUseCount;
  if (buffer->FUseCount > 0) return;
  if (buffer->FIsDirty && buffer->FOpenMode == BLOB_OPENREADWRITE) {
    // Written through a stream that is closed before the post: the engine
    // keeps the change until the record is posted or cancelled.
    buffer->FEngineAllocated = true;
    return;
  }
  ReleaseBlob(SlotHandle(SlotBlock(record, field)), record);
}

// Releases every open blob of the record that is unchanged or engine-held. Changed blobs the
// application still holds stay open.
void TTARNEXCursor::CancelAllBlobs(uint8_t* record) {
  if (!FIsOpen || !record || !HasBlobFields()) return;
  for (const TTARNEXFieldDefinition& f : GetDataFile()->GetFieldDefinitions()) {
    if (!f.IsBlob()) continue;
    int32_t handle = SlotHandle(SlotBlock(record, f));
    TTARNEXBlobBuffer* buffer = handle > 0 ? FBlobBuffers.Get(handle) : nullptr;
    if (buffer && buffer->FFieldDefinition.Offset == f.Offset && (!buffer->FIsDirty || buffer->FEngineAllocated))
      ReleaseBlob(handle, record);
  }
}

// A null record empties the whole container. Otherwise only this record's open blobs are released:
// those the engine holds, or all of them when force is set.
void TTARNEXCursor::FreeAllBlobs(uint8_t* record, bool force) {
  if (!record) {
    FBlobBuffers.Clear();
    return;
  }
  if (!FIsOpen || !HasBlobFields()) return;
  for (const TTARNEXFieldDefinition& f : GetDataFile()->GetFieldDefinitions()) {
    if (!f.IsBlob()) continue;
    int32_t handle = SlotHandle(SlotBlock(record, f));
    TTARNEXBlobBuffer* buffer = handle > 0 ? FBlobBuffers.Get(handle) : nullptr;
    if (buffer && buffer->FFieldDefinition.Offset == f.Offset && (force || buffer->FEngineAllocated))
      ReleaseBlob(handle, record);
  }
}

// Opens an engine-held copy for each blob field whose slot is not yet a handle, blank fields
// included. If any read fails, the copies already made are released before the error is passed on.
void TTARNEXCursor::CreateBlobCopies(uint8_t* record) {
  if (!FIsOpen || !record || !HasBlobFields()) return;
  TReadBracket bracket(*this);
  const auto& fields = GetDataFile()->GetFieldDefinitions();
  try {
    for (const TTARNEXFieldDefinition& f : fields)
      if (f.IsBlob() && SlotBlock(record, f) >= 0) AddBlobBuffer(f, record, BLOB_OPENCOPY, true);
  } catch (...) {
    FreeBlobCopies(record);
    throw;
  }
}

// Releases only buffers opened as BLOB_OPENCOPY and leaves this record's other open blobs alone.
void TTARNEXCursor::FreeBlobCopies(uint8_t* record) {
  if (!FIsOpen || !record || !HasBlobFields()) return;
  for (const TTARNEXFieldDefinition& f : GetDataFile()->GetFieldDefinitions()) {
    if (!f.IsBlob()) continue;
    int32_t handle = SlotHandle(SlotBlock(record, f));
    TTARNEXBlobBuffer* buffer = handle > 0 ? FBlobBuffers.Get(handle) : nullptr;
    if (buffer && buffer->FOpenMode == BLOB_OPENCOPY && buffer->FFieldDefinition.Offset == f.Offset)
      ReleaseBlob(handle, record);
  }
}

// Opens each non-blank blob that has a chain as an engine-held, dirty read-write buffer with no
// users. The next PostBlobs then writes its content into the chain of whatever record the buffer
// is posted with. On failure, every open blob the record refers to is released.
void TTARNEXCursor::CloneRecordBlobs(uint8_t* record) {
  TReadBracket bracket(*this);
  const auto& fields = GetDataFile()->GetFieldDefinitions();
  try {
    for (const TTARNEXFieldDefinition& f : fields) {
      if (!f.IsBlob() || record[f.Offset] == 0 || SlotBlock(record, f) <= 0) continue;
      TTARNEXBlobBuffer* buffer = AddBlobBuffer(f, record, BLOB_OPENREADWRITE, true);
      // A private copy: whatever record the buffer is posted with gets it
      // written into its own chain.
      buffer->FUseCount = 0;
      buffer->FIsDirty = true;
    }
  } catch (...) {
    FreeAllBlobs(record, true);
    throw;
  }
}

// --------------------------------------------------------------- posting

bool TTARNEXCursor::PostBlobs(uint8_t* image, const uint8_t* stored, int32_t recordNumber, bool inserting) {
  TTARNEXDataFile* data = GetDataFile();
  TTARNEXBlobFile* blob = FTableManager->GetBlobFile();
  bool written = false;
  bool haveOwner = false;
  int32_t owner = 0;
  std::vector<uint8_t> copied;
  for (const TTARNEXFieldDefinition& f : data->GetFieldDefinitions()) {
    if (!f.IsBlob()) continue;
    int32_t slot = SlotBlock(image, f);
    // A negative slot must be a valid handle for this field, or OpenBlobBuffer raises.
    TTARNEXBlobBuffer* buffer = slot < 0 ? OpenBlobBuffer(f, image) : nullptr;
    if (buffer && buffer->FOpenMode == BLOB_OPENCOPY) buffer = nullptr;  // copies are never written
    uint8_t storedFlag = stored[f.Offset];
    int32_t storedBlock = SlotBlock(stored, f);
    int32_t storedSignature = SlotSignature(stored, f);
    // A stored slot never holds a handle, so a negative block here means the data file is damaged.
    if (storedBlock < 0) blob->RaiseBlobError(TARNEX_MEMOCORRUPT);
    const std::vector<uint8_t>* content = nullptr;
    if (inserting) {
      if (buffer) {
        // Whatever an open blob of a new record holds is the record's.
        if (buffer->FIsDirty || !buffer->FBuffer.empty()) content = &buffer->FBuffer;
      } else if (slot > 0 && image[f.Offset] != 0) {
        // The image refers to another record's blob: a chain never has two
        // owners, so the new record gets a copy.
        if (blob->ReadBlob(this, f, slot, SlotSignature(image, f), copied) == TTARNEXBlobReadResult::Stale)
          RaiseError(TARNEX_KEYORRECDELETED);
        content = &copied;
      }
    } else if (buffer && buffer->FIsDirty) {
      content = &buffer->FBuffer;
    }
    if (!content) {
      // Chains belong to slots: the record keeps (a new record inherits)
      // the slot's chain. A reused slot's chain was emptied with its record.
      uint8_t flag = inserting ? 0 : storedFlag;
      if (!inserting && !buffer && slot >= 0 && image[f.Offset] == 0) flag = 0;  // blanked by the caller
      SetSlot(image, f, flag, storedBlock, storedSignature);
      if (buffer && inserting) {
        // An empty open blob now stands for the new record's empty one.
        buffer->FBlockNumber = storedBlock;
        buffer->FSignature = storedSignature;
        buffer->FRecordNumber = recordNumber;
        buffer->FStoredFlag = 0;
      }
      continue;
    }
    // Every buffer written in one post must come from the same record. For example, a buffer from
    // record 5 and another from record 7 in one image raises TARNEX_MEMOCORRUPT.
    if (buffer) {
      // The changed blobs of one post belong to one record.
      if (haveOwner && owner != buffer->FRecordNumber) blob->RaiseBlobError(TARNEX_MEMOCORRUPT);
      haveOwner = true;
      owner = buffer->FRecordNumber;
    }
    // Each written blob gets a fresh signature from the data file. The image's slot and the open
    // buffer both take it, so they stay paired with the chain as rewritten.
    int32_t signature = data->GetNextBlobSignature();
    // The content goes into the slot's existing chain, given by storedBlock, and the call returns
    // the block that the slot now holds.
    int32_t block = blob->WriteBlob(this, f, storedBlock, signature, *content);
    written = written || block != 0;
    uint8_t flag = content->empty() ? 0 : 1;
    // This overwrites the handle in the image with the real block. SyncPostedBlobSlots puts the
    // handle back into the cursor's record buffer.
    SetSlot(image, f, flag, block, signature);
    // The open buffer now describes the posted chain and is clean, so a later FreeBlob releases it
    // instead of keeping it.
    if (buffer) {
      buffer->FBlockNumber = block;
      buffer->FSignature = signature;
      buffer->FRecordNumber = recordNumber;
      buffer->FIsDirty = false;
      buffer->FStoredFlag = flag;
    }
  }
  return written;
}

// Empties each blob chain of a deleted record in place under a fresh signature. The block number
// stays in the slot, so a record that later reuses the slot inherits the emptied chain. It returns
// whether any chain was emptied.
bool TTARNEXCursor::DeleteAllBlobs(uint8_t* image) {
  TTARNEXDataFile* data = GetDataFile();
  TTARNEXBlobFile* blob = FTableManager->GetBlobFile();
  bool written = false;
  for (const TTARNEXFieldDefinition& f : data->GetFieldDefinitions()) {
    if (!f.IsBlob()) continue;
    int32_t block = SlotBlock(image, f);
    if (block < 0) blob->RaiseBlobError(TARNEX_MEMOCORRUPT);
    if (block == 0) continue;
    int32_t signature = data->GetNextBlobSignature();
    blob->WriteStored(this, block, signature, {});
    SetSlot(image, f, 0, block, signature);
    written = true;
  }
  return written;
}

// The handles of open blobs are collected before the optional whole-record copy, because that copy
// overwrites them. Each blob slot then takes the stored flag and signature, but keeps the negated
// handle wherever a blob is open, so open blobs stay reachable after a post.
void TTARNEXCursor::SyncPostedBlobSlots(uint8_t* buffer, const uint8_t* stored, bool wholeRecord) {
  const auto& fields = GetDataFile()->GetFieldDefinitions();
  std::vector<int32_t> kept;
  for (const TTARNEXFieldDefinition& f : fields) {
    if (!f.IsBlob()) continue;
    int32_t handle = SlotHandle(SlotBlock(buffer, f));
    const TTARNEXBlobBuffer* open = handle > 0 ? FBlobBuffers.Get(handle) : nullptr;
    kept.push_back(open && open->FFieldDefinition.Offset == f.Offset ? handle : 0);
  }
  if (wholeRecord) std::memcpy(buffer, stored, static_cast<size_t>(FRecordSize));
  size_t i = 0;
  for (const TTARNEXFieldDefinition& f : fields) {
    if (!f.IsBlob()) continue;
    int32_t handle = kept[i++];
    SetSlot(buffer, f, stored[f.Offset], handle ? -handle : SlotBlock(stored, f), SlotSignature(stored, f));
  }
}

// Takes a snapshot of each open buffer's chain, owner, dirty and flag state, replacing any earlier
// snapshot. RestoreBlobStates puts these values back.
void TTARNEXCursor::SaveBlobStates() {
  FBlobStates.clear();
  for (TTARNEXBlobBuffer* b : FBlobBuffers.Objects())
    FBlobStates.push_back({b, b->FBlockNumber, b->FSignature, b->FRecordNumber, b->FIsDirty, b->FStoredFlag});
}

// Applies the snapshot taken by SaveBlobStates to the same buffers, then discards it, so each
// snapshot is applied at most once.
void TTARNEXCursor::RestoreBlobStates() {
  // A failed post leaves the blobs changed, ready for a retry, and their
  // chains as they were.
  for (const TBlobState& s : FBlobStates) {
    s.Buffer->FBlockNumber = s.BlockNumber;
    s.Buffer->FSignature = s.Signature;
    s.Buffer->FRecordNumber = s.RecordNumber;
    s.Buffer->FIsDirty = s.IsDirty;
    s.Buffer->FStoredFlag = s.StoredFlag;
  }
  FBlobStates.clear();
}

// True only when a trigger handler is set, neither the cursor nor its database manager suppresses
// triggers, and the table has blob fields.
bool TTARNEXCursor::WantsTriggerBlobCopies() const {
  return GetEngineManager()->FEvents.OnTrigger && !FSuppressTriggers && !FDatabaseManager->GetSuppressTriggers() &&
         HasBlobFields();
}

}  // namespace tarnex

// Creating, deleting and renaming tables through a cursor.
#include <cstring>

#include "engine/tarnexen/blob_file.h"
#include "engine/tarnexen/cursor.h"
#include "engine/tarnexen/engine_manager.h"
#include "engine/tarnexen/index_file.h"
#include "engine/tarnexen/password.h"
#include "engine/tarnexen/session_manager.h"
#include "engine/tarnexen/table_manager.h"
#include "engine/tarnexlb/locale.h"
#include "engine/tarnexlb/os_file.h"

namespace tarnex {

namespace {

// Rounds up to the next multiple of 8 by integer division, so 4090 becomes (4090 + 7) / 8 * 8 =
// 4096 and 0 stays 0.
int32_t RoundUp8(int32_t v) { return (v + 7) / 8 * 8; }

}  // namespace

// The request is taken by value, so the rounding and numbering below change only this copy. Every
// check runs before any file is touched.
void TTARNEXCursor::CreateTable(TTARNEXCreateTableRequest request) {
  CheckTransaction();
  CheckNotOpen();
  CheckExclusive();
  CheckNotReadOnly();
  FDatabaseManager->CheckNotReadOnly(GetProperTableName());
  // The sizes are rounded before verification, so the checks see the same sizes the header will
  // store.
  request.IndexPageSize = RoundUp8(request.IndexPageSize);
  request.BlobBlockSize = RoundUp8(request.BlobBlockSize);
  // Fields with number 0 get their 1-based position, so VerifyStructureInformation sees numbered
  // fields. AddFields later renumbers every field by position anyway.
  for (size_t i = 0; i < request.Fields.size(); ++i)
    if (request.Fields[i].FieldNum == 0) request.Fields[i].FieldNum = static_cast<uint16_t>(i + 1);
  TTARNEXStructureError e = VerifyStructureInformation(request, false);
  if (e.Code) RaiseError(e.Code, e.FieldName, e.IndexName);
  // An existing table is replaced only when OverwriteExisting is set. DeleteTable runs its own
  // checks and removes that table's files first.
  if (FDatabaseManager->TableExists(FTableName, false, FTemporary)) {
    if (!request.OverwriteExisting) RaiseError(TARNEX_TABLEEXISTS);
    DeleteTable();
  }
  bool hasBlobs = false;
  for (const TTARNEXFieldDefinition& f : request.Fields) hasBlobs = hasBlobs || f.IsBlob();
  // The new table stays owned by this local pointer until it is handed to the database manager on
  // success. The catch block depends on this when it resets it.
  auto table = FDatabaseManager->PrepareCreateTable(FTableName, true, FTemporary);
  TTARNEXSessionManager* session = GetSessionManager();
  try {
    TMD5Digest check;
    // The password is registered with the session and then looked up as a data password. The
    // digest made from it goes into the header, where OpenFile later compares it through
    // VerifyPassword. An unencrypted table keeps a default digest.
    if (request.Encrypted) {
      session->AddPassword(request.Password);
      const TTARNEXPassword* password = session->GetDataPassword(request.Password);
      if (!password) RaiseError(TARNEX_NOTSUFFTABLERIGHTS);
      table->SetCreatePassword(*password);
      check = MakeCheckValue(*GetEngineManager(), *table->GetPassword());
    }
    table->GetBlobFile()->SetBlockSize(request.BlobBlockSize);
    // The blob block size is set before the files exist. A blob file is created only when at least
    // one field is a blob.
    table->CreateFiles(hasBlobs);
    TTARNEXDataFile* data = table->GetDataFile();
    // A negative LastAutoIncID is stored as 0.
    data->UpdateHeader(request.LocaleID, request.UserMajorVersion, request.UserMinorVersion,
                       request.LastAutoIncID < 0 ? 0 : request.LastAutoIncID, request.BlobBlockSize,
                       request.IndexPageSize, request.Description, check, request.Encrypted);
    data->AddFields(request.Fields);
    TTARNEXIndexFile* index = table->GetIndexFile();
    index->SetDataFile(data);
    index->StampCollation();
    // Slot 0 is added as a primary index only when it is more than the single record-ID key.
    if (!(request.Indexes[0].KeyFields[0] == KEY_FIELD_RECORDID && request.Indexes[0].KeyFieldCount == 1))
      index->AddPrimaryIndex(request.Indexes[0]);
    // Secondary indexes occupy slots 1 through IndexCount inclusive. The text-index slot is stored
    // only as a definition.
    for (int i = 1; i <= request.IndexCount; ++i) index->AddSecondaryIndex(request.Indexes[static_cast<size_t>(i)]);
    index->SetIndexDefinition(TEXT_INDEX_POS, request.Indexes[TEXT_INDEX_POS]);
    // Everything is written to disk before the table is handed over.
    table->FlushBuffers(false, true, false, true, true);
  } catch (...) {
    std::string data = FDatabaseManager->GetDirectory() + FTableName;
    bool mem = FDatabaseManager->GetInMemory();
    TTARNEXEngineManager* engine = GetEngineManager();
    table.reset();  // closes whatever was created
    engine->DeleteFile(data + (FTemporary ? engine->FDataTempExtension : engine->FDataExtension), mem);
    engine->DeleteFile(data + (FTemporary ? engine->FIndexTempExtension : engine->FIndexExtension), mem);
    engine->DeleteFile(data + (FTemporary ? engine->FBlobTempExtension : engine->FBlobExtension), mem);
    throw;
  }
  // The database manager takes ownership here. With LeaveOpen the cursor opens on the new table;
  // otherwise the table is closed at once.
  TTARNEXTableManager* created = FDatabaseManager->AddCreatedTable(std::move(table));
  if (request.LeaveOpen) {
    FTableManager = created;
    OpenCursor(true);
  } else {
    FDatabaseManager->CloseTable(created, false, false, FSourceTable, FResultSet);
  }
}

// A table still in use (use count above 0) cannot be deleted or renamed. An idle cached table is
// closed so that its files can be removed or moved.
void TTARNEXCursor::CloseUnusedTable() {
  size_t pos;
  if (!FDatabaseManager->FindTable(FTableName, pos)) return;
  TTARNEXTableManager* existing = FDatabaseManager->GetTable(pos);
  if (existing->GetUseCount() > 0) RaiseError(TARNEX_OSEACCES);
  FDatabaseManager->CloseTable(existing, false, true, false, false);
}

// Besides the password, any other OpenFile check (version, signature, header sanity) also stops
// the delete or rename that calls this.
void TTARNEXCursor::ProbeDataFile(const std::string& dataName) {
  // Reading the header checks the password of an encrypted table.
  TTARNEXTableManager probe(FDatabaseManager, FTableName, FErrorTableName, false, FTemporary);
  TTARNEXDataFile data(&probe, GetEngineManager(), FDatabaseManager->GetInMemory());
  data.OpenFile(dataName, false, true);
  data.CloseFile();
}

void TTARNEXCursor::DeleteTable() {
  CheckTransaction();
  CheckNotOpen();
  FDatabaseManager->CheckNotReadOnly(GetProperTableName());
  CloseUnusedTable();
  TTARNEXEngineManager* engine = GetEngineManager();
  bool mem = FDatabaseManager->GetInMemory();
  std::string base = FDatabaseManager->GetDirectory() + FTableName;
  const std::string dataName = base + (FTemporary ? engine->FDataTempExtension : engine->FDataExtension);
  ProbeDataFile(dataName);
  // DeleteFile reports failure as a negated error code. A missing index or blob file is tolerated;
  // any other error, or a missing data file, raises.
  auto remove = [&](const std::string& name, bool mustExist) {
    int32_t r = engine->DeleteFile(name, mem);
    if (r < 0 && (mustExist || r != -TARNEX_OSENOENT)) RaiseError(static_cast<uint16_t>(-r));
  };
  // The data file goes first, so if it cannot be deleted the index and blob files are left as they
  // were.
  remove(dataName, true);
  remove(base + (FTemporary ? engine->FIndexTempExtension : engine->FIndexExtension), false);
  remove(base + (FTemporary ? engine->FBlobTempExtension : engine->FBlobExtension), false);
}

// Requires an open cursor, an exclusive table and write access. The range, blobs and any pending
// edit are dropped before the headers are reset.
void TTARNEXCursor::EmptyTable() {
  if (!FIsOpen) RaiseError(TARNEX_NOCURRREC);
  CheckTransaction();
  CheckExclusive();
  CheckNotReadOnly();
  CancelRange();
  FreeAllBlobs(nullptr);
  FEditing = false;
  // Index first: a failure after it leaves records without keys, which a
  // repair rebuilds, never keys pointing at records that are gone.
  GetIndexFile()->ClearHeader();
  if (FTableManager->HasBlobFile()) FTableManager->GetBlobFile()->ClearHeader();
  GetDataFile()->ClearHeader();
  // The cleared headers are written at once. Slots, filters and the position are then invalidated,
  // and the cursor restarts on the same index.
  FTableManager->FlushBuffers(false, true, false, true, true);
  InvalidateSlots();
  InvalidateFilters();
  SetToBegin();
  SetIndexPos(FIndexPos);
}

void TTARNEXCursor::RenameTable(const std::string& newName) {
  CheckTransaction();
  CheckNotOpen();
  FDatabaseManager->CheckNotReadOnly(GetProperTableName());
  CloseUnusedTable();
  TTARNEXEngineManager* engine = GetEngineManager();
  bool mem = FDatabaseManager->GetInMemory();
  std::string dir = FDatabaseManager->GetDirectory();
  // The target is normalized before the existence check, so the check and the renames use the same
  // name.
  std::string target = FDatabaseManager->NormalizeTableName(newName, FTemporary);
  if (FDatabaseManager->TableExists(target, false, FTemporary)) RaiseError(TARNEX_TABLEEXISTS);
  ProbeDataFile(dir + FTableName + engine->FDataExtension);
  const std::string* exts[] = {&engine->FDataExtension, &engine->FIndexExtension, &engine->FBlobExtension};
  std::vector<std::pair<std::string, std::string>> moves;
  // The data file is always moved. The index and blob files are moved only when they exist.
  for (int i = 0; i < 3; ++i) {
    std::string from = dir + FTableName + *exts[i];
    if (i > 0 && !engine->FileExists(from, mem, false)) continue;
    moves.emplace_back(from, dir + target + *exts[i]);
  }
  // All files or none: the table never ends up split between two names.
  int32_t r = engine->RenameFiles(moves, mem);
  if (r < 0) RaiseError(static_cast<uint16_t>(-r));
  // The cursor takes the new name only after every rename has succeeded.
  FTableName = target;
}

}  // namespace tarnex

// Tables for the manager and cursor tests, made through the managers.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/tarnexen/cursor.h"
#include "engine/tarnexen/database_manager.h"
#include "engine/tarnexen/engine_manager.h"
#include "engine/tarnexen/index_file.h"
#include "engine/tarnexen/session_manager.h"
#include "engine/tarnexen/table_manager.h"
#include "engine/tarnexlb/locale.h"
#include "test_support.h"

namespace tarnex::testing {

inline TTARNEXIndexDefinition IndexOn(const std::string& name, std::vector<int16_t> fields, bool unique = false,
                                      bool caseInsensitive = false, std::vector<bool> descending = {}) {
  TTARNEXIndexDefinition d;
  d.IndexName = name;
  d.KeyUnique = unique;
  d.KeyCaseInsensitive = caseInsensitive;
  d.KeyFieldCount = static_cast<uint8_t>(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    d.KeyFields[i] = fields[i];
    d.KeyDescendingFields[i] = i < descending.size() && descending[i];
  }
  return d;
}

// Creates a table in the session's database of folder: fields, an optional
// user primary index (empty name) and secondary indexes.
inline void MakeTestTable(TTARNEXSessionManager& session, const std::string& folder, const std::string& name,
                          const std::vector<TTARNEXFieldDefinition>& fields,
                          const std::vector<TTARNEXIndexDefinition>& indexes = {}, int32_t pageSize = 4096,
                          int32_t localeId = 0) {
  TTARNEXDatabaseManager* db = session.OpenDatabase("test", folder, false, false);
  auto table = db->PrepareCreateTable(name, true, false);
  bool blobs = false;
  for (const auto& f : fields) blobs = blobs || f.IsBlob();
  table->CreateFiles(blobs);
  table->GetDataFile()->AddFields(fields);
  table->GetDataFile()->UpdateHeader(localeId, 1, 0, 0, DEFAULT_BLOCK_SIZE, pageSize, "", TMD5Digest{}, false);
  TTARNEXIndexFile* index = table->GetIndexFile();
  index->SetDataFile(table->GetDataFile());
  index->StampCollation();
  for (const auto& d : indexes) {
    if (d.IndexName.empty()) index->AddPrimaryIndex(d);
    else index->AddSecondaryIndex(d);
  }
  TTARNEXTableManager* created = db->AddCreatedTable(std::move(table));
  created->FlushBuffers(false, true, false, true, true);
  db->CloseTable(created, false, false, false, false);
  session.CloseDatabase(db);
}

// Base of the cursor tests: an engine and one session on a temporary folder,
// and the cursor on the table under test with a record buffer of its size.
// TearDown closes the cursor, then the database, then the session.
class TableFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    Engine.Initialize();
    Session = std::make_unique<TTARNEXSessionManager>(&Engine, 1);
  }
  void TearDown() override {
    Cursor.reset();
    if (Db) Session->CloseDatabase(Db);
    Session.reset();
  }
  // Opens the database of the folder and the cursor on table.
  void OpenTable(const std::string& table, bool exclusive) {
    Db = Session->OpenDatabase("test", Dir.Path(), false, false);
    Cursor = std::make_unique<TTARNEXCursor>(Db);
    Cursor->SetTableName(table);
    Cursor->SetExclusive(exclusive);
    Cursor->OpenCursor();
    Record.assign(static_cast<size_t>(Cursor->GetRecordSize()), 0);
  }

  TempDir Dir;
  TTARNEXEngineManager Engine;
  std::unique_ptr<TTARNEXSessionManager> Session;
  TTARNEXDatabaseManager* Db = nullptr;
  std::unique_ptr<TTARNEXCursor> Cursor;
  std::vector<uint8_t> Record;
};

}  // namespace tarnex::testing

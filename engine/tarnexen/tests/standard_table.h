// The table layout of the locking and transaction tests and of the script
// driver: Code int32 (unique index ByCode), Name string (case-insensitive
// index ByName), Value int32, Owner int32 and a memo, so that every table
// has all three files. Records are found by their code.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/tarnexen/cursor.h"
#include "engine/tarnexen/database_manager.h"
#include "engine/tarnexen/engine_manager.h"
#include "engine/tarnexen/session_manager.h"

namespace tarnex::testing {

constexpr int SF_CODE = 1, SF_NAME = 2, SF_VALUE = 3, SF_OWNER = 4, SF_NOTES = 5;

inline void CreateStandardTable(TTARNEXDatabaseManager* db, const std::string& name) {
  TTARNEXCursor c(db);
  c.SetTableName(name);
  c.SetExclusive(true);
  TTARNEXCreateTableRequest req;
  auto field = [&](const char* n, uint8_t type, uint16_t length, uint8_t sub = SUBTYPE_UNKNOWN) {
    TTARNEXFieldDefinition f;
    f.FieldName = n;
    f.DataType = type;
    f.Length = length;
    f.SubType = sub;
    req.Fields.push_back(f);
  };
  field("Code", TYPE_INT32, 0);
  field("Name", TYPE_ZSTRING, 24);
  field("Value", TYPE_INT32, 0);
  field("Owner", TYPE_INT32, 0);
  field("Notes", TYPE_BLOB, 0, SUBTYPE_MEMO);
  req.Indexes[1].IndexName = "ByCode";
  req.Indexes[1].KeyFields[0] = SF_CODE;
  req.Indexes[1].KeyFieldCount = 1;
  req.Indexes[1].KeyUnique = true;
  req.Indexes[2].IndexName = "ByName";
  req.Indexes[2].KeyFields[0] = SF_NAME;
  req.Indexes[2].KeyFieldCount = 1;
  req.Indexes[2].KeyCaseInsensitive = true;
  req.IndexCount = 2;
  c.CreateTable(req);
}

inline void PutStandard(TTARNEXCursor& c, std::vector<uint8_t>& rec, int32_t code, const std::string& name,
                        int32_t value, int32_t owner = 0) {
  c.PutField(SF_CODE, rec.data(), &code, 4);
  c.PutField(SF_NAME, rec.data(), name.data(), name.size());
  c.PutField(SF_VALUE, rec.data(), &value, 4);
  c.PutField(SF_OWNER, rec.data(), &owner, 4);
}

inline void InsertStandard(TTARNEXCursor& c, int32_t code, const std::string& name, int32_t value) {
  std::vector<uint8_t> rec(static_cast<size_t>(c.GetRecordSize()));
  c.InitRecord(rec.data());
  PutStandard(c, rec, code, name, value);
  c.AppendRecord(rec.data());
}

// Positions the cursor (on ByCode) on the record with this code and copies
// it into rec; false when there is none.
inline bool SeekCode(TTARNEXCursor& c, int32_t code, std::vector<uint8_t>& rec) {
  rec.assign(static_cast<size_t>(c.GetRecordSize()), 0);
  if (c.GetIndexName() != "ByCode") c.SetIndexName("ByCode");
  c.PutField(SF_CODE, rec.data(), &code, 4);
  return c.Find(nullptr, rec.data(), 0, false, 1) && c.GetCurrentRecord(rec.data()) == 0;
}

inline int32_t IntField(const TTARNEXCursor& c, const std::vector<uint8_t>& rec, int field) {
  int32_t v = 0;
  c.GetField(field, rec.data(), &v);
  return v;
}

inline std::string NameField(const TTARNEXCursor& c, const std::vector<uint8_t>& rec) {
  char buf[32] = {};
  c.GetField(SF_NAME, rec.data(), buf);
  return buf;
}

// A session of this process with its database on the test folder; Open
// gives a cursor on a standard table in the ByCode order.
struct Session {
  Session(TTARNEXEngineManager& engine, const std::string& folder, int id) {
    S = std::make_unique<TTARNEXSessionManager>(&engine, id);
    Db = S->OpenDatabase("db", folder, false, false);
  }
  ~Session() {
    Cursors.clear();
    S->CloseDatabase(Db);
  }
  TTARNEXCursor& Open(const std::string& table, bool exclusive = false) {
    Cursors.push_back(std::make_unique<TTARNEXCursor>(Db));
    TTARNEXCursor& c = *Cursors.back();
    c.SetTableName(table);
    c.SetExclusive(exclusive);
    c.OpenCursor();
    c.SetIndexName("ByCode");
    return c;
  }
  std::unique_ptr<TTARNEXSessionManager> S;
  TTARNEXDatabaseManager* Db;
  std::vector<std::unique_ptr<TTARNEXCursor>> Cursors;
};

}  // namespace tarnex::testing

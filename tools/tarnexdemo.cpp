// tarnexdemo: writes small demonstration tables into a folder, so that the
// tools have something to show on a fresh machine: "Customers" (plain
// records), "Notes" (encrypted with the password "demo", with a secondary
// index and compressed memos) and "Words" (German collation, indexed).
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "engine/tarnexen/cursor.h"
#include "engine/tarnexen/data_file.h"
#include "engine/tarnexen/database_manager.h"
#include "engine/tarnexen/engine_manager.h"
#include "engine/tarnexen/session_manager.h"
#include "engine/tarnexlb/ansi_format.h"
#include "engine/tarnexlb/field_values.h"
#include "tools/tool_support.h"

using namespace tarnex;

namespace {

// Builds a field definition from its name and type plus the length, subtype and decimals used
// here; every other member keeps its default.
TTARNEXFieldDefinition Field(const char* name, uint8_t type, uint16_t length = 0, uint8_t subType = 0,
                             uint8_t decimals = 0) {
  TTARNEXFieldDefinition f;
  f.FieldName = name;
  f.DataType = type;
  f.SubType = subType;
  f.Length = length;
  f.Decimals = decimals;
  return f;
}

constexpr const char* NOTES_PASSWORD = "demo";
constexpr int32_t WORDS_LOCALE = 1031;  // German

// Creates a table through a cursor; fill adds its records.
void WriteTable(TTARNEXEngineManager& engine, const std::string& folder, const std::string& name,
                TTARNEXCreateTableRequest request,
                const std::function<void(TTARNEXCursor&, std::vector<uint8_t>&)>& fill) {
  // Each table gets its own session and database, and the database is closed on both the normal
  // and the error path.
  TTARNEXSessionManager session(&engine, 1);
  TTARNEXDatabaseManager* db = session.OpenDatabase("demo", folder, false, false);
  try {
    TTARNEXCursor cursor(db);
    cursor.SetTableName(name);
    cursor.SetExclusive(true);
    // OverwriteExisting lets the demo run again over the same folder. LeaveOpen keeps the cursor
    // on the new table, so fill can append to it without reopening.
    request.OverwriteExisting = true;
    request.LeaveOpen = true;
    cursor.CreateTable(request);
    // One buffer sized to the table's record is reused for every record that fill appends.
    std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
    fill(cursor, record);
    // The cursor is scoped to the try block, so it is destroyed before the database it uses is
    // closed, on either path.
    cursor.CloseCursor();
  } catch (...) {
    session.CloseDatabase(db);
    throw;
  }
  session.CloseDatabase(db);
}

// Notes holds an auto-increment number that fill never puts, a title under a case-insensitive
// secondary index, and a compressed memo blob, all encrypted under NOTES_PASSWORD.
void WriteNotes(TTARNEXEngineManager& engine, const std::string& folder) {
  TTARNEXCreateTableRequest r;
  TTARNEXFieldDefinition body = Field("Body", TYPE_BLOB, 0, SUBTYPE_MEMO);
  body.Compression = 6;
  r.Fields = {Field("NoteNo", TYPE_INT32, 0, SUBTYPE_AUTOINC), Field("Title", TYPE_ZSTRING, 40), body};
  // Slot 0 holds the primary index, so the one secondary index goes in slot 1; its key field 2 is
  // Title, counting fields from 1.
  r.IndexCount = 1;
  r.Indexes[1].IndexName = "ByTitle";
  r.Indexes[1].KeyCaseInsensitive = true;
  r.Indexes[1].KeyFieldCount = 1;
  r.Indexes[1].KeyFields[0] = 2;
  r.Description = "Demonstration notes";
  r.Encrypted = true;
  r.Password = NOTES_PASSWORD;
  WriteTable(engine, folder, "Notes", r, [](TTARNEXCursor& cursor, std::vector<uint8_t>& record) {
    const char* notes[][2] = {{"Shopping", "Bread, milk, and a new notebook."},
                              {"Ideas", "A table that remembers why each of its records changed."},
                              {"Quote", "Premature optimization is the root of all evil."}};
    for (auto& note : notes) {
      cursor.InitRecord(record.data());
      cursor.PutField(2, record.data(), note[0], std::strlen(note[0]));
      // The memo in field 3 is opened read-write, written from offset 0 with the note's full
      // length and freed again, all before the record is appended.
      cursor.OpenBlob(3, record.data(), BLOB_OPENREADWRITE);
      cursor.PutBlob(3, record.data(), 0, static_cast<int32_t>(std::strlen(note[1])),
                     reinterpret_cast<const uint8_t*>(note[1]));
      cursor.FreeBlob(3, record.data());
      cursor.AppendRecord(record.data());
    }
  });
}

// Words under a German collation, with an index that orders them by it.
void WriteWords(TTARNEXEngineManager& engine, const std::string& folder) {
  // The words are appended out of alphabetical order and include non-ASCII letters, so the index
  // order is what shows the collation.
  TTARNEXCreateTableRequest r;
  r.LocaleID = WORDS_LOCALE;
  r.Fields = {Field("Word", TYPE_ZSTRING, 20)};
  r.IndexCount = 1;
  r.Indexes[1].IndexName = "ByWord";
  r.Indexes[1].KeyFieldCount = 1;
  r.Indexes[1].KeyFields[0] = 1;
  r.Description = "Demonstration words";
  WriteTable(engine, folder, "Words", r, [](TTARNEXCursor& cursor, std::vector<uint8_t>& record) {
    for (const char* word : {"Stra\u00DFe", "Apfel", "\u00E4pfel", "Zebra"}) {
      cursor.InitRecord(record.data());
      cursor.PutField(1, record.data(), word, std::strlen(word));
      cursor.AppendRecord(record.data());
    }
  });
}

}  // namespace

// Customers is written below the cursor layer, straight into a data file, while Notes and Words go
// through WriteTable. Exit code 2 is a usage error and 1 an engine error.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: tarnexdemo <folder>\n";
    return 2;
  }
  std::string path = IncludeTrailingPathDelimiter(argv[1]) + "Customers.dat";
  TTARNEXEngineManager& engine = GetEngineManager();
  tools::TToolTableOwner owner("Customers", argv[1], true);
  TTARNEXDataFile file(&owner, &engine, false);
  struct Row {
    const char* Name;
    const char* City;
    const char* Joined;
    const char* Balance;
    bool Active;
  } rows[] = {{"Ada Lovelace", "London", "2021-03-14", "1250.50", true},
              {"Grace Hopper", "Arlington", "2019-12-09", "-42.10", true},
              {"Alan Turing", "Wilmslow", "2020-06-23", "0", false},
              {"Edsger Dijkstra", "Nuenen", "2022-05-11", "310.75", true}};
  try {
    file.CreateFile(path);
    file.AddFields({Field("CustNo", TYPE_INT32, 0, SUBTYPE_AUTOINC), Field("Name", TYPE_ZSTRING, 40),
                    Field("City", TYPE_ZSTRING, 30), Field("Joined", TYPE_DATE),
                    Field("Balance", TYPE_BCD, 0, 0, 2), Field("Active", TYPE_BOOL)});
    file.UpdateHeader(LOCALE_ANSI_STD, 1, 0, 0, DEFAULT_BLOCK_SIZE, DEFAULT_PAGE_SIZE, "Demonstration customers",
                      TMD5Digest{}, false);
    for (const Row& row : rows) {
      // Each row is built directly in a free record buffer. Its field area after the header is
      // zeroed first, so any byte no field writes is zero rather than left over.
      TTARNEXRecord* r = file.GetNextFreeRecord(nullptr);
      uint8_t* d = r->GetData();
      std::memset(d + RECORD_HEADER_SIZE, 0, file.GetRecordLength() - RECORD_HEADER_SIZE);
      // Unlike in the cursor tables, the auto-increment value is taken and stored by hand, then
      // reported with AutoIncAssigned once the record is built.
      int32_t custNo = file.GetNextAutoIncID();
      int32_t joined = AnsiStrToDate(row.Joined);
      uint8_t balance[BCD_SIZE];
      CurrencyToBCD(AnsiStrToCurr(row.Balance), 2, balance);
      // The boolean is put as a 2-byte value. Each value's size matches its field: 4 bytes for the
      // integer and the date, and BCD_SIZE for the balance with 2 decimals.
      uint16_t active = row.Active;
      file.InternalPutField(d, *file.GetFieldDefinitionByPos(1), &custNo, 4);
      file.InternalPutField(d, *file.GetFieldDefinitionByPos(2), row.Name, std::strlen(row.Name));
      file.InternalPutField(d, *file.GetFieldDefinitionByPos(3), row.City, std::strlen(row.City));
      file.InternalPutField(d, *file.GetFieldDefinitionByPos(4), &joined, 4);
      file.InternalPutField(d, *file.GetFieldDefinitionByPos(5), balance, BCD_SIZE);
      file.InternalPutField(d, *file.GetFieldDefinitionByPos(6), &active, 2);
      // The hash is taken over the finished data, so it comes after every field and the status
      // byte.
      d[RECORD_STATUS_OFFSET] = RECORD_VALID;
      int32_t id = file.GetNextRecordID();
      r->SetID(id);
      r->SetHash(file.CalcRecordHash(d));
      r->SetDirty();
      // The header's record ID, auto-increment and record count are advanced here by hand before
      // the buffer is handed back.
      file.RecordIDAssigned(id);
      file.AutoIncAssigned(custNo);
      file.IncRecordCount();
      file.PutBuffer(r);
    }
    // Forces the data header and an operating-system flush, so the counts updated above reach the
    // disk before the file is closed.
    FlushTableFiles(file, nullptr, nullptr, {.ForceDataHeader = true, .ForceOSFlush = true});
    file.CloseFile();
    engine.Initialize();
    WriteNotes(engine, argv[1]);
    WriteWords(engine, argv[1]);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  // The Customers count comes from the array, but 3 and 4 are written out and must match the
  // arrays in WriteNotes and WriteWords.
  std::cout << "Wrote " << sizeof rows / sizeof rows[0] << " records to " << path << "\n"
            << "Wrote 3 encrypted notes (password \"" << NOTES_PASSWORD << "\") to "
            << IncludeTrailingPathDelimiter(argv[1]) << "Notes.dat\n"
            << "Wrote 4 German words to " << IncludeTrailingPathDelimiter(argv[1]) << "Words.dat\n";
  return 0;
}

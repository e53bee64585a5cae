/*
 * Tests the cursor's record operations, mainly on a People table with a name, a code, an amount
 * and an auto-increment serial. People is indexed by ByName, a non-unique case-insensitive index,
 * and ByCode, a unique descending one. Fill builds a record in the fixture's shared Record buffer,
 * Insert appends it and returns its slot, and Seek positions on a code through ByCode and reads
 * the record. The tests cover slot and ID reuse, key violations, validity checks, error-handler
 * actions, triggers, navigation, bookmarks, partial and ranged searches, and a randomized run
 * against an in-memory model. They also cover rollback after failed writes, full-length keys,
 * record blocks and collation-driven index rebuilds.
 */
#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <fstream>
#include <set>

#include "engine/tarnexcn/byte_order.h"
#include "engine/tarnexen/btree.h"
#include "engine/tarnexlb/fault_file_layer.h"
#include "engine/tarnexlb/locale.h"
#include "table_fixture.h"

namespace tarnex {
namespace {

using testing::ErrorCodeOf;
using testing::Field;
using testing::IndexOn;
using testing::MakeTestTable;
using testing::TableFixture;

// Fields of the test table.
constexpr int F_NAME = 1, F_CODE = 2, F_AMOUNT = 3, F_SERIAL = 4;

class CursorTest : public TableFixture {
 protected:
  // exclusive selects how the table is opened; the table is always created fresh.
  void MakePeople(bool exclusive = false) {
    MakeTestTable(*Session, Dir.Path(), "People",
                  {Field("Name", TYPE_ZSTRING, 20), Field("Code", TYPE_INT32), Field("Amount", TYPE_FLOAT),
                   Field("Serial", TYPE_INT32, 0, SUBTYPE_AUTOINC)},
                  {IndexOn("ByName", {F_NAME}, false, true), IndexOn("ByCode", {F_CODE}, true, false, {true})});
    OpenTable("People", exclusive);
  }

  // InitRecord resets the buffer to defaults; Serial is left untouched so the auto-increment
  // assigns it.
  void Fill(const std::string& name, int32_t code, double amount) {
    Cursor->InitRecord(Record.data());
    Cursor->PutField(F_NAME, Record.data(), name.data(), name.size());
    Cursor->PutField(F_CODE, Record.data(), &code, 4);
    Cursor->PutField(F_AMOUNT, Record.data(), &amount, 8);
  }
  // The slot number is read from the record after the append; the record ID is a separate value.
  int32_t Insert(const std::string& name, int32_t code, double amount = 0) {
    Fill(name, code, amount);
    Cursor->AppendRecord(Record.data());
    return GetInt32(Record.data() + RECORD_NEXTFREE_OFFSET);
  }
  std::string NameOf(const uint8_t* record) {
    // 32 bytes hold the 20-character name plus its terminator.
    char buf[32] = {};
    Cursor->GetField(F_NAME, record, buf);
    return buf;
  }
  int32_t CodeOf(const uint8_t* record) {
    int32_t v = 0;
    Cursor->GetField(F_CODE, record, &v);
    return v;
  }
  int32_t IDOf(const uint8_t* record) { return GetInt32(record + RECORD_ID_OFFSET); }
  // A German table of four words with an index on them, closed again, its
  // index file's collation stamp replaced by stamp. Returns the index file's
  // bytes.
  std::vector<uint8_t> MakeWords(const std::string& table, const std::string& stamp) {
    // The German table is created with the extra arguments 4096 and 1031 and opened exclusive.
    MakeTestTable(*Session, Dir.Path(), table, {Field("Word", TYPE_ZSTRING, 20)}, {IndexOn("ByWord", {1})}, 4096,
                  1031);
    OpenTable(table, true);
    for (const char* w : {"Zebra", "\u00E4pfel", "Apfel", "mango"}) {
      Cursor->InitRecord(Record.data());
      Cursor->PutField(1, Record.data(), w, std::strlen(w));
      Cursor->AppendRecord(Record.data());
    }
    Cursor.reset();
    Session->CloseDatabase(Db);
    Db = nullptr;
    std::string path = Dir.Path(table + ".idx");
    std::vector<uint8_t> bytes = testing::ReadWholeFile(path);
    // The whole stamp area, the length byte plus the longest stamp, is zeroed first, so a shorter
    // stamp leaves no old bytes behind.
    std::fill(bytes.begin() + index_header::CollatorVersion,
              bytes.begin() + index_header::CollatorVersion + 1 + MAX_COLLATOR_VERSION_SIZE, 0);
    // The stamp is stored as a length byte followed by its characters.
    bytes[index_header::CollatorVersion] = static_cast<uint8_t>(stamp.size());
    std::memcpy(bytes.data() + index_header::CollatorVersion + 1, stamp.data(), stamp.size());
    testing::WriteWholeFile(path, bytes);
    return bytes;
  }
  // Positions on the record with this code through the unique index.
  bool Seek(int32_t code) {
    Cursor->SetIndexName("ByCode");
    // The name is left blank because only the code forms ByCode's key.
    Fill("", code, 0);
    return Cursor->Find(nullptr, Record.data(), 0, false, 1) && Cursor->GetCurrentRecord(Record.data()) == 0;
  }
};

TEST_F(CursorTest, EmptyTableIsAtBothEnds) {
  MakePeople();
  EXPECT_EQ(Cursor->GetRecordCount(), 0);
  // The buffer is filled with a marker so the check below can show that reading past the end
  // clears it.
  std::fill(Record.begin(), Record.end(), 0x5A);
  EXPECT_EQ(Cursor->GetNextRecord(Record.data()), TARNEX_EOF);
  EXPECT_TRUE(std::all_of(Record.begin(), Record.end(), [](uint8_t b) { return b == 0; }));
  Cursor->SetToBegin();
  EXPECT_EQ(Cursor->GetPriorRecord(Record.data()), TARNEX_BOF);
  // Right after SetToBegin, the cursor stands before the first record and reports BOF.
  EXPECT_EQ(Cursor->GetCurrentRecord(Record.data()), TARNEX_BOF);
  Cursor->SetIndexPos(PHYSICAL_INDEX_POS);
  EXPECT_EQ(Cursor->GetNextRecord(Record.data()), TARNEX_EOF);
}

TEST_F(CursorTest, InsertsReuseDeletedSlotsWithNewIDsAndAutoIncrements) {
  MakePeople();
  EXPECT_EQ(Insert("Ann", 1), 1);
  EXPECT_EQ(Insert("Bob", 2), 2);
  EXPECT_EQ(Insert("Cid", 3), 3);
  ASSERT_TRUE(Seek(2));
  Cursor->DeleteRecord(Record.data());
  // Slot 2, freed by the delete, is reused, but record IDs keep counting, so this is ID 4, and the
  // serial is 4 as well.
  EXPECT_EQ(Insert("Dan", 4), 2) << "the deleted slot is reused";
  EXPECT_EQ(IDOf(Record.data()), 4) << "with the next record ID";
  int32_t serial = 0;
  Cursor->GetField(F_SERIAL, Record.data(), &serial);
  EXPECT_EQ(serial, 4);
  // A supplied auto-increment value is kept; the counter continues after the larger.
  Fill("Eve", 5, 0);
  int32_t given = 50;
  Cursor->PutField(F_SERIAL, Record.data(), &given, 4);
  Cursor->AppendRecord(Record.data());
  Insert("Fay", 6);
  Cursor->GetField(F_SERIAL, Record.data(), &serial);
  // The supplied 50 is kept, and the counter continues at 51.
  EXPECT_EQ(serial, 51);
  EXPECT_EQ(Session->GetLastAutoIncValue(), 51);
  EXPECT_EQ(Cursor->GetTotalRecordCount(), 5);
}

TEST_F(CursorTest, DuplicateKeysAreRefusedAndLeaveNoTrace) {
  MakePeople();
  Insert("Ann", 7);
  // The failed insert must not leave index pages behind either.
  int64_t pagesBefore = Cursor->GetPhysicalPagesUsed();
  Fill("Other", 7, 0);
  try {
    Cursor->AppendRecord(Record.data());
    FAIL();
  } catch (const ETARNEXEngineError& e) {
    EXPECT_EQ(e.ErrorCode, TARNEX_KEYVIOL);
    // The error names the index whose key clashed.
    EXPECT_EQ(e.ErrorIndexName, "ByCode");
  }
  EXPECT_EQ(Cursor->GetTotalRecordCount(), 1);
  EXPECT_EQ(Cursor->GetPhysicalRecordsUsed(), 1);
  EXPECT_EQ(Cursor->GetPhysicalPagesUsed(), pagesBefore);
  // A unique case-insensitive index treats letter case as equal.
  MakeTestTable(*Session, Dir.Path(), "Names", {Field("Name", TYPE_ZSTRING, 10)}, {IndexOn("U", {1}, true, true)});
  TTARNEXCursor names(Db);
  names.SetTableName("Names");
  names.OpenCursor();
  std::vector<uint8_t> r(static_cast<size_t>(names.GetRecordSize()));
  names.InitRecord(r.data());
  names.PutField(1, r.data(), "Smith", 5);
  names.AppendRecord(r.data());
  names.InitRecord(r.data());
  names.PutField(1, r.data(), "SMITH", 5);
  EXPECT_EQ(ErrorCodeOf([&] { names.AppendRecord(r.data()); }), TARNEX_KEYVIOL);
}

TEST_F(CursorTest, ValidityChecksAndDefaultsOnInsert) {
  TTARNEXFieldDefinition name = Field("Name", TYPE_ZSTRING, 10);
  name.Minimum = "M";
  name.Maximum = "P";
  TTARNEXFieldDefinition qty = Field("Qty", TYPE_INT16);
  qty.Required = true;
  qty.Default = "3";
  // Name must lie between "M" and "P"; Qty is required and defaults to 3.
  MakeTestTable(*Session, Dir.Path(), "Checks", {name, qty});
  OpenTable("Checks", false);
  struct Case {
    const char* Name;
    bool ClearQty;
    uint16_t Code;
  } cases[] = {{"Nora", false, 0}, {"Zed", false, TARNEX_MAXVALERR}, {"Anna", false, TARNEX_MINVALERR},
               {"Nils", true, TARNEX_REQDERR}};
  for (const Case& c : cases) {
    Cursor->InitRecord(Record.data());
    int16_t q = 0;
    // InitRecord has already put the default 3 into Qty.
    EXPECT_FALSE(Cursor->GetField(2, Record.data(), &q));
    EXPECT_EQ(q, 3) << "default";
    Cursor->PutField(1, Record.data(), c.Name, std::strlen(c.Name));
    if (c.ClearQty) Cursor->PutField(2, Record.data(), nullptr, 0);
    EXPECT_EQ(ErrorCodeOf([&] { Cursor->AppendRecord(Record.data()); }), c.Code) << c.Name;
  }
  EXPECT_EQ(Cursor->GetTotalRecordCount(), 1);
}

TEST_F(CursorTest, ErrorHandlerActions) {
  MakePeople();
  Insert("Ann", 1);
  struct Case {
    TTARNEXErrorAction Action;
    bool Throws;
    bool Abort;
  } cases[] = {{eaFail, true, false}, {eaAbort, true, true}, {eaSkip, false, false}};
  for (const Case& c : cases) {
    int calls = 0;
    Engine.FEvents.OnError = [&](TTARNEXErrorEventType type, TTARNEXSessionManager*, TTARNEXErrorAction& response,
                                 const std::exception& e, uint8_t*, int32_t, TTARNEXCursor*, TTARNEXDatabaseManager*) {
      ++calls;
      EXPECT_EQ(type, eeInsert);
      EXPECT_EQ(ConvertExceptionToCode(e), TARNEX_KEYVIOL);
      response = c.Action;
    };
    Fill("Dup", 1, 0);
    bool threw = false, aborted = false;
    try {
      Cursor->AppendRecord(Record.data());
    } catch (const ETARNEXAbort&) {
      threw = aborted = true;
    } catch (const ETARNEXEngineError&) {
      threw = true;
    }
    EXPECT_EQ(threw, c.Throws);
    EXPECT_EQ(aborted, c.Abort);
    EXPECT_EQ(calls, 1);
  }
  // Retry: the handler fixes the record and asks again.
  int calls = 0;
  // The handler moves the code from 1 to 2, so the retried append no longer clashes and stores a
  // second record.
  Engine.FEvents.OnError = [&](TTARNEXErrorEventType, TTARNEXSessionManager*, TTARNEXErrorAction& response,
                               const std::exception&, uint8_t* record, int32_t, TTARNEXCursor* cursor,
                               TTARNEXDatabaseManager*) {
    ++calls;
    int32_t code = 2;
    cursor->PutField(F_CODE, record, &code, 4);
    response = eaRetry;
  };
  Fill("Dup", 1, 0);
  Cursor->AppendRecord(Record.data());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(Cursor->GetTotalRecordCount(), 2);
  EXPECT_TRUE(Seek(2));
  Engine.FEvents.OnError = nullptr;
}

TEST_F(CursorTest, TriggersSeeOldAndNewImages) {
  MakePeople();
  std::vector<std::string> seen;
  Engine.FEvents.OnTrigger = [&](TTARNEXTriggerType type, TTARNEXSessionManager* session, uint8_t* oldRecord,
                                 uint8_t* record, int32_t number, TTARNEXCursor* cursor, TTARNEXDatabaseManager*) {
    EXPECT_TRUE(session->GetInsideEngine());
    char oldName[32] = {}, newName[32] = {};
    cursor->GetField(F_NAME, oldRecord, oldName);
    cursor->GetField(F_NAME, record, newName);
    // Each entry records the trigger type, the old and new names, and the record number.
    seen.push_back(std::to_string(type) + ":" + oldName + ">" + newName + "#" + std::to_string(number));
  };
  Insert("Ann", 1);
  ASSERT_TRUE(Seek(1));
  Cursor->GetCurrentRecord(Record.data(), true);
  Cursor->PutField(F_NAME, Record.data(), "Bea", 3);
  Cursor->ModifyRecord(Record.data());
  Cursor->DeleteRecord(Record.data());
  // The insert shows a blank old image, with number 0 before and 1 after; the modify shows Ann to
  // Bea; the delete ends with a blank new image.
  EXPECT_EQ(seen, (std::vector<std::string>{"0:>Ann#0", "1:>Ann#1", "2:Ann>Bea#1", "3:Ann>Bea#1", "4:Bea>Bea#1",
                                            "5:Bea>#1"}));
  EXPECT_FALSE(Session->GetInsideEngine());
  Engine.FEvents.OnTrigger = nullptr;
}

TEST_F(CursorTest, BlockOfNavigationAndBookmarks) {
  MakePeople();
  // Names j down to a get codes 1 to 10, in slots 1 to 10.
  for (int i = 0; i < 10; ++i) Insert(std::string(1, char('j' - i)), i + 1);
  // Descending code order: 10 .. 1.
  Cursor->SetIndexName("ByCode");
  Cursor->SetToBegin();
  std::vector<int32_t> codes;
  while (Cursor->GetNextRecord(Record.data()) == 0) codes.push_back(CodeOf(Record.data()));
  EXPECT_EQ(codes, (std::vector<int32_t>{10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(Cursor->GetNextRecord(Record.data()), TARNEX_EOF);
  // After EOF, stepping back lands on the last record, which in descending code order is code 1.
  EXPECT_EQ(Cursor->GetPriorRecord(Record.data()), 0);
  EXPECT_EQ(CodeOf(Record.data()), 1);
  // Record number 4 in descending order is code 7.
  ASSERT_TRUE(Cursor->SetToRecordNumber(4));
  Cursor->GetCurrentRecord(Record.data());
  EXPECT_EQ(CodeOf(Record.data()), 7);
  EXPECT_EQ(Cursor->GetRecordNumber(), 4);
  std::vector<uint8_t> bookmark(static_cast<size_t>(Cursor->GetBookmarkSize()));
  Cursor->GetBookmark(bookmark.data());
  Cursor->SetToEnd();
  EXPECT_TRUE(Cursor->SetToBookmark(bookmark.data()));
  Cursor->GetCurrentRecord(Record.data());
  EXPECT_EQ(CodeOf(Record.data()), 7);
  // Deleting the current record: reading it again gives the next one.
  Cursor->DeleteRecord(Record.data());
  EXPECT_EQ(Cursor->GetCurrentRecord(Record.data()), 0);
  EXPECT_EQ(CodeOf(Record.data()), 6);
  // Physical order: record numbers, bookmarks of 4 bytes.
  Cursor->SetIndexPos(PHYSICAL_INDEX_POS);
  // Bookmarks in physical order take 4 bytes.
  EXPECT_EQ(Cursor->GetBookmarkSize(), 4);
  Cursor->SetToBegin();
  std::vector<int32_t> numbers;
  while (Cursor->GetNextRecord(Record.data()) == 0) numbers.push_back(GetInt32(Record.data() + 1));
  // Slot 7 held code 7, which was deleted above.
  EXPECT_EQ(numbers, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 8, 9, 10}));
  EXPECT_EQ(Cursor->GetRecordCount(), 9);
}

TEST_F(CursorTest, PartialAndNearestSearches) {
  MakePeople();
  for (auto [name, code] : std::vector<std::pair<const char*, int>>{
           {"Anders", 1}, {"bertha", 2}, {"Bernd", 3}, {"Carla", 4}, {"Berta", 5}}) {
    Insert(name, code);
  }
  Cursor->SetIndexName("ByName");
  Fill("BER", 0, 0);
  // Matches the first three characters only.
  ASSERT_TRUE(Cursor->Find(nullptr, Record.data(), 3, false, 0));
  Cursor->GetCurrentRecord(Record.data());
  EXPECT_EQ(NameOf(Record.data()), "Bernd") << "case-insensitive: BERND < BERTA < BERTHA";
  Fill("Bz", 0, 0);
  // No name starts with "BZ", ignoring case.
  EXPECT_FALSE(Cursor->Find(nullptr, Record.data(), 2, false, 0));
  Fill("Zzz", 0, 0);
  // The nearest search finds nothing at or after "Zzz" but still reports the position.
  EXPECT_FALSE(Cursor->Find(nullptr, Record.data(), 0, true, 1));
  EXPECT_TRUE(Cursor->GetEOF()) << "nearest past the end stays on the last record with EOF";
  // A range of names.
  std::vector<uint8_t> from(Record.size()), to(Record.size());
  Cursor->InitRecord(from.data());
  Cursor->PutField(F_NAME, from.data(), "b", 1);
  Cursor->InitRecord(to.data());
  Cursor->PutField(F_NAME, to.data(), "bz", 2);
  // One key field is compared at each end, so the range holds the three names that start with b or
  // B, and Anders and Carla fall outside.
  Cursor->SetRange(from.data(), 1, to.data(), 1);
  EXPECT_EQ(Cursor->GetRecordCount(), 3);
  Cursor->SetToBegin();
  std::vector<std::string> names;
  while (Cursor->GetNextRecord(Record.data()) == 0) names.push_back(NameOf(Record.data()));
  EXPECT_EQ(names, (std::vector<std::string>{"Bernd", "Berta", "bertha"}));
  Cursor->CancelRange();
  EXPECT_EQ(Cursor->GetRecordCount(), 5);
}

// Inserts, updates and deletes at random against a model, with a full check
// of every index, the counts, IDs, physical order, bookmarks and searches.
TEST_F(CursorTest, RandomizedAgainstModel) {
  // Runs once shared and once exclusive; the second pass deletes the first pass's files and starts
  // from an empty table.
  for (bool exclusive : {false, true}) {
    SCOPED_TRACE(exclusive ? "exclusive" : "shared");
    if (Cursor) {
      Cursor.reset();
      Session->CloseDatabase(Db);
      Db = nullptr;
      unlink(Dir.Path("People.dat").c_str());
      unlink(Dir.Path("People.idx").c_str());
    }
    MakePeople(exclusive);
    struct Row {
      std::string Name;
      int32_t Code;
    };
    std::map<int32_t, Row> model;  // by record ID
    std::set<int32_t> usedCodes;
    // Fixed seeds make a failing run repeatable, and the trace names the seed.
    const uint32_t seed = exclusive ? 4242 : 1717;
    std::mt19937 rng(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    const char* names[] = {"alpha", "Alpha", "beta", "gamma", "delta", "Epsilon", "zeta", "eta"};
    // Names such as "alpha1" and "Alpha1" collide when case is ignored, so ByName must order such
    // ties by record ID.
    auto randomName = [&] { return std::string(names[rng() % 8]) + std::to_string(rng() % 3); };
    auto check = [&](int step) {
      SCOPED_TRACE("step " + std::to_string(step));
      // Index order by name: case-insensitive name, then record ID.
      std::vector<std::pair<std::string, int32_t>> byName;
      // The model orders by the upper-cased name, then by ID, to match ByName.
      for (auto& [id, row] : model) byName.push_back({LocaleUpperCase(0, row.Name), id});
      std::sort(byName.begin(), byName.end());
      Cursor->SetIndexName("ByName");
      ASSERT_EQ(Cursor->GetRecordCount(), static_cast<int64_t>(model.size()));
      Cursor->SetToBegin();
      size_t i = 0;
      while (Cursor->GetNextRecord(Record.data()) == 0) {
        ASSERT_LT(i, byName.size());
        ASSERT_EQ(IDOf(Record.data()), byName[i].second) << i;
        ++i;
      }
      ASSERT_EQ(i, model.size());
      // By code, descending.
      Cursor->SetIndexName("ByCode");
      // Walking the descending index backwards yields strictly ascending codes.
      Cursor->SetToEnd();
      int32_t last = INT32_MIN;
      size_t n = 0;
      while (Cursor->GetPriorRecord(Record.data()) == 0) {
        int32_t code = CodeOf(Record.data());
        ASSERT_GT(code, last);
        ASSERT_EQ(model.at(IDOf(Record.data())).Code, code);
        last = code;
        ++n;
      }
      ASSERT_EQ(n, model.size());
      // Physical order: ascending record numbers, every live ID once.
      Cursor->SetIndexPos(PHYSICAL_INDEX_POS);
      Cursor->SetToBegin();
      std::set<int32_t> ids;
      int32_t lastNumber = 0;
      while (Cursor->GetNextRecord(Record.data()) == 0) {
        int32_t number = GetInt32(Record.data() + RECORD_NEXTFREE_OFFSET);
        ASSERT_GT(number, lastNumber);
        lastNumber = number;
        ASSERT_TRUE(ids.insert(IDOf(Record.data())).second);
      }
      ASSERT_EQ(ids.size(), model.size());
      ASSERT_EQ(Cursor->GetTotalRecordCount(), static_cast<int32_t>(model.size()));
      // Every tree is sound.
      for (int slot = 0; slot <= 2; ++slot) {
        TTARNEXKeyDescription desc = BuildKeyDescription(Cursor->GetIndexFile()->Definition(slot), *Cursor->GetDataFile());
        TTARNEXBTree tree(Cursor->GetIndexFile(), Cursor.get(), slot, &desc);
        std::vector<int32_t> pages;
        ASSERT_EQ(tree.VerifyTree(pages), "") << "slot " << slot;
        ASSERT_EQ(tree.GetKeyCount(), static_cast<int64_t>(model.size()));
      }
      // A bookmark in name order finds its record again.
      if (!model.empty()) {
        Cursor->SetIndexName("ByName");
        // Picks a record number from 1 to the model's size.
        int64_t target = static_cast<int64_t>(rng() % model.size()) + 1;
        ASSERT_TRUE(Cursor->SetToRecordNumber(target));
        Cursor->GetCurrentRecord(Record.data());
        int32_t id = IDOf(Record.data());
        std::vector<uint8_t> bookmark(static_cast<size_t>(Cursor->GetBookmarkSize()));
        Cursor->GetBookmark(bookmark.data());
        Cursor->SetToBegin();
        ASSERT_TRUE(Cursor->SetToBookmark(bookmark.data()));
        Cursor->GetCurrentRecord(Record.data());
        ASSERT_EQ(IDOf(Record.data()), id);
        // A partial search on the first two letters finds the first such name.
        std::string prefix = LocaleUpperCase(0, byName[static_cast<size_t>(target - 1)].first.substr(0, 2));
        Fill(prefix, 0, 0);
        ASSERT_TRUE(Cursor->Find(nullptr, Record.data(), 2, false, 0));
        Cursor->GetCurrentRecord(Record.data());
        auto first = std::find_if(byName.begin(), byName.end(),
                                  [&](auto& p) { return p.first.compare(0, 2, prefix) == 0; });
        ASSERT_EQ(IDOf(Record.data()), first->second);
      }
    };
    for (int step = 0; step < 2000; ++step) {
      // Ops 0 to 4 insert, 5 to 7 update and 8 to 9 delete; inserts are forced while fewer than
      // three rows exist.
      int op = static_cast<int>(rng() % 10);
      if (op < 5 || model.size() < 3) {
        int32_t code = static_cast<int32_t>(rng() % 400);
        std::string name = randomName();
        Fill(name, code, 1.5);
        uint16_t err = ErrorCodeOf([&] { Cursor->AppendRecord(Record.data()); });
        // usedCodes predicts whether the unique code index refuses the insert.
        if (usedCodes.count(code)) {
          ASSERT_EQ(err, TARNEX_KEYVIOL);
        } else {
          ASSERT_EQ(err, 0);
          model[IDOf(Record.data())] = {name, code};
          usedCodes.insert(code);
        }
      } else {
        auto it = model.begin();
        std::advance(it, static_cast<long>(rng() % model.size()));
        ASSERT_TRUE(Seek(it->second.Code));
        ASSERT_EQ(IDOf(Record.data()), it->first);
        if (op < 8) {
          ASSERT_EQ(Cursor->GetCurrentRecord(Record.data(), true), 0);
          int32_t code = static_cast<int32_t>(rng() % 400);
          std::string name = randomName();
          Cursor->PutField(F_NAME, Record.data(), name.data(), name.size());
          Cursor->PutField(F_CODE, Record.data(), &code, 4);
          uint16_t err = ErrorCodeOf([&] { Cursor->ModifyRecord(Record.data()); });
          // Keeping a record's own code is no violation; only another record's code is.
          if (code != it->second.Code && usedCodes.count(code)) {
            ASSERT_EQ(err, TARNEX_KEYVIOL);
            Cursor->CancelRecord();
          } else {
            ASSERT_EQ(err, 0);
            usedCodes.erase(it->second.Code);
            usedCodes.insert(code);
            it->second = {name, code};
          }
        } else {
          Cursor->DeleteRecord(Record.data());
          usedCodes.erase(it->second.Code);
          model.erase(it);
        }
      }
      // The full check runs every 50 steps and once more at the end.
      if (step % 50 == 49) check(step);
      if (HasFatalFailure()) return;
    }
    check(2000);
  }
}

TEST_F(CursorTest, FailedInsertOrUpdateLeavesTheTableAsItWas) {
  MakePeople();
  // 300 rows make the flush touch several index pages.
  for (int i = 0; i < 300; ++i) Insert("name" + std::to_string(i), i);
  // Fail the first write of the flush that ends an insert; the error handler
  // is not set, so the failure reaches us.
  for (int nth : {1, 2, 3}) {
    SCOPED_TRACE(nth);
    {
      TTARNEXFaultFileLayer layer;
      layer.FailAt(TOSFileOp::Write, nth, EIO);
      Fill("newcomer", 1000 + nth, 0);
      EXPECT_EQ(ErrorCodeOf([&] { Cursor->AppendRecord(Record.data()); }), TARNEX_OSUNKNOWN);
    }
    // The table still shows 300 records, all indexes agree, and the next
    // change works and writes nothing of the failed one.
    EXPECT_EQ(Cursor->GetTotalRecordCount(), 300);
    Cursor->SetIndexName("ByName");
    EXPECT_EQ(Cursor->GetRecordCount(), 300);
    Fill("newcomer", 1000 + nth, 0);
    // The failed record's key is in none of the indexes.
    EXPECT_FALSE(Cursor->Find(nullptr, Record.data(), 0, false, 1));
  }
  Insert("after", 5000);
  EXPECT_EQ(Cursor->GetTotalRecordCount(), 301);
  // Reopen: what is on disk is consistent.
  Cursor.reset();
  Session->CloseDatabase(Db);
  OpenTable("People", false);
  EXPECT_EQ(Cursor->GetTotalRecordCount(), 301);
  for (int slot = 0; slot <= 2; ++slot) {
    Cursor->SetIndexPos(slot);
    EXPECT_EQ(Cursor->GetRecordCount(), 301) << slot;
  }
  EXPECT_TRUE(Seek(5000));
  // Code 1001 came from a failed insert and was never stored.
  EXPECT_FALSE(Seek(1001));
  // An update that fails leaves the old values.
  ASSERT_TRUE(Seek(10));
  Cursor->GetCurrentRecord(Record.data(), true);
  int32_t code = 7777;
  Cursor->PutField(F_CODE, Record.data(), &code, 4);
  {
    TTARNEXFaultFileLayer layer;
    layer.FailAt(TOSFileOp::Write, 1, EIO);
    EXPECT_NE(ErrorCodeOf([&] { Cursor->ModifyRecord(Record.data()); }), 0);
  }
  // After the failed modify, the cancel drops the edit, so code 10 is still found and 7777 is not.
  Cursor->CancelRecord();
  EXPECT_TRUE(Seek(10));
  EXPECT_FALSE(Seek(7777));
}

}  // namespace
}  // namespace tarnex

namespace tarnex {
namespace {

// A text that fills its whole field has no terminator in the key: searches
// over whole fields must still stop at the field's end.
TEST_F(CursorTest, WholeFieldSearchOnFullLengthText) {
  MakeTestTable(*Session, Dir.Path(), "Full", {Field("Name", TYPE_ZSTRING, 20), Field("N", TYPE_INT32)},
                {IndexOn("ByNameN", {1, 2})});
  OpenTable("Full", false);
  // A name of 20 characters fills the field with no terminator.
  std::string full(20, 'x');
  for (int32_t n : {3, 1, 2}) {
    Cursor->InitRecord(Record.data());
    Cursor->PutField(1, Record.data(), full.data(), full.size());
    Cursor->PutField(2, Record.data(), &n, 4);
    Cursor->AppendRecord(Record.data());
  }
  Cursor->SetIndexName("ByNameN");
  Cursor->InitRecord(Record.data());
  Cursor->PutField(1, Record.data(), full.data(), full.size());
  int32_t zero = 0;
  Cursor->PutField(2, Record.data(), &zero, 4);
  // No record has N 0, yet Find must still position, and it lands on the row with the smallest N.
  ASSERT_TRUE(Cursor->Find(nullptr, Record.data(), 0, false, 1));
  Cursor->GetCurrentRecord(Record.data());
  int32_t n = 0;
  Cursor->GetField(2, Record.data(), &n);
  EXPECT_EQ(n, 1);
  // A range on the name alone covers all three rows.
  Cursor->SetRange(Record.data(), 1, Record.data(), 1);
  EXPECT_EQ(Cursor->GetRecordCount(), 3);
}

}  // namespace
}  // namespace tarnex

namespace tarnex {
namespace {

TEST_F(CursorTest, RecordBlocksStopAtTheEnd) {
  MakePeople();
  for (int i = 1; i <= 10; ++i) Insert("n" + std::to_string(i), i);
  Cursor->SetIndexName("ByCode");  // descending: 10, 9, ..., 1
  // Each row holds a record followed by its bookmark.
  int32_t row = Cursor->GetBlockRowSize();
  std::vector<uint8_t> block(static_cast<size_t>(row) * 12, 0xEE);
  int filled = 0;
  // Three records, codes 3, 2 and 1, follow code 4, so a block of 10 rows starting at row 2 is
  // only partly filled.
  ASSERT_TRUE(Cursor->SetToRecordNumber(7));  // code 4, three records before the end
  EXPECT_EQ(Cursor->ReadNextRecordBlock(block.data(), 2, 10, filled), TARNEX_EOF);
  EXPECT_EQ(filled, 3);
  EXPECT_EQ(CodeOf(block.data() + 2 * row), 3);
  EXPECT_EQ(CodeOf(block.data() + 4 * row), 1);
  // The unfilled rows from 5 to 11 are zeroed.
  for (int i = 5; i < 12; ++i) EXPECT_EQ(block[size_t(i) * row], 0) << "row " << i << " zeroed";
  EXPECT_EQ(block[0], 0xEE) << "rows before start untouched";
  // Each row carries its bookmark, which finds the record again.
  Cursor->SetToBegin();
  // The bookmark sits right after the record bytes in each row; row 3 holds code 2.
  EXPECT_TRUE(Cursor->SetToBookmark(block.data() + 3 * row + Cursor->GetRecordSize()));
  Cursor->GetCurrentRecord(Record.data());
  EXPECT_EQ(CodeOf(Record.data()), 2);
  // From the end backwards, and an absolute block including its first record.
  EXPECT_EQ(Cursor->ReadLastRecordBlock(block.data(), 0, 4, filled), CURSOR_OK);
  EXPECT_EQ(CodeOf(block.data()), 1);
  EXPECT_EQ(CodeOf(block.data() + 3 * row), 4);
  // The absolute block starts with record number 1 itself, which is code 10.
  EXPECT_EQ(Cursor->ReadAbsoluteRecordBlock(1, block.data(), 0, 2, filled), CURSOR_OK);
  EXPECT_EQ(CodeOf(block.data()), 10);
  EXPECT_EQ(CodeOf(block.data() + row), 9);
  // A record number past the end fills no rows and reports EOF.
  EXPECT_EQ(Cursor->ReadAbsoluteRecordBlock(99, block.data(), 0, 2, filled), TARNEX_EOF);
  EXPECT_EQ(filled, 0);
}

}  // namespace
}  // namespace tarnex

namespace tarnex {
namespace {

// Indexes built under another version of a locale's collation are built
// again when the table is opened.
TEST_F(CursorTest, ChangedCollationRebuildsTheIndexes) {
  // Pretend the index was built by another collator version.
  MakeWords("Words", "0.01");
  // An exclusive, writable open rebuilds the index and stamps it as current, so no warning is
  // raised.
  OpenTable("Words", true);
  EXPECT_EQ(Cursor->GetIndexFile()->GetCollationState(), TTARNEXCollationState::Current);
  EXPECT_FALSE(Cursor->GetCollationWarning());
  Cursor->SetIndexName("ByWord");
  std::vector<std::string> words;
  Cursor->SetToBegin();
  while (Cursor->GetNextRecord(Record.data()) == 0) words.push_back(NameOf(Record.data()));
  ASSERT_EQ(words.size(), 4u);
  // Under the rebuilt collation, case is ignored, so mango comes before Zebra.
  EXPECT_EQ(words.back(), "Zebra");
  EXPECT_EQ(words[2], "mango");
}

// Opening never changes a file whose indexes carry no collation stamp (those
// of another program). Indexes stamped with another collation are rebuilt
// only by a writable exclusive opening; any other opening uses them as they
// are and raises the warning flag.
TEST_F(CursorTest, CollationStampDecidesWhetherOpeningRebuilds) {
  // The test needs the locale data, which can be missing.
  if (!IsValidLocale(1031)) GTEST_SKIP() << "locale data missing";
  struct Case {
    const char* Name;
    bool OtherCollation;  // else no stamp at all
    bool Exclusive;
    bool ReadOnly;
    bool Rebuilt;
  } cases[] = {
      {"no stamp, exclusive", false, true, false, false},
      {"no stamp, shared", false, false, false, false},
      {"other collation, exclusive", true, true, false, true},
      {"other collation, shared", true, false, false, false},
      {"other collation, read-only", true, true, true, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string table = "Words" + std::to_string(++n);
    std::string path = Dir.Path(table + ".idx");
    std::vector<uint8_t> bytes = MakeWords(table, c.OtherCollation ? "t0.01" : "");

    Db = Session->OpenDatabase("test", Dir.Path(), false, false);
    Cursor = std::make_unique<TTARNEXCursor>(Db);
    Cursor->SetTableName(table);
    Cursor->SetExclusive(c.Exclusive);
    Cursor->SetReadOnly(c.ReadOnly);
    Cursor->OpenCursor();
    // The warning is raised only when the stamp names another collation and no rebuild happened.
    EXPECT_EQ(Cursor->GetCollationWarning(), c.OtherCollation && !c.Rebuilt);
    EXPECT_EQ(Cursor->GetIndexFile()->GetCollationState(),
              c.Rebuilt ? TTARNEXCollationState::Current
              : c.OtherCollation ? TTARNEXCollationState::Changed
                                 : TTARNEXCollationState::Unstamped);
    Cursor->SetIndexName("ByWord");
    // In every case the index still serves all four records.
    EXPECT_EQ(Cursor->GetRecordCount(), 4);
    Cursor.reset();
    Session->CloseDatabase(Db);
    Db = nullptr;
    // The index file is compared byte for byte with what MakeWords wrote, so any rewrite by the
    // open shows up.
    EXPECT_EQ(testing::ReadWholeFile(path) == bytes, !c.Rebuilt) << "the index file changed";
  }
}

}  // namespace
}  // namespace tarnex

/*
 * Tests table creation through a cursor opened with exclusive access. It covers the order in which
 * an invalid request's checks report their codes, how page and blob block sizes round up, and the
 * key size limit for unique and non-unique indexes. It also covers overwriting, renaming and
 * deleting tables, and encryption of both the files created and an index file rebuilt later. The
 * fixture opens a database in a temporary directory, and each Create call uses a fresh cursor and
 * turns any thrown engine error into its code.
 */
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "engine/tarnexen/table_structure.h"
#include "table_fixture.h"

namespace tarnex {
namespace {

using testing::ErrorCodeOf;
using testing::Field;
using testing::IndexOn;
using testing::TempDir;

class CreateTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Engine.Initialize();
    Session = std::make_unique<TTARNEXSessionManager>(&Engine, 1);
    Db = Session->OpenDatabase("test", Dir.Path(), false, false);
  }
  // The database is closed through the session before the session itself is released.
  void TearDown() override {
    Session->CloseDatabase(Db);
    Session.reset();
  }
  // Three fields (a 30-character string, an int and a memo) and one secondary index, in slot 1, on
  // field 1.
  static TTARNEXCreateTableRequest Basic() {
    TTARNEXCreateTableRequest r;
    r.Fields = {Field("Name", TYPE_ZSTRING, 30), Field("Qty", TYPE_INT32), Field("Memo", TYPE_BLOB, 0, SUBTYPE_MEMO)};
    r.IndexCount = 1;
    r.Indexes[1] = IndexOn("ByName", {1});
    return r;
  }
  // Returns 0 when CreateTable throws nothing. Each call uses its own exclusive cursor, so nothing
  // stays open between calls.
  uint16_t Create(const std::string& name, TTARNEXCreateTableRequest r) {
    TTARNEXCursor cursor(Db);
    cursor.SetTableName(name);
    cursor.SetExclusive(true);
    return ErrorCodeOf([&] { cursor.CreateTable(r); });
  }

  TempDir Dir;
  TTARNEXEngineManager Engine;
  std::unique_ptr<TTARNEXSessionManager> Session;
  TTARNEXDatabaseManager* Db = nullptr;
};

// Where one change breaks two rules, the code shows which check comes first. For example, an
// encrypted request with a blank password and an unknown locale gives TARNEX_INVALIDPASSWORD, not
// the locale error.
TEST_F(CreateTableTest, InvalidDefinitionsGiveTheirCodesInOrder) {
  using Change = std::function<void(TTARNEXCreateTableRequest&)>;
  struct Case {
    const char* Name;
    Change Apply;
    uint16_t Code;
  } cases[] = {
      {"valid", [](auto&) {}, 0},
      {"empty password", [](auto& r) { r.Encrypted = true; r.Password = "  "; }, TARNEX_INVALIDPASSWORD},
      {"129-byte password", [](auto& r) { r.Encrypted = true; r.Password = std::string(129, 'p'); }, TARNEX_INVALIDPASSWORD},
      {"password before locale", [](auto& r) { r.Encrypted = true; r.LocaleID = 99999; }, TARNEX_INVALIDPASSWORD},
      {"unknown locale", [](auto& r) { r.LocaleID = 99999; }, TARNEX_CANNOTLOADLDDRV},
      {"no fields", [](auto& r) { r.Fields.clear(); r.IndexCount = 0; }, TARNEX_FLDLIMIT},
      {"page too small", [](auto& r) { r.IndexPageSize = 1000; }, TARNEX_INDEXLIMIT},
      {"page too large", [](auto& r) { r.IndexPageSize = 16392; }, TARNEX_INDEXLIMIT},
      {"31 secondaries", [](auto& r) { r.IndexCount = 31; }, TARNEX_INDEXLIMIT},
      {"block too small", [](auto& r) { r.BlobBlockSize = 56; }, TARNEX_BLOBLIMIT},
      {"blank name", [](auto& r) { r.Fields[0].FieldName = "  "; }, TARNEX_INVALIDFIELDNAME},
      {"RecordID name", [](auto& r) { r.Fields[0].FieldName = "recordid"; }, TARNEX_INVALIDFIELDNAME},
      {"digit first", [](auto& r) { r.Fields[0].FieldName = "1st"; }, TARNEX_INVALIDFIELDNAME},
      {"duplicate name", [](auto& r) { r.Fields[1].FieldName = "NAME"; }, TARNEX_INVALIDFIELDNAME},
      {"61 characters", [](auto& r) { r.Fields[0].FieldName = std::string(61, 'a'); }, TARNEX_INVALIDFIELDNAME},
      {"same number", [](auto& r) { r.Fields[1].FieldNum = 1; }, TARNEX_INVALIDFLDTYPE},
      {"type 0", [](auto& r) { r.Fields[1].DataType = 0; }, TARNEX_INVALIDFLDTYPE},
      {"string length 0", [](auto& r) { r.Fields[0].Length = 0; }, TARNEX_INVALIDFLDTYPE},
      {"string length 513", [](auto& r) { r.Fields[0].Length = 513; }, TARNEX_INVALIDFLDTYPE},
      {"bad default", [](auto& r) { r.Fields[1].Default = "ten"; }, TARNEX_INVALIDVCHKSTRUCT},
      {"compression off blob", [](auto& r) { r.Fields[1].Compression = 5; }, TARNEX_INVALIDFLDTYPE},
      {"compression 10", [](auto& r) { r.Fields[2].Compression = 10; }, TARNEX_INVALIDFLDTYPE},
      {"calculated field", [](auto& r) { r.Fields[1].ExpressionField = true; }, TARNEX_INVALIDFLDTYPE},
      {"index name digit", [](auto& r) { r.Indexes[1].IndexName = "9x"; }, TARNEX_INVALIDINDEXNAME},
      {"index names clash", [](auto& r) { r.IndexCount = 2; r.Indexes[2] = IndexOn("byname", {2}); }, TARNEX_INDEXEXISTS},
      {"unknown key field", [](auto& r) { r.Indexes[1].KeyFields[0] = 9; }, TARNEX_INVALIDIDXDESC},
      {"gap in key fields", [](auto& r) { r.Indexes[1].KeyFields[2] = 2; }, TARNEX_INVALIDIDXDESC},
      {"blob key field", [](auto& r) { r.Indexes[1].KeyFields[0] = 3; }, TARNEX_SEARCHCOLREQD},
      {"key too large", [](auto& r) { r.Fields[0].Length = 500; r.Indexes[1].KeyFields[1] = 1; r.Indexes[1].KeyFields[2] = 1; }, TARNEX_INVALIDKEY},
      {"text index on int", [](auto& r) { r.Indexes[31].KeyFields[0] = 2; }, TARNEX_SEARCHCOLREQD},
  };
  // Names run T0, T1 and so on in case order, so the valid case alone creates T0.
  int n = 0;
  for (const Case& c : cases) {
    TTARNEXCreateTableRequest r = Basic();
    c.Apply(r);
    EXPECT_EQ(Create("T" + std::to_string(n++), r), c.Code) << c.Name;
  }
  // Nothing but the valid table was created.
  std::vector<std::string> names;
  // Only T0 is listed, which shows that a refused request leaves no table files behind.
  Db->ListTableNames(names);
  EXPECT_EQ(names, std::vector<std::string>{"T0"});
}

TEST_F(CreateTableTest, SizesRoundUpAndKeySizeLimitFollowsThePage) {
  TTARNEXCreateTableRequest r = Basic();
  r.IndexPageSize = 4100;
  r.BlobBlockSize = 100;
  // The leading spaces are trimmed, as the check on the stored name shows.
  r.Fields[0].FieldName = "  Name";
  // The cursor stays open after creation, so its data and index files can be queried directly.
  r.LeaveOpen = true;
  TTARNEXCursor cursor(Db);
  cursor.SetTableName("Sizes");
  cursor.SetExclusive(true);
  cursor.CreateTable(r);
  // 4100 becomes 4104 and 100 becomes 104, in each case the next multiple of 8 above the request.
  EXPECT_EQ(cursor.GetDataFile()->GetIndexPageSize(), 4104);
  EXPECT_EQ(cursor.GetDataFile()->GetBlobBlockSize(), 104);
  EXPECT_EQ(cursor.GetFieldDefinitionByPos(1)->FieldName, "Name");
  // The request defines no primary index, so one is added automatically.
  EXPECT_TRUE(cursor.GetIndexFile()->GetAutoPrimaryIndex());
  EXPECT_EQ(cursor.GetIndexFile()->Definition(0).KeySize, 5);
  // The 30-character string key takes Length + 2 = 32 bytes, plus a 4-byte record-ID suffix.
  EXPECT_EQ(cursor.GetIndexFile()->Definition(1).KeySize, 32 + 4);
  EXPECT_TRUE(cursor.GetBOF());
  EXPECT_TRUE(cursor.GetEOF() || cursor.GetRecordCount() == 0);
  cursor.CloseCursor();
  // 1400-byte keys exceed a third of a 4096-byte page's entry area.
  TTARNEXCreateTableRequest big;
  big.Fields = {Field("A", TYPE_ZSTRING, 500), Field("B", TYPE_ZSTRING, 500), Field("C", TYPE_ZSTRING, 396)};
  big.IndexCount = 1;
  big.Indexes[1] = IndexOn("Wide", {1, 2, 3}, true);
  EXPECT_EQ(Create("Wide", big), TARNEX_INVALIDKEY);
  // GetMaxPageSize returns a page size large enough for the widest key, and with 16384 the same
  // request succeeds.
  big.IndexPageSize = GetMaxPageSize(big.Fields, big.Indexes, big.IndexCount);
  EXPECT_EQ(big.IndexPageSize, 16384);
  EXPECT_EQ(Create("Wide", big), 0);
}

// The key size limit leaves out the record-ID suffix of a non-unique index;
// a page that could not hold three such keys with their suffix grows to.
TEST_F(CreateTableTest, NonUniqueKeyLimitLeavesOutTheSuffix) {
  // A Length of 336 gives a 338-byte key, above the 337 limit, so it is refused whether or not the
  // index is unique. The 1036 bytes needed for 335 non-unique round up to a 1040-byte page.
  struct Case {
    uint16_t Length;  // of the string key field: the key is Length + 2 bytes
    bool Unique;
    uint16_t Code;
    int32_t PageSize;
  } cases[] = {
      {335, false, 0, 1040},  // 337 = (1024 - 13) / 3; with the suffix 3 x 341 + 13 = 1036
      {335, true, 0, 1024},
      {336, false, TARNEX_INVALIDKEY, 0},
      {336, true, TARNEX_INVALIDKEY, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Length) + (c.Unique ? " unique" : " non-unique"));
    TTARNEXCreateTableRequest r;
    r.Fields = {Field("Name", TYPE_ZSTRING, c.Length)};
    r.IndexCount = 1;
    r.Indexes[1] = IndexOn("ByName", {1}, c.Unique);
    r.IndexPageSize = 1024;
    std::string name = "K" + std::to_string(n++);
    ASSERT_EQ(Create(name, r), c.Code);
    if (c.Code) continue;
    TTARNEXCursor cursor(Db);
    cursor.SetTableName(name);
    cursor.OpenCursor();
    EXPECT_EQ(cursor.GetDataFile()->GetIndexPageSize(), c.PageSize);
    // Enough long keys for a tree of several levels, read back in order.
    std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
    for (int i = 0; i < 60; ++i) {
      // Each text is Length - 3 'k' characters followed by three digits, which fills the field
      // exactly. Since 37 and 60 share no factor, (i * 37) % 60 takes each value 0 to 59 once,
      // giving 60 distinct keys in scrambled order (i=1 gives 137, i=2 gives 114).
      std::string text = std::string(c.Length - 3, 'k') + std::to_string(100 + (i * 37) % 60);
      cursor.InitRecord(record.data());
      cursor.PutField(1, record.data(), text.data(), text.size());
      cursor.AppendRecord(record.data());
    }
    cursor.SetIndexName("ByName");
    EXPECT_EQ(cursor.GetRecordCount(), 60);
    cursor.SetToBegin();
    std::string previous;
    int count = 0;
    std::vector<char> text(c.Length + 1);
    while (cursor.GetNextRecord(record.data()) == 0) {
      cursor.GetField(1, record.data(), text.data());
      // The strict comparison checks both the sort order and that no record is returned twice.
      EXPECT_LT(previous, std::string(text.data()));
      previous = text.data();
      ++count;
    }
    EXPECT_EQ(count, 60);
  }
}

TEST_F(CreateTableTest, ExistingTablesDeleteAndRename) {
  ASSERT_EQ(Create("T", Basic()), 0);
  EXPECT_EQ(Create("T", Basic()), TARNEX_TABLEEXISTS);
  TTARNEXCreateTableRequest again = Basic();
  // The table is replaced, and the new definition has no blob field.
  again.OverwriteExisting = true;
  again.Fields.pop_back();  // no blobs any more
  EXPECT_EQ(Create("T", again), 0);
  EXPECT_FALSE(Engine.FileExists(Dir.Path("T.blb"), false, false)) << "the old blob file went with the table";
  // A table open in this database can be neither renamed nor deleted.
  TTARNEXCursor open(Db);
  open.SetTableName("T");
  open.OpenCursor();
  TTARNEXCursor other(Db);
  other.SetTableName("T");
  // Another cursor in the same database gets TARNEX_OSEACCES, while the cursor holding the table
  // open gets TARNEX_TABLEOPEN.
  EXPECT_EQ(ErrorCodeOf([&] { other.DeleteTable(); }), TARNEX_OSEACCES);
  EXPECT_EQ(ErrorCodeOf([&] { other.RenameTable("U"); }), TARNEX_OSEACCES);
  EXPECT_EQ(ErrorCodeOf([&] { open.DeleteTable(); }), TARNEX_TABLEOPEN);
  open.CloseCursor();
  // Once the only open cursor has closed, the rename succeeds.
  other.RenameTable("U");
  EXPECT_TRUE(Db->TableExists("U", false, false));
  EXPECT_FALSE(Db->TableExists("T", false, false));
  other.DeleteTable();
  EXPECT_FALSE(Db->TableExists("U", false, false));
  EXPECT_FALSE(Engine.FileExists(Dir.Path("U.idx"), false, false));
}

TEST_F(CreateTableTest, EncryptedTableIsCreatedWithItsPassword) {
  TTARNEXCreateTableRequest r = Basic();
  r.Encrypted = true;
  // 128 characters is accepted, while 129 is refused in the validation cases.
  r.Password = std::string(128, 'k');
  ASSERT_EQ(Create("Secret", r), 0);
  // With every password dropped, the table cannot be opened until the password is added back.
  Session->DeleteAllPasswords();
  TTARNEXCursor cursor(Db);
  cursor.SetTableName("Secret");
  EXPECT_EQ(ErrorCodeOf([&] { cursor.OpenCursor(); }), TARNEX_NOTSUFFTABLERIGHTS);
  Session->AddPassword(std::string(128, 'k'));
  cursor.OpenCursor();
  std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
  cursor.InitRecord(record.data());
  cursor.PutField(1, record.data(), "hidden", 6);
  cursor.AppendRecord(record.data());
  cursor.CloseCursor();
  // The name is nowhere in the files in the clear.
  for (const char* ext : {".dat", ".idx"}) {
    std::ifstream in(Dir.Path(std::string("Secret") + ext), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(bytes.find("hidden"), std::string::npos) << ext;
    EXPECT_EQ(bytes.find("ByName"), std::string::npos) << ext;
  }
}

TEST_F(CreateTableTest, RecreatedIndexFileOfAnEncryptedTableIsEncrypted) {
  TTARNEXCreateTableRequest r = Basic();
  r.Encrypted = true;
  r.Password = "idx secret";
  ASSERT_EQ(Create("Secret", r), 0);
  {
    TTARNEXCursor cursor(Db);
    cursor.SetTableName("Secret");
    cursor.OpenCursor();
    std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
    for (const char* name : {"one", "two", "three"}) {
      cursor.InitRecord(record.data());
      cursor.PutField(1, record.data(), name, std::strlen(name));
      cursor.AppendRecord(record.data());
    }
  }
  // Removing the index file makes the next open build it again.
  ASSERT_TRUE(std::filesystem::remove(Dir.Path("Secret.idx")));
  // The first pass opens the table without its index file, and the second opens it with the
  // rebuilt file, so the rebuilt file must be readable with the table's password.
  for (int pass = 0; pass < 2; ++pass) {
    TTARNEXCursor cursor(Db);
    cursor.SetTableName("Secret");
    cursor.OpenCursor();
    EXPECT_EQ(cursor.GetRecordCount(), 3) << pass;
  }
  std::ifstream in(Dir.Path("Secret.idx"), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  EXPECT_GT(bytes.size(), 25088u);
  // The built-in text index's name must not appear in plain text in the rebuilt file.
  EXPECT_EQ(bytes.find(TEXT_INDEX_NAME), std::string::npos) << "definitions in the clear";
}

}  // namespace
}  // namespace tarnex

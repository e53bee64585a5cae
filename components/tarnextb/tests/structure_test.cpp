// Table structures: field and index definitions through the engine's type
// mapping and values of every field type through its record layout.
#include <gtest/gtest.h>

#include "components/tarnextb/tb_consts.h"
#include "components/tarnextb/tests/fixture.h"
#include "platform/dataset/db_consts.h"

namespace tarnex {
namespace {

using testing::EngineErrorOf;
using testing::ErrorOf;
using testing::PasswordStoreTest;

using StructureTest = PasswordStoreTest;

// The cases table pairs each field type with a size and says whether AddFieldDef should accept it.
// A rejected size raises SInvalidFieldSize while the field is being defined, before any table is
// bound or created. Strings take sizes 1 through 512 and BCD stops below 33. Types such as
// ftInteger, ftMemo and ftDate accept only 0.
TEST_F(StructureTest, FieldSizesAreCheckedWhenADefinitionIsMade) {
  TTARNEXTable t;
  struct Case {
    TFieldType Type;
    int Size;
    bool Valid;
  } cases[] = {
      {ftString, 0, false},  {ftString, 1, true},     {ftString, 512, true},   {ftString, 513, false},
      {ftBytes, 16, true},   {ftVarBytes, 0, false},  {ftWideString, 10, true}, {ftGuid, 0, true},
      {ftBCD, 4, true},      {ftBCD, 33, false},      {ftInteger, 0, true},    {ftInteger, 4, false},
      {ftMemo, 0, true},     {ftMemo, 10, false},     {ftDate, 1, false},      {ftFixedChar, 5, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    // All sixteen definitions go onto the one table t, so each case gets a distinct name, F0, F1
    // and so on.
    std::string name = "F" + std::to_string(n++);
    std::string error = ErrorOf([&] { t.AddFieldDef(name, c.Type, c.Size); });
    // The loop runs every case inside one test, so the type name and size printed on failure show
    // which case broke.
    EXPECT_EQ(error, c.Valid ? "" : SInvalidFieldSize) << FieldTypeName(c.Type) << " " << c.Size;
  }
}

// Every case defines an integer field A and a string field B. An index marked ixPrimary is put on
// A and any other index on B. A listed primary moves to the front whatever its order. With no
// primary, the engine supplies one on RecordID at position 0. A second primary makes CreateTable
// fail with SOnlyOnePrimary.
TEST_F(StructureTest, PrimaryIndexDefinitions) {
  struct Case {
    const char* What;
    std::vector<std::pair<std::string, TIndexOptions>> Indexes;  // name, options; fields "A"
    std::string Error;
  } cases[] = {
      {"a single primary listed first", {{"", ixPrimary}, {"iB", 0}}, ""},
      {"a single primary listed last goes to the front", {{"iB", 0}, {"", ixPrimary}}, ""},
      {"no primary index", {{"iB", 0}}, ""},
      {"two primary indexes", {{"", ixPrimary}, {"iB", 0}, {"P2", ixPrimary}}, SOnlyOnePrimary},
  };
  int n = 0;
  for (const Case& c : cases) {
    TTARNEXTable t;
    Bind(t);
    // Each case creates its own table, T0, T1 and so on, so one case's CreateTable never meets a
    // table left by an earlier case.
    t.SetTableName("T" + std::to_string(n++));
    t.AddFieldDef("A", ftInteger);
    t.AddFieldDef("B", ftString, 10);
    for (const auto& [name, options] : c.Indexes) t.AddIndexDef(name, options & ixPrimary ? "A" : "B", options);
    EXPECT_EQ(ErrorOf([&] { t.CreateTable(); }), c.Error) << c.What;
    // A failed CreateTable leaves nothing to open, so the remaining checks run only for the valid
    // cases.
    if (!c.Error.empty()) continue;
    t.Open();
    EXPECT_EQ(t.GetIndexDefs().GetCount(), 2) << c.What;
    std::vector<std::string> names;
    // GetIndexNames lists only the named secondary indexes, so the unnamed primary never appears
    // here.
    t.GetIndexNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"iB"})) << c.What;
    bool primaryOnA = c.What != std::string("no primary index");
    EXPECT_EQ(t.GetIndexDefs().GetItem(0)->Fields, primaryOnA ? "A" : "RecordID") << c.What;
  }
}

// One table holds one column of each of seventeen field types. The first record sets every column;
// the second is posted with nothing set, so each type's null form is read back too. Close and Open
// come before any read, so the checks read stored records rather than the values just assigned.
TEST_F(StructureTest, EveryFieldTypeRoundTripsThroughTheRecordLayout) {
  TTARNEXTable t;
  Bind(t);
  t.SetTableName("AllTypes");
  struct Column {
    const char* Name;
    TFieldType Type;
    int Size;
    TVariant Value;
    const char* Text;  // what GetAsString shows
  } columns[] = {
      {"S", ftString, 20, TVariant("Grüße 𝄞"), "Grüße 𝄞"},
      {"FC", ftFixedChar, 6, TVariant("ab"), "ab"},
      {"W", ftWideString, 5, TVariant("Ωmega"), "Ωmega"},
      {"G", ftGuid, 0, TVariant("{01234567-89AB-CDEF-0123-456789ABCDEF}"), "{01234567-89AB-CDEF-0123-456789ABCDEF}"},
      {"SI", ftSmallint, 0, TVariant(-1234), "-1234"},
      {"I", ftInteger, 0, TVariant(2000000000), "2000000000"},
      {"WD", ftWord, 0, TVariant(65000), "65000"},
      {"L", ftLargeint, 0, TVariant(int64_t{-9000000000LL}), "-9000000000"},
      {"B", ftBoolean, 0, TVariant(true), "True"},
      {"F", ftFloat, 0, TVariant(2.5), "2.5"},
      {"C", ftCurrency, 0, TVariant(12.25), "12.25"},
      {"BC", ftBCD, 2, TVariant(-3.75), "-3.75"},
      {"D", ftDate, 0, TVariant::FromDateTime(EncodeDate(2024, 2, 29)), "2024-02-29"},
      {"T", ftTime, 0, TVariant::FromDateTime(EncodeTime(13, 5, 7, 0)), "13:05:07"},
      {"DT", ftDateTime, 0, TVariant::FromDateTime(EncodeDate(1999, 12, 31) + EncodeTime(23, 59, 0, 0)),
       "1999-12-31 23:59:00"},
      {"BY", ftBytes, 3, TVariant(TBytes{1, 2, 3}), nullptr},
      {"VB", ftVarBytes, 6, TVariant(TBytes{9, 8}), nullptr},
  };
  for (const Column& c : columns) t.AddFieldDef(c.Name, c.Type, c.Size);
  t.AddIndexDef("iS", "S", ixCaseInsensitive);
  t.CreateTable();
  t.Open();
  t.Append();
  for (const Column& c : columns) t.FieldByName(c.Name)->SetValue(c.Value);
  t.Post();
  t.Append();
  t.Post();  // all null
  t.Close();
  t.Open();
  // No primary index was defined, yet the field count equals the seventeen columns, so the
  // engine's RecordID is not among the fields.
  ASSERT_EQ(t.GetFieldCount(), static_cast<int>(std::size(columns)));
  for (const Column& c : columns) {
    TFieldDef* def = t.GetFieldDefs().Find(c.Name);
    EXPECT_EQ(def->DataType, c.Type) << c.Name;
    // The GUID column is defined with size 0 but reads back with GuidSize; every other type keeps
    // the size it was given.
    EXPECT_EQ(def->Size, c.Type == ftGuid ? GuidSize : c.Size) << c.Name;
  }
  // The integer column tells the two records apart: 2000000000 finds the filled record, and a null
  // value finds the empty one.
  ASSERT_TRUE(t.Locate("I", TVariant(2000000000), 0));
  for (const Column& c : columns) {
    TField* f = t.FieldByName(c.Name);
    EXPECT_EQ(f->GetValue(), c.Value) << c.Name;
    if (c.Text) {
      EXPECT_EQ(f->GetAsString(), c.Text) << c.Name;
    }
  }
  ASSERT_TRUE(t.Locate("I", TVariant::Null(), 0));
  for (const Column& c : columns) EXPECT_TRUE(t.FieldByName(c.Name)->GetIsNull()) << c.Name;
}

// A field definition and the create options carry these into the engine: description, character
// case, default, minimum and maximum, table description, user version and the starting
// auto-increment value. The test then renames the table and deletes it.
TEST_F(StructureTest, DefinitionDetailsReachTheEngine) {
  TTARNEXTable t;
  Bind(t);
  t.SetTableName("Details");
  TTARNEXFieldDef* code = t.AddFieldDef("Code", ftString, 8, true);
  code->Description = "Product code";
  code->CharCase = fcUpperCase;
  TTARNEXFieldDef* qty = t.AddFieldDef("Qty", ftInteger);
  qty->DefaultValue = "1";
  qty->MinValue = "0";
  qty->MaxValue = "99";
  TTARNEXCreateTableOptions options;
  options.Description = "Stock";
  options.UserMajorVersion = 3;
  options.LastAutoIncValue = 41;
  t.CreateTable(options);
  EXPECT_TRUE(t.GetExists());
  TTARNEXTableProperties p = t.GetTableProperties();
  EXPECT_EQ(p.Description, "Stock");
  EXPECT_EQ(p.UserMajorVersion, 3);
  EXPECT_EQ(p.LastAutoIncValue, 41);
  // The options do not set VersionNumber; its value comes from the engine.
  EXPECT_EQ(p.VersionNumber, "4.00");
  // Set before Open, so the fields made on opening take the field description as their display
  // label.
  t.SetAutoDisplayLabels(true);
  t.Open();
  EXPECT_EQ(t.FieldByName("Code")->GetDisplayLabel(), "Product code");
  EXPECT_EQ(t.FieldByName("Code")->GetOrigin(), "Details.Code");
  auto* def = dynamic_cast<TTARNEXFieldDef*>(t.GetFieldDefs().Find("Qty"));
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->MaxValue, "99");
  t.Append();
  // The default was stored as the text "1" in the definition, and the engine applies it when
  // Append starts the record.
  EXPECT_EQ(t.FieldByName("Qty")->GetAsInteger(), 1) << "the engine's default";
  t.FieldByName("Code")->SetAsString("ab1");
  t.FieldByName("Qty")->SetAsInteger(100);
  // 100 is above MaxValue "99", so the engine refuses the post. The record stays in insert mode
  // and can be corrected, as the next lines do.
  EXPECT_EQ(EngineErrorOf([&] { t.Post(); }), TARNEX_MAXVALERR);
  t.FieldByName("Qty")->SetAsInteger(5);
  t.Post();
  // fcUpperCase turns the "ab1" that was set into "AB1".
  EXPECT_EQ(t.FieldByName("Code")->GetAsString(), "AB1");
  t.Close();
  // RenameTable runs on the closed table and updates the component's TableName, so the next Open
  // finds the renamed table with its one record.
  t.RenameTable("Stock");
  EXPECT_EQ(t.GetTableName(), "Stock");
  t.Open();
  EXPECT_EQ(t.GetRecordCount(), 1);
  t.Close();
  t.DeleteTable();
  EXPECT_FALSE(t.GetExists());
  // After DeleteTable, opening reports the engine's TARNEX_OSENOENT.
  EXPECT_EQ(EngineErrorOf([&] { t.Open(); }), TARNEX_OSENOENT);
}

}  // namespace
}  // namespace tarnex

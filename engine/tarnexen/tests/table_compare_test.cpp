/*
 * Tests how a cursor judges whether a changed field or index definition matters, and how index key
 * fields are renumbered from field numbers to positions. The fixture creates table T with Name,
 * Qty and a memo Note. T has one index, ByQtyName, keyed on Qty then Name with Name descending,
 * and the fixture opens it. Each case copies a stored definition, applies one edit and compares
 * the verdict with the expected one.
 */
#include <fstream>
#include <functional>
#include <iterator>

#include "table_fixture.h"

namespace tarnex {
namespace {

using testing::ErrorCodeOf;
using testing::Field;
using testing::IndexOn;
using testing::MakeTestTable;
using testing::TableFixture;

class TableCompareTest : public TableFixture {
 protected:
  void SetUp() override {
    TableFixture::SetUp();
    MakeTestTable(*Session, Dir.Path(), "T",
                  {Field("Name", TYPE_ZSTRING, 20), Field("Qty", TYPE_INT32), Field("Note", TYPE_BLOB, 0, SUBTYPE_MEMO)},
                  {IndexOn("ByQtyName", {2, 1}, false, false, {false, true})});
    OpenTable("T", true);
  }
  // Returns a copy in position order, so cases may edit it freely; positions 1 to 3 carry field
  // numbers 1 to 3.
  std::vector<TTARNEXFieldDefinition> Fields() const { return Cursor->GetDataFile()->GetFieldDefinitions(); }
};

TEST_F(TableCompareTest, FieldChanges) {
  using Change = std::function<void(TTARNEXFieldDefinition&)>;
  // Renaming, a new description or a sub-type change other than becoming auto-increment do not
  // count; changes to storage, checks or defaults do.
  struct Case {
    const char* Name;
    int Field;
    Change Apply;
    bool Changed;
  } cases[] = {
      {"nothing", 1, [](auto&) {}, false},
      {"new name", 1, [](auto& f) { f.FieldName = "Other"; }, false},
      {"new description", 1, [](auto& f) { f.Description = "about"; }, false},
      {"number", 1, [](auto& f) { f.FieldNum = 5; }, true},
      {"type", 2, [](auto& f) { f.DataType = TYPE_INT16; }, true},
      {"becomes auto-increment", 2, [](auto& f) { f.SubType = SUBTYPE_AUTOINC; }, true},
      {"other sub-type", 3, [](auto& f) { f.SubType = SUBTYPE_BINARY; }, false},
      {"size", 1, [](auto& f) { f.DataSize = 30; }, true},
      {"decimals", 2, [](auto& f) { f.DataDecimals = 2; }, true},
      {"required", 1, [](auto& f) { f.Required = true; }, true},
      {"char case", 1, [](auto& f) { f.CharCase = UPPER_CASE; }, true},
      {"compression", 3, [](auto& f) { f.Compression = 4; }, true},
      {"default", 2, [](auto& f) { f.Default = "4"; }, true},
      {"minimum", 2, [](auto& f) { f.Minimum = "0"; }, true},
      {"maximum", 1, [](auto& f) { f.Maximum = "Z"; }, true},
  };
  for (const Case& c : cases) {
    // Field is 1-based, hence the minus one.
    TTARNEXFieldDefinition before = Fields()[static_cast<size_t>(c.Field - 1)];
    TTARNEXFieldDefinition after = before;
    c.Apply(after);
    EXPECT_EQ(TTARNEXCursor::FieldDefinitionHasChanged(before, after), c.Changed) << c.Name;
  }
  // Texts compare without regard to case.
  TTARNEXFieldDefinition a = Fields()[0], b = Fields()[0];
  a.Default = "abc";
  b.Default = "ABC";
  EXPECT_FALSE(TTARNEXCursor::FieldDefinitionHasChanged(a, b));
}

TEST_F(TableCompareTest, IndexChanges) {
  // The stored definition of index 1 is the baseline each case is compared with.
  const TTARNEXIndexDefinition old = Cursor->GetIndexFile()->Definition(1);
  using Change = std::function<void(TTARNEXIndexDefinition&, std::vector<TTARNEXFieldDefinition>&)>;
  // Edits may touch the index definition, the field list, or both; Error is the code the
  // comparison should raise.
  struct Case {
    const char* Name;
    Change Apply;
    bool Changed;
    uint16_t Error;
  } cases[] = {
      {"nothing", [](auto&, auto&) {}, false, 0},
      {"name and index-wide direction", [](auto& d, auto&) { d.IndexName = "New"; d.KeyDescending = true; }, false, 0},
      {"key size", [](auto& d, auto&) { d.KeySize += 1; }, true, 0},
      {"unique", [](auto& d, auto&) { d.KeyUnique = true; }, true, 0},
      {"case", [](auto& d, auto&) { d.KeyCaseInsensitive = true; }, true, 0},
      {"compression", [](auto& d, auto&) { d.KeyCompressionType = BOTH_COMPRESS; }, true, 0},
      {"statistics", [](auto& d, auto&) { d.NoKeyStatistics = true; }, true, 0},
      {"field order", [](auto& d, auto&) { std::swap(d.KeyFields[0], d.KeyFields[1]); }, true, 0},
      {"field direction", [](auto& d, auto&) { d.KeyDescendingFields[1] = false; }, true, 0},
      {"key field redefined", [](auto&, auto& f) { f[1].Required = true; }, true, 0},
      {"other field redefined", [](auto&, auto& f) { f[2].Compression = 5; }, false, 0},
      {"key field gone", [](auto&, auto& f) { f[1].FieldNum = 7; }, false, TARNEX_OUTOFRANGE},
  };
  for (const Case& c : cases) {
    TTARNEXIndexDefinition d = old;
    // f[1] is Qty, a key field, and f[2] is Note, outside the key. Renumbering Qty to 7 leaves key
    // field 2 without a match and raises TARNEX_OUTOFRANGE, so key fields are matched to fields by
    // FieldNum.
    std::vector<TTARNEXFieldDefinition> fields = Fields();
    c.Apply(d, fields);
    // Starts false so that a comparison that raises leaves the expected false in place.
    bool changed = false;
    EXPECT_EQ(ErrorCodeOf([&] { changed = Cursor->IndexDefinitionHasChanged(old, d, fields); }), c.Error) << c.Name;
    EXPECT_EQ(changed, c.Changed) << c.Name;
  }
}

TEST_F(TableCompareTest, FieldNumbersBecomePositions) {
  // A new structure still carries the old numbers: Note, Name, Qty.
  std::vector<TTARNEXFieldDefinition> fields = {Fields()[2], Fields()[0], Fields()[1]};
  // Index 1 is keyed on field numbers 2 (Qty) and 1 (Name); in the new order Note, Name, Qty these
  // sit at positions 3 and 2.
  TTARNEXIndexDefinition d = Cursor->GetIndexFile()->GetIndexDefinition(1);
  d.KeyFields[2] = KEY_FIELD_RECORDID;
  d.KeyFields[3] = 9;  // no field carries it
  d.KeyFieldCount = 4;
  // Only numbers found among the fields are remapped; the record-ID marker and the unmatched 9 are
  // left as they were, and the per-slot descending flags stay with their slots.
  TTARNEXCursor::ResetIndexFieldNumbers(d, fields);
  EXPECT_EQ(d.KeyFields[0], 3) << "Qty is the third field";
  EXPECT_EQ(d.KeyFields[1], 2) << "Name the second";
  EXPECT_EQ(d.KeyFields[2], KEY_FIELD_RECORDID);
  EXPECT_EQ(d.KeyFields[3], 9);
  EXPECT_TRUE(d.KeyDescendingFields[1]);
  // A stored table's numbers are its positions: nothing moves.
  TTARNEXIndexDefinition before = Cursor->GetIndexFile()->GetIndexDefinition(1);
  // On the open table every field's number equals its position, so the index definition comes out
  // unchanged.
  Cursor->ResetFieldNumbers();
  EXPECT_EQ(Cursor->GetIndexFile()->GetIndexDefinition(1), before);
  for (int pos = 1; pos <= 3; ++pos) EXPECT_EQ(Cursor->GetDataFile()->GetFieldDefinitionByPos(pos)->FieldNum, pos);
}

}  // namespace
}  // namespace tarnex

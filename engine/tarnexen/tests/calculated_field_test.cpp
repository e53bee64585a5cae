// A cursor's field view with calculated fields: their place after the
// stored record, their values after every read, move and write, refusals
// of writes and of views that do not fit the table, and filters on them.
#include <algorithm>
#include <cstring>
#include <functional>
#include <tuple>
#include <utility>

#include "calculated_fields.h"
#include "engine/tarnexcn/byte_order.h"
#include "table_fixture.h"

namespace tarnex {
namespace {

using testing::CalculatedExpression;
using testing::CalculatedField;
using testing::ErrorCodeOf;
using testing::Field;
using testing::IndexOn;
using testing::MakeTestTable;
using testing::TableFixture;

// Stored fields of the table, and the positions in the mapped view.
constexpr int S_ITEM = 1, S_QTY = 2, S_PRICE = 3, S_NOTES = 4;
constexpr int V_ITEM = 1, V_QTY = 2, V_PRICE = 3, V_NOTES = 4, V_TOTAL = 5, V_LABEL = 6, V_NOTELENGTH = 7;

class CalculatedFieldTest : public TableFixture {
 protected:
  void MakeOrders() {
    MakeTestTable(*Session, Dir.Path(), "Orders",
                  {Field("Item", TYPE_ZSTRING, 20), Field("Qty", TYPE_INT32), Field("Price", TYPE_FLOAT),
                   Field("Notes", TYPE_BLOB, 0, SUBTYPE_MEMO)},
                  {IndexOn("ByItem", {S_ITEM}, true)});
    OpenTable("Orders", false);
  }
  // The stored fields (Price shown as UnitPrice) and three calculated ones.
  std::vector<TTARNEXFieldDefinition> MappedView() {
    Total = CalculatedExpression(*Cursor, "Qty * Price");
    Label = CalculatedExpression(*Cursor, "UPPER(Item)");
    NoteLength = CalculatedExpression(*Cursor, "LENGTH(Notes)");
    std::vector<TTARNEXFieldDefinition> view;
    for (int i = 1; i <= 4; ++i) view.push_back(*Cursor->GetFieldDefinitionByPos(i));
    view[V_PRICE - 1].FieldName = "UnitPrice";
    view.push_back(CalculatedField("Total", TYPE_FLOAT, 0, Total.get()));
    view.push_back(CalculatedField("Label", TYPE_ZSTRING, 30, Label.get()));
    view.push_back(CalculatedField("NoteLength", TYPE_INT32, 0, NoteLength.get()));
    return view;
  }
  void MapView() {
    std::vector<TTARNEXFieldDefinition> view = MappedView();
    Cursor->SetFieldMapping(static_cast<int>(view.size()), view.data());
    Record.assign(static_cast<size_t>(Cursor->GetRecordSize()), 0);
  }
  void Fill(uint8_t* record, const std::string& item, int32_t qty, double price) {
    Cursor->InitRecord(record);
    Cursor->PutField(V_ITEM, record, item.data(), item.size());
    Cursor->PutField(V_QTY, record, &qty, 4);
    Cursor->PutField(V_PRICE, record, &price, 8);
  }
  void WriteNotes(uint8_t* record, const std::string& text) {
    Cursor->OpenBlob(V_NOTES, record, BLOB_OPENREADWRITE);
    Cursor->PutBlob(V_NOTES, record, 0, static_cast<int32_t>(text.size()),
                    reinterpret_cast<const uint8_t*>(text.data()));
    Cursor->FreeBlob(V_NOTES, record);
  }
  // Total of a record buffer, -1 when blank.
  double TotalOf(const uint8_t* record) {
    double v = 0;
    return Cursor->GetField(V_TOTAL, record, &v) ? -1 : v;
  }
  std::string LabelOf(const uint8_t* record) {
    char text[64] = {};
    Cursor->GetField(V_LABEL, record, text);
    return text;
  }
  int32_t NoteLengthOf(const uint8_t* record) {
    int32_t v = 0;
    return Cursor->GetField(V_NOTELENGTH, record, &v) ? -1 : v;
  }
  int32_t RecordLength() { return Cursor->GetDataFile()->GetRecordLength(); }

  TTARNEXExprTokenPtr Total, Label, NoteLength;
};

TEST_F(CalculatedFieldTest, CalculatedFieldsLiveAfterTheStoredRecord) {
  MakeOrders();
  int32_t stored = RecordLength();
  EXPECT_EQ(Cursor->GetRecordSize(), stored);
  MapView();
  // Total: 1 + 8 bytes, Label: 1 + 31, NoteLength: 1 + 4.
  EXPECT_EQ(Cursor->GetRecordSize(), stored + 9 + 32 + 5);
  EXPECT_EQ(Cursor->GetFieldCount(), 7);
  EXPECT_EQ(Cursor->GetFieldDefinitionByPos(V_TOTAL)->Offset, stored);
  EXPECT_EQ(Cursor->GetFieldDefinitionByPos(V_LABEL)->Offset, stored + 9);
  EXPECT_EQ(Cursor->GetFieldDefinitionByPos(V_NOTELENGTH)->Offset, stored + 9 + 32);
  // Numbers above the table's own, names as the view gives them.
  EXPECT_EQ(Cursor->GetFieldDefinitionByPos(V_TOTAL)->FieldNum, 5);
  EXPECT_EQ(Cursor->GetFieldDefinitionByPos(V_NOTELENGTH)->FieldNum, 7);
  EXPECT_EQ(Cursor->GetFieldDefinitionByName("unitprice")->Offset,
            Cursor->GetDataFile()->GetFieldDefinitionByPos(S_PRICE)->Offset);
  EXPECT_TRUE(Cursor->GetHasExpressionFields());
  // Blocks hand out whole buffers, calculated part included.
  EXPECT_EQ(Cursor->GetBlockRowSize(), Cursor->GetRecordSize() + Cursor->GetBookmarkSize());

  // Nothing of them reaches the file.
  Fill(Record.data(), "bolt", 3, 2.5);
  Cursor->AppendRecord(Record.data());
  Fill(Record.data(), "nut", 2, 10);
  Cursor->AppendRecord(Record.data());
  Cursor->FlushBuffers(true);
  int32_t header = 512 + 768 * 4;
  EXPECT_EQ(Cursor->GetDataFile()->GetTableFileSize(), header + 2 * stored);
}

TEST_F(CalculatedFieldTest, ValuesFollowEveryReadMoveAndWrite) {
  MakeOrders();
  MapView();
  // A new record: NULL operands give NULL, each field write computes again.
  Cursor->InitRecord(Record.data());
  EXPECT_EQ(TotalOf(Record.data()), -1);
  int32_t qty = 3;
  double price = 2.5;
  Cursor->PutField(V_ITEM, Record.data(), "bolt", 4);
  Cursor->PutField(V_QTY, Record.data(), &qty, 4);
  EXPECT_EQ(TotalOf(Record.data()), -1);
  Cursor->PutField(V_PRICE, Record.data(), &price, 8);
  EXPECT_EQ(TotalOf(Record.data()), 7.5);
  EXPECT_EQ(LabelOf(Record.data()), "BOLT");
  EXPECT_EQ(NoteLengthOf(Record.data()), 0);  // LENGTH of no memo
  // A memo written before the post is read from its open copy.
  WriteNotes(Record.data(), "hello");
  EXPECT_EQ(NoteLengthOf(Record.data()), 5);
  // A stale calculated part in the caller's buffer does not survive a post.
  std::memset(Record.data() + RecordLength(), 0x5A, Record.size() - static_cast<size_t>(RecordLength()));
  Cursor->AppendRecord(Record.data());
  EXPECT_EQ(TotalOf(Record.data()), 7.5);
  EXPECT_EQ(LabelOf(Record.data()), "BOLT");
  EXPECT_EQ(NoteLengthOf(Record.data()), 5);
  Fill(Record.data(), "nut", 2, 10);
  Cursor->AppendRecord(Record.data());

  // Moves in index order.
  Cursor->SetIndexName("ByItem");
  Cursor->SetToBegin();
  ASSERT_EQ(Cursor->GetNextRecord(Record.data()), CURSOR_OK);
  EXPECT_EQ(TotalOf(Record.data()), 7.5);
  EXPECT_EQ(NoteLengthOf(Record.data()), 5);
  ASSERT_EQ(Cursor->GetNextRecord(Record.data()), CURSOR_OK);
  EXPECT_EQ(TotalOf(Record.data()), 20);
  EXPECT_EQ(LabelOf(Record.data()), "NUT");
  EXPECT_EQ(NoteLengthOf(Record.data()), 0);
  ASSERT_EQ(Cursor->GetPriorRecord(Record.data()), CURSOR_OK);
  EXPECT_EQ(LabelOf(Record.data()), "BOLT");

  // An edit: the buffer follows each change, the post and the re-read agree.
  ASSERT_EQ(Cursor->GetCurrentRecord(Record.data(), true), CURSOR_OK);
  qty = 4;
  Cursor->PutField(V_QTY, Record.data(), &qty, 4);
  EXPECT_EQ(TotalOf(Record.data()), 10);
  std::memset(Record.data() + RecordLength(), 0x5A, Record.size() - static_cast<size_t>(RecordLength()));
  Cursor->ModifyRecord(Record.data());
  EXPECT_EQ(TotalOf(Record.data()), 10);
  std::fill(Record.begin(), Record.end(), 0);
  ASSERT_EQ(Cursor->GetCurrentRecord(Record.data()), CURSOR_OK);
  EXPECT_EQ(TotalOf(Record.data()), 10);

  // A changed record read again by its new position, and blocks of rows.
  Cursor->SetToBegin();
  std::vector<uint8_t> block(static_cast<size_t>(Cursor->GetBlockRowSize()) * 2, 0);
  int filled = 0;
  EXPECT_EQ(Cursor->ReadFirstRecordBlock(block.data(), 0, 2, filled), CURSOR_OK);
  ASSERT_EQ(filled, 2);
  EXPECT_EQ(TotalOf(block.data()), 10);
  EXPECT_EQ(TotalOf(block.data() + Cursor->GetBlockRowSize()), 20);

  // Another cursor without the view sees the stored values only.
  TTARNEXCursor plain(Db);
  plain.SetTableName("Orders");
  plain.OpenCursor();
  std::vector<uint8_t> image(static_cast<size_t>(plain.GetRecordSize()));
  ASSERT_EQ(plain.GetNextRecord(image.data()), CURSOR_OK);
  int32_t stored = 0;
  plain.GetField(S_QTY, image.data(), &stored);
  EXPECT_EQ(stored, 4);
  EXPECT_EQ(plain.GetRecordSize(), RecordLength());
}

TEST_F(CalculatedFieldTest, OnlyTheCalculationWritesACalculatedField) {
  MakeOrders();
  MapView();
  Fill(Record.data(), "bolt", 3, 2.5);
  std::vector<uint8_t> before = Record;
  double value = 99;
  try {
    Cursor->PutField(V_TOTAL, Record.data(), &value, 8);
    FAIL() << "a calculated field was written";
  } catch (const ETARNEXEngineError& e) {
    EXPECT_EQ(e.ErrorCode, TARNEX_OUTOFRANGE);
    EXPECT_EQ(e.ErrorFieldName, "Total");
  }
  EXPECT_EQ(ErrorCodeOf([&] { Cursor->PutField(V_LABEL, Record.data(), nullptr, 0); }), TARNEX_OUTOFRANGE);
  EXPECT_EQ(Record, before);
  // Through the table's own fields the value goes into the stored record and
  // the view's calculated fields follow.
  int32_t qty = 6;
  Cursor->PutPhysicalField(S_QTY, Record.data(), &qty, 4);
  EXPECT_EQ(TotalOf(Record.data()), 15);
  int32_t read = 0;
  EXPECT_FALSE(Cursor->GetPhysicalField(S_QTY, Record.data(), &read));
  EXPECT_EQ(read, 6);
}

TEST_F(CalculatedFieldTest, ViewsThatDoNotFitTheTableAreRefused) {
  MakeOrders();
  TTARNEXExprTokenPtr sum = CalculatedExpression(*Cursor, "Qty + 1");
  // Filters take no aggregates: the tree is built by hand.
  auto count = std::make_unique<TTARNEXExprToken>(etFUNC, eoCOUNT, "COUNT");
  count->FDataType = TYPE_INT32;
  count->SetArgumentExpToken(0, CalculatedExpression(*Cursor, "Qty"));
  const int32_t size = Cursor->GetRecordSize();
  struct Case {
    const char* Name;
    std::function<void(std::vector<TTARNEXFieldDefinition>&)> Change;
    uint16_t Code;
  };
  const Case cases[] = {
      {"stored field at another offset", [](auto& v) { v[1].Offset += 1; }, TARNEX_INVALIDFLDTYPE},
      {"stored field of another type", [](auto& v) { v[1].DataType = TYPE_INT16; }, TARNEX_INVALIDFLDTYPE},
      {"stored field the table lacks", [](auto& v) { v[1].FieldNum = 40; }, TARNEX_INVALIDFLDTYPE},
      {"calculated without expression", [](auto& v) { v.push_back(CalculatedField("X", TYPE_INT32, 0, nullptr)); },
       TARNEX_INVALIDFLDTYPE},
      {"calculated blob", [&](auto& v) { v.push_back(CalculatedField("X", TYPE_BLOB, 0, sum.get())); },
       TARNEX_INVALIDFLDTYPE},
      {"calculated aggregate", [&](auto& v) { v.push_back(CalculatedField("X", TYPE_INT32, 0, count.get())); },
       TARNEX_INVALIDFLDTYPE},
      {"calculated with a stored field's number",
       [&](auto& v) {
         v.push_back(CalculatedField("X", TYPE_INT32, 0, sum.get()));
         v.back().FieldNum = S_QTY;
         v.erase(v.begin() + 1);
       },
       TARNEX_INVALIDFLDTYPE},
      {"duplicate name", [&](auto& v) { v.push_back(CalculatedField("qty", TYPE_INT32, 0, sum.get())); },
       TARNEX_INVALIDFIELDNAME},
      {"record buffer too large",
       [&](auto& v) {
         for (int i = 0; i < 130; ++i)
           v.push_back(CalculatedField("X" + std::to_string(i), TYPE_ZSTRING, 512, sum.get()));
       },
       TARNEX_RECTOOBIG},
  };
  for (const Case& c : cases) {
    std::vector<TTARNEXFieldDefinition> view;
    for (int i = 1; i <= 4; ++i) view.push_back(*Cursor->GetFieldDefinitionByPos(i));
    c.Change(view);
    EXPECT_EQ(ErrorCodeOf([&] { Cursor->SetFieldMapping(static_cast<int>(view.size()), view.data()); }), c.Code)
        << c.Name;
    // A refused view leaves the one before in place.
    EXPECT_EQ(Cursor->GetFieldCount(), 4) << c.Name;
    EXPECT_EQ(Cursor->GetRecordSize(), size) << c.Name;
  }
  // A calculated field may not be computed from another calculated field.
  MapView();
  TTARNEXExprTokenPtr twice = CalculatedExpression(*Cursor, "Total * 2");
  std::vector<TTARNEXFieldDefinition> view = MappedView();
  view.push_back(CalculatedField("Twice", TYPE_FLOAT, 0, twice.get()));
  EXPECT_EQ(ErrorCodeOf([&] { Cursor->SetFieldMapping(static_cast<int>(view.size()), view.data()); }),
            TARNEX_INVALIDFLDTYPE);
}

TEST_F(CalculatedFieldTest, FiltersAndCallbacksSeeCalculatedValues) {
  MakeOrders();
  MapView();
  const struct {
    const char* Item;
    int32_t Qty;
    double Price;
  } rows[] = {{"a", 1, 5}, {"b", 3, 5}, {"c", 10, 1.5}, {"d", 0, 100}};
  for (const auto& r : rows) {
    Fill(Record.data(), r.Item, r.Qty, r.Price);
    Cursor->AppendRecord(Record.data());
  }
  int32_t expression = Cursor->AddFilter("Total > 10 AND Label <> 'D'");
  Cursor->ActivateFilter(expression);
  EXPECT_EQ(Cursor->GetRecordCount(), 2);  // b 15, c 15
  Cursor->SetToBegin();
  ASSERT_EQ(Cursor->GetNextRecord(Record.data()), CURSOR_OK);
  EXPECT_EQ(LabelOf(Record.data()), "B");
  Cursor->DropFilter(expression);
  // A callback filter is handed whole buffers with their values computed.
  std::vector<double> seen;
  TTARNEXFilterRequest request;
  request.OnFilter = [&](void*, TTARNEXCursor* c, int32_t size, int32_t, const uint8_t* record) {
    EXPECT_EQ(size, c->GetRecordSize());
    seen.push_back(TotalOf(record));
    return TotalOf(record) < 10;
  };
  int32_t callback = Cursor->AddFilter(std::move(request));
  Cursor->ActivateFilter(callback);
  EXPECT_EQ(Cursor->GetRecordCount(), 2);  // a 5, d 0
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<double>{0, 5, 15, 15}));
  Cursor->DropFilter(callback);
  // A search record has no value of its own for a calculated field.
  int16_t fields[] = {static_cast<int16_t>(Cursor->GetFieldDefinitionByPos(V_TOTAL)->FieldNum)};
  EXPECT_EQ(ErrorCodeOf([&] { Cursor->Locate(1, fields, Record.data(), 0, false); }), TARNEX_OUTOFRANGE);
}

TEST_F(CalculatedFieldTest, FiltersNameFieldsAsTheViewDoesAndSearchesGoByNumber) {
  MakeOrders();
  for (auto [item, qty, price] : {std::tuple{"a", 1, 2.0}, std::tuple{"b", 2, 1.0}}) {
    Fill(Record.data(), item, qty, price);
    Cursor->AppendRecord(Record.data());
  }
  // A view that shows Qty and Price under each other's names.
  std::vector<TTARNEXFieldDefinition> view;
  for (int i = 1; i <= 4; ++i) view.push_back(*Cursor->GetFieldDefinitionByPos(i));
  std::swap(view[S_QTY - 1].FieldName, view[S_PRICE - 1].FieldName);
  Cursor->SetFieldMapping(static_cast<int>(view.size()), view.data());
  int32_t filter = Cursor->AddFilter("Qty = 2");  // the stored Price
  Cursor->ActivateFilter(filter);
  Cursor->SetToBegin();
  ASSERT_EQ(Cursor->GetNextRecord(Record.data()), CURSOR_OK);
  char item[32] = {};
  Cursor->GetField(V_ITEM, Record.data(), item);
  EXPECT_STREQ(item, "a");
  EXPECT_EQ(Cursor->GetRecordCount(), 1);
  Cursor->DropFilter(filter);
  // Locate names its fields by their numbers in the table.
  int32_t qty = 2;
  Cursor->ClearRecord(Record.data());
  Cursor->PutPhysicalField(S_QTY, Record.data(), &qty, 4);
  int16_t fields[] = {S_QTY};
  ASSERT_TRUE(Cursor->Locate(1, fields, Record.data(), 0, false, Record.data()));
  Cursor->GetField(V_ITEM, Record.data(), item);
  EXPECT_STREQ(item, "b");
}

TEST_F(CalculatedFieldTest, DefaultMappingKeepsTheLayoutOfTheFieldsPresent) {
  MakeOrders();
  // The table's own fields: nothing to lay out.
  Cursor->SetDefaultFieldMapping();
  EXPECT_EQ(Cursor->GetRecordSize(), RecordLength());
  EXPECT_FALSE(Cursor->GetHasExpressionFields());
  MapView();
  Fill(Record.data(), "bolt", 3, 2.5);
  Cursor->AppendRecord(Record.data());
  int32_t size = Cursor->GetRecordSize();
  uint16_t offset = Cursor->GetFieldDefinitionByPos(V_LABEL)->Offset;
  // The expressions the view was given may go: the cursor has its own.
  Total.reset();
  Label.reset();
  NoteLength.reset();
  Cursor->SetDefaultFieldMapping();
  EXPECT_EQ(Cursor->GetRecordSize(), size);
  EXPECT_EQ(Cursor->GetFieldDefinitionByPos(V_LABEL)->Offset, offset);
  ASSERT_EQ(Cursor->GetCurrentRecord(Record.data()), CURSOR_OK);
  EXPECT_EQ(TotalOf(Record.data()), 7.5);
  EXPECT_EQ(LabelOf(Record.data()), "BOLT");
}

}  // namespace
}  // namespace tarnex

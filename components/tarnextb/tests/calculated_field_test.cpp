// Calculated fields through the table component: fields the engine computes
// in the cursor's view, and fields an OnCalcFields handler computes in the
// part of each buffer after the engine's record.
#include <gtest/gtest.h>

#include <tuple>

#include "components/tarnextb/tests/fixture.h"
#include "engine/tarnexen/tests/calculated_fields.h"

namespace tarnex {
namespace {

using testing::CalculatedExpression;
using testing::CalculatedField;
using testing::EngineErrorOf;
using testing::ErrorOf;
using testing::PasswordStoreTest;

// A table whose cursor shows Total = Qty * Price as a calculated field.
class OrdersTable : public TTARNEXTable {
 protected:
  void CreateHandle() override {
    TTARNEXTable::CreateHandle();
    TTARNEXCursor& cursor = *GetHandle();
    FTotal = CalculatedExpression(cursor, "Qty * Price");
    std::vector<TTARNEXFieldDefinition> view;
    for (int i = 1; i <= cursor.GetFieldCount(); ++i) view.push_back(*cursor.GetFieldDefinitionByPos(i));
    view.push_back(CalculatedField("Total", TYPE_FLOAT, 0, FTotal.get()));
    cursor.SetFieldMapping(static_cast<int>(view.size()), view.data());
  }

 private:
  TTARNEXExprTokenPtr FTotal;
};

class CalculatedFieldTest : public PasswordStoreTest {
 protected:
  void SetUp() override {
    PasswordStoreTest::SetUp();
    TTARNEXTable t;
    Bind(t);
    t.SetTableName("Orders");
    t.AddFieldDef("Item", ftString, 20);
    t.AddFieldDef("Qty", ftInteger);
    t.AddFieldDef("Price", ftFloat);
    t.AddIndexDef("", "Item", ixPrimary);
    t.CreateTable();
    // Freed with the fixture's tables, before the database and session.
    Tables.push_back(std::make_unique<OrdersTable>());
    Orders = static_cast<OrdersTable*>(Tables.back().get());
    Bind(*Orders);
    Orders->SetTableName("Orders");
  }
  void AddOrder(const std::string& item, int qty, double price) {
    Orders->Append();
    Orders->FieldByName("Item")->SetAsString(item);
    Orders->FieldByName("Qty")->SetAsInteger(qty);
    Orders->FieldByName("Price")->SetAsFloat(price);
    Orders->Post();
  }
  double Total() { return Orders->FieldByName("Total")->GetAsFloat(); }

  OrdersTable* Orders = nullptr;
};

TEST_F(CalculatedFieldTest, EngineCalculatedFieldFollowsOpenMovesAndPosts) {
  Orders->Open();
  AddOrder("bolt", 3, 2.5);
  AddOrder("nut", 2, 10);
  Orders->Close();
  Orders->Open();
  TField* total = Orders->FieldByName("Total");
  EXPECT_TRUE(total->GetReadOnly());
  EXPECT_EQ(Total(), 7.5);  // after open, on the first record
  Orders->Next();
  EXPECT_EQ(Total(), 20);
  Orders->Prior();
  EXPECT_EQ(Total(), 7.5);
  // Insert: the value follows each field change before the post, and after.
  Orders->Append();
  EXPECT_TRUE(total->GetIsNull());
  Orders->FieldByName("Item")->SetAsString("screw");
  Orders->FieldByName("Qty")->SetAsInteger(4);
  Orders->FieldByName("Price")->SetAsFloat(0.5);
  EXPECT_EQ(Total(), 2);
  Orders->Post();
  EXPECT_EQ(Total(), 2);
  // Edit: the same, and the record read again has it.
  ASSERT_TRUE(Orders->Locate("Item", {TVariant("nut")}, 0));
  Orders->Edit();
  Orders->FieldByName("Qty")->SetAsInteger(5);
  EXPECT_EQ(Total(), 50);
  Orders->Post();
  Orders->Refresh();
  EXPECT_EQ(Total(), 50);
  // Writing it is refused, in browse mode and while editing.
  Orders->Edit();
  EXPECT_EQ(ErrorOf([&] { total->SetAsFloat(1); }), "Field 'Total' cannot be modified");
  Orders->Cancel();
  EXPECT_EQ(Total(), 50);
  // A filter on it.
  Orders->SetFilter("Total >= 7.5");
  Orders->SetFiltered(true);
  EXPECT_EQ(Column(*Orders, "Item"), (std::vector<std::string>{"bolt", "nut"}));
}

TEST_F(CalculatedFieldTest, HandlerFieldsFollowTheEngineRecordAndItsCalculatedFields) {
  for (auto [name, type, size] : {std::tuple{"Item", ftString, 20}, std::tuple{"Qty", ftInteger, 0},
                                  std::tuple{"Price", ftFloat, 0}, std::tuple{"Total", ftFloat, 0}}) {
    auto f = CreateFieldOfType(type, size);
    f->SetFieldName(name);
    Orders->AddField(std::move(f));
  }
  auto label = CreateFieldOfType(ftString, 40);
  label->SetFieldName("Label");
  label->SetFieldKind(fkCalculated);
  Orders->AddField(std::move(label));
  int runs = 0;
  Orders->OnCalcFields = [&](TDataSet* d) {
    ++runs;
    d->FieldByName("Label")->SetAsString(d->FieldByName("Item")->GetAsString() + "=" +
                                         d->FieldByName("Total")->GetAsString());
  };
  Orders->Open();
  AddOrder("bolt", 3, 2.5);
  EXPECT_EQ(Orders->FieldByName("Label")->GetAsString(), "bolt=7.5");
  AddOrder("nut", 2, 10);
  Orders->Close();
  Orders->Open();
  EXPECT_EQ(Column(*Orders, "Label"), (std::vector<std::string>{"bolt=7.5", "nut=20"}));
  Orders->First();
  Orders->Edit();
  Orders->FieldByName("Qty")->SetAsInteger(2);
  EXPECT_EQ(Orders->FieldByName("Label")->GetAsString(), "bolt=5");
  // A persistent field over the engine's calculated field is not marked
  // read-only: the engine refuses the write.
  EXPECT_EQ(EngineErrorOf([&] { Orders->FieldByName("Total")->SetAsFloat(1); }), TARNEX_OUTOFRANGE);
  Orders->Post();
  EXPECT_EQ(Orders->FieldByName("Label")->GetAsString(), "bolt=5");
  Orders->Next();
  EXPECT_EQ(Orders->FieldByName("Label")->GetAsString(), "nut=20");
  EXPECT_GT(runs, 0);
}

}  // namespace
}  // namespace tarnex

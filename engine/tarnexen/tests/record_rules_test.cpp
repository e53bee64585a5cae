/*
 * Checks two record rules of a data file. InitRecordDefaults fills a record from each field's
 * Default text according to the field's type. CheckRecordValidity returns an error code and the
 * offending field for required, minimum and maximum breaches. Make builds a fresh data file with
 * the given fields and a zeroed buffer of its record length. Put and PutText write into that
 * buffer through InternalPutField, and Data reads a field's value one byte past its offset, so
 * Make must run before them.
 */
#include <cstring>

#include "engine/tarnexcn/byte_order.h"
#include "engine/tarnexen/engine_manager.h"
#include "engine/tarnexen/record_rules.h"
#include "engine/tarnexlb/ansi_format.h"
#include "engine/tarnexlb/field_values.h"
#include "test_support.h"

namespace tarnex {
namespace {

using testing::Field;
using testing::TempDir;
using testing::TestOwner;

class RecordRulesTest : public ::testing::Test {
 protected:
  TTARNEXDataFile& Make(std::vector<TTARNEXFieldDefinition> fields) {
    File = std::make_unique<TTARNEXDataFile>(&Owner, &Engine, false);
    File->CreateFile(Dir.Path("r.dat"));
    File->AddFields(fields);
    Record.assign(File->GetRecordLength(), 0);
    return *File;
  }
  template <typename T>
  void Put(int pos, T value) {
    // Writes the raw bytes of value, sized by T, so the argument's type picks the width: a
    // uint16_t for a bool field writes two bytes.
    File->InternalPutField(Record.data(), *File->GetFieldDefinitionByPos(pos), &value, sizeof value);
  }
  void PutText(int pos, const std::string& text) {
    File->InternalPutField(Record.data(), *File->GetFieldDefinitionByPos(pos), text.data(), text.size());
  }
  // The byte at Offset itself is not part of the value; the tests expect it to be zero when a
  // field got no value.
  const uint8_t* Data(int pos) { return Record.data() + File->GetFieldDefinitionByPos(pos)->Offset + 1; }

  TempDir Dir;
  TTARNEXEngineManager Engine;
  TestOwner Owner;
  std::unique_ptr<TTARNEXDataFile> File;
  std::vector<uint8_t> Record;
};

TTARNEXFieldDefinition WithDefault(TTARNEXFieldDefinition f, const std::string& text) {
  f.Default = text;
  return f;
}

TEST_F(RecordRulesTest, DefaultsByType) {
  TTARNEXFieldDefinition upper = WithDefault(Field("Code", TYPE_ZSTRING, 5), "abc  ");
  upper.CharCase = UPPER_CASE;
  TTARNEXFieldDefinition bcd = WithDefault(Field("Amount", TYPE_BCD), "12.34567");
  bcd.Decimals = 2;
  Make({upper, WithDefault(Field("Guid", TYPE_ZSTRING, 38, SUBTYPE_GUID), "current_guid"),
        WithDefault(Field("Day", TYPE_DATE), "2024-02-29"), WithDefault(Field("Today", TYPE_DATE), "CURRENT_DATE"),
        WithDefault(Field("Flag", TYPE_BOOL), "TRUE"), WithDefault(Field("Small", TYPE_INT16), "-7"),
        WithDefault(Field("Ratio", TYPE_FLOAT), "2.5"), bcd, WithDefault(Field("At", TYPE_TIMESTAMP), "CURRENT_DATE"),
        Field("NoDefault", TYPE_INT32), WithDefault(Field("Memo", TYPE_BLOB, 0, SUBTYPE_MEMO), "ignored")});
  // Filled with 0xEE so that any byte InitRecordDefaults left untouched would show; the last check
  // expects the record's first byte back at zero.
  Record.assign(Record.size(), 0xEE);
  InitRecordDefaults(*File, Record.data(), Record.size());
  // "abc  " under UPPER_CASE comes back as "ABC": the case is applied and the trailing spaces are
  // gone.
  EXPECT_STREQ(reinterpret_cast<const char*>(Data(1)), "ABC");
  std::string guid(reinterpret_cast<const char*>(Data(2)));
  ASSERT_EQ(guid.size(), 38u);
  EXPECT_EQ(guid.front(), '{');
  EXPECT_EQ(GetInt32(Data(3)), EncodeDayNumber(2024, 2, 29));
  EXPECT_EQ(GetInt32(Data(4)), CurrentDayNumber());
  EXPECT_EQ(GetUInt16(Data(5)), 1);
  EXPECT_EQ(GetInt16(Data(6)), -7);
  EXPECT_EQ(GetDouble(Data(7)), 2.5);
  int64_t money;
  // 12.34567 with two decimals ends as 12.35, which BCDToCurrency gives scaled by 10000, so
  // 123500.
  ASSERT_TRUE(BCDToCurrency(Data(8), money));
  EXPECT_EQ(money, 123500);  // rounded to four places, stored with two
  // CURRENT_DATE on a timestamp keeps no time of day.
  EXPECT_EQ(TimestampTime(GetDouble(Data(9))), 0);
  EXPECT_EQ(Record[File->GetFieldDefinitionByPos(10)->Offset], 0);
  // The memo's Default is not applied, so it reads like a field with none.
  EXPECT_EQ(Record[File->GetFieldDefinitionByPos(11)->Offset], 0);
  EXPECT_EQ(Record[0], 0) << "the whole record starts zeroed";
}

TEST_F(RecordRulesTest, RequiredMinimumAndMaximum) {
  TTARNEXFieldDefinition name = Field("Name", TYPE_ZSTRING, 20);
  name.Minimum = "M";
  name.Maximum = "P";
  TTARNEXFieldDefinition qty = Field("Qty", TYPE_INT32);
  qty.Required = true;
  qty.Minimum = "1";
  qty.Maximum = "100";
  TTARNEXFieldDefinition flag = Field("Flag", TYPE_BOOL);
  flag.Minimum = "TRUE";
  TTARNEXFieldDefinition when = Field("When", TYPE_DATE);
  when.Maximum = "2024-12-31";
  TTARNEXFieldDefinition price = Field("Price", TYPE_BCD);
  price.Decimals = 2;
  price.Maximum = "9.99";
  Make({name, qty, flag, when, price});
  struct Case {
    const char* Name;
    std::string Text;
    int32_t Qty;  // 0 = leave blank
    int Flag;     // -1 = blank
    // 0 = leave blank, as for Qty.
    int32_t Day;
    int64_t Price;  // currency; -1 = blank
    // Expected code, and the 1-based field number it should name; a FieldPos of 0 skips the field
    // check.
    uint16_t Code;
    int FieldPos;
  } cases[] = {
      {"valid", "Nancy", 5, 1, 0, -1, 0, 0},
      {"required blank", "Nancy", 0, 1, 0, -1, TARNEX_REQDERR, 2},
      {"string above", "Zed", 5, 1, 0, -1, TARNEX_MAXVALERR, 1},
      {"blank string below M", "", 5, 1, 0, -1, TARNEX_MINVALERR, 1},
      {"bounds inclusive", "M", 100, 1, 0, -1, 0, 0},
      {"int below", "N", -3, 1, 0, -1, TARNEX_MINVALERR, 2},
      {"int above", "N", 101, 1, 0, -1, TARNEX_MAXVALERR, 2},
      {"false below true", "N", 5, 0, 0, -1, TARNEX_MINVALERR, 3},
      {"blank bool unchecked", "N", 5, -1, 0, -1, 0, 0},
      {"date above", "N", 5, 1, EncodeDayNumber(2025, 1, 1), -1, TARNEX_MAXVALERR, 4},
      {"date at max", "N", 5, 1, EncodeDayNumber(2024, 12, 31), -1, 0, 0},
      {"bcd above", "N", 5, 1, 0, 100000, TARNEX_MAXVALERR, 5},
      {"bcd at max", "N", 5, 1, 0, 99900, 0, 0},
  };
  for (const Case& c : cases) {
    // Each case starts from a zeroed record, so only the values it puts are set and every other
    // field stays blank.
    Record.assign(Record.size(), 0);
    // The name is always written; an empty text still counts as below the minimum "M", while a
    // blank bool is not checked against its minimum.
    PutText(1, c.Text);
    if (c.Qty) Put(2, c.Qty);
    if (c.Flag >= 0) Put(3, static_cast<uint16_t>(c.Flag));
    if (c.Day) Put(4, c.Day);
    // Prices are currency scaled by 10000: 100000 is 10.00, above the 9.99 maximum, and 99900 is
    // exactly 9.99.
    if (c.Price >= 0) {
      uint8_t bcd[BCD_SIZE];
      CurrencyToBCD(c.Price, 2, bcd);
      File->InternalPutField(Record.data(), *File->GetFieldDefinitionByPos(5), bcd, sizeof bcd);
    }
    TTARNEXValidityResult r = CheckRecordValidity(*File, Record.data());
    EXPECT_EQ(r.Code, c.Code) << c.Name;
    if (c.FieldPos) {
      ASSERT_NE(r.Field, nullptr) << c.Name;
      EXPECT_EQ(r.Field->FieldNum, c.FieldPos) << c.Name;
    }
  }
}

}  // namespace
}  // namespace tarnex

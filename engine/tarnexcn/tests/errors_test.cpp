/*
 * Tests the error table, message formatting and engine exceptions, along with the field type
 * helpers and the little-endian buffer helpers. FullContext gives every placeholder source a
 * short, distinct value, so each expected message shows which field was substituted. The table
 * tests pin the entry count, the sort order and the handling of codes that are absent or have no
 * message. The message tests check the 254-byte cut and check that the cut never splits a UTF-8
 * sequence.
 */
#include <gtest/gtest.h>

#include <set>

#include "engine/tarnexcn/byte_order.h"
#include "engine/tarnexcn/error_table.h"
#include "engine/tarnexcn/errors.h"
#include "engine/tarnexcn/types.h"

namespace tarnex {
namespace {

// One row per table code: the code, the constant name it must translate to, and its full message
// under FullContext.
struct MessageCase {
  uint16_t Code;
  const char* Constant;
  const char* Expected;
};

// Every code with the text it must produce under the context below; written
// out in full so that a typo in the engine's table fails here.
const MessageCase kMessageCases[] = {
#include "error_messages_cases.inc"
};

// LastSocketErrorNumber stays 0 here; the exception test sets it separately. LastOSErrorNumber
// doubles as the expected OSErrorCode.
TTARNEXErrorContext FullContext() {
  TTARNEXErrorContext c;
  c.LastErrorTableName = "Tbl";
  c.LastErrorDatabaseName = "Db";
  c.LastErrorFieldName = "Fld";
  c.LastErrorIndexName = "Idx";
  c.LastErrorRemoteName = "Srv";
  c.LastErrorUserName = "Usr";
  c.LastErrorProcedureName = "Proc";
  c.LastErrorEventName = "Evt";
  c.LastErrorMessage = "Msg";
  c.LastErrorLine = 3;
  c.LastErrorColumn = 7;
  c.LastErrorSessionID = 42;
  c.LastOSErrorNumber = 11010;
  return c;
}

TEST(ErrorTable, EveryCodeGivesItsMessageAndConstant) {
  // Both counts are pinned, so adding a table entry without a matching case, or the reverse, fails
  // here instead of going untested.
  ASSERT_EQ(kErrorTableCount, 115);
  ASSERT_EQ(sizeof(kMessageCases) / sizeof(kMessageCases[0]), 115u);
  TTARNEXErrorContext context = FullContext();
  for (const MessageCase& c : kMessageCases) {
    SCOPED_TRACE(c.Code);
    EXPECT_EQ(FormatErrorMessage(c.Code, context), c.Expected);
    EXPECT_EQ(TranslateErrorConstant(c.Code), c.Constant);
  }
}

TEST(ErrorTable, CodesAreSortedAndUnique) {
  std::set<uint16_t> seen;
  for (int i = 0; i < kErrorTableCount; ++i) {
    // FindErrorEntry's lower_bound relies on this ascending order; the strict less-than also rules
    // out duplicates on its own.
    EXPECT_TRUE(seen.insert(kErrorTable[i].Code).second);
    if (i > 0) {
      EXPECT_LT(kErrorTable[i - 1].Code, kErrorTable[i].Code);
    }
  }
}

TEST(ErrorTable, UnknownCodes) {
  TTARNEXErrorContext context = FullContext();
  // Each of these codes is either absent from the table or present without a message; both cases
  // format as the unknown-error text.
  for (uint16_t code : {uint16_t(0), uint16_t(1), uint16_t(8707), uint16_t(11284), uint16_t(11316),
                        uint16_t(65535)}) {
    EXPECT_EQ(FormatErrorMessage(code, context), "An unknown error occurred") << code;
  }
  EXPECT_EQ(TranslateErrorConstant(8707), "");
  // 11284 has an entry, because its constant is found, yet it formats as unknown above, so its
  // entry carries no message.
  EXPECT_EQ(TranslateErrorConstant(11284), "TARNEX_REMOTECALLBACK");
}

TEST(ErrorMessage, CutTo254BytesBeforeWrapping) {
  TTARNEXErrorContext context;
  context.LastErrorTableName = std::string(300, 'x');
  std::string message = FormatErrorMessage(TARNEX_OSENOENT, context);
  EXPECT_EQ(message.size(), 254u);
  EXPECT_EQ(message.substr(0, 23), "Table or backup file 'x");
  ETARNEXEngineError e(TARNEX_OSENOENT, context);
  // TARNEX_OSENOENT is 11010, and the prefix sits in front of the already cut 254-byte message.
  EXPECT_EQ(std::string(e.what()), "TARNEX Engine Error # 11010 " + message);
}

TEST(ErrorMessage, CutNeverSplitsUtf8) {
  TTARNEXErrorContext context;
  // "Table or backup file '" is 22 bytes; 2-byte characters then straddle 254.
  std::string name;
  for (int i = 0; i < 200; ++i) name += "\xC3\xA9";
  context.LastErrorTableName = name;
  // The name starts at byte 22, so byte 254 is 232 bytes in, an even offset and a lead byte; the
  // cut lands exactly on 254.
  std::string message = FormatErrorMessage(TARNEX_OSENOENT, context);
  EXPECT_EQ(message.size(), 254u);
  context.LastErrorTableName = "a" + name;
  // With the extra "a" the characters start at 23, so byte 254 is at an odd offset, a continuation
  // byte; CutUtf8 steps back to 253.
  message = FormatErrorMessage(TARNEX_OSENOENT, context);
  EXPECT_EQ(message.size(), 253u);
  // A last byte matching 11xxxxxx would be a lead byte left without its continuation.
  EXPECT_NE(static_cast<unsigned char>(message.back()) & 0xC0, 0xC0);
}

TEST(EngineError, CarriesEveryContextField) {
  TTARNEXErrorContext context = FullContext();
  context.LastSocketErrorNumber = 5;
  ETARNEXEngineError e(TARNEX_KEYVIOL, context);
  EXPECT_EQ(e.ErrorCode, TARNEX_KEYVIOL);
  EXPECT_EQ(e.OSErrorCode, 11010);
  EXPECT_EQ(e.SocketErrorCode, 5);
  EXPECT_EQ(e.ErrorTableName, "Tbl");
  EXPECT_EQ(e.ErrorIndexName, "Idx");
  EXPECT_EQ(e.ErrorFieldName, "Fld");
  EXPECT_EQ(e.ErrorDatabaseName, "Db");
  EXPECT_EQ(e.ErrorRemoteName, "Srv");
  EXPECT_EQ(e.ErrorUserName, "Usr");
  EXPECT_EQ(e.ErrorProcedureName, "Proc");
  EXPECT_EQ(e.ErrorEventName, "Evt");
  EXPECT_EQ(e.ErrorMessage, "Msg");
  EXPECT_EQ(e.ErrorLine, 3);
  EXPECT_EQ(e.ErrorColumn, 7);
  // TARNEX_KEYVIOL is 9729, and its message draws on both the index name and the table name of the
  // context.
  EXPECT_STREQ(e.what(), "TARNEX Engine Error # 9729 Duplicate key found in the index 'Idx' of the table 'Tbl'");
}

TEST(EngineError, ConvertExceptionToCode) {
  EXPECT_EQ(ConvertExceptionToCode(ETARNEXEngineError(TARNEX_KEYVIOL, {})), TARNEX_KEYVIOL);
  EXPECT_EQ(ConvertExceptionToCode(std::runtime_error("x")), TARNEX_OSUNKNOWN);
  // EDatabaseError is the base class, not an engine error, so it carries no code.
  EXPECT_EQ(ConvertExceptionToCode(EDatabaseError("x")), TARNEX_OSUNKNOWN);
}

TEST(Types, DataSizes) {
  struct Case {
    uint8_t Type, SubType;
    uint16_t Length, Size;
  } cases[] = {
      {TYPE_ZSTRING, 0, 10, 11},     {TYPE_ZSTRING, SUBTYPE_UNICODE, 10, 21},
      {TYPE_ZSTRING, SUBTYPE_GUID, 38, 39}, {TYPE_DATE, 0, 0, 4},
      {TYPE_BLOB, SUBTYPE_MEMO, 0, 8}, {TYPE_BOOL, 0, 0, 2},
      {TYPE_INT16, 0, 0, 2},         {TYPE_INT32, SUBTYPE_AUTOINC, 0, 4},
      {TYPE_FLOAT, 0, 0, 8},         {TYPE_BCD, 0, 0, 34},
      {TYPE_BYTES, 0, 7, 7},         {TYPE_TIME, 0, 0, 4},
      {TYPE_TIMESTAMP, 0, 0, 8},     {TYPE_UINT16, 0, 0, 2},
      {TYPE_VARBYTES, 0, 300, 300},  {TYPE_INT64, 0, 0, 8},
      {TYPE_UINT32, 0, 0, 0},        {TYPE_UNKNOWN, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // A size of 0 marks exactly the types IsStorableFieldType rejects; the loop checks that the
    // two functions agree for each case.
    EXPECT_EQ(FieldDataSize(c.Type, c.SubType, c.Length), c.Size) << int(c.Type);
    EXPECT_EQ(IsStorableFieldType(c.Type), c.Size != 0) << int(c.Type);
  }
}

TEST(Types, SQLTypeNames) {
  struct Case {
    uint8_t Type, SubType;
    uint16_t Length;
    uint8_t Decimals;
    const char* Name;
  } cases[] = {
      {TYPE_ZSTRING, 0, 20, 0, "VARCHAR(20)"},       {TYPE_ZSTRING, SUBTYPE_FIXED, 5, 0, "CHAR(5)"},
      {TYPE_ZSTRING, SUBTYPE_UNICODE, 5, 0, "WIDECHAR(10)"}, {TYPE_ZSTRING, SUBTYPE_GUID, 38, 0, "GUID"},
      {TYPE_BLOB, SUBTYPE_MEMO, 0, 0, "MEMO"},        {TYPE_BLOB, SUBTYPE_GRAPHIC, 0, 0, "GRAPHIC"},
      {TYPE_BLOB, SUBTYPE_BINARY, 0, 0, "BLOB"},      {TYPE_INT32, SUBTYPE_AUTOINC, 0, 0, "AUTOINC"},
      {TYPE_FLOAT, SUBTYPE_MONEY, 0, 0, "MONEY"},     {TYPE_BCD, 0, 0, 2, "DECIMAL(0,2)"},
      {TYPE_BYTES, 0, 16, 0, "BYTES(16)"},            {TYPE_VARBYTES, 0, 9, 0, "VARBYTES(9)"},
      {TYPE_UINT16, 0, 0, 0, "WORD"},                 {TYPE_INT64, 0, 0, 0, "LARGEINT"},
      {TYPE_UINT32, 0, 0, 0, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SQLTypeName(c.Type, c.SubType, FieldDataSize(c.Type, c.SubType, c.Length), c.Decimals), c.Name);
}

TEST(Types, CounterWrap) {
  EXPECT_EQ(NextCounterValue(0), 1);
  EXPECT_EQ(NextCounterValue(41), 42);
  // 2147483647 wraps to 1, not 0, and there is no signed overflow.
  EXPECT_EQ(NextCounterValue(2147483647), 1);
}

TEST(ByteOrder, LittleEndianRoundTripAndShortStrings) {
  uint8_t buf[16] = {};
  PutInt32(buf, -2);
  // -2 is 0xFFFFFFFE, so the low byte 0xFE comes first and the top byte 0xFF comes last.
  EXPECT_EQ(buf[0], 0xFE);
  EXPECT_EQ(buf[3], 0xFF);
  EXPECT_EQ(GetInt32(buf), -2);
  PutDouble(buf, 1.5);
  EXPECT_EQ(GetDouble(buf), 1.5);
  PutUInt16(buf, 0x1234);
  EXPECT_EQ(buf[0], 0x34);
  PutInt64(buf, -1234567890123LL);
  EXPECT_EQ(GetInt64(buf), -1234567890123LL);

  uint8_t s[6];
  PutShortString(s, 4, "abcdef");
  EXPECT_EQ(s[0], 4);
  EXPECT_EQ(GetShortString(s, 4), "abcd");
  PutShortString(s, 4, "a\xC3\xA9\xC3\xA9");  // cut falls inside the second character
  // Capacity 4 puts the cut at byte 4, a continuation byte 0xA9, so the length steps back to 3,
  // keeping "a" and one whole character.
  EXPECT_EQ(GetShortString(s, 4), "a\xC3\xA9");
  s[0] = 200;  // damaged length byte
  EXPECT_EQ(GetShortString(s, 4).size(), 4u);
}

}  // namespace
}  // namespace tarnex

// Custom functions declared on the engine component, collected by the engine
// when it starts, and called from filters of table components through the
// OnCustomFunction handler.
#include <gtest/gtest.h>

#include <map>

#include "components/tarnextb/custom_functions.h"
#include "components/tarnextb/tb_consts.h"
#include "components/tarnextb/tests/fixture.h"

namespace tarnex {
namespace {

using testing::ErrorOf;
using testing::PasswordStoreTest;

// Each test declares functions on the shared Engine() directly, and TearDown calls
// FinalizeComponents after every one of them.
class FunctionDeclarationTest : public ::testing::Test {
 protected:
  void TearDown() override { FinalizeComponents(); }
};

// Each field type is checked against its engine data type and subtype. For example, ftString and
// ftWideString both give TYPE_ZSTRING with subtype 0, ftFixedChar adds SUBTYPE_FIXED, and
// ftVariant and ftUnknown both give TYPE_UNKNOWN.
TEST_F(FunctionDeclarationTest, FieldTypesMapToEngineTypes) {
  struct Case {
    TFieldType Type;
    uint8_t DataType, SubType;
  } cases[] = {
      {ftString, TYPE_ZSTRING, 0},           {ftWideString, TYPE_ZSTRING, 0},
      {ftFixedChar, TYPE_ZSTRING, SUBTYPE_FIXED}, {ftGuid, TYPE_ZSTRING, SUBTYPE_GUID},
      {ftAutoInc, TYPE_INT32, SUBTYPE_AUTOINC},   {ftWord, TYPE_UINT16, 0},
      {ftCurrency, TYPE_FLOAT, SUBTYPE_MONEY},    {ftDateTime, TYPE_TIMESTAMP, 0},
      {ftVarBytes, TYPE_VARBYTES, 0},             {ftParadoxOle, TYPE_BLOB, 0},
      {ftOraClob, TYPE_BLOB, 0},                  {ftFmtMemo, TYPE_BLOB, SUBTYPE_MEMO},
      {ftGraphic, TYPE_BLOB, SUBTYPE_GRAPHIC},    {ftCursor, TYPE_CURSOR, 0},
      {ftDataSet, TYPE_TABLE, 0},                 {ftVariant, TYPE_UNKNOWN, 0},
      {ftUnknown, TYPE_UNKNOWN, 0},
  };
  for (const Case& c : cases) {
    // A failure in either expectation below then names the field type of the failing case.
    SCOPED_TRACE(FieldTypeName(c.Type));
    EXPECT_EQ(FldTypeMap(c.Type), c.DataType);
    EXPECT_EQ(FldSubTypeMap(c.Type), c.SubType);
  }
}

// Lookup by name ignores case ("MYFUNC" finds "MyFunc") but equality of functions compares names
// with case. While the engine is active, every kind of change to the declarations is refused.
TEST_F(FunctionDeclarationTest, LookupEqualityAndChangesOnlyWhileInactive) {
  TTARNEXFunctions& functions = Engine()->GetFunctions();
  TTARNEXFunction* f = functions.CreateFunction(ftInteger, "MyFunc");
  f->GetParams().CreateFunctionParam(ftString);
  EXPECT_EQ(functions.FindFunction("MYFUNC"), f);
  EXPECT_EQ(functions.FindFunction("other"), nullptr);
  EXPECT_EQ(ErrorOf([&] { functions.FunctionByName("other"); }), "Function 'other' not found");

  // The copy serves twice: for the equality checks, and later as the list that is assigned, first
  // while the engine is active and again after it stops.
  TTARNEXFunctions copy;
  copy.Assign(functions);
  ASSERT_EQ(copy.GetCount(), 1);
  EXPECT_TRUE(*copy[0] == *f);
  EXPECT_TRUE(copy[0]->GetParams() == f->GetParams());
  copy[0]->SetName("myfunc");
  EXPECT_FALSE(*copy[0] == *f) << "names compare case-sensitively";
  copy[0]->GetParams().CreateFunctionParam(ftString);
  EXPECT_FALSE(copy[0]->GetParams() == f->GetParams());

  Engine()->SetActive(true);
  struct Change {
    const char* What;
    std::function<void()> Do;
  } changes[] = {
      {"add a function", [&] { functions.CreateFunction(ftString, "Other"); }},
      {"rename", [&] { f->SetName("Renamed"); }},
      {"result type", [&] { f->SetResultType(ftFloat); }},
      {"add a parameter", [&] { f->GetParams().CreateFunctionParam(ftInteger); }},
      {"parameter type", [&] { f->GetParams().GetItem(0)->SetDataType(ftInteger); }},
      {"assign the list", [&] { Engine()->SetFunctions(copy); }},
  };
  // Each change must fail with exactly SEngineActive. The checks after the loop show none took
  // effect, not even the list assignment: still one function, still named "MyFunc".
  for (const Change& c : changes) EXPECT_EQ(ErrorOf(c.Do), SEngineActive) << c.What;
  EXPECT_EQ(functions.GetCount(), 1);
  EXPECT_EQ(f->GetName(), "MyFunc");
  Engine()->SetActive(false);
  // With the engine stopped the same assignment succeeds, so the list now holds the copy's renamed
  // "myfunc".
  Engine()->SetFunctions(copy);
  EXPECT_EQ(Engine()->GetFunctions()[0]->GetName(), "myfunc");
}

// Each case rebuilds the list with a valid "Fine" function before F, so any error comes from F's
// declaration. An empty expected error means the engine must start.
TEST_F(FunctionDeclarationTest, DeclarationErrorsStopTheEngineFromStarting) {
  struct Case {
    const char* What;
    TFieldType Result;
    std::vector<TFieldType> Params;
    std::string Error;
  } cases[] = {
      {"no result type", ftUnknown, {}, "No function result type for function 'F'"},
      {"a result type the engine has no code for", ftVariant, {ftInteger},
       "No function result type for function 'F'"},
      {"no parameter type", ftInteger, {ftString, ftUnknown},
       "Function parameter data type missing for function 'F'"},
      {"a parameter type the engine has no code for", ftInteger, {ftInterface},
       "Function parameter data type missing for function 'F'"},
      {"more parameters than the engine holds", ftInteger, std::vector<TFieldType>(65, ftInteger),
       "Too many parameters for function 'F' (at most 64)"},
      {"a valid declaration", ftInteger, std::vector<TFieldType>(64, ftInteger), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TTARNEXFunctions& functions = Engine()->GetFunctions();
    functions.Clear();
    functions.CreateFunction(ftString, "Fine");
    TTARNEXFunction* f = functions.CreateFunction(c.Result, "F");
    for (TFieldType p : c.Params) f->GetParams().CreateFunctionParam(p);
    EXPECT_EQ(ErrorOf([] { Engine()->SetActive(true); }), c.Error);
    // The engine is active exactly when starting raised no error.
    EXPECT_EQ(Engine()->GetActive(), c.Error.empty());
    if (c.Error.empty()) {
      // The definition is found by "f" although it was declared "F". The 64 parameters are
      // accepted, and the two definitions are Fine and F.
      const TTARNEXFunctionDefinition* d = Engine()->GetHandle()->GetFunctionDefinitionByName("f");
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(d->ParamCount, 64);
      EXPECT_EQ(Engine()->GetHandle()->GetFunctionDefinitions().Count(), 2u);
    }
    // Stopping after every case lets the next case change the declarations, which are refused
    // while the engine runs.
    Engine()->SetActive(false);
  }
}

// GetNativeBuffer fills a buffer the caller sizes and returns how many definitions it wrote. A
// 130-character name comes out as 128 characters. A buffer with room for only one of two functions
// raises an error naming 'B' rather than leaving it out.
TEST_F(FunctionDeclarationTest, GetNativeBufferWritesOneDefinitionPerFunction) {
  TTARNEXFunctions functions;
  TTARNEXFunction* f = functions.CreateFunction(ftMemo, std::string(130, 'n'));
  f->GetParams().CreateFunctionParam(ftFixedChar);
  f->GetParams().CreateFunctionParam(ftDateTime);
  functions.CreateFunction(ftBoolean, "B");
  std::vector<TTARNEXFunctionDefinition> buffer(2);
  ASSERT_EQ(functions.GetNativeBuffer(buffer), 2);
  EXPECT_EQ(buffer[0].FunctionName, std::string(128, 'n')) << "long names are cut to 128";
  EXPECT_EQ(buffer[0].ResultType, TYPE_BLOB);
  EXPECT_EQ(buffer[0].ResultSubType, SUBTYPE_MEMO);
  ASSERT_EQ(buffer[0].ParamCount, 2);
  // As these checks use it, ParamDefinitions[i][0] holds a parameter's data type and [1] its
  // subtype.
  EXPECT_EQ(buffer[0].ParamDefinitions[0][0], TYPE_ZSTRING);
  EXPECT_EQ(buffer[0].ParamDefinitions[0][1], SUBTYPE_FIXED);
  EXPECT_EQ(buffer[0].ParamDefinitions[1][0], TYPE_TIMESTAMP);
  EXPECT_EQ(buffer[1].ResultType, TYPE_BOOL);
  std::vector<TTARNEXFunctionDefinition> small(1);
  EXPECT_NE(ErrorOf([&] { functions.GetNativeBuffer(small); }).find("'B'"), std::string::npos)
      << "a function without room is refused, not dropped";
}

// What the handler saw of one call.
struct TCall {
  std::string Name;
  // Each parameter is recorded in the form Describe produces.
  std::vector<std::string> Params;  // name:type:value
};

// Null parameters show "NULL" instead of a value. For example, the constant 7 as the second
// argument reads "Param_2:Integer:7".
std::string Describe(const TParam& p) {
  return p.GetName() + ":" + FieldTypeName(p.GetDataType()) + ":" + (p.GetIsNull() ? "NULL" : p.GetAsString());
}

// Twice takes one integer, and Inspect takes a string, an integer, a memo and a string. Both are
// declared before the base SetUp runs.
class CustomFunctionTest : public PasswordStoreTest {
 protected:
  void SetUp() override {
    TTARNEXFunctions& functions = Engine()->GetFunctions();
    functions.CreateFunction(ftInteger, "Twice")->GetParams().CreateFunctionParam(ftInteger);
    TTARNEXFunction* d = functions.CreateFunction(ftBoolean, "Inspect");
    d->GetParams().CreateFunctionParam(ftString);
    d->GetParams().CreateFunctionParam(ftInteger);
    d->GetParams().CreateFunctionParam(ftMemo);
    d->GetParams().CreateFunctionParam(ftString);
    // The handler records every call. It returns double the first argument for TWICE and true for
    // anything else, so Inspect never excludes a record.
    Engine()->SetOnCustomFunction(
        [this](TTARNEXEngine* sender, const std::string& name, TParams& params, TVariant& result) {
          EXPECT_EQ(sender, Engine());
          TCall call{name, {}};
          for (int i = 0; i < params.GetCount(); ++i) call.Params.push_back(Describe(*params[i]));
          Calls.push_back(call);
          if (name == "TWICE") result = TVariant(params[0]->GetAsInteger() * 2);
          else result = TVariant(true);
        });
    PasswordStoreTest::SetUp();
    TTARNEXTable& groups = NewTable("Groups");
    groups.Open();
    // Home is added first and Work second. The first call below sees GroupNo 1 for bank, a Home
    // password, so Work is group 2.
    int home = AddGroup(groups, "Home");
    int work = AddGroup(groups, "Work");
    TTARNEXTable& pw = NewTable("Passwords");
    pw.Open();
    AddPassword(pw, home, "bank");
    AddPassword(pw, work, "mail");
    AddPassword(pw, work, "wiki");
    // This edits the record posted last, wiki, so wiki is the only password with notes.
    pw.Edit();
    pw.FieldByName("Notes")->SetAsString("ask the admin");
    pw.Post();
  }

  std::vector<TCall> Calls;
};

TEST_F(CustomFunctionTest, AFilterCallsAFunctionDeclaredThroughTheComponents) {
  TTARNEXTable& pw = *Tables.back();
  // twice(GroupNo) = 4 holds only for group 2, so just the two Work passwords pass.
  pw.SetFilter("twice(GroupNo) = 4");
  pw.SetFiltered(true);
  EXPECT_EQ(Column(pw, "Description"), (std::vector<std::string>{"mail", "wiki"}));
  ASSERT_FALSE(Calls.empty());
  // The engine passes the function name in upper case although the filter wrote "twice".
  EXPECT_EQ(Calls[0].Name, "TWICE") << "the name as the engine passes it";
  // A column argument arrives under a name built from the table and column.
  EXPECT_EQ(Calls[0].Params, (std::vector<std::string>{"Passwords_GroupNo_:Integer:1"}));

  // Every kind of argument: a column, a constant, a memo column, NULL.
  Calls.clear();
  // The filter changes while Filtered stays on. Inspect returns true, so only the Description
  // condition narrows the result to wiki.
  pw.SetFilter("INSPECT(Description, 7, Notes, NULL) AND Description = 'wiki'");
  EXPECT_EQ(Column(pw, "Description"), (std::vector<std::string>{"wiki"}));
  std::map<std::string, std::vector<std::string>> byRecord;
  // Calls are keyed by their first argument, the record's Description. A later call for the same
  // record replaces an earlier one.
  for (const TCall& c : Calls) byRecord[c.Params.at(0)] = c.Params;
  // The constant and NULL arguments are named Param_ plus their position, and NULL arrives typed
  // Unknown.
  EXPECT_EQ(byRecord["Passwords_Description_:String:wiki"],
            (std::vector<std::string>{"Passwords_Description_:String:wiki", "Param_2:Integer:7",
                                      "Passwords_Notes_:Memo:ask the admin", "Param_4:Unknown:NULL"}));

  // Without a handler every call gives NULL.
  Engine()->SetOnCustomFunction(nullptr);
  pw.SetFilter("Twice(GroupNo) IS NULL");
  // Every call now gives NULL, so all three passwords pass.
  EXPECT_EQ(Column(pw, "Description").size(), 3u);
}

// The handler's result becomes a value of the declared result type.
TEST_F(CustomFunctionTest, ResultsAreConvertedToTheDeclaredType) {
  struct Case {
    TFieldType Type;
    std::function<TVariant()> Result;
    std::string Filter;  // "#" stands for the call
  } cases[] = {
      {ftInteger, [] { return TVariant("42"); }, "# = 42"},
      {ftInteger, [] { return TVariant(int32_t(7)); }, "# = 7"},
      {ftInteger, [] { return TVariant(); }, "# IS NULL"},
      {ftInteger, [] { return TVariant("forty-two"); }, "# IS NULL"},
      {ftInteger, [] { return TVariant(std::string(600, '4')); }, "# IS NULL"},
      {ftInteger, []() -> TVariant { throw std::runtime_error("no answer"); }, "# IS NULL"},
      {ftLargeint, [] { return TVariant(int64_t(5000000000000)); }, "# = 5000000000000"},
      {ftFloat, [] { return TVariant(2.5); }, "# = 2.5"},
      {ftFloat, [] { return TVariant("2.5"); }, "# = 2.5"},
      {ftBCD, [] { return TVariant(12.3456); }, "# = 12.3456"},
      {ftBoolean, [] { return TVariant(true); }, "# = TRUE"},
      {ftString, [] { return TVariant("hi"); }, "# = 'hi'"},
      {ftString, [] { return TVariant(int32_t(42)); }, "# = '42'"},
      {ftString, [] { return TVariant(std::string(600, 'a')); }, "LENGTH(#) = 600"},
      {ftMemo, [] { return TVariant("memo text"); }, "LENGTH(#) = 9"},
      {ftMemo, [] { return TVariant(int32_t(5)); }, "# IS NULL"},
      {ftDate, [] { return TVariant::FromDateTime(EncodeDate(2024, 2, 29) + EncodeTime(13, 0, 0, 0)); },
       "# = '2024-02-29'"},
      {ftDateTime, [] { return TVariant("2024-02-29 13:05:07"); }, "# = '2024-02-29 13:05:07'"},
      {ftTime, [] { return TVariant::FromDateTime(EncodeTime(13, 5, 7, 0)); }, "# = '13:05:07'"},
  };
  // One function per case, declared while the engine is stopped.
  Tables.clear();
  // Declarations are only accepted while the engine is stopped, as the declaration test shows.
  // Each function R0, R1, … takes one integer.
  Engine()->SetActive(false);
  for (size_t i = 0; i < std::size(cases); ++i)
    Engine()->GetFunctions().CreateFunction(cases[i].Type, "R" + std::to_string(i))->GetParams().CreateFunctionParam(
        ftInteger);
  Engine()->SetOnCustomFunction([&](TTARNEXEngine*, const std::string& name, TParams&, TVariant& result) {
    // The case is found from the digits after the leading "R" of the name the engine passes.
    result = cases[std::stoul(name.substr(1))].Result();
  });
  Database->Open();
  TTARNEXTable& groups = NewTable("Groups");
  groups.Open();
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::string call = "R" + std::to_string(i) + "(GroupNo)";
    std::string filter = cases[i].Filter;
    // Each case's filter holds exactly one "#", so replacing its first occurrence inserts the
    // call.
    filter.replace(filter.find('#'), 1, call);
    SCOPED_TRACE(filter);
    groups.SetFilter(filter + " AND GroupName = 'Home'");
    groups.SetFiltered(true);
    // Together with GroupName = 'Home', a count of 1 means the converted result met the case's
    // condition on that record.
    EXPECT_EQ(groups.GetRecordCount(), 1);
    // Switching the filter off gives the next case a fresh start with its own filter.
    groups.SetFiltered(false);
  }
}

}  // namespace
}  // namespace tarnex

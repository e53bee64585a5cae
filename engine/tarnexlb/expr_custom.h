// Custom functions: the definitions the program declares, the parameter
// record handed to the program's handler, and the host interface through
// which the engine manager resolves and calls them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/tarnexlb/expr_evaluate.h"
#include "engine/tarnexlb/expr_token.h"

namespace tarnex {

constexpr int MAX_FUNCTION_NAME_SIZE = 128;
// A memo or blob parameter occupies a 32-bit length and a 64-bit reference
// to a separately held copy of the value.
constexpr int FUNC_PARAM_BLOB_SIZE = 12;

struct TTARNEXFunctionDefinition {
  std::string FunctionName;  // at most 128 bytes
  uint8_t ResultType = TYPE_UNKNOWN;
  uint8_t ResultSubType = 0;
  uint8_t ParamCount = 0;
  // For parameters 1..ParamCount: engine data type, engine sub-type.
  uint8_t ParamDefinitions[MAX_NUM_FUNCPARAMS][2] = {};

  // Names longer than 128 bytes are cut (never inside a UTF-8 sequence).
  void SetFunctionName(std::string_view name);
  // Appends a parameter; false when 64 are already declared.
  bool AddParam(uint8_t dataType, uint8_t subType = 0);
};

// The engine manager's table of definitions (at most MAX_NUM_FUNCS).
class TTARNEXFunctionDefinitions {
 public:
  // False when the table is full.
  bool Add(const TTARNEXFunctionDefinition& definition);
  void Clear() { FDefinitions.clear(); }
  size_t Count() const { return FDefinitions.size(); }
  // By position from 1; nullptr when out of range.
  const TTARNEXFunctionDefinition* GetFunctionDefinitionByPos(size_t pos) const;
  // By name, ignoring case.
  const TTARNEXFunctionDefinition* GetFunctionDefinitionByName(std::string_view name) const;

 private:
  std::vector<TTARNEXFunctionDefinition> FDefinitions;
};

// One parameter's description, laid out like a field definition.
struct TTARNEXFunctionParamDefinition {
  uint16_t FieldNum = 0;   // position from 1
  std::string FieldName;   // at most 60 characters
  uint8_t DataType = TYPE_UNKNOWN;
  uint8_t SubType = 0;
  int32_t DataSize = 0;    // bytes after the NULL indicator
  uint8_t DataDecimals = 0;
  uint32_t Offset = 0;     // of the NULL indicator in the record
};

// What the engine hands to the program's handler for one call.
struct TTARNEXFunctionEvent {
  std::string FunctionName;  // upper case
  uint16_t InParamCount = 0;
  std::vector<TTARNEXFunctionParamDefinition> InParamDefinitions;
  // Per parameter: one NULL indicator byte (1 = has a value), then the data.
  std::vector<uint8_t> InRecordBuffer;
  // The copies of memo and blob values that the record refers to.
  std::vector<std::string> InBlobValues;
  uint8_t ResultDataType = TYPE_UNKNOWN;
  uint8_t ResultSubType = 0;
  // Out: the handler sets ResultAssigned and fills ResultBuffer (ResultSize
  // bytes); nothing assigned means NULL.
  bool ResultAssigned = false;
  int32_t ResultSize = 0;
  std::vector<uint8_t> ResultBuffer;
};

// Reads parameter index (from 0) of an event into token (type, size, value,
// NULL flag): the way a handler or the component bridge reads its arguments.
bool GetFunctionParamValue(const TTARNEXFunctionEvent& event, size_t index, TTARNEXExprToken& token);

// The engine manager implements this: it owns the definition table and the
// program's OnCustomFunction handler.
class TTARNEXExprFunctionHost {
 public:
  virtual ~TTARNEXExprFunctionHost() = default;
  virtual const TTARNEXFunctionDefinition* GetFunctionDefinitionByName(std::string_view name) const = 0;
  // Runs the handler; leaves the result unassigned when no handler is set.
  // May throw: a throwing handler yields NULL.
  virtual void CustomFunction(TTARNEXFunctionEvent& event) = 0;
};

// Evaluates an eoCUSTOMFUNC token: resolves the definition on first use,
// evaluates the arguments, builds the parameter record, calls the host and
// checks the answer against the declared type and size before using it.
void EvaluateCustomFunction(TTARNEXExprToken* token, const uint8_t* recordBuffer, const TTARNEXExprEvalContext& context);

}  // namespace tarnex

// Custom functions as the program declares them on the engine component,
// their definitions as the engine receives them when it starts, and the
// bridge between the engine's call of a function and the program's
// OnCustomFunction handler (parameters in, a variant result out).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/tarnexlb/expr_custom.h"
#include "platform/dataset/field_defs.h"
#include "platform/dataset/params.h"
#include "platform/dataset/variant.h"

namespace tarnex {

class TTARNEXEngineInstance;
class TTARNEXFunction;
class TTARNEXFunctions;
class TTARNEXFunctionParams;

// The engine type and sub-type of a framework type as custom functions
// declare them (TYPE_UNKNOWN for types the engine has no code for). Not the
// mapping of table fields: a wide string is a plain string here.
uint8_t FldTypeMap(TFieldType type);
uint8_t FldSubTypeMap(TFieldType type);

class TTARNEXFunctionParam {
 public:
  explicit TTARNEXFunctionParam(TTARNEXFunctionParams* collection) : FCollection(collection) {}
  TFieldType GetDataType() const { return FDataType; }
  // Only while the engine is inactive.
  void SetDataType(TFieldType value);

 private:
  TTARNEXFunctionParams* FCollection;
  TFieldType FDataType = ftUnknown;
};

class TTARNEXFunctionParams {
 public:
  explicit TTARNEXFunctionParams(TTARNEXFunction* owner) : FOwner(owner) {}
  TTARNEXFunctionParams(const TTARNEXFunctionParams&) = delete;
  TTARNEXFunctionParams& operator=(const TTARNEXFunctionParams&) = delete;

  int GetCount() const { return static_cast<int>(FItems.size()); }
  TTARNEXFunctionParam* GetItem(int index) const { return FItems.at(static_cast<size_t>(index)).get(); }
  // Appends a parameter (engine inactive only).
  TTARNEXFunctionParam* CreateFunctionParam(TFieldType dataType);
  void Clear();
  // Copies the types of source (engine inactive only).
  void Assign(const TTARNEXFunctionParams& source);
  // Same count and the same types position by position.
  bool operator==(const TTARNEXFunctionParams& other) const;

  // "Cannot perform this operation when the engine is active".
  void CheckInactive() const;

 private:
  TTARNEXFunction* FOwner;
  std::vector<std::unique_ptr<TTARNEXFunctionParam>> FItems;
};

class TTARNEXFunction {
 public:
  explicit TTARNEXFunction(TTARNEXFunctions* collection) : FCollection(collection), FParams(this) {}
  TTARNEXFunction(const TTARNEXFunction&) = delete;
  TTARNEXFunction& operator=(const TTARNEXFunction&) = delete;

  TTARNEXFunctions* GetCollection() const { return FCollection; }
  const std::string& GetName() const { return FName; }
  void SetName(const std::string& value);
  TFieldType GetResultType() const { return FResultType; }
  void SetResultType(TFieldType value);
  TTARNEXFunctionParams& GetParams() { return FParams; }
  const TTARNEXFunctionParams& GetParams() const { return FParams; }
  void SetParams(const TTARNEXFunctionParams& value) { FParams.Assign(value); }
  void Assign(const TTARNEXFunction& source);
  // Same name (case-sensitive) and the same result type.
  bool operator==(const TTARNEXFunction& other) const;

  void CheckInactive() const;
  // The engine's definition; raises the declaration errors.
  TTARNEXFunctionDefinition GetNativeDefinition() const;

 private:
  TTARNEXFunctions* FCollection;
  std::string FName;
  TFieldType FResultType = ftUnknown;
  TTARNEXFunctionParams FParams;
};

class TTARNEXFunctions {
 public:
  // Changes are refused while instance (when given) is active.
  explicit TTARNEXFunctions(TTARNEXEngineInstance* instance = nullptr) : FInstance(instance) {}
  TTARNEXFunctions(const TTARNEXFunctions&) = delete;
  TTARNEXFunctions& operator=(const TTARNEXFunctions&) = delete;

  int GetCount() const { return static_cast<int>(FItems.size()); }
  TTARNEXFunction* GetItem(int index) const { return FItems.at(static_cast<size_t>(index)).get(); }
  TTARNEXFunction* operator[](int index) const { return GetItem(index); }
  // Appends a function (engine inactive only).
  TTARNEXFunction* CreateFunction(TFieldType resultType, const std::string& name);
  // The first function whose name matches ignoring case, or null.
  TTARNEXFunction* FindFunction(const std::string& name) const;
  // As FindFunction; none is "Function '%s' not found".
  TTARNEXFunction* FunctionByName(const std::string& name) const;
  void Delete(int index);
  void Clear();
  void Assign(const TTARNEXFunctions& source);

  // Writes one definition per function, in order, and returns their
  // number. A function without a result type, a parameter without a type,
  // more functions than definitions has room for, or more than 64
  // parameters is refused with an error naming the function.
  int GetNativeBuffer(std::span<TTARNEXFunctionDefinition> definitions) const;

  void CheckInactive() const;

 private:
  TTARNEXEngineInstance* FInstance;
  std::vector<std::unique_ptr<TTARNEXFunction>> FItems;
};

// The parameters of one call as the handler sees them: one per argument,
// named and typed as the engine describes it, with its value or NULL.
void BuildFunctionParams(const TTARNEXFunctionEvent& event, TParams& params);
// Stores the handler's result in the event as a value of the declared
// result type; an empty result, a kind the type cannot take or a failed
// conversion leaves it unassigned (NULL).
void StoreFunctionResult(const TVariant& result, TTARNEXFunctionEvent& event);

}  // namespace tarnex

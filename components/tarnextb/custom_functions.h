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

// An ordered collection of declarations. Every change first asks the
// collection's CheckInactive, so declarations change only while the engine
// is inactive; Derived copies one item in CopyItem.
template <class Derived, class Item>
class TTARNEXDeclarationList {
 public:
  TTARNEXDeclarationList() = default;
  TTARNEXDeclarationList(const TTARNEXDeclarationList&) = delete;
  TTARNEXDeclarationList& operator=(const TTARNEXDeclarationList&) = delete;

  int GetCount() const { return static_cast<int>(FItems.size()); }
  Item* GetItem(int index) const { return FItems.at(static_cast<size_t>(index)).get(); }
  Item* operator[](int index) const { return GetItem(index); }
  void Delete(int index) {
    GetItem(index);  // range check
    Self().CheckInactive();
    FItems.erase(FItems.begin() + index);
  }
  void Clear() {
    if (FItems.empty()) return;
    Self().CheckInactive();
    FItems.clear();
  }
  void Assign(const Derived& source) {
    if (&source == &Self()) return;
    Self().CheckInactive();
    FItems.clear();
    for (const auto& item : source.FItems) Self().CopyItem(*item);
  }

 protected:
  Item* Append() {
    Self().CheckInactive();
    FItems.push_back(std::make_unique<Item>(&Self()));
    return FItems.back().get();
  }
  std::vector<std::unique_ptr<Item>> FItems;

 private:
  Derived& Self() { return static_cast<Derived&>(*this); }
  const Derived& Self() const { return static_cast<const Derived&>(*this); }
};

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

class TTARNEXFunctionParams : public TTARNEXDeclarationList<TTARNEXFunctionParams, TTARNEXFunctionParam> {
 public:
  explicit TTARNEXFunctionParams(TTARNEXFunction* owner) : FOwner(owner) {}

  // Appends a parameter (engine inactive only).
  TTARNEXFunctionParam* CreateFunctionParam(TFieldType dataType);
  void CopyItem(const TTARNEXFunctionParam& source) { CreateFunctionParam(source.GetDataType()); }
  // Same count and the same types position by position.
  bool operator==(const TTARNEXFunctionParams& other) const;

  // "Cannot perform this operation when the engine is active".
  void CheckInactive() const;

 private:
  TTARNEXFunction* FOwner;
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

class TTARNEXFunctions : public TTARNEXDeclarationList<TTARNEXFunctions, TTARNEXFunction> {
 public:
  // Changes are refused while instance (when given) is active.
  explicit TTARNEXFunctions(TTARNEXEngineInstance* instance = nullptr) : FInstance(instance) {}

  // Appends a function (engine inactive only).
  TTARNEXFunction* CreateFunction(TFieldType resultType, const std::string& name);
  void CopyItem(const TTARNEXFunction& source) { CreateFunction(source.GetResultType(), "")->Assign(source); }
  // The first function whose name matches ignoring case, or null.
  TTARNEXFunction* FindFunction(const std::string& name) const;
  // As FindFunction; none is "Function '%s' not found".
  TTARNEXFunction* FunctionByName(const std::string& name) const;

  // Writes one definition per function, in order, and returns their
  // number. A function without a result type, a parameter without a type,
  // more functions than definitions has room for, or more than 64
  // parameters is refused with an error naming the function.
  int GetNativeBuffer(std::span<TTARNEXFunctionDefinition> definitions) const;

  void CheckInactive() const;

 private:
  TTARNEXEngineInstance* FInstance;
};

// The parameters of one call as the handler sees them: one per argument,
// named and typed as the engine describes it, with its value or NULL.
void BuildFunctionParams(const TTARNEXFunctionEvent& event, TParams& params);
// Stores the handler's result in the event as a value of the declared
// result type; an empty result, a kind the type cannot take or a failed
// conversion leaves it unassigned (NULL).
void StoreFunctionResult(const TVariant& result, TTARNEXFunctionEvent& event);

}  // namespace tarnex

// Field types, and the field and index definitions of a dataset's structure.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarnex {

enum TFieldType : uint8_t {
  ftUnknown,
  ftString,
  ftSmallint,
  ftInteger,
  ftWord,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftVarBytes,
  ftAutoInc,
  ftBlob,
  ftMemo,
  ftGraphic,
  ftFmtMemo,
  ftParadoxOle,
  ftDBaseOle,
  ftTypedBinary,
  ftCursor,
  ftFixedChar,
  ftWideString,
  ftLargeint,
  ftADT,
  ftArray,
  ftReference,
  ftDataSet,
  ftOraBlob,
  ftOraClob,
  ftVariant,
  ftInterface,
  ftIDispatch,
  ftGuid,
};

// "String", "Integer", ... as the platform names the types in messages.
const char* FieldTypeName(TFieldType type);
bool IsBlobFieldType(TFieldType type);
// The fixed GUID text length ("{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}").
constexpr int GuidSize = 38;
// Size rules of the platform: types that carry a size (texts, bytes, blobs)
// take 0 or more, BCD 0 to 32 (its decimals), every other type only 0.
// Otherwise EDatabaseError "Invalid field size".
void CheckFieldTypeSize(TFieldType type, int size);

enum TFieldAttribute : uint8_t {
  faHiddenCol = 1 << 0,
  faReadonly = 1 << 1,
  faRequired = 1 << 2,
  faFixed = 1 << 3,
};

class TFieldDefs;

class TFieldDef {
 public:
  TFieldDef() = default;
  virtual ~TFieldDef() = default;

  std::string Name;
  TFieldType DataType = ftUnknown;
  int Size = 0;
  int Precision = 0;
  bool Required = false;
  // Position in the physical record, 1 for the first field.
  int FieldNo = 0;
  uint8_t Attributes = 0;
  // Filled by the dataset when it computes the value itself.
  bool InternalCalcField = false;
};

class TFieldDefs {
 public:
  virtual ~TFieldDefs() = default;

  int GetCount() const { return static_cast<int>(FItems.size()); }
  TFieldDef* GetItem(int index) const { return FItems.at(index).get(); }
  void Clear();
  // Checks the size for the type and a unique name (case-insensitive);
  // FieldNo is the position when not given.
  TFieldDef* Add(const std::string& name, TFieldType dataType, int size = 0, bool required = false);
  TFieldDef* AddFieldDef(std::unique_ptr<TFieldDef> def);
  int IndexOf(const std::string& name) const;
  TFieldDef* Find(const std::string& name) const;  // raises SFieldDefNotFound
  // Up to date with the dataset's structure.
  bool GetUpdated() const { return FUpdated; }
  void SetUpdated(bool value) { FUpdated = value; }

 private:
  std::vector<std::unique_ptr<TFieldDef>> FItems;
  bool FUpdated = false;
};

enum TIndexOption : uint8_t {
  ixPrimary = 1 << 0,
  ixUnique = 1 << 1,
  ixDescending = 1 << 2,
  ixCaseInsensitive = 1 << 3,
  ixExpression = 1 << 4,
  ixNonMaintained = 1 << 5,
};
using TIndexOptions = uint8_t;

class TIndexDef {
 public:
  virtual ~TIndexDef() = default;

  std::string Name;
  // Field names separated by ";".
  std::string Fields;
  std::string DescFields;
  std::string CaseInsFields;
  TIndexOptions Options = 0;
};

class TIndexDefs {
 public:
  virtual ~TIndexDefs() = default;

  int GetCount() const { return static_cast<int>(FItems.size()); }
  TIndexDef* GetItem(int index) const { return FItems.at(index).get(); }
  void Clear();
  TIndexDef* Add(const std::string& name, const std::string& fields, TIndexOptions options);
  TIndexDef* AddIndexDef(std::unique_ptr<TIndexDef> def);
  void Delete(int index);
  int IndexOf(const std::string& name) const;
  TIndexDef* Find(const std::string& name) const;  // raises SIndexNotFound
  // The first index whose leading fields are the given ones (";"-separated,
  // case-insensitive names); with caseInsensitive only such indexes count.
  TIndexDef* GetIndexForFields(const std::string& fields, bool caseInsensitive) const;
  bool GetUpdated() const { return FUpdated; }
  void SetUpdated(bool value) { FUpdated = value; }

 private:
  std::vector<std::unique_ptr<TIndexDef>> FItems;
  bool FUpdated = false;
};

// Splits "A;B; C" into trimmed names; empty parts are dropped.
std::vector<std::string> SplitFieldNames(const std::string& names);

}  // namespace tarnex

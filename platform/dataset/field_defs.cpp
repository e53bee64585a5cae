/*
 * Implements the type helpers and the two definition collections declared in the header.
 * FieldTypeName, IsBlobFieldType and CheckFieldTypeSize classify a TFieldType, and TFieldDefs::Add
 * runs the size check before the definition reaches AddFieldDef. Both collections own their items
 * through unique_ptr, so a returned raw pointer stays valid until that item is removed or the
 * collection is cleared or destroyed. SplitFieldNames turns a ";"-separated list into names, and
 * GetIndexForFields uses it to compare an index's fields with the requested ones.
 */
#include "platform/dataset/field_defs.h"

#include "platform/dataset/db_consts.h"
#include "platform/dataset/db_errors.h"
#include "platform/dataset/sys_utils.h"

namespace tarnex {

const char* FieldTypeName(TFieldType type) {
  static const char* const kNames[] = {
      "Unknown",  "String",     "SmallInt",  "Integer",   "Word",       "Boolean",
      "Float",    "Currency",   "BCD",       "Date",      "Time",       "DateTime",
      "Bytes",    "VarBytes",   "AutoInc",   "Blob",      "Memo",       "Graphic",
      "FmtMemo",  "ParadoxOle", "DBaseOle",  "TypedBinary", "Cursor",   "FixedChar",
      "WideString", "LargeInt", "ADT",       "Array",     "Reference",  "DataSet",
      "OraBlob",  "OraClob",    "Variant",   "Interface", "IDispatch",  "Guid"};
  // kNames follows the enum order from ftUnknown to ftGuid, so the enum value indexes it directly;
  // any value above ftGuid gives "Unknown".
  return type <= ftGuid ? kNames[type] : "Unknown";
}

bool IsBlobFieldType(TFieldType type) {
  switch (type) {
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
    case ftOraClob: return true;
    default: return false;
  }
}

// Blob types fall to the default branch and accept any size from 0 up through IsBlobFieldType, so
// ftMemo with 240 passes while ftInteger with 4 fails, because fixed-size types take only 0.
void CheckFieldTypeSize(TFieldType type, int size) {
  bool ok;
  switch (type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftBytes:
    case ftVarBytes: ok = size >= 0; break;
    // A GUID may be given as 0 or GuidSize; Add then stores GuidSize in either case.
    case ftGuid: ok = size == 0 || size == GuidSize; break;
    case ftBCD: ok = size >= 0 && size <= 32; break;
    default: ok = IsBlobFieldType(type) ? size >= 0 : size == 0; break;
  }
  if (!ok) DatabaseError(SInvalidFieldSize);
}

std::vector<std::string> SplitFieldNames(const std::string& names) {
  std::vector<std::string> result;
  size_t start = 0;
  for (;;) {
    // For "A;;B; " the cut parts are "A", "", "B" and " ", and after trimming the empty ones are
    // dropped, giving {"A","B"}; an empty string gives an empty vector.
    size_t at = names.find(';', start);
    std::string part = Trim(std::string_view(names).substr(
        start, at == std::string::npos ? std::string::npos : at - start));
    if (!part.empty()) result.push_back(part);
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return result;
}

void TFieldDefs::Clear() { FItems.clear(); }

TFieldDef* TFieldDefs::Add(const std::string& name, TFieldType dataType, int size, bool required) {
  CheckFieldTypeSize(dataType, size);
  auto def = std::make_unique<TFieldDef>();
  def->Name = name;
  def->DataType = dataType;
  def->Size = dataType == ftGuid ? GuidSize : size;
  def->Required = required;
  return AddFieldDef(std::move(def));
}

TFieldDef* TFieldDefs::AddFieldDef(std::unique_ptr<TFieldDef> def) {
  // Names are compared with SameText, so "ID" and "id" collide.
  if (IndexOf(def->Name) >= 0) DatabaseErrorFmt(SDuplicateFieldName, {def->Name});
  // A FieldNo already set on def is kept; 0 means the next position, so the third definition added
  // gets 3.
  if (def->FieldNo == 0) def->FieldNo = GetCount() + 1;
  FItems.push_back(std::move(def));
  return FItems.back().get();
}

int TFieldDefs::IndexOf(const std::string& name) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (SameText(FItems[i]->Name, name)) return static_cast<int>(i);
  return -1;
}

TFieldDef* TFieldDefs::Find(const std::string& name) const {
  int i = IndexOf(name);
  if (i < 0) DatabaseErrorFmt(SFieldDefNotFound, {name});
  return FItems[i].get();
}

void TIndexDefs::Clear() { FItems.clear(); }

TIndexDef* TIndexDefs::Add(const std::string& name, const std::string& fields, TIndexOptions options) {
  auto def = std::make_unique<TIndexDef>();
  def->Name = name;
  def->Fields = fields;
  def->Options = options;
  return AddIndexDef(std::move(def));
}

TIndexDef* TIndexDefs::AddIndexDef(std::unique_ptr<TIndexDef> def) {
  // Unnamed indexes skip the uniqueness check, so several may coexist; a named one is checked
  // against all names case-insensitively.
  if (!def->Name.empty() && IndexOf(def->Name) >= 0) DatabaseErrorFmt(SDuplicateIndexName, {def->Name});
  FItems.push_back(std::move(def));
  return FItems.back().get();
}

void TIndexDefs::Delete(int index) { FItems.erase(FItems.begin() + index); }

int TIndexDefs::IndexOf(const std::string& name) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (SameText(FItems[i]->Name, name)) return static_cast<int>(i);
  return -1;
}

TIndexDef* TIndexDefs::Find(const std::string& name) const {
  int i = IndexOf(name);
  if (i < 0) DatabaseErrorFmt(SIndexNotFound, {name});
  return FItems[i].get();
}

TIndexDef* TIndexDefs::GetIndexForFields(const std::string& fields, bool caseInsensitive) const {
  std::vector<std::string> wanted = SplitFieldNames(fields);
  // An empty request, or one made only of separators, matches no index.
  if (wanted.empty()) return nullptr;
  for (const auto& def : FItems) {
    if (caseInsensitive && !(def->Options & ixCaseInsensitive)) continue;
    // Expression indexes never match, whatever their Fields text holds.
    if (def->Options & ixExpression) continue;
    std::vector<std::string> have = SplitFieldNames(def->Fields);
    // The request must be a leading part of the index's fields: "A;b" finds an index on "a;B;C"
    // but not one on "A" alone or on "B;A".
    if (have.size() < wanted.size()) continue;
    bool match = true;
    for (size_t i = 0; i < wanted.size() && match; ++i) match = SameText(have[i], wanted[i]);
    if (match) return def.get();
  }
  return nullptr;
}

}  // namespace tarnex

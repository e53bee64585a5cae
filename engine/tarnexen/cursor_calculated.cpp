// A cursor's field view and its calculated fields: the view may show the
// table's stored fields under other names and add fields computed from
// them, whose values live in the record buffer after the stored record and
// are computed again after every read, move and field write.
#include <algorithm>
#include <cstring>

#include "engine/tarnexen/cursor.h"
#include "engine/tarnexen/engine_manager.h"
#include "engine/tarnexen/table_structure.h"
#include "engine/tarnexlb/expr_convert.h"
#include "engine/tarnexlb/expr_errors.h"

namespace tarnex {

namespace {

// Whether every column of the expression is a stored field of the table
// (or a hidden one): a calculated value computed from calculated values
// could depend on itself.
template <typename Stored>
bool ReferencesStoredFieldsOnly(const TTARNEXExprToken* token, const Stored& stored) {
  for (const TTARNEXExprToken* t = token; t; t = t->FLeftExpToken.get()) {
    if (t->FTokenType == etFIELD && !stored(t->FFieldNumber)) return false;
    if (!ReferencesStoredFieldsOnly(t->FRightExpToken.get(), stored)) return false;
    for (const auto& argument : t->FArgumentExpTokens)
      if (!ReferencesStoredFieldsOnly(argument.get(), stored)) return false;
  }
  return true;
}

}  // namespace

void TTARNEXCursor::SetFieldMapping(int count, const TTARNEXFieldDefinition* definitions) {
  if (count < 1 || count > MAX_NUM_FIELDS || !definitions) RaiseError(TARNEX_FLDLIMIT);
  ApplyFieldMapping(std::vector<TTARNEXFieldDefinition>(definitions, definitions + count));
}

void TTARNEXCursor::SetDefaultFieldMapping() { ApplyFieldMapping(FFieldDefinitions); }

void TTARNEXCursor::ApplyFieldMapping(std::vector<TTARNEXFieldDefinition> fields) {
  if (!FIsOpen) RaiseError(TARNEX_NOCURRREC);
  if (fields.empty() || fields.size() > static_cast<size_t>(MAX_NUM_FIELDS)) RaiseError(TARNEX_FLDLIMIT);
  TTARNEXStructureError error = VerifyFieldInformation(fields, false, true);
  if (error.Code) RaiseError(error.Code, error.FieldName);
  TTARNEXDataFile* data = GetDataFile();
  auto stored = [this](uint16_t number) { return StoredField(number); };
  // Numbers for calculated fields that come without one: above every
  // number of the table and of the view.
  uint16_t nextNumber = 0;
  for (const TTARNEXFieldDefinition& f : data->GetFieldDefinitions()) nextNumber = std::max(nextNumber, f.FieldNum);
  for (const TTARNEXFieldDefinition& f : fields)
    if (f.FieldNum < RECORDHASH_FIELD_NUM) nextNumber = std::max(nextNumber, f.FieldNum);
  int32_t size = data->GetRecordLength();
  std::vector<TCalculatedField> calculated;
  for (size_t i = 0; i < fields.size(); ++i) {
    TTARNEXFieldDefinition& f = fields[i];
    if (!f.ExpressionField) {
      // A stored field shows the table's field as it is in the record.
      const TTARNEXFieldDefinition* s = StoredField(f.FieldNum);
      if (!s || f.FieldNum >= RECORDHASH_FIELD_NUM || s->Offset != f.Offset || s->DataType != f.DataType ||
          s->SubType != f.SubType || s->DataSize != f.DataSize)
        RaiseError(TARNEX_INVALIDFLDTYPE, f.FieldName);
      continue;
    }
    const auto* tree = static_cast<const TTARNEXExprToken*>(f.ExpressionTokens);
    // A blob value has no room in the record buffer, and an aggregate no
    // meaning for one record.
    if (!tree || f.IsBlob() || ContainsAggregates(tree) || !ReferencesStoredFieldsOnly(tree, stored))
      RaiseError(TARNEX_INVALIDFLDTYPE, f.FieldName);
    if (f.FieldNum == 0) {
      if (nextNumber + 1 >= RECORDHASH_FIELD_NUM) RaiseError(TARNEX_INVALIDFLDTYPE, f.FieldName);
      f.FieldNum = ++nextNumber;
    } else if (f.FieldNum >= RECORDHASH_FIELD_NUM || StoredField(f.FieldNum)) {
      RaiseError(TARNEX_INVALIDFLDTYPE, f.FieldName);
    }
    if (size + 1 + f.DataSize > MAX_RECORD_SIZE) RaiseError(TARNEX_RECTOOBIG);
    f.Offset = static_cast<uint16_t>(size);
    size += f.DataSize + 1;
    TCalculatedField c;
    c.Position = static_cast<int>(i) + 1;
    c.Tokens = CopyExpressionTokens(tree);
    c.Value = std::make_unique<TTARNEXExprToken>(etCONST, eoCONST);
    f.ExpressionTokens = c.Tokens.get();
    calculated.push_back(std::move(c));
  }
  FFieldDefinitions = std::move(fields);
  FCalculatedFields = std::move(calculated);
  FHasExpressionFields = !FCalculatedFields.empty();
  FRecordSize = size;
  // The stored part of each buffer stays; the calculated part is new.
  for (std::vector<uint8_t>* buffer : {&FCurrentRecord, &FLastRecord, &FScratchRecord, &FHashRecord}) {
    buffer->resize(static_cast<size_t>(FRecordSize));
    std::fill(buffer->begin() + data->GetRecordLength(), buffer->end(), 0);
  }
  // Filters may name calculated fields that are gone or new.
  InvalidateFilters();
  if (!FBOF && !FEOF && FCurRecordNumber > 0) CalculateFields(FCurrentRecord.data());
  if (FEditing) CalculateFields(FLastRecord.data());
}

const TTARNEXExprToken& TTARNEXCursor::CalculateField(const TTARNEXFieldDefinition& field, const uint8_t* record) {
  auto c = std::find_if(FCalculatedFields.begin(), FCalculatedFields.end(),
                        [&](const TCalculatedField& x) { return x.Tokens.get() == field.ExpressionTokens; });
  if (c == FCalculatedFields.end()) RaiseError(TARNEX_OUTOFRANGE, field.FieldName);
  TTARNEXExprEvalContext context{FLocaleID, this, GetEngineManager()};
  try {
    EvaluateExpressionToken(c->Tokens.get(), record, context);
  } catch (const ETARNEXExprError& e) {
    RaiseExprError(e);
  }
  TTARNEXExprToken& value = *c->Value;
  value.FDataType = field.DataType;
  value.FSubType = field.SubType;
  value.FDataDecimals = field.DataDecimals;
  value.SetDataSize(field.DataSize);
  EvaluateExpression(value, *c->Tokens);
  return value;
}

void TTARNEXCursor::CalculateFields(uint8_t* record) {
  // The calculation's own writes come back here: they must not start it again.
  if (!FHasExpressionFields || FCalculatingFields || !record) return;
  FCalculatingFields = true;
  try {
    for (const TCalculatedField& c : FCalculatedFields) {
      const TTARNEXExprToken& value = CalculateField(FFieldDefinitions[static_cast<size_t>(c.Position) - 1], record);
      PutField(c.Position, record, value.FIsNull ? nullptr : value.Data(), static_cast<size_t>(value.ValidSize()));
    }
  } catch (...) {
    FCalculatingFields = false;
    throw;
  }
  FCalculatingFields = false;
}

void TTARNEXCursor::CopyCalculatedFields(uint8_t* buffer) const {
  if (!FHasExpressionFields || !buffer) return;
  size_t stored = static_cast<size_t>(GetDataFile()->GetRecordLength());
  std::memcpy(buffer + stored, FCurrentRecord.data() + stored, FCurrentRecord.size() - stored);
}

}  // namespace tarnex

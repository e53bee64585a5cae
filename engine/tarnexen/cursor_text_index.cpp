// Where record changes meet the full-text index. The full-text index itself
// (word lists, stop words, its keys in slot 31) does not exist yet: until it
// does, a table whose text index names fields refuses record changes rather
// than let that index fall out of step with its records.
#include "engine/tarnexen/cursor.h"
#include "engine/tarnexen/index_file.h"

namespace tarnex {

namespace {

bool HasTextIndex(const TTARNEXIndexFile* index) {
  return index && index->Definition(TEXT_INDEX_POS).KeyFieldCount > 0;
}

}  // namespace

bool TTARNEXCursor::IsTextIndexed(const TTARNEXFieldDefinition& field) const {
  const TTARNEXIndexFile* index = GetIndexFile();
  if (!HasTextIndex(index)) return false;
  const TTARNEXIndexDefinition& d = index->Definition(TEXT_INDEX_POS);
  for (int i = 0; i < d.KeyFieldCount && i < MAX_NUM_FLDSINKEY; ++i)
    if (d.KeyFields[i] == static_cast<int16_t>(field.FieldNum)) return true;
  return false;
}

void TTARNEXCursor::AddTextIndexes(const uint8_t* /*record*/, int32_t /*recordNumber*/) {
  if (!HasTextIndex(GetIndexFile())) return;
  const TTARNEXIndexDefinition& d = GetIndexFile()->Definition(TEXT_INDEX_POS);
  const TTARNEXFieldDefinition* f = GetDataFile()->GetFieldDefinitionByNumber(static_cast<uint16_t>(d.KeyFields[0]));
  RaiseError(TARNEX_SEARCHCOLREQD, f ? f->FieldName : std::to_string(d.KeyFields[0]), TEXT_INDEX_NAME);
}

void TTARNEXCursor::ModifyTextIndexes(const uint8_t* oldRecord, const uint8_t* newRecord, int32_t recordNumber) {
  (void)oldRecord;
  AddTextIndexes(newRecord, recordNumber);
}

void TTARNEXCursor::RemoveTextIndexes(const uint8_t* record, int32_t recordNumber) {
  AddTextIndexes(record, recordNumber);
}

}  // namespace tarnex

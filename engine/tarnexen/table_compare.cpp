// Comparing a table's structure with a new one: which fields need their
// records rewritten, which indexes need rebuilding, and renumbering fields
// once the new structure is stored.
#include "engine/tarnexen/cursor.h"
#include "engine/tarnexen/index_file.h"
#include "engine/tarnexlb/locale.h"

namespace tarnex {

namespace {

bool SameText(const std::string& a, const std::string& b) {
  // Default, minimum and maximum texts are compared through the standard ANSI locale.
  return LocaleCompareText(LOCALE_ANSI_STD, a, b, true) == CMP_EQUAL;
}

const TTARNEXFieldDefinition* FieldByNumber(const std::vector<TTARNEXFieldDefinition>& fields, int number) {
  for (const TTARNEXFieldDefinition& f : fields)
    if (f.FieldNum == number) return &f;
  return nullptr;
}

}  // namespace

bool TTARNEXCursor::FieldDefinitionHasChanged(const TTARNEXFieldDefinition& oldField,
                                              const TTARNEXFieldDefinition& newField) {
  // A change of field number or type counts as a change at once, before any other property is
  // examined.
  if (oldField.FieldNum != newField.FieldNum || oldField.DataType != newField.DataType) return true;
  // An integer that starts counting by itself needs its values filled.
  if (oldField.SubType == SUBTYPE_UNKNOWN && newField.SubType == SUBTYPE_AUTOINC) return true;
  // Any difference in size, decimals, required flag, case, compression or the default and bound
  // texts means the records need rewriting.
  return oldField.DataSize != newField.DataSize || oldField.DataDecimals != newField.DataDecimals ||
         oldField.Required != newField.Required || oldField.CharCase != newField.CharCase ||
         oldField.Compression != newField.Compression || !SameText(oldField.Default, newField.Default) ||
         !SameText(oldField.Minimum, newField.Minimum) || !SameText(oldField.Maximum, newField.Maximum);
}

bool TTARNEXCursor::IndexDefinitionHasChanged(const TTARNEXIndexDefinition& oldIndex,
                                              const TTARNEXIndexDefinition& newIndex,
                                              const std::vector<TTARNEXFieldDefinition>& newFields) const {
  // Key-level properties are compared first, and any difference there means the index must be
  // rebuilt.
  if (oldIndex.KeySize != newIndex.KeySize || oldIndex.KeyFieldCount != newIndex.KeyFieldCount ||
      oldIndex.KeyCaseInsensitive != newIndex.KeyCaseInsensitive || oldIndex.KeyUnique != newIndex.KeyUnique ||
      oldIndex.KeyCompressionType != newIndex.KeyCompressionType ||
      oldIndex.NoKeyStatistics != newIndex.NoKeyStatistics)
    return true;
  // Capped at MAX_NUM_FLDSINKEY, so a larger count never reads past the key arrays.
  int count = std::min<int>(newIndex.KeyFieldCount, MAX_NUM_FLDSINKEY);
  for (int i = 0; i < count; ++i) {
    int16_t number = newIndex.KeyFields[i];
    bool hidden = number == KEY_FIELD_RECORDID || number == KEY_FIELD_RECORDHASH;
    // Record-id and record-hash key entries name no table field, so they are compared only by
    // number and direction.
    const TTARNEXFieldDefinition* newField = hidden ? nullptr : FieldByNumber(newFields, number);
    // A key field number that is missing from the new fields raises TARNEX_OUTOFRANGE, with that
    // number as text.
    if (!hidden && !newField) RaiseError(TARNEX_OUTOFRANGE, std::to_string(number));
    if (oldIndex.KeyFields[i] != number || oldIndex.KeyDescendingFields[i] != newIndex.KeyDescendingFields[i])
      return true;
    if (hidden) continue;
    // The same field number may now stand for a field the key cannot keep.
    const TTARNEXFieldDefinition* oldField =
        GetDataFile() ? GetDataFile()->GetFieldDefinitionByNumber(static_cast<uint16_t>(number)) : nullptr;
    if (!oldField || FieldDefinitionHasChanged(*oldField, *newField)) return true;
  }
  return false;
}

void TTARNEXCursor::ResetIndexFieldNumbers(TTARNEXIndexDefinition& definition) const {
  ResetIndexFieldNumbers(definition, GetDataFile()->GetFieldDefinitions());
}

void TTARNEXCursor::ResetIndexFieldNumbers(TTARNEXIndexDefinition& definition,
                                           const std::vector<TTARNEXFieldDefinition>& fields) {
  int count = std::min<int>(definition.KeyFieldCount, MAX_NUM_FLDSINKEY);
  for (int i = 0; i < count; ++i) {
    int16_t number = definition.KeyFields[i];
    // Non-positive entries are left as they are.
    if (number <= 0) continue;
    for (size_t pos = 0; pos < fields.size(); ++pos) {
      if (fields[pos].FieldNum == number) {
        // Field numbers become 1-based positions: a key entry of 5 that names the second field in
        // the list becomes 2.
        definition.KeyFields[i] = static_cast<int16_t>(pos + 1);
        break;
      }
    }
  }
}

void TTARNEXCursor::ResetFieldNumbers() {
  if (!FIsOpen) RaiseError(TARNEX_NOCURRREC);
  TTARNEXDataFile* data = GetDataFile();
  TTARNEXIndexFile* index = GetIndexFile();
  // Each index definition is read, renumbered against the data file's current fields, and written
  // back.
  auto renumber = [&](int slot) {
    TTARNEXIndexDefinition d = index->GetIndexDefinition(slot);
    ResetIndexFieldNumbers(d);
    index->UpdateIndexDefinition(slot, d);
  };
  // Indexes are renumbered before the data file resets its own numbers, because the lookup matches
  // the current FieldNum values.
  for (int slot = 0; slot <= IndexCount(); ++slot) renumber(slot);
  // The text index sits in its own slot, outside the counted range.
  renumber(TEXT_INDEX_POS);
  data->ResetFieldNumbers();
  // The cursor's own copies are numbered by position, the same 1-based scheme used for the keys.
  for (size_t i = 0; i < FFieldDefinitions.size(); ++i) {
    FFieldDefinitions[i].FieldNum = static_cast<uint16_t>(i + 1);
    FFieldDefinitions[i].OriginFieldNum = static_cast<uint16_t>(i + 1);
  }
  // InvalidateSlots runs last, after every number has changed.
  InvalidateSlots();
}

}  // namespace tarnex

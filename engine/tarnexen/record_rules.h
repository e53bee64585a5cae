// Rules a record obeys before it is written: default values of a new record
// and the required, minimum and maximum checks.
#pragma once

#include <cstdint>
#include <string>

#include "engine/tarnexen/data_file.h"

namespace tarnex {

// Zeroes the record (recordSize bytes) and stores every field's default:
// "CURRENT_GUID" for strings, "CURRENT_DATE", "CURRENT_TIME" and
// "CURRENT_TIMESTAMP" for dates and times, else the default text read as a
// literal of the field's type. Values pass through the field write rules.
// A default that does not read as its type leaves the field null.
void InitRecordDefaults(const TTARNEXDataFile& data, uint8_t* record, size_t recordSize, bool trimBlanks = true);

// Whether the field's value in record lies within the bound text (inclusive):
// isMinimum chooses which side. Strings compare by the table locale.
bool CheckFieldBound(const TTARNEXFieldDefinition& field, int32_t localeId, const std::string& bound, bool isMinimum,
                     const uint8_t* record);

struct TTARNEXValidityResult {
  uint16_t Code = 0;  // 0, 9732, 9730 or 9731
  const TTARNEXFieldDefinition* Field = nullptr;
};

// The first field that breaks its required, minimum or maximum rule.
TTARNEXValidityResult CheckRecordValidity(const TTARNEXDataFile& data, const uint8_t* record);

}  // namespace tarnex

/*
 * Maps a field's type and sub-type to its SQL type name, taking the data size that FieldDataSize
 * produces rather than the declared length.
 */
#include "engine/tarnexcn/types.h"

#include <string>

namespace tarnex {

std::string SQLTypeName(uint8_t dataType, uint8_t subType, uint16_t dataSize, uint8_t decimals) {
  switch (dataType) {
    case TYPE_ZSTRING: {
      // The data size includes the one terminator byte, so n is size minus 1; a Unicode length of
      // 5 has size 11 and gives 10. A size of 0 gives 0 instead of wrapping.
      std::string n = std::to_string(dataSize > 0 ? dataSize - 1 : 0);
      if (subType == SUBTYPE_GUID) return "GUID";
      if (subType == SUBTYPE_FIXED) return "CHAR(" + n + ")";
      if (subType == SUBTYPE_UNICODE) return "WIDECHAR(" + n + ")";
      return "VARCHAR(" + n + ")";
    }
    case TYPE_DATE: return "DATE";
    case TYPE_BLOB:
      if (subType == SUBTYPE_MEMO) return "MEMO";
      if (subType == SUBTYPE_GRAPHIC) return "GRAPHIC";
      return "BLOB";
    case TYPE_BOOL: return "BOOLEAN";
    case TYPE_INT16: return "SMALLINT";
    case TYPE_INT32: return subType == SUBTYPE_AUTOINC ? "AUTOINC" : "INTEGER";
    case TYPE_FLOAT: return subType == SUBTYPE_MONEY ? "MONEY" : "FLOAT";
    // The precision is always written as 0; only the decimals vary.
    case TYPE_BCD: return "DECIMAL(0," + std::to_string(decimals) + ")";
    // BYTES and VARBYTES have no terminator, so their data size is printed unchanged.
    case TYPE_BYTES: return "BYTES(" + std::to_string(dataSize) + ")";
    case TYPE_TIME: return "TIME";
    case TYPE_TIMESTAMP: return "TIMESTAMP";
    case TYPE_UINT16: return "WORD";
    case TYPE_VARBYTES: return "VARBYTES(" + std::to_string(dataSize) + ")";
    case TYPE_INT64: return "LARGEINT";
    default: return std::string();
  }
}

}  // namespace tarnex

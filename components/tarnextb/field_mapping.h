// Field and index definitions of tables, and the mapping between the
// engine's field types and field definition records and the framework's
// field types, definitions and native value forms.
//
// Framework size and engine length: strings, fixed strings, wide strings,
// GUIDs, bytes and variable bytes carry their length as the size (1..512);
// BCD carries its decimals; every other type 0. A variable-bytes value is
// kept in the engine's bytes as the framework's native form: a 2-byte
// little-endian length, then the bytes (so it holds size - 2 bytes).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/tarnexen/data_file.h"
#include "engine/tarnexen/index_file.h"
#include "platform/dataset/field.h"
#include "platform/dataset/field_defs.h"

namespace tarnex {

enum TFieldCharCase : uint8_t { fcNoChange, fcLowerCase, fcUpperCase };
enum TIndexCompression : uint8_t { icNone, icDuplicateByte, icTrailingByte, icFull };

class TTARNEXFieldDef : public TFieldDef {
 public:
  std::string Description;
  // Literal texts in the engine's forms (yyyy-mm-dd, "." decimals, TRUE).
  std::string DefaultValue;
  std::string MinValue;
  std::string MaxValue;
  TFieldCharCase CharCase = fcNoChange;
  // Blob compression level 0..9.
  uint8_t Compression = 0;
};

class TTARNEXIndexDef : public TIndexDef {
 public:
  TIndexCompression Compression = icNone;
  bool NoKeyStatistics = false;
};

// The framework type of an engine type and sub-type; ftUnknown when none.
TFieldType EngineToFieldType(uint8_t dataType, uint8_t subType);
// The engine type and sub-type of a framework type; false when the engine
// cannot store it.
bool FieldTypeToEngine(TFieldType type, uint8_t& dataType, uint8_t& subType);
// Sizes of table fields: texts, GUIDs and bytes 1..512, BCD at most 32,
// every other type 0; otherwise "Invalid field size".
void CheckTableFieldSize(TFieldType type, int size);

// A definition as the table component makes it (size checked).
std::unique_ptr<TTARNEXFieldDef> MakeFieldDef(const std::string& name, TFieldType type, int size = 0,
                                              bool required = false);
// The framework definition of an engine field (FieldNo: its position).
std::unique_ptr<TTARNEXFieldDef> DecodeFieldDefinition(const TTARNEXFieldDefinition& field, int position);
// The engine definition of a framework definition (plain TFieldDef objects
// take the defaults of the extra settings).
TTARNEXFieldDefinition EncodeFieldDefinition(const TFieldDef& def, uint16_t fieldNumber);

// Index definitions, with the fields named through the engine's fields.
std::unique_ptr<TTARNEXIndexDef> DecodeIndexDefinition(const TTARNEXIndexDefinition& index, bool primary,
                                                       const std::vector<TTARNEXFieldDefinition>& fields);
// Fields named in the definition must exist among fields ("Field '%s' not
// found").
TTARNEXIndexDefinition EncodeIndexDefinition(const TIndexDef& def, const std::vector<TTARNEXFieldDefinition>& fields);

// Bytes of a field's native framework value (what GetFieldData fills).
int NativeDataSize(const TTARNEXFieldDefinition& field);
// Engine record value to the framework's native form and back. The native
// buffer holds NativeDataSize bytes.
void EngineToNative(const TTARNEXFieldDefinition& field, const uint8_t* engineValue, void* native);
// The engine's value bytes (DataSize) from a native value.
std::vector<uint8_t> NativeToEngine(const TTARNEXFieldDefinition& field, const void* native);

}  // namespace tarnex

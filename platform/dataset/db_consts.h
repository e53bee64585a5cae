// The dataset framework's own messages. They are raised as EDatabaseError
// (conversion problems of text as EConvertError) without a component prefix,
// so that callers can compare the texts as they are written here.
#pragma once

namespace tarnex {

// States and modes.
constexpr const char* SDataSetOpen = "Cannot perform this operation on an open dataset";
// No placeholder here, so the text is raised exactly as written.
constexpr const char* SDataSetClosed = "Cannot perform this operation on a closed dataset";
constexpr const char* SNotEditing = "Dataset not in edit or insert mode";
constexpr const char* SDataSetEmpty = "Cannot perform this operation on an empty dataset";
constexpr const char* SDataSetReadOnly = "Cannot modify a read-only dataset";
constexpr const char* SRecordNotFound = "Record not found";
constexpr const char* SBookmarkNotSupported = "Bookmarks are not supported by this dataset";
constexpr const char* SCircularDataLink = "Circular data links are not allowed";
constexpr const char* SDataSourceChange = "DataSource cannot be changed";
// The one placeholder takes the field's display name. TField raises it when a field that has no
// dataset is read or written.
constexpr const char* SDataSetMissing = "Field '%s' has no dataset";
constexpr const char* SNoLocateFields = "No fields specified for locate";
constexpr const char* SLocateValueCount = "Number of values does not match the fields for locate";

// Fields and definitions.
constexpr const char* SFieldNotFound = "Field '%s' not found";
// Filled with the new name when TField::SetFieldName finds a different field of that name in the
// same dataset.
constexpr const char* SDuplicateFieldName = "Duplicate field name '%s'";
constexpr const char* SFieldReadOnly = "Field '%s' cannot be modified";
constexpr const char* SFieldRequired = "Field '%s' must have a value";
// The field's display name comes first and the requested type name second, for example "Cannot
// access field 'Qty' as type Boolean".
constexpr const char* SFieldAccessError = "Cannot access field '%s' as type %s";
// There are four placeholders, filled in order: the rejected value, the field's display name, then
// the low and the high end of the range that the field checked.
constexpr const char* SFieldRangeError = "%s is not a valid value for field '%s'. The allowed range is %s to %s";
// The rejected text comes first and the field's name second. Empty text never gets here, because
// integer and float fields clear the value instead.
constexpr const char* SInvalidIntegerValue = "'%s' is not a valid integer value for field '%s'";
constexpr const char* SInvalidFloatValue = "'%s' is not a valid floating point value for field '%s'";
constexpr const char* SInvalidBoolValue = "'%s' is not a valid boolean value for field '%s'";
constexpr const char* SInvalidFieldSize = "Invalid field size";
constexpr const char* SInvalidFieldKind = "Invalid FieldKind";
// TFields::GetField raises this for an index below 0 or at or past the count.
constexpr const char* SFieldIndexError = "Field index out of range";
constexpr const char* SUnknownFieldType = "Field '%s' is of an unknown type";
constexpr const char* SFieldDefNotFound = "Field definition '%s' not found";
constexpr const char* SDuplicateIndexName = "Duplicate index name '%s'";
constexpr const char* SIndexNotFound = "Index '%s' not found";
constexpr const char* SNoIndexForFields = "No index for fields '%s'";

// Parameters.
constexpr const char* SParameterNotFound = "Parameter '%s' not found";

// Components and connections.
constexpr const char* SDuplicateName = "A component named %s already exists";
constexpr const char* SInvalidName = "'%s' is not a valid component name";

// Text conversions (EConvertError).
constexpr const char* SInvalidInteger = "'%s' is not a valid integer value";
// Unlike the field messages above, these conversion texts name only the offending text, not a
// field.
constexpr const char* SInvalidFloat = "'%s' is not a valid floating point value";
constexpr const char* SInvalidBoolean = "'%s' is not a valid boolean value";
constexpr const char* SInvalidDate = "'%s' is not a valid date";
constexpr const char* SInvalidTime = "'%s' is not a valid time";
constexpr const char* SInvalidDateTime = "'%s' is not a valid date and time";

// Streams.
constexpr const char* SReadError = "Stream read error";
constexpr const char* SWriteError = "Stream write error";
// The file name goes between the escaped double quotes.
constexpr const char* SFOpenError = "Cannot open file \"%s\"";
constexpr const char* SFCreateError = "Cannot create file \"%s\"";

// Silent exception.
constexpr const char* SOperationAborted = "Operation aborted";

}  // namespace tarnex

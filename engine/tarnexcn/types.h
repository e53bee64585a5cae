// Field types, sub-types, sizes, engine limits and small shared enumerations.
#pragma once

#include <cstdint>
#include <string>

namespace tarnex {

// Field data types (DataType byte of a field definition).
constexpr uint8_t TYPE_UNKNOWN = 0;
// Only types 1 through 12, VARBYTES and INT64 pass IsStorableFieldType and get a non-zero
// FieldDataSize; the other values here give 0.
constexpr uint8_t TYPE_ZSTRING = 1;
constexpr uint8_t TYPE_DATE = 2;
constexpr uint8_t TYPE_BLOB = 3;
constexpr uint8_t TYPE_BOOL = 4;
constexpr uint8_t TYPE_INT16 = 5;
constexpr uint8_t TYPE_INT32 = 6;
constexpr uint8_t TYPE_FLOAT = 7;
constexpr uint8_t TYPE_BCD = 8;
constexpr uint8_t TYPE_BYTES = 9;
constexpr uint8_t TYPE_TIME = 10;
constexpr uint8_t TYPE_TIMESTAMP = 11;
constexpr uint8_t TYPE_UINT16 = 12;
constexpr uint8_t TYPE_UINT32 = 13;
constexpr uint8_t TYPE_FLOATIEEE = 14;
constexpr uint8_t TYPE_VARBYTES = 15;
constexpr uint8_t TYPE_LOCKINFO = 16;
constexpr uint8_t TYPE_CURSOR = 17;
constexpr uint8_t TYPE_INT64 = 18;
constexpr uint8_t TYPE_UINT64 = 19;
constexpr uint8_t TYPE_ADT = 20;
constexpr uint8_t TYPE_ARRAY = 21;
constexpr uint8_t TYPE_REF = 22;
constexpr uint8_t TYPE_TABLE = 23;
// Equals TYPE_TABLE + 1, one past the highest type value.
constexpr uint8_t MAX_FIELD_TYPES = 24;

// Sub-types (SubType byte).
constexpr uint8_t SUBTYPE_UNKNOWN = 0;
constexpr uint8_t SUBTYPE_PASSWORD = 1;
constexpr uint8_t SUBTYPE_MONEY = 21;
constexpr uint8_t SUBTYPE_MEMO = 22;
constexpr uint8_t SUBTYPE_BINARY = 23;
constexpr uint8_t SUBTYPE_FMTMEMO = 24;
constexpr uint8_t SUBTYPE_OLEOBJ = 25;
constexpr uint8_t SUBTYPE_GRAPHIC = 26;
constexpr uint8_t SUBTYPE_DBSOLEOBJ = 27;
constexpr uint8_t SUBTYPE_TYPEDBINARY = 28;
constexpr uint8_t SUBTYPE_AUTOINC = 29;
constexpr uint8_t SUBTYPE_ACCOLEOBJ = 30;
// FIXED and UNICODE only change the SQL name of a ZSTRING field; UNICODE also doubles its storage
// in FieldDataSize.
constexpr uint8_t SUBTYPE_FIXED = 31;
constexpr uint8_t SUBTYPE_UNICODE = 32;
constexpr uint8_t SUBTYPE_HMEMO = 33;
constexpr uint8_t SUBTYPE_HBINARY = 34;
constexpr uint8_t SUBTYPE_ADTNESTEDTABLE = 35;
constexpr uint8_t SUBTYPE_BFILE = 36;
constexpr uint8_t SUBTYPE_ADTDATE = 37;
// Used with TYPE_ZSTRING; SQLTypeName then prints "GUID" whatever the length.
constexpr uint8_t SUBTYPE_GUID = 50;
constexpr uint8_t SUBTYPE_MD5 = 100;

constexpr int TYPE_GUID_LENGTH = 38;
// TYPE_GUID_LENGTH plus one terminator byte, which matches FieldDataSize(TYPE_ZSTRING,
// SUBTYPE_GUID, 38).
constexpr int TYPE_GUID_SIZE = 39;

// Fixed data sizes.
constexpr uint16_t TYPE_BOOL_SIZE = 2;
// FieldDataSize returns these sizes for the fixed-width types whatever the declared length.
constexpr uint16_t TYPE_INT16_SIZE = 2;
constexpr uint16_t TYPE_UINT16_SIZE = 2;
constexpr uint16_t TYPE_INT32_SIZE = 4;
constexpr uint16_t TYPE_INT64_SIZE = 8;
constexpr uint16_t TYPE_FLOAT_SIZE = 8;
constexpr uint16_t TYPE_BCD_SIZE = 34;
constexpr uint16_t TYPE_DATE_SIZE = 4;
constexpr uint16_t TYPE_TIME_SIZE = 4;
constexpr uint16_t TYPE_TIMESTAMP_SIZE = 8;
constexpr uint16_t TYPE_BLOB_SIZE = 8;
// An MD5 digest is always 16 bytes.
constexpr uint16_t MD5_DIGEST_SIZE = 16;

// Character case of string fields.
constexpr uint8_t NO_CHANGE = 0;
constexpr uint8_t LOWER_CASE = 1;
constexpr uint8_t UPPER_CASE = 2;

// Blob field compression levels (zlib levels).
constexpr uint8_t NO_COMPRESSION = 0;
constexpr uint8_t BEST_SPEED_COMPRESSION = 1;
constexpr uint8_t DEFAULT_COMPRESSION = 6;
constexpr uint8_t BEST_COMPRESSION = 9;

// Hidden system fields present in every record.
constexpr uint16_t RECORDID_FIELD_NUM = 65535;
// Both numbers sit at the top of the uint16_t range, far above MAX_NUM_FIELDS, so they cannot
// clash with ordinary field numbers.
constexpr uint16_t RECORDHASH_FIELD_NUM = 65534;
constexpr const char* RECORDID_FIELD_NAME = "RecordID";
constexpr const char* RECORDHASH_FIELD_NAME = "RecordHash";

// Locale 0 is the built-in byte-order locale.
constexpr int32_t LOCALE_ANSI_STD = 0;
constexpr const char* LOCALE_ANSI_STD_NAME = "ANSI Standard";
constexpr const char* LOCALE_ANSI_STD_SHORT_NAME = "ANSI";

// Engine limits.
constexpr int MAX_NUM_FIELDS = 1024;
constexpr int MAX_FIELD_SIZE = 512;
// Half of MAX_FIELD_SIZE.
constexpr int MAX_UNICODE_FIELD_SIZE = 256;
// Fits in the uint16_t that FieldDataSize returns.
constexpr int MAX_RECORD_SIZE = 65534;
constexpr int MAX_TABLENAME_SIZE = 60;
constexpr int MAX_FIELDNAME_SIZE = 60;
constexpr int MAX_INDEXNAME_SIZE = 60;
constexpr int MAX_FIELDDESC_SIZE = 100;
constexpr int MAX_TABLEDESC_SIZE = 100;
constexpr int MAX_FIELD_VALIDITY_SIZE = 100;
constexpr int MAX_FIELDORIGIN_SIZE = 100;
constexpr int MAX_NUM_INDEXES = 31;
constexpr int MAX_USER_INDEXES = 30;
// Equals MAX_NUM_INDEXES, one above MAX_USER_INDEXES.
constexpr int TEXT_INDEX_POS = 31;
constexpr int MAX_NUM_FLDSINKEY = 128;
constexpr int MAX_KEYLEN = 4106;
constexpr int MAX_INDEX_LEVELS = 64;
constexpr int MIN_PAGE_SIZE = 1024;
constexpr int DEFAULT_PAGE_SIZE = 4096;
constexpr int MAX_PAGE_SIZE = 16384;
constexpr int MIN_BLOCK_SIZE = 64;
constexpr int DEFAULT_BLOCK_SIZE = 512;
constexpr int MAX_BLOCK_SIZE = 65536;
constexpr int32_t MAX_NUM_PAGES = 2000000000;
constexpr int32_t MAX_NUM_BLOCKS = 2000000000;
constexpr int MAX_NUM_BLOBS = 256;
constexpr int MAX_OPEN_BLOBS = 256;
constexpr int MAX_PASSWORD_LENGTH = 128;
// Eight bytes, the size of the two 32-bit halves that BlowfishEncryptBlock processes per call.
constexpr int CRYPTO_BLOCK_SIZE = 8;
constexpr int MAX_NUM_FILTERS = 64;
// FormatErrorMessage cuts to this many bytes; the "TARNEX Engine Error #" prefix of the exception
// is not counted.
constexpr int MAX_ERRORMSGLEN = 254;
constexpr int MAX_NUM_DECIMALS = 4;
constexpr int MAX_NUM_FUNCS = 1024;

// Comparison results.
constexpr int CMP_LESS = -1;
constexpr int CMP_EQUAL = 0;
constexpr int CMP_GREATER = 1;

// Record status values.
constexpr uint8_t RECORD_VALID = 0;
constexpr uint8_t RECORD_DELETED = 1;
constexpr uint8_t RECORD_ERROR = 2;
constexpr uint8_t RECORD_MODIFIED = 3;

// Read directions.
constexpr int READ_CURRENT = 0;
constexpr int READ_FORWARD = 1;
constexpr int READ_BACKWARD = 2;

// Table counters (record IDs, auto-increment values, blob signatures) wrap
// from this value to 1.
constexpr int32_t MAX_COUNTER_VALUE = 2147483647;

// Data file format.
constexpr uint8_t VERSION_NUMBER = 6;
constexpr int DATA_HEADER_SIZE = 512;
constexpr int FIELD_DEFINITION_SIZE = 768;
constexpr int RECORD_HEADER_SIZE = 25;
constexpr int32_t DEFAULT_MAXIMUM_NUM_RECORDS = 1000000000;
constexpr int64_t DEFAULT_MAXIMUM_FILE_SIZE = 128000000000LL;

// Buffer cache settings: defaults and lower bounds.
constexpr int32_t DEFAULT_RECORD_BUFFER_SIZE = 32768;
// Each MIN value below is a lower bound for the DEFAULT value just above it.
constexpr int32_t MIN_RECORD_BUFFER_SIZE = 8192;
constexpr uint32_t DEFAULT_RECORD_BUFFER_COUNT = 8192;
constexpr uint32_t MIN_RECORD_BUFFER_COUNT = 16;
constexpr int RECORD_BUFFER_EXPAND = 64;
constexpr int DEFAULT_MRU_RECORDS = 4;
constexpr int32_t DEFAULT_PAGE_BUFFER_SIZE = 65536;
constexpr int32_t MIN_PAGE_BUFFER_SIZE = 32768;
constexpr uint32_t DEFAULT_PAGE_BUFFER_COUNT = 8192;
constexpr uint32_t MIN_PAGE_BUFFER_COUNT = 8;
constexpr int PAGE_BUFFER_EXPAND = 4;
constexpr int DEFAULT_MRU_PAGES = 2;
constexpr int32_t DEFAULT_BLOCK_BUFFER_SIZE = 32768;
constexpr int32_t MIN_BLOCK_BUFFER_SIZE = 8192;
constexpr uint32_t DEFAULT_BLOCK_BUFFER_COUNT = 8192;
constexpr uint32_t MIN_BLOCK_BUFFER_COUNT = 32;
constexpr int BLOCK_BUFFER_EXPAND = 32;
constexpr int DEFAULT_MRU_BLOCKS = 4;

constexpr int64_t INMEMORY_ALLOCATION_SIZE = 65536;

// Default file name extensions.
constexpr const char* DEFAULT_DATA_EXTENSION = ".dat";
constexpr const char* DEFAULT_INDEX_EXTENSION = ".idx";
constexpr const char* DEFAULT_BLOB_EXTENSION = ".blb";
constexpr const char* DEFAULT_DATA_BACKUP_EXTENSION = ".dbk";
constexpr const char* DEFAULT_INDEX_BACKUP_EXTENSION = ".ibk";
constexpr const char* DEFAULT_BLOB_BACKUP_EXTENSION = ".bbk";
constexpr const char* DEFAULT_DATA_UPGRADE_EXTENSION = ".dup";
constexpr const char* DEFAULT_INDEX_UPGRADE_EXTENSION = ".iup";
constexpr const char* DEFAULT_BLOB_UPGRADE_EXTENSION = ".bup";
constexpr const char* DEFAULT_LOCK_FILE_NAME = "tarnex.lck";

// True for the types that can be table fields.
constexpr bool IsStorableFieldType(uint8_t dataType) {
  // Types 1 through 12 form a contiguous range; VARBYTES (15) and INT64 (18) are added singly,
  // which leaves out UINT32, FLOATIEEE and the types from 16 up except INT64.
  return (dataType >= TYPE_ZSTRING && dataType <= TYPE_UINT16) || dataType == TYPE_VARBYTES ||
         dataType == TYPE_INT64;
}

// Data bytes of a field in a record, derived from type, sub-type and declared
// length; 0 for types that cannot be stored.
constexpr uint16_t FieldDataSize(uint8_t dataType, uint8_t subType, uint16_t length) {
  switch (dataType) {
    case TYPE_ZSTRING:
      // A Unicode character takes two bytes and the terminator one: a length of 10 gives 21, and a
      // plain string of 10 gives 11.
      return subType == SUBTYPE_UNICODE ? static_cast<uint16_t>(2 * length + 1)
                                        : static_cast<uint16_t>(length + 1);
    case TYPE_DATE: return TYPE_DATE_SIZE;
    case TYPE_BLOB: return TYPE_BLOB_SIZE;
    case TYPE_BOOL: return TYPE_BOOL_SIZE;
    case TYPE_INT16: return TYPE_INT16_SIZE;
    case TYPE_INT32: return TYPE_INT32_SIZE;
    case TYPE_FLOAT: return TYPE_FLOAT_SIZE;
    case TYPE_BCD: return TYPE_BCD_SIZE;
    case TYPE_BYTES:
    // Byte types have no terminator, so the data size is the declared length itself.
    case TYPE_VARBYTES: return length;
    case TYPE_TIME: return TYPE_TIME_SIZE;
    case TYPE_TIMESTAMP: return TYPE_TIMESTAMP_SIZE;
    case TYPE_UINT16: return TYPE_UINT16_SIZE;
    case TYPE_INT64: return TYPE_INT64_SIZE;
    default: return 0;
  }
}

// The SQL name of a field type ("VARCHAR(20)", "AUTOINC", "DECIMAL(0,2)");
// empty for types that cannot be stored.
std::string SQLTypeName(uint8_t dataType, uint8_t subType, uint16_t dataSize, uint8_t decimals);

// Counters wrap from 2147483647 to 1.
constexpr int32_t NextCounterValue(int32_t value) {
  // The test comes before the increment, so INT32_MAX never overflows; from any non-negative value
  // the result is positive, so a counter never yields 0.
  return value == MAX_COUNTER_VALUE ? 1 : value + 1;
}

}  // namespace tarnex

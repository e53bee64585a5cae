// Expression tokens: one node of an expression tree (filters and SQL), with
// its own preallocated value buffer so that evaluating a record allocates
// nothing, plus the tree utilities shared by the parser, the verifier, the
// preparation step and the optimisers.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/tarnexcn/types.h"

namespace tarnex {

static_assert(std::endian::native == std::endian::little, "value buffers hold native little-endian values");

enum TTARNEXExprTokenType : uint8_t {
  etNULL = 0,
  etUNARY = 1,
  etBINARY = 2,
  etCOMPARE = 3,
  etEXTBINARY = 4,
  etFIELD = 5,
  etCONST = 6,
  etTUPLE = 7,
  etFUNC = 8,
};

// The values are part of the packed form; never renumber.
enum TTARNEXExprOperator : uint8_t {
  eoNOTDEFINED = 0, eoISBLANK, eoNOTBLANK, eoEQ, eoNE, eoGT, eoLT, eoGE, eoLE, eoNOT,
  eoAND = 10, eoOR, eoTUPLE, eoFIELD, eoCONST, eoMINUS, eoPLUS, eoADD, eoSUB, eoMUL,
  eoDIV = 20, eoSUM, eoRUNSUM, eoCOUNT, eoMIN, eoMAX, eoAVG, eoSTDDEV, eoLIKE, eoIN,
  eoSUBIN = 30, eoUPPER, eoLOWER, eoBETWEEN, eoNOTBETWEEN, eoNOTLIKE, eoNOTIN, eoNOTSUBIN, eoSUBSTRING,
  eoREPLACE,
  eoPOS = 40, eoOCCURS, eoTRIMLEADING, eoTRIMTRAILING, eoTRIMBOTH, eoLENGTH, eoLEFT, eoRIGHT, eoREPEAT,
  eoCONCAT,
  eoCAST = 50, eoEXTRACTYEAR, eoEXTRACTMONTH, eoEXTRACTWEEK, eoEXTRACTDAY, eoEXTRACTDAYOFWEEK,
  eoEXTRACTDAYOFYEAR, eoEXTRACTHOUR, eoEXTRACTMINUTE, eoEXTRACTSECOND,
  eoEXTRACTMSECOND = 60, eoMSECSYEARS, eoMSECSDAYS, eoMSECSHOURS, eoMSECSMINS, eoMSECSSECS, eoMSECSMSECS,
  eoIF, eoCOALESCE, eoIFNULL,
  eoABS = 70, eoROUND, eoMOD, eoACOS, eoASIN, eoATAN, eoATAN2, eoCEILING, eoCOS, eoCOT,
  eoDEGREES = 80, eoEXP, eoFLOOR, eoLOG, eoLOG10, eoPI, eoPOWER, eoRADIANS, eoRAND, eoSIGN,
  eoSIN = 90, eoSQRT, eoTAN, eoTRUNCATE, eoTEXTSEARCH, eoTEXTOCCURS, eoLASTAUTOINC, eoIDENTCURRENT,
  eoCUSTOMFUNC, eoCURDATE,
  eoCURTIME = 100, eoCURTIMESTAMP, eoCURGUID, eoSUBEXISTS, eoNOTSUBEXISTS, eoNULLIF, eoCASE, eoCASEOPTION,
  eoCASERESULT, eoLIST,
};
constexpr uint8_t MAX_EXPR_OPERATOR = eoLIST;

enum TTARNEXOptimizeLevel : uint8_t { olNone = 0, olPartial = 1, olFull = 2 };

constexpr int32_t MIN_VALUE_BUFFER_ALLOCATION_SIZE = 1024;
// Work size of conversions and of values handed across the custom function
// bridge: the largest string field plus its terminator.
constexpr int32_t EXPR_WORK_BUFFER_SIZE = 513;
// Upper bound of any value an expression produces (REPEAT, REPLACE, CONCAT,
// memos); longer results are cut, so a hostile expression cannot exhaust memory.
constexpr int32_t MAX_EXPR_VALUE_SIZE = 16 * 1024 * 1024;
// Deepest token tree the parser builds or unpacking accepts; evaluation,
// copying and freeing recurse over the tree.
constexpr int MAX_EXPR_TREE_DEPTH = 1000;
constexpr int MAX_NUM_FUNCPARAMS = 64;

class TTARNEXSparseBitmap;
struct TTARNEXFunctionDefinition;

// Anything that supplies column values or owns a sub-query: cursors, SQL
// source tables and queries derive from this so that tokens can refer to them.
class TTARNEXExprObject {
 public:
  virtual ~TTARNEXExprObject() = default;
};

class TTARNEXExprToken {
 public:
  TTARNEXExprToken();
  TTARNEXExprToken(uint8_t tokenType, uint8_t tokenOperator, std::string literal = {});
  ~TTARNEXExprToken();
  TTARNEXExprToken(const TTARNEXExprToken&) = delete;
  TTARNEXExprToken& operator=(const TTARNEXExprToken&) = delete;

  int32_t FValueBufferSize = 0;
  std::string FTokenLiteral;
  uint8_t FTokenType = etNULL;
  uint8_t FTokenOperator = eoNOTDEFINED;
  uint8_t FOptimizeLevel = olNone;
  uint32_t FOptimizeNumber = 0xFFFFFFFFu;
  int32_t FOptimizeCount = 0;
  int64_t FOptimizeCost = 0;
  int32_t FLevel = 0;
  std::string FFieldName;
  uint16_t FFieldNumber = 0;
  std::string FSourceAlias;
  TTARNEXExprObject* FDataSource = nullptr;    // not owned
  TTARNEXExprObject* FSourceObject = nullptr;  // not owned
  bool FIsParameter = false;
  std::unique_ptr<uint8_t[]> FValue;
  bool FIsNull = true;
  bool FInvalidValue = false;
  int32_t FPartialLength = 0;
  bool FCaseInsensitive = false;
  bool FDescending = false;
  uint8_t FDataType = TYPE_UNKNOWN;
  uint8_t FSubType = SUBTYPE_UNKNOWN;
  int32_t FDataSize = 0;
  uint8_t FDataDecimals = 0;
  int32_t FLine = 0;
  int32_t FColumn = 0;
  TTARNEXExprToken* FUpperExpToken = nullptr;
  std::unique_ptr<TTARNEXExprToken> FLeftExpToken;
  std::unique_ptr<TTARNEXExprToken> FRightExpToken;
  TTARNEXExprToken* FParamExpToken = nullptr;  // not owned
  std::vector<std::unique_ptr<TTARNEXExprToken>> FArgumentExpTokens;
  uint32_t FLeftPackOffset = 0;
  uint32_t FRightPackOffset = 0;
  uint32_t FArgumentsPackOffset = 0;
  int32_t FPackPos = 0;
  int32_t FUnpackPos = 0;
  const TTARNEXFunctionDefinition* FFunctionDefinition = nullptr;
  std::shared_ptr<TTARNEXSparseBitmap> FBitmap;  // created on demand by the filter optimiser

  // Sizes up to 1,024 keep the preallocated buffer; larger sizes grow it. The
  // buffer never shrinks below 1,024 bytes, so reading a value of any type is
  // always within the buffer.
  void SetDataSize(int32_t size);
  // Grows the buffer to hold at least size bytes without changing FDataSize.
  void EnsureCapacity(int32_t size);

  // Copies every attribute; the copy shares the children (non-owning view is
  // not possible with owned children, so children are left empty).
  void Copy(const TTARNEXExprToken& other);
  // Value, NULL flag, type, sub-type, size and scale.
  void CopyValue(const TTARNEXExprToken& other);
  // Types this token from another (a parameter from its partner): type,
  // sub-type, scale; NULL; size 1 for strings and memos, else 0.
  void CopyAttributes(const TTARNEXExprToken& other);
  // Structural equality of this node (not of its children).
  bool Compare(const TTARNEXExprToken& other) const;

  TTARNEXExprToken* GetArgumentExpToken(size_t index) const {
    return index < FArgumentExpTokens.size() ? FArgumentExpTokens[index].get() : nullptr;
  }
  void SetArgumentExpToken(size_t index, std::unique_ptr<TTARNEXExprToken> token);
  size_t ArgumentCount() const { return FArgumentExpTokens.size(); }

  // Typed access to the value buffer (native little-endian).
  uint8_t* Data() { return FValue.get(); }
  const uint8_t* Data() const { return FValue.get(); }
  template <typename T>
  T Get() const {
    T v;
    std::memcpy(&v, FValue.get(), sizeof(T));
    return v;
  }
  template <typename T>
  void Put(T v) {
    std::memcpy(FValue.get(), &v, sizeof(T));
  }
  // Zero-terminated text of a string or memo value, bounded by the data size.
  std::string_view GetText() const;
  // Raw bytes of the value (FDataSize bytes).
  std::string_view GetBytes() const {
    return {reinterpret_cast<const char*>(FValue.get()), static_cast<size_t>(ValidSize())};
  }
  // Stores text with its terminator; the data size becomes at least length + 1.
  void SetText(std::string_view text);
  // Stores a NULL value: zero-filled buffer.
  void SetNull();
  int32_t ValidSize() const { return FDataSize < 0 ? 0 : (FDataSize > FValueBufferSize ? FValueBufferSize : FDataSize); }
  bool GetBool() const { return Get<uint16_t>() != 0; }
  void PutBool(bool v) { Put<uint16_t>(v ? 1 : 0); }
};

using TTARNEXExprTokenPtr = std::unique_ptr<TTARNEXExprToken>;

// Typing helpers shared by the evaluator, the verifier and conversions.
inline bool IsStringType(uint8_t t) { return t == TYPE_ZSTRING; }
inline bool IsBlobType(uint8_t t) { return t == TYPE_BLOB; }
inline bool IsMemoType(uint8_t t, uint8_t s) { return t == TYPE_BLOB && s == SUBTYPE_MEMO; }
inline bool IsIntegerType(uint8_t t) {
  return t == TYPE_INT16 || t == TYPE_INT32 || t == TYPE_UINT16 || t == TYPE_INT64;
}
inline bool IsNumberType(uint8_t t) { return IsIntegerType(t) || t == TYPE_FLOAT || t == TYPE_BCD; }
inline bool IsDateTimeType(uint8_t t) { return t == TYPE_DATE || t == TYPE_TIME || t == TYPE_TIMESTAMP; }
inline bool IsBytesType(uint8_t t) { return t == TYPE_BYTES || t == TYPE_VARBYTES; }

// memmove that accepts an empty source without a buffer (string_views of
// empty texts have no data pointer).
inline void CopyBytes(void* dst, const void* src, size_t n) {
  if (n) std::memmove(dst, src, n);
}

// Largest length <= maxBytes that does not cut a UTF-8 sequence of text.
inline size_t Utf8CutLength(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text.size();
  size_t len = maxBytes;
  while (len > 0 && (static_cast<unsigned char>(text[len]) & 0xC0) == 0x80) --len;
  return len;
}

// Default data size of a type: string 513, wide string 256, GUID 39, blobs,
// bytes and varbytes 513, fixed sizes otherwise.
int32_t GetDefaultDataSize(uint8_t dataType, uint8_t subType);
// Fixed size of a non-string, non-blob type (0 for variable-size types).
int32_t FixedDataSize(uint8_t dataType);

// Tree utilities.
TTARNEXExprTokenPtr CopyExpressionTokens(const TTARNEXExprToken* token);
void FreeExpressionTokens(TTARNEXExprTokenPtr& token);
bool CompareExpressionTokens(const TTARNEXExprToken* a, const TTARNEXExprToken* b);
const TTARNEXExprToken* GetLeftMostToken(const TTARNEXExprToken* token);
// First column token of the subtree (pre-order), or nullptr.
TTARNEXExprToken* GetFieldToken(TTARNEXExprToken* token);
int ExpressionTreeDepth(const TTARNEXExprToken* token);

bool ContainsFields(const TTARNEXExprToken* token);
bool ContainsConstants(const TTARNEXExprToken* token);
bool ContainsNots(const TTARNEXExprToken* token);
bool ContainsAggregates(const TTARNEXExprToken* token);
bool ContainsFieldsOutsideAggregates(const TTARNEXExprToken* token);
bool ContainsTextSearch(const TTARNEXExprToken* token);
bool IsAggregateOperator(uint8_t op);
bool IsComparisonOperator(uint8_t op);
bool IsCaseInsensitiveToken(const TTARNEXExprToken* token);
bool IsCaseInsensitiveField(const TTARNEXExprToken* token);
bool IsTextSearchFunc(const TTARNEXExprToken* token);
uint8_t ReverseBinaryOperator(uint8_t op);
// Swaps the operands of a binary token.
void SwitchTokens(TTARNEXExprToken* token);
// Swaps the operands and reverses the comparison.
void ReverseBinaryTokens(TTARNEXExprToken* token);
// Sets FUpperExpToken of every node of the subtree.
void SetParentLinks(TTARNEXExprToken* token, TTARNEXExprToken* parent = nullptr);

}  // namespace tarnex

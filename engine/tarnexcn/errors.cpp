/*
 * Formats engine error messages and builds engine exceptions from an error code plus the context
 * of the last error. FindErrorEntry binary-searches the code table. FormatErrorMessage walks the
 * entry's message and replaces each %s or %u with the context value named by the next letter of
 * the entry's Owners, then cuts the text to MAX_ERRORMSGLEN bytes with CutUtf8. The
 * ETARNEXEngineError constructor puts that text behind a fixed prefix and copies the context
 * fields into its members, and ConvertExceptionToCode reads the code back from a caught exception.
 */
#include "engine/tarnexcn/errors.h"

#include <algorithm>

#include "engine/tarnexcn/error_table.h"
#include "engine/tarnexcn/types.h"

namespace tarnex {

namespace {

constexpr const char* kUnknownError = "An unknown error occurred";

// Numbers go through uint32_t, so a negative context value prints as a large unsigned number (-1
// gives "4294967295"), and an unknown letter gives an empty string.
std::string OwnerValue(char owner, const TTARNEXErrorContext& c) {
  switch (owner) {
    case 'T': return c.LastErrorTableName;
    case 'D': return c.LastErrorDatabaseName;
    case 'F': return c.LastErrorFieldName;
    case 'I': return c.LastErrorIndexName;
    case 'S': return c.LastErrorRemoteName;
    case 'U': return c.LastErrorUserName;
    case 'P': return c.LastErrorProcedureName;
    case 'E': return c.LastErrorEventName;
    case 'M': return c.LastErrorMessage;
    case 'L': return std::to_string(static_cast<uint32_t>(c.LastErrorLine));
    case 'C': return std::to_string(static_cast<uint32_t>(c.LastErrorColumn));
    case 'N': return std::to_string(static_cast<uint32_t>(c.LastErrorSessionID));
    case 'O': return std::to_string(static_cast<uint32_t>(c.LastOSErrorNumber));
    default: return std::string();
  }
}

}  // namespace

const TTARNEXErrorEntry* FindErrorEntry(uint16_t code) {
  const TTARNEXErrorEntry* end = kErrorTable + kErrorTableCount;
  // lower_bound needs kErrorTable sorted by ascending Code; the equality test below turns a code
  // that falls between two entries into nullptr.
  const TTARNEXErrorEntry* it = std::lower_bound(
      kErrorTable, end, code, [](const TTARNEXErrorEntry& e, uint16_t c) { return e.Code < c; });
  return it != end && it->Code == code ? it : nullptr;
}

// Example: a 300-byte text with maxBytes 254 whose byte 254 is a continuation byte is cut back to
// the lead byte at 253, giving 253 bytes.
std::string CutUtf8(const std::string& text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  size_t cut = maxBytes;
  // Step back over continuation bytes so that a sequence is kept whole or dropped.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

std::string FormatErrorMessage(uint16_t code, const TTARNEXErrorContext& context) {
  const TTARNEXErrorEntry* entry = FindErrorEntry(code);
  if (entry == nullptr || entry->Message == nullptr) return kUnknownError;
  std::string result;
  const char* owner = entry->Owners;
  for (const char* p = entry->Message; *p; ++p) {
    // A placeholder is replaced only while Owners still has letters; after that, and for a '%'
    // before any other character, the characters are copied literally.
    if (p[0] == '%' && (p[1] == 's' || p[1] == 'u') && *owner) {
      result += OwnerValue(*owner++, context);
      ++p;
    } else {
      result += *p;
    }
  }
  // The cut applies after substitution, so a long name shortens the whole message, fixed text
  // included.
  return CutUtf8(result, MAX_ERRORMSGLEN);
}

std::string TranslateErrorConstant(uint16_t code) {
  const TTARNEXErrorEntry* entry = FindErrorEntry(code);
  return entry ? entry->Constant : std::string();
}

// The prefix is added outside the cut, so what() can be longer than MAX_ERRORMSGLEN bytes.
ETARNEXEngineError::ETARNEXEngineError(uint16_t code, const TTARNEXErrorContext& context)
    : EDatabaseError("TARNEX Engine Error # " + std::to_string(code) + " " +
                     FormatErrorMessage(code, context)),
      ErrorCode(code),
      OSErrorCode(context.LastOSErrorNumber),
      SocketErrorCode(context.LastSocketErrorNumber),
      ErrorRemoteName(context.LastErrorRemoteName),
      ErrorUserName(context.LastErrorUserName),
      ErrorDatabaseName(context.LastErrorDatabaseName),
      ErrorTableName(context.LastErrorTableName),
      ErrorFieldName(context.LastErrorFieldName),
      ErrorIndexName(context.LastErrorIndexName),
      ErrorMessage(context.LastErrorMessage),
      ErrorProcedureName(context.LastErrorProcedureName),
      ErrorEventName(context.LastErrorEventName),
      ErrorLine(context.LastErrorLine),
      ErrorColumn(context.LastErrorColumn) {}

uint16_t ConvertExceptionToCode(const std::exception& e) {
  // Only an ETARNEXEngineError or a class derived from it yields its own code; a plain
  // EDatabaseError falls through to TARNEX_OSUNKNOWN.
  if (auto* engineError = dynamic_cast<const ETARNEXEngineError*>(&e)) return engineError->ErrorCode;
  return TARNEX_OSUNKNOWN;
}

}  // namespace tarnex

// Lookup of the engine's error table.
#pragma once

#include <cstdint>

namespace tarnex {

struct TTARNEXErrorEntry {
  uint16_t Code;
  const char* Constant;
  const char* Message;  // nullptr: the code has no message of its own
  const char* Owners;   // one letter per placeholder, in order
};

extern const TTARNEXErrorEntry kErrorTable[];
extern const int kErrorTableCount;

// The entry of a code, or nullptr for a code outside the table.
const TTARNEXErrorEntry* FindErrorEntry(uint16_t code);

}  // namespace tarnex

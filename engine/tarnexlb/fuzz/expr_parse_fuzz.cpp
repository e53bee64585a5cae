// libFuzzer target: filter and SQL expression text (see scripts/fuzz.sh).
#include "engine/tarnexlb/fuzz/expr_fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return tarnex::fuzz::FuzzParseExpression(data, size);
}

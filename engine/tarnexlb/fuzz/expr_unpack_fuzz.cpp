// libFuzzer target: packed expression trees (see scripts/fuzz.sh).
#include "engine/tarnexlb/fuzz/expr_fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return tarnex::fuzz::FuzzUnpackExpression(data, size);
}

#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test twice: in a normal
# build and in a Debug build with AddressSanitizer and UndefinedBehaviorSanitizer.
set -uo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh || exit 1

jobs=$(nproc)
status=0

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null || return 1
  ninja -C "$dir" || return 1
  (cd "$dir" && ctest --output-on-failure -j "$jobs")
}

echo "=== Normal build ==="
run_suite build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo || status=1

echo "=== Sanitizer build (AddressSanitizer + UndefinedBehaviorSanitizer) ==="
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_suite build/sanitize -DCMAKE_BUILD_TYPE=Debug -DTARNEX_SANITIZE=ON -DTARNEX_BUILD_BENCH=OFF || status=1

exit $status

#!/usr/bin/env bash
# Builds one libFuzzer target with clang (fuzzer + AddressSanitizer +
# UndefinedBehaviorSanitizer) in build/fuzz and runs it for a number of
# seconds over its seed corpus. New inputs go to build/fuzz/corpus-<target>;
# the seed corpus in the repository is only read.
#
#   scripts/fuzz.sh <target> [seconds] [more libFuzzer options...]
#   targets: expr_parse_fuzz, expr_unpack_fuzz
#
# TARNEX_FUZZ_EXTRA may name extra source files to compile in.
set -euo pipefail
cd "$(dirname "$0")/.."

target=${1:?usage: scripts/fuzz.sh <target> [seconds] [libFuzzer options]}
seconds=${2:-60}
shift $(( $# >= 2 ? 2 : 1 ))

src=$(ls engine/*/fuzz/"$target".cpp 2>/dev/null | head -1)
[ -n "$src" ] || { echo "unknown fuzz target: $target" >&2; exit 2; }
corpus=$(dirname "$src")/corpus/$target

out=build/fuzz
mkdir -p "$out/obj" "$out/corpus-$target"
cxx=${CXX_FUZZ:-clang++}
flags=(-std=c++20 -g -O1 -I. -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)

# The engine modules the expression machinery needs, compiled for fuzzing.
sources=(engine/tarnexcn/*.cpp engine/tarnexcr/*.cpp engine/tarnexlb/*.cpp ${TARNEX_FUZZ_EXTRA:-})
printf '%s\n' "${sources[@]}" | xargs -P "$(nproc)" -I{} sh -c \
  'obj='"$out"'/obj/$(echo "{}" | tr / _).o; '"$cxx"' '"${flags[*]}"' -fsanitize=fuzzer-no-link -c "{}" -o "$obj"'
objs=()
for s in "${sources[@]}"; do objs+=("$out/obj/$(echo "$s" | tr / _).o"); done
"$cxx" "${flags[@]}" -fsanitize=fuzzer "$src" "${objs[@]}" -licui18n -licuuc -lpthread -o "$out/$target"

"$out/$target" "$out/corpus-$target" "$corpus" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
  -rss_limit_mb=4096 "$@"

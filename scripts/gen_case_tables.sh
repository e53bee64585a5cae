#!/usr/bin/env bash
# Regenerates the frozen locale-0 case tables. Only for a deliberate change of
# the table format: new mappings change index keys of existing tables.
set -euo pipefail
cd "$(dirname "$0")/.."
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
g++ -std=c++20 -O1 scripts/gen_case_tables.cpp -o "$tmp/gen" $(pkg-config --cflags --libs icu-uc)
"$tmp/gen" > engine/tarnexlb/case_tables.cpp

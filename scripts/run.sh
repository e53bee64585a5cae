#!/usr/bin/env bash
# Installs what is needed, builds everything and starts the main program.
# Until the desktop programs exist this shows the command-line tools at work
# on a small demonstration table.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build/release

demo=build/demo
mkdir -p "$demo"
./build/release/tools/tarnexdemo "$demo"
echo
echo "tarnexinfo shows a table's header, fields and record counts:"
echo "  ./build/release/tools/tarnexinfo $demo Customers"
echo "  ./build/release/tools/tarnexinfo --json $demo/Customers.dat"
echo
./build/release/tools/tarnexinfo "$demo" Customers

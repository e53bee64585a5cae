#!/usr/bin/env bash
# Installs what is needed, builds and starts the password manager
# keywarden. The program, its desktop entry and its icon are also installed
# for the current user (below ~/.local), so that it can be started again from
# the desktop's menu.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Only the program and what it is built from; the tests are test.sh's.
cmake --build build/release --target keywarden --parallel "$(nproc)"
cmake --install build/release --component keywarden --prefix "$HOME/.local" >/dev/null

echo "keywarden is built and installed in $HOME/.local/bin."
# Without a display the program says so itself and ends.
exec ./build/release/keywarden/keywarden "$@"

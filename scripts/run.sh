#!/usr/bin/env bash
# Installs what is needed, builds everything and starts the password manager
# keywarden. The program, its desktop entry and its icon are also installed
# for the current user (below ~/.local), so that it can be started again from
# the desktop's menu.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build/release
cmake --install build/release --component keywarden --prefix "$HOME/.local" >/dev/null

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "keywarden is built and installed, but there is no display to show it on." >&2
  echo "Run this command again from a desktop session." >&2
  exit 1
fi
exec ./build/release/keywarden/keywarden "$@"

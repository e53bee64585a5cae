#!/bin/sh
# Started where there is no display, keywarden says so and ends with exit code
# 1: with no display named at all, and with one named that cannot be reached.
program=$1
home=$(mktemp -d) || exit 1
trap 'rm -rf "$home"' EXIT
status=0
check() {
  what=$1; shift
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOME="$home" "$@" "$program" 2>&1)
  code=$?
  if [ "$code" -ne 1 ] || ! printf '%s' "$out" | grep -q "there is no display to show it on"; then
    echo "$what: exit code $code, output:"
    echo "$out"
    status=1
  fi
}
check "no display named"
check "display out of reach" DISPLAY=:97
if [ -e "$home/Documents" ]; then
  echo "the settings folder was made although the program could not start"
  status=1
fi
exit $status

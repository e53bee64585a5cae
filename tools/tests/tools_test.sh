#!/usr/bin/env bash
# Runs the command-line tools against a demonstration table and damaged files.
set -u
bin=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$bin/tarnexdemo" "$dir" >/dev/null || fail "tarnexdemo"
out=$("$bin/tarnexinfo" --json "$dir/Customers.dat") || fail "tarnexinfo --json"
for want in '"recordCount": 4' '"fieldCount": 6' '"name": "Balance", "type": "DECIMAL(0,2)"' '"lastAutoIncId": 4' \
            '"description": "Demonstration customers"'; do
  grep -qF "$want" <<<"$out" || fail "missing $want in: $out"
done
text=$("$bin/tarnexinfo" "$dir" Customers) || fail "tarnexinfo folder table"
grep -q "VARCHAR(40)" <<<"$text" || fail "text output: $text"

err=$("$bin/tarnexinfo" "$dir/None.dat" 2>&1) && fail "missing table gave success"
grep -qF "TARNEX Engine Error # 11010 Table or backup file 'None' does not exist" <<<"$err" || fail "message: $err"

head -c 100 "$dir/Customers.dat" >"$dir/Short.dat"
err=$("$bin/tarnexinfo" "$dir/Short.dat" 2>&1) && fail "damaged table gave success"
grep -qF "# 8961 Header information corrupt in the table 'Short'" <<<"$err" || fail "message: $err"

"$bin/tarnexinfo" >/dev/null 2>&1 && fail "no arguments gave success"
echo "tools ok"

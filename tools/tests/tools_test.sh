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

grep -qF "Indexes:          (no index file)" <<<"$text" || fail "index line: $text"

# An encrypted table shows its header only, all of it with the password.
text=$("$bin/tarnexinfo" "$dir" Notes) || fail "tarnexinfo encrypted"
for want in "Encrypted:        yes (give --password" "(field definitions are encrypted)" "Indexes:          (encrypted)" \
            "Blob file:        (encrypted)"; do
  grep -qF "$want" <<<"$text" || fail "missing $want in: $text"
done
out=$("$bin/tarnexinfo" --json --password demo "$dir" Notes) || fail "tarnexinfo --password"
for want in '"encrypted": true' '"name": "Body", "type": "MEMO"' '"compression": 6' \
            '"slot": 1, "name": "ByTitle", "automatic": false, "unique": false, "caseInsensitive": true' \
            '"keyCount": 3, "fields": [{"name": "Title", "descending": false}]' \
            '"blobFile": {"version": 6, "blockSize": 512, "blocksUsed": 3, "freeBlocks": 0'; do
  grep -qF "$want" <<<"$out" || fail "missing $want in: $out"
done
text=$("$bin/tarnexinfo" --password demo "$dir" Notes) || fail "tarnexinfo --password text"
grep -qE "^ +0  \(automatic primary\) +3 +5  unique +RecordID$" <<<"$text" || fail "primary index line: $text"
err=$("$bin/tarnexinfo" --password wrong "$dir" Notes 2>&1) && fail "wrong password gave success"
grep -qF "# 10498 Insufficient rights to the table 'Notes'" <<<"$err" || fail "message: $err"

# The German table's indexes carry the collation stamp. Another collation's
# stamp is a warning; no stamp (another program's file) is taken as it is.
text=$("$bin/tarnexinfo" "$dir" Words) || fail "tarnexinfo Words"
grep -qE "^  Collation:      t[0-9]" <<<"$text" || fail "collation line: $text"
printf '\005t0.01' | dd of="$dir/Words.idx" bs=1 seek=291 conv=notrunc status=none
text=$("$bin/tarnexinfo" "$dir" Words) || fail "tarnexinfo Words, other collation"
grep -qF "  Collation:      WARNING: text keys ordered by another collation (t0.01, now t" <<<"$text" ||
  fail "warning line: $text"
out=$("$bin/tarnexinfo" --json "$dir" Words) || fail "tarnexinfo --json Words"
for want in '"collation": "changed", "collationStamp": "t0.01", "collationWarning": true' '"keyCount": 4'; do
  grep -qF "$want" <<<"$out" || fail "missing $want in: $out"
done
dd if=/dev/zero of="$dir/Words.idx" bs=1 seek=291 count=41 conv=notrunc status=none
text=$("$bin/tarnexinfo" "$dir" Words) || fail "tarnexinfo Words, no stamp"
grep -qF "  Collation:      not recorded (indexes written by another program, used as they are)" <<<"$text" ||
  fail "unstamped line: $text"

err=$("$bin/tarnexinfo" "$dir/None.dat" 2>&1) && fail "missing table gave success"
grep -qF "TARNEX Engine Error # 11010 Table or backup file 'None' does not exist" <<<"$err" || fail "message: $err"

head -c 100 "$dir/Customers.dat" >"$dir/Short.dat"
err=$("$bin/tarnexinfo" "$dir/Short.dat" 2>&1) && fail "damaged table gave success"
grep -qF "# 8961 Header information corrupt in the table 'Short'" <<<"$err" || fail "message: $err"

"$bin/tarnexinfo" >/dev/null 2>&1 && fail "no arguments gave success"
echo "tools ok"

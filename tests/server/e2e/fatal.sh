#!/usr/bin/env bash
# Start-up failures end the program with a fatal report: no data folder up to the root (the
# report in "fatal.log" of the current directory), and a world id of 31 characters (through
# main's exception guard, after the data folder became the current directory).
source "$(dirname "$0")/common.bash" "$1"
lonely=$tree/lonely/a
mkdir -p "$lonely"
cp "$tree/server/server" "$lonely/server"
(cd "$lonely" && XDG_DOCUMENTS_DIR="$documents" "$lonely/server" -o -r) > "$out" 2> "$err" < /dev/null && fail "exit code 0 without a data folder"
grep -q 'Quorvane Server Error' "$err" || fail "no error title"
grep -q 'Something is wrong. Unable to locate server executable, or config/declaration.xml is missing.' "$err" || fail "no report"
[ "$(grep -c '^\[' "$lonely/fatal.log")" -eq 1 ] || fail "not one fatal.log entry"
[ "$(messages | grep -c '^Walking up to ')" -ge 2 ] || fail "no walk up"
echo "no data folder: fatal report, one fatal.log entry"

(cd "$tree" && XDG_DOCUMENTS_DIR="$documents" "$tree/server/server" -o -r -w 0123456789abcdef0123456789abcde) > "$out" 2> "$err" < /dev/null && fail "exit code 0 with a bad world id"
grep -q 'Invalid length (31). Expected 32 characters' "$err" || fail "no length report"
[ "$(grep -c '^\[' "$tree/server/fatal.log")" -eq 1 ] || fail "not one fatal.log entry in the data folder"
echo "bad world id: fatal report"

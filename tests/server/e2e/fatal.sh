#!/usr/bin/env bash
# Start-up failures end the program with a fatal report: no data folder up to the root (the
# report in "fatal.log" of the current directory). A world id of 31 characters refuses the
# command line before anything is written: exit code 1, the reason on standard error, no
# fatal.log and no game log.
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

logs_before=$(find "$documents" -name '*.log' | wc -l)
rc=0
(cd "$tree" && XDG_DOCUMENTS_DIR="$documents" "$tree/server/server" -o -r -w 0123456789abcdef0123456789abcde) > "$out" 2> "$err" < /dev/null || rc=$?
[ "$rc" -eq 1 ] || fail "exit code $rc with a bad world id"
grep -q 'Invalid length (31). Expected 32 characters' "$err" || fail "no length report"
[ ! -e "$tree/server/fatal.log" ] || fail "a refused command line wrote fatal.log"
[ "$(find "$documents" -name '*.log' | wc -l)" -eq "$logs_before" ] || fail "a refused command line opened a game log"
echo "bad world id: refused with exit code 1, no file written"

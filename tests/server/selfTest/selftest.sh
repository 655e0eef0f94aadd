#!/usr/bin/env bash
# The server's self-test run: "server --test" with standard input at its end prints exactly the
# runner's lines and ends with exit code 0; SIGTERM while the tests run ends it (within 1 s
# unloaded; the time is printed, the bound is against a hang).
source "$(dirname "$0")/e2e/common.bash" "$1"
(cd "$tree/server" && exec env QV_LISTEN_LOOPBACK=1 XDG_DOCUMENTS_DIR="$documents" timeout 200 ./server --test) \
  > "$out" 2> "$err" < /dev/null &
pid=$!
wait_for_end 2000
[ "$rc" -eq 0 ] || fail "exit code $rc"
expected=$(cat <<'LINES'
Running tests...
Running test 'Server-Client'...
 starting test iteration 0/10
 starting test iteration 1/10
 starting test iteration 2/10
 starting test iteration 3/10
 starting test iteration 4/10
 starting test iteration 5/10
 starting test iteration 6/10
 starting test iteration 7/10
 starting test iteration 8/10
 starting test iteration 9/10
    ...completed. No errors detected after <secs> seconds
Running test 'HighGridFamilies'...
    ...completed. No errors detected after <secs> seconds
Running test 'AutoTargeting'...
    ...completed. No errors detected after <secs> seconds
Running test 'Bin2Str'...
    ...completed. No errors detected after <secs> seconds
Running test 'Serialization'...
    ...completed. No errors detected after <secs> seconds
Running test 'VehiclePlant'...
    ...completed. No errors detected after <secs> seconds
Running test 'StorageUnits'...
    ...completed. No errors detected after <secs> seconds
Tests completed. Press enter to quit
bye
LINES
)
# The grid set-up's progress lines come before the runner's; the game log's console lines
# ("[round,phase] text", NonFatalError and above in test mode) share the stream.
got=$(sed -n '/^Running tests\.\.\.$/,$p' "$out" | grep -Ev '^\[[0-9]+,[0-9]+\] ' |
  sed -E 's/^(    \.\.\.completed\. No errors detected after )[0-9.e+-]+( seconds)$/\1<secs>\2/')
[ "$got" == "$expected" ] || { diff <(echo "$expected") <(echo "$got") >&2; fail "the lines differ"; }
echo "self-tests: every line as expected, exit 0"

rm -rf "$documents"; mkdir -p "$documents"
(cd "$tree/server" && exec env QV_LISTEN_LOOPBACK=1 XDG_DOCUMENTS_DIR="$documents" ./server --test) \
  > "$out" 2> "$err" < <(sleep 60) &
pid=$!
for _ in $(seq 1 900); do
  grep -q "^Running test 'Server-Client'\.\.\.$" "$out" && break
  kill -0 "$pid" 2>/dev/null || fail "ended before the first test"
  sleep 0.1
done
kill -TERM "$pid"
wait_for_end 100
[ "$rc" -eq 0 ] || fail "SIGTERM: exit code $rc"
echo "self-tests: SIGTERM ended the run after about $(( waited * 100 )) ms"

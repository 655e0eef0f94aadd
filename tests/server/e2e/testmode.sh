#!/usr/bin/env bash
# In test mode the self-test run waits for a line on standard input; SIGTERM ends it with exit
# code 0 (within 1 s unloaded; the time is printed, the bound is against a hang). The self-tests
# run first (up to half a minute under the sanitizers, more on a loaded machine).
source "$(dirname "$0")/common.bash" "$1"
start_server "$tree/server" --test
for _ in $(seq 1 1500); do
  grep -q '^Tests completed. Press enter to quit$' "$out" && break
  kill -0 "$pid" 2>/dev/null || fail "ended before waiting for the line"
  sleep 0.1
done
grep -q '^Running tests...$' "$out" || fail "no 'Running tests...'"
grep -q '^Tests completed. Press enter to quit$' "$out" || fail "no prompt within 150 s"
kill -TERM "$pid"
wait_for_end 100
[ "$rc" -eq 0 ] || fail "exit code $rc"
echo "test mode: SIGTERM ended it after about $(( waited * 100 )) ms"

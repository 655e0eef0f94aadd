#!/usr/bin/env bash
# Builds the server and runs it offline with the remote control off (so it opens no port and
# sends nothing), from the data tree of the build, with its per-user folder in a temporary
# folder. Waits for the online line, prints the configuration report, sends SIGTERM and checks
# the orderly end: exit code 0 and the three shutdown lines in the game log.
# QV_PRESET picks the build (default: "default"); QV_JOBS caps the build's parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${QV_PRESET:-default}
jobs=${QV_JOBS:-$(nproc)}

bash scripts/setup.sh >/dev/null
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$jobs" --target server >/dev/null

server_dir=build/$preset/server
documents=$(mktemp -d)
out=$(mktemp)
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
  rm -rf "$documents" "$out"
}
trap cleanup EXIT

fail() { echo "run-server: $*" >&2; [ -f "$out" ] && sed 's/^/  | /' "$out" >&2; exit 1; }

(cd "$server_dir" && exec env XDG_DOCUMENTS_DIR="$documents" ./server --offline --noRemote) >"$out" 2>&1 </dev/null &
pid=$!

log=""
for _ in $(seq 1 300); do   # at most 30 s
  log=$(find "$documents" -name 'server_*.log' -print -quit 2>/dev/null || true)
  if [ -n "$log" ] && grep -q 'Server [0-9a-f]*/Quorvane v0\.3\.28\.352omts is online\.' "$log"; then break; fi
  kill -0 "$pid" 2>/dev/null || fail "the server ended before it was online"
  sleep 0.1
done
[ -n "$log" ] && grep -q 'is online\.' "$log" || fail "no online line within 30 s"

sleep 0.5   # the report follows the online line at once
message() { cut -f11 "$log"; }
message | grep -m1 'is online\.'
echo "Configuration report:"
message | sed -n '/^AI is configured as follows:$/,$p'

kill -TERM "$pid"
rc=0
for _ in $(seq 1 100); do   # at most 10 s
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then fail "still running 10 s after SIGTERM"; fi
wait "$pid" || rc=$?
pid=""
[ "$rc" -eq 0 ] || fail "exit code $rc after SIGTERM"
for line in "Received close event. Terminating" "Closing down" "Terminating process"; do
  message | grep -qx "$line" || fail "missing \"$line\" in the game log"
  echo "$line"
done
echo "run-server: the server went online offline and ended with exit code 0"

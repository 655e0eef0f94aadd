#!/usr/bin/env bash
# Builds the server and runs it from the data tree of the build, with its per-user folder in a
# temporary folder and the remote control off. Its services listen on loopback only
# (QV_LISTEN_LOOPBACK: every listening socket binds 127.0.0.1 and the LAN announcement has no
# target), on a free base port picked at random. Waits for the online line, checks that the session
# service listens on 127.0.0.1 only, prints the configuration report, sends SIGTERM and checks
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

source scripts/free_base.bash
base=$(free_base) || fail "no free base port"
(cd "$server_dir" && exec env QV_LISTEN_LOOPBACK=1 XDG_DOCUMENTS_DIR="$documents" ./server --noRemote -p "$base") \
  >"$out" 2>&1 </dev/null &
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
session=$(printf '%04X' $(( base + 1 )))
bound=$(awk 'FNR > 1 && $4 == "0A" { print $2 }' /proc/net/tcp /proc/net/tcp6 | grep -i ":$session\$" || true)
[ -n "$bound" ] || fail "the session service does not listen on port $(( base + 1 ))"
if echo "$bound" | grep -qvi '^0100007F:'; then fail "the session service listens beyond 127.0.0.1"; fi
echo "Session service listening on 127.0.0.1:$(( base + 1 ))"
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
echo "run-server: the server went online on loopback only and ended with exit code 0"

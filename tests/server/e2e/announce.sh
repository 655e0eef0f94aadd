#!/usr/bin/env bash
# Online, the server announces itself from the base port plus two and serves the information
# service on the base port (loopback only here, no announcement target: nothing is sent). A
# second server on the same base port logs the announcement's bind warning, runs on, and then
# ends on the session port's fatal report with a non-zero status.
source "$(dirname "$0")/common.bash" "$1"
base=$(free_base) || fail "no free base port"
start_server "$tree/server" -r -p "$base"
wait_for_message "$online" 300
wait_for_message "^UDP broadcast online, broadcasting from port $(( base + 2 ))\$" 100
wait_for_message "^Info server started on port ${base}\$" 100

second=$tree/second
mkdir -p "$second"
set +e
(cd "$tree/server" && exec env QV_LISTEN_LOOPBACK=1 XDG_DOCUMENTS_DIR="$second" timeout 30 "$tree/server/server" -r -p "$base") \
  > "$tree/second.out" 2> "$tree/second.err" < /dev/null
second_rc=$?
set -e
[ "$second_rc" -ne 0 ] || fail "the second server ended with status 0"
[ "$second_rc" -ne 124 ] || fail "the second server did not end"
second_log=$(find "$second" -name 'server_*.log' -print -quit)
[ -n "$second_log" ] || fail "the second server wrote no game log"
cut -f11 "$second_log" | grep -qx 'Warning: Unable to bind UDP broadcast socket. Chances are, a server is already running.' \
  || fail "no bind warning from the second server"
grep -q "Unable to start service in port $(( base + 1 ))" "$tree/second.err" || fail "no fatal report on the session port"

kill -TERM "$pid"
wait_for_end 100
[ "$rc" -eq 0 ] || fail "exit code $rc"
echo "announcement from $(( base + 2 )), info on $base; a second server warned and ended with $second_rc"

#!/usr/bin/env bash
# Online (remote control off) the server opens its session service on the base port plus one,
# on loopback only here (QV_LISTEN_LOOPBACK), and SIGTERM still ends it with exit code 0.
source "$(dirname "$0")/common.bash" "$1"
base=$(free_base) || fail "no free base port"
start_server "$tree/server" -r -p "$base"
wait_for_message "$online" 300
wait_for_message "^Session server started on port $(( base + 1 ))\$" 300
listening=$(awk 'NR > 1 && $4 == "0A" { print $2 }' /proc/net/tcp | grep -ci ":$(printf '%04X' $(( base + 1 )))\$" || true)
[ "$listening" -eq 1 ] || fail "not one listening socket on the session port"
awk 'NR > 1 && $4 == "0A" { print $2 }' /proc/net/tcp | grep -i ":$(printf '%04X' $(( base + 1 )))\$" | grep -qi '^0100007F:' \
  || fail "the session port is not bound to 127.0.0.1"
kill -TERM "$pid"
wait_for_end 100
[ "$rc" -eq 0 ] || fail "exit code $rc"
echo "session service on $(( base + 1 )), loopback only; exit 0"

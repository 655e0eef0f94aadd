#!/usr/bin/env bash
# SIGTERM and SIGINT end an offline server with exit code 0 and the three shutdown lines; a
# second signal during the shutdown changes nothing. With -o -r it holds no socket at all.
source "$(dirname "$0")/common.bash" "$1"
for sig in TERM INT; do
  rm -rf "$documents"; mkdir -p "$documents"
  start_server "$tree/server" -o -r
  wait_for_message "$online" 300
  sockets=$(find "/proc/$pid/fd" -lname 'socket:*' 2>/dev/null | wc -l)
  [ "$sockets" -eq 0 ] || fail "SIG$sig: $sockets sockets open with -o -r"
  kill -"$sig" "$pid"
  kill -"$sig" "$pid" 2>/dev/null || true
  wait_for_end 100
  [ "$rc" -eq 0 ] || fail "SIG$sig: exit code $rc"
  for line in "Received close event. Terminating" "Closing down" "Terminating process"; do
    [ "$(messages | grep -cx "$line")" -eq 1 ] || fail "SIG$sig: \"$line\" not logged exactly once"
  done
  echo "SIG$sig: exit 0, three lines"
done

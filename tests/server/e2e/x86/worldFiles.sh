#!/usr/bin/env bash
# The world files of two builds (the 32-bit and the 64-bit one) are one format: a world that one
# build's server generates and saves loads in the other build's server, whose save of it holds the
# same bytes, both ways. Each save is asked for by the other build's console program over the
# remote-control service. Usage: worldFiles.sh <server> <helmdesk> <other server> <other helmdesk>.
# Every wait is bounded (generous: one side runs under emulation); the EXIT trap kills what runs.
set -euo pipefail
source "$(dirname "$0")/../../../../scripts/free_base.bash"
[ $# -eq 4 ] || { echo "usage: worldFiles.sh <server> <helmdesk> <other server> <other helmdesk>" >&2; exit 2; }
for program in "$@"; do
  [ -x "$program" ] || { echo "FAIL: no program $program: build it first" >&2; exit 1; }
done
work=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  local f
  while IFS= read -r -d '' f; do
    echo "--- $f" >&2; cut -f1,11 "$f" | tail -n 30 >&2
  done < <(find "$work" -maxdepth 2 -name '*.txt' -print0; find "$work" -path '*/documents/*' -name '*.log' -print0)
  exit 1
}

# tree <name> <built server>: a copy of that build's run-time tree and a per-user folder in $work/<name>.
tree() {
  local t=$work/$1 built=$2
  mkdir -p "$t/server/config" "$t/client/resources" "$t/documents"
  cp "$built" "$t/server/server"
  cp "$(dirname "$built")/config/declaration.xml" "$t/server/config/"
  cp -r "$(dirname "$built")/../client/resources/nice" "$t/client/resources/"
}

messages() { local log; log=$(find "$work/$1/documents" -name 'server_*.log' -print -quit 2>/dev/null || true); [ -n "$log" ] && cut -f11 "$log" || true; }

# serve <name> <base port> <args...>: starts the server of tree <name> and waits until it is online.
serve() {
  local name=$1 base=$2; shift 2
  rm -rf "$work/$name/documents" && mkdir "$work/$name/documents"   # the game log of this start only
  (cd "$work/$name/server" && exec env QV_LISTEN_LOOPBACK=1 XDG_DOCUMENTS_DIR="$work/$name/documents" ./server -p "$base" "$@") \
    > "$work/$name/stdout.txt" 2> "$work/$name/stderr.txt" < <(sleep 600) &
  pid=$!
  for _ in $(seq 1 1200); do   # at most 120 s
    messages "$name" | grep -Eq ' is online\.$' && return 0
    kill -0 "$pid" 2>/dev/null || fail "the server of $name ended before it was online"
    sleep 0.1
  done
  fail "the server of $name was not online within 120 s"
}

# save <helmdesk> <base port> <file>: the console program asks the running server to save its
# world to file, which then is there whole (the server writes it under another name first).
save() {
  local console=$1 base=$2 file=$3
  timeout 120 "$console" -p "$base" -c "/IO/saveTo $file" > "$work/console.txt" 2>&1 || fail "the console's save to $file failed"
  for _ in $(seq 1 600); do [ -s "$file" ] && return 0; sleep 0.1; done
  fail "no world file $file within 60 s"
}

# stop: SIGTERM ends the running server with exit code 0.
stop() {
  kill -TERM "$pid"
  for _ in $(seq 1 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && fail "the server still runs 60 s after SIGTERM"
  local rc=0
  wait "$pid" || rc=$?
  pid=""
  [ "$rc" -eq 0 ] || fail "the server's exit code after SIGTERM: $rc"
}

tree one "$1"
tree other "$3"
# one_way <saving tree> <its console> <loading tree> <its console>: the saving build generates and
# saves a world (asked by the other build's console), the loading build loads it and saves it again.
one_way() {
  local from=$1 fromConsole=$2 to=$3 toConsole=$4 base
  base=$(free_base) || fail "no free base port"
  serve "$from" "$base"
  save "$toConsole" "$base" "$work/$from.qrz"
  stop
  base=$(free_base) || fail "no free base port"
  serve "$to" "$base" --load "$work/$from.qrz"
  messages "$to" | grep -q "^Restored world " || fail "$to did not restore the world of $from"
  save "$fromConsole" "$base" "$work/$from-in-$to.qrz"
  stop
  cmp "$work/$from.qrz" "$work/$from-in-$to.qrz" || fail "the world of $from saved again by $to differs"
  echo "a world of $from ($(stat -c %s "$work/$from.qrz") bytes) loads in $to and saves again byte for byte"
}
one_way one "$2" other "$4"
one_way other "$4" one "$2"

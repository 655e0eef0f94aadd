# common.bash - the frame of the server's end-to-end tests (sourced, not a test itself).
# Usage: source common.bash <path of the built server>. Gives a copy of the run-time tree in a
# temporary folder ($tree/server with the program and its config, $tree/client with the word
# lists), a per-user folder there ($documents), and helpers to start the server, wait for log
# lines and for its end. Every wait is bounded; the EXIT trap kills what is still running.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/free_base.bash"
built=$1
tree=$(mktemp -d)
documents=$tree/documents
mkdir -p "$tree/server/config" "$tree/client/resources" "$documents"
cp "$built" "$tree/server/server"
cp "$(dirname "$built")/config/declaration.xml" "$tree/server/config/"
cp -r "$(dirname "$built")/../client/resources/nice" "$tree/client/resources/"
pid=""
out=$tree/stdout.txt
err=$tree/stderr.txt
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
  rm -rf "$tree"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  for f in "$out" "$err" $(find "$documents" -name '*.log' 2>/dev/null); do
    [ -f "$f" ] && { echo "--- $f" >&2; cut -f1,11 "$f" | tail -n 40 >&2; }
  done
  exit 1
}

# start_server <folder to start in> <args...>: standard input stays open (a sleeping writer).
start_server() {
  local dir=$1; shift
  (cd "$dir" && exec env QV_LISTEN_LOOPBACK=1 XDG_DOCUMENTS_DIR="$documents" "$tree/server/server" "$@") \
    > "$out" 2> "$err" < <(sleep 60) &
  pid=$!
}

game_log() { find "$documents" -name 'server_*.log' -print -quit 2>/dev/null || true; }
messages() { local log; log=$(game_log); [ -n "$log" ] && cut -f11 "$log" || true; }

# wait_for_message <extended regex> <tenths of a second>
wait_for_message() {
  for _ in $(seq 1 "$2"); do
    messages | grep -Eq "$1" && return 0
    kill -0 "$pid" 2>/dev/null || fail "server ended while waiting for /$1/"
    sleep 0.1
  done
  fail "no /$1/ within $(( $2 / 10 )) s"
}

# wait_for_end <tenths of a second>: sets rc to the exit code and waited to the tenths of a
# second it took (a bound against a hang: the tests report the time, they do not judge it)
wait_for_end() {
  waited=0
  for _ in $(seq 1 "$1"); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
    waited=$(( waited + 1 ))
  done
  kill -0 "$pid" 2>/dev/null && fail "still running after $(( $1 / 10 )) s"
  rc=0
  wait "$pid" || rc=$?
  pid=""
}

online='^Server [0-9a-f]{8}/Quorvane v0\.3\.28\.352omts is online\.$'

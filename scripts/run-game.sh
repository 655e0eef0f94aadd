#!/usr/bin/env bash
# Builds the programs and plays the mission on loopback: the server with its Nexus AI player, a
# second AI player seated by tools/ai_seat as a new regular faction, and a Kelmite player seated
# by tools/ai_seat --kelmite --seeds 4, whose client runs the sample logic program. Prints one
# line per committed round, numbered as committed, with its seconds, the factions that requested
# it with the units and structures the server logged for each, and the Kelmite units the sample
# counted; fails when a seat sat out one of them. The first commit, the Kelmite seat's own request
# for its seeds, comes before the seats' players play and is not one of the run's rounds. Once
# the given number of rounds (default 5) has been committed by the players' requests after it, ends the run with SIGTERM to the server and expects exit code 0 from the server, the
# seats and their AI players, and no process of the run left, the logic programs included. Each
# seat keeps its faction's token in a token file of the run's temporary folder (mode 0600), as
# the mission's seats do for a rejoin; no output of the run may hold a token. Every service listens on 127.0.0.1 (QV_LISTEN_LOOPBACK) at a free base port; the LAN
# announcement has no target. A time cap (QV_GAME_SECONDS, default 60 s a round plus 60) fails
# the script. QV_PRESET picks the build (default: "default"); QV_SEAT_PRESET the build whose seat
# tool, client and logic program the two seats run (default: QV_PRESET's), so that the 32-bit and
# the 64-bit build play each other; QV_JOBS caps the build's parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
[[ "$rounds" =~ ^[1-9][0-9]{0,3}$ ]] || { echo "usage: run-game.sh [rounds, 1 to 9999]" >&2; exit 1; }
preset=${QV_PRESET:-default}
seat_preset=${QV_SEAT_PRESET:-$preset}
jobs=${QV_JOBS:-$(nproc)}
cap=${QV_GAME_SECONDS:-$(( 60 * rounds + 60 ))}

bash scripts/setup.sh >/dev/null
for p in $(printf '%s\n' "$preset" "$seat_preset" | sort -u); do
  cmake --preset "$p" >/dev/null
  cmake --build --preset "$p" -j "$jobs" --target server vantor ai_seat kelmite_logic >/dev/null
done
build=$PWD/build/$preset
seat_build=$PWD/build/$seat_preset

# The run-time tree of the build (server/ and client/ side by side, as the AI player process
# expects), per-user folders of the run's own: the server's (and its Nexus player's), the seat's.
run=$(mktemp -d)
mkdir -p "$run/server/My Games/Quorvane/server/config" "$run/seat" "$run/kelmite" "$run/client/KelmiteLogic"
# The seats' client tree: the built client, its resources and the sample logic program, which the Kelmite
# player's client launches on a port the system chooses.
ln "$seat_build/client/vantor" "$run/client/vantor" 2>/dev/null || cp "$seat_build/client/vantor" "$run/client/vantor"
ln "$seat_build/client/KelmiteLogic/Client" "$run/client/KelmiteLogic/Client" 2>/dev/null ||
  cp "$seat_build/client/KelmiteLogic/Client" "$run/client/KelmiteLogic/Client"
sed -e 's/^\(\s*autoStartClient\s*=\s*\)false/\1true/' -e 's/^\(\s*fixedServerPort\s*=\s*\)true/\1false/' \
  "$seat_build/client/game.ini" > "$run/client/game.ini"
ln -s "$seat_build/client/resources" "$run/client/resources"
cat > "$run/server/My Games/Quorvane/server/config/server.ini" <<'EOF'
[Rules]
    roundTimer = -1
    [Nexus]
        enableAI = true
[Server]
    saveEveryNRounds = 2
EOF
server_pid=""
seat_pid=""
kelmite_pid=""
# The processes of the run: every one whose per-user folder lies in the run's folder. The logic
# programs inherit their client's environment, so they are among them; the environment, unlike
# /proc/<pid>/exe, names them too when an emulator runs them. One grep over every environment: a
# process a /proc entry costs minutes on a loaded machine.
run_processes() {
  grep -lsz -- "^XDG_DOCUMENTS_DIR=$run/" /proc/[0-9]*/environ 2>/dev/null | sed 's#^/proc/\([0-9]*\)/environ$#\1#' || true
}
cleanup() {
  for p in $seat_pid $kelmite_pid $server_pid $(run_processes); do kill -KILL "$p" 2>/dev/null || true; done
  rm -rf "$run"
}
trap cleanup EXIT
fail() {
  echo "run-game: $*" >&2
  for f in "$run/server.out" "$run/seat.out" "$run/kelmite.out" $(find "$run" -name '*.log' 2>/dev/null); do
    [ -f "$f" ] && { echo "--- $f" >&2; cut -f11 "$f" | tail -n 15 >&2; }
  done
  exit 1
}

source scripts/free_base.bash
base=$(free_base) || fail "no free base port"

start=$SECONDS
(cd "$build/server" && exec env QV_LISTEN_LOOPBACK=1 XDG_DOCUMENTS_DIR="$run/server" ./server --noRemote -p "$base") \
  >"$run/server.out" 2>&1 </dev/null &
server_pid=$!
server_log() { find "$run/server" -name 'server_*.log' -print -quit 2>/dev/null || true; }
server_messages() { local l; l=$(server_log); [ -n "$l" ] && cut -f11 "$l" || true; }

for _ in $(seq 1 600); do   # at most 60 s
  server_messages | grep -q ' is online\.$' && break
  kill -0 "$server_pid" 2>/dev/null || fail "the server ended before it was online"
  sleep 0.1
done
server_messages | grep -q ' is online\.$' || fail "the server was not online within 60 s"
echo "run-game: server online on 127.0.0.1:$(( base + 1 ))"

token_file="$run/seat.token"
kelmite_token_file="$run/kelmite.token"
# The Kelmite seat first: its seeds need a round, which the other seat's held faction would hold
# back. Each seat keeps its faction online until its client program has taken it over, so no
# round is committed while a seat's client is still starting.
(exec env QV_LISTEN_LOOPBACK=1 XDG_DOCUMENTS_DIR="$run/kelmite" "$seat_build/tools/ai_seat" -p "$base" --kelmite --seeds 4 \
   --vantor "$run/client/vantor" --token-file "$kelmite_token_file") \
  >"$run/kelmite.out" 2>&1 </dev/null &
kelmite_pid=$!
for _ in $(seq 1 600); do   # at most 60 s
  grep -q '^ai_seat: joined as a new faction' "$run/kelmite.out" 2>/dev/null && break
  kill -0 "$kelmite_pid" 2>/dev/null || fail "the Kelmite seat ended before it joined"
  sleep 0.1
done
grep -q '^ai_seat: joined as a new faction' "$run/kelmite.out" || fail "the Kelmite seat did not join within 60 s"
(exec env QV_LISTEN_LOOPBACK=1 XDG_DOCUMENTS_DIR="$run/seat" "$seat_build/tools/ai_seat" -p "$base" --vantor "$run/client/vantor" \
   --token-file "$token_file") \
  >"$run/seat.out" 2>&1 </dev/null &
seat_pid=$!

# The server's log as round, client, entity id, owner and message.
server_table() { local l; l=$(server_log); [ -n "$l" ] && cut -f3,5,8,9,11 "$l" || true; }
# The seats' factions, in the order the seats joined: the Kelmite seat's, then the other's.
seat_factions() {
  server_table | awk -F'\t' '$5 == "Created new faction." { split($2, c, ":"); print c[1] }'
}
# The Kelmite units the sample counted in round r,s ("round r,s: n units, ..."); "-" when it did not.
kelmite_units() {
  local n
  n=$(grep -oE "^round $1: [0-9]+ units" "$run/kelmite.out" 2>/dev/null | tail -n 1 | awk '{ print $3 }')
  echo "${n:--}"
}
# report <n> <round>: the line of the n-th round of the run: who requested it, and for each the
# units and structures the server has logged so far (every entity id it named with that owner);
# fails when a seat sat it out (a Kelmite sub-round asks only the Kelmite players) or the sample
# did not count its Kelmite units.
report() {
  local n=$1 round=$2 kelmite regular units
  read -r kelmite regular < <(seat_factions | head -n 2 | tr '\n' ' '; echo) || true
  units=$(server_table | awk -F'\t' -v r="$round" -v k="$kelmite" -v g="$regular" '
    function who(f) { return f == k ? "Kelmite seat" : f == g ? "seat" : "Nexus" }
    $3 != "" && $4 != "" { split($4, o, ":"); if (!((o[1], $3) in seen)) { seen[o[1], $3] = 1; count[o[1]]++ } }
    $1 != r { next }
    $5 == "Requested new round" { split($2, c, ":"); if (!(c[1] in asked)) { asked[c[1]] = 1; order[++m] = c[1] } }
    END {
      for (i = 1; i <= m; i++) { f = order[i]; printf "%s%s %d", (i > 1 ? ", " : ""), who(f), count[f] + 0 }
      printf "\t"; for (i = 1; i <= m; i++) printf "%s ", order[i]
    }')
  local players=${units#*$'\t'} line=${units%%$'\t'*}
  kelmite_count=$(kelmite_units "$round")
  # The sample prints its count when it gets the round's states, before its client requests.
  for _ in $(seq 1 50); do [ "$kelmite_count" != - ] && break; sleep 0.1; kelmite_count=$(kelmite_units "$round"); done
  echo "run-game: round $n ($round) committed after $(( SECONDS - last )) s; requested by (units and structures) $line; Kelmite units $kelmite_count"
  [[ " $players" == *" $kelmite "* ]] || fail "the Kelmite seat sat out round $n ($round)"
  [[ "$round" == *,0 ]] && { [[ " $players" == *" $regular "* ]] || fail "the seat sat out round $n ($round)"; }
  [ "$kelmite_count" != - ] || fail "the Kelmite units of round $n ($round) were not counted"
}

commits=0
seen=0
last=$SECONDS
while :; do
  # The new commits, read whole before they are reported: the log grows meanwhile.
  fresh=$(server_table | awk -F'\t' '$5 == "All players have requested a new round. Commencing..." { print $1 }' |
            tail -n +$(( commits + 1 )))
  while IFS= read -r round; do
    [ -n "$round" ] && [ "$seen" -lt "$rounds" ] || continue
    commits=$(( commits + 1 ))
    if [ "$commits" -eq 1 ]; then
      # The Kelmite seat's own request, before either seat's player plays: not a round of the run.
      echo "run-game: the Kelmite seeds' round ($round) committed after $(( SECONDS - last )) s"
    else
      seen=$(( seen + 1 ))
      report "$seen" "$round"
    fi
    last=$SECONDS
  done <<< "$fresh"
  [ "$seen" -ge "$rounds" ] && break
  server_messages | grep -q '^Round timeout reached' && fail "a round was forced by the timer"
  kill -0 "$server_pid" 2>/dev/null || fail "the server ended during the game"
  kill -0 "$seat_pid" 2>/dev/null || fail "the seat ended during the game"
  kill -0 "$kelmite_pid" 2>/dev/null || fail "the Kelmite seat ended during the game"
  [ $(( SECONDS - start )) -lt "$cap" ] || fail "only $seen of $rounds rounds within $cap s"
  sleep 0.2
done
echo "run-game: $rounds rounds committed by request in $(( SECONDS - start )) s"

kill -TERM "$server_pid"
# wait_exit <pid>: waits at most 20 s for the process; code is then its exit code ("running" when
# it did not end). Not in a subshell: only this shell can collect its children's codes.
code=""
wait_exit() {
  local p=$1
  code=0
  for _ in $(seq 1 200); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$p" 2>/dev/null; then code=running; return; fi
  wait "$p" || code=$?
}
wait_exit "$server_pid"; server_pid=""
[ "$code" = 0 ] || fail "the server's exit code after SIGTERM: $code"
wait_exit "$seat_pid"; seat_pid=""
[ "$code" = 0 ] || fail "the seat's exit code after the server ended: $code"
wait_exit "$kelmite_pid"; kelmite_pid=""
[ "$code" = 0 ] || fail "the Kelmite seat's exit code after the server ended: $code"
# The Nexus player is the server's child, which reaps it: what the script sees is that no process
# of the run is left.
# The logic program is the Kelmite player's child and ends when its link closes: give it a moment.
for _ in $(seq 1 50); do [ -z "$(run_processes)" ] && break; sleep 0.1; done
left=$(run_processes | tr '\n' ' ')
[ -z "$left" ] || fail "processes of the run still there: $left"
echo "run-game: the server, the seats and their AI players ended with exit code 0; no process of the run is left, no logic program"
for f in "$token_file" "$kelmite_token_file"; do
  [ "$(stat -c %a "$f" 2>/dev/null)" = 600 ] || fail "the token file $f is missing or not of mode 0600"
  token=$(head -c 64 "$f")
  [[ "$token" =~ ^[0-9a-f]{64}$ ]] || fail "the token file $f holds no token"
  leaks=$(grep -rlF "$token" "$run" --exclude=seat.token --exclude=kelmite.token || true)
  [ -z "$leaks" ] || fail "the token of $f is in $leaks"
done
echo "run-game: each seat's token is in its token file (mode 0600) and in no output of the run"

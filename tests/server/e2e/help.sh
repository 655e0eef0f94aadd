#!/usr/bin/env bash
# --help prints an empty line and the nine usage lines, exits with code 0 and starts nothing;
# neither it nor a refused command line (a world id that does not decode) writes any file.
source "$(dirname "$0")/common.bash" "$1"
start_server "$tree/server" --help
wait_for_end 100
[ "$rc" -eq 0 ] || fail "exit code $rc"
expected=$(printf '\nusage: server ...\n  --load/-l [filename]\tload savegame\n  --loadAuto/-a [number]\tload auto-savegame. number=0 => most recent\n  --offline/-o \tstart offline\n  --port/-p [basePort]\tuse a non-default base port (10247 is default)\n  --noRemote/-r \tdisable remote control service\n  --rv4\tStart remote control service using IPv4\n  --test/-t \trun self-tests, then quit\n  --world/-w [worldID] \tuse custom world ID, and start empty\nx')
actual=$(grep -v '^\[\|^Creating\|^Grid' "$out"; echo x)
[ "$actual" = "$expected" ] || { diff <(echo "$expected") <(echo "$actual") >&2 || true; fail "usage text differs"; }
messages | grep -q 'is online' && fail "went online"
[ -z "$(ls -A "$documents")" ] || fail "--help wrote into the per-user folder: $(find "$documents" | tr '\n' ' ')"

before=$(cd "$tree/server" && find . | sort)
start_server "$tree/server" --offline --world 1234
wait_for_end 100
[ "$rc" -eq 1 ] || fail "refused command line: exit code $rc"
grep -q "Unable to decode byte-string '1234': Invalid length (4). Expected 32 characters" "$err" ||
  fail "refused command line: no reason on standard error"
[ -z "$(ls -A "$documents")" ] || fail "a refused command line wrote into the per-user folder: $(find "$documents" | tr '\n' ' ')"
after=$(cd "$tree/server" && find . | sort)
[ "$before" = "$after" ] || fail "a refused command line wrote into the program's folder"
echo "help: usage text, exit 0; refused line: exit 1; no file written"

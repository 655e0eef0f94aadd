#!/usr/bin/env bash
# The settings files at start-up: the shipped base files restore the user's copies on the first
# start, and an incomplete base file ends the start with the fatal report and a non-zero exit
# code before anything is started.
source "$(dirname "$0")/common.bash" "$1"
cp -r "$(dirname "$built")/config/." "$tree/server/config/"
mkdir -p "$documents/My Games/Quorvane/server/config"
printf '[Rules]\n    [Nexus]\n        enableAI = false\n' > "$documents/My Games/Quorvane/server/config/server.ini"
base=$(free_base) || fail "no free base port"
start_server "$tree/server" -r -p "$base"
wait_for_message "$online" 300
messages | grep -q "^Restored default planet type 'LushGreen'$" || fail "no planet type restored"
user_ini="$documents/My Games/Quorvane/server/config/server.ini"
grep -q $'^\t\tenableAI=false\r$' "$user_ini" || fail "the incomplete user file was not rewritten with its value"
[ -f "$documents/My Games/Quorvane/server/config/planets/LushGreen.ini" ] || fail "no user planet file"
kill -TERM "$pid"
wait_for_end 100
echo "first start: planet type restored, user file completed"

grep -v 'roundTimer' "$tree/server/config/server.ini" > "$tree/incomplete.ini"
cp "$tree/incomplete.ini" "$tree/server/config/server.ini"
find "$documents" -name 'server_*.log' -delete # the next game log is the only one
start_server "$tree/server" -r -p "$base"
wait_for_end 300
[ "$rc" -ne 0 ] || fail "exit code 0 with an incomplete base file"
grep -q 'There were errors while trying to parse original configuration file ./config/server.ini. Fix the errors and restart the application.' "$err" || fail "no fatal report"
messages | grep -Eq '^Server .* is online\.$' && fail "the server went online"
echo "incomplete base: fatal report, exit code $rc"

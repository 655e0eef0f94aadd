#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the default build, then the
# AddressSanitizer build, then the ThreadSanitizer build of the suites labelled 'tsan', then the
# 32-bit x86 build under qemu (the x86 stage, below), then a short fuzz run. Each suite runs whole and shuffled, in shards side by side. Stops at the first
# failure and prints the time of each stage at the end. QV_QUICK=1 runs the default build only;
# QV_JOBS=N caps build and test parallelism on a shared machine. Compiles go through ccache
# (cache in ~/.cache/quorvane-ccache, or QV_CCACHE_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${QV_QUICK:-0}" = 1 ]; then bash scripts/setup.sh; else bash scripts/setup.sh x86; fi
bash scripts/check_layers.sh
jobs=${QV_JOBS:-$(nproc)}
export QV_JOBS=$jobs
passed=0
stages=()

stage_start=0
begin() { stage_start=$SECONDS; }
finish() {
  local d=$((SECONDS - stage_start))
  stages+=("$(printf '%-14s %3dm%02ds' "$1" $((d / 60)) $((d % 60)))")
}
report() {
  echo "stage times:"
  local s
  for s in "${stages[@]}"; do echo "  $s"; done
}
trap report EXIT

run_preset() {
  local preset=$1; shift
  local log
  log=$(mktemp)
  begin
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  finish "$preset build"
  local results=build/$preset/test-results
  rm -rf "$results"
  begin
  set +e
  ctest --preset "$preset" -j "$jobs" --no-tests=error "$@" 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  set -e
  finish "$preset tests"
  # Each shard leaves GoogleTest's report: its tests less failures, errors and skips; a shell
  # test counts as one.
  local n shells
  n=$(cat "$results"/*.xml 2>/dev/null | awk '
        /<testsuites / { match($0, /tests="[0-9]+"/); t += substr($0, RSTART + 7, RLENGTH - 8)
                         match($0, /failures="[0-9]+"/); t -= substr($0, RSTART + 10, RLENGTH - 11)
                         match($0, /errors="[0-9]+"/); t -= substr($0, RSTART + 8, RLENGTH - 9) }
        /<testsuite / { if (match($0, /skipped="[0-9]+"/)) t -= substr($0, RSTART + 9, RLENGTH - 10) }
        END { print t + 0 }')
  shells=$(grep -c 'Test *#[0-9]*: e2e\.[a-zA-Z]* .*Passed' "$log" || true)
  rm -f "$log"
  [ "$rc" -eq 0 ] || exit "$rc"
  passed=$((passed + n + shells))
}

# The x86 stage: the kernel need not run 32-bit programs, so qemu's user-mode emulator runs them.
# ctest starts each suite through it; the programs that tests and programs start in turn (the
# server its AI player, the seat tool the client) find it through binfmt_misc, where this run
# registers it under a name of its own for as long as it runs (root, or sudo, mounting the file
# system when it is not). The runner says it emulates (QV_EMULATED=1, the x86 test preset): the
# tests that the emulator cannot pass skip, each with its reason.
binfmt=/proc/sys/fs/binfmt_misc
binfmt_entry=""
register_i386() {
  local sudo=""; [ "$(id -u)" -ne 0 ] && sudo=sudo
  [ -e $binfmt/register ] || $sudo mount -t binfmt_misc binfmt_misc $binfmt
  binfmt_entry=qv-i386-$$
  # The ELF header of an i386 executable or shared object; the emulator's own lookups fall back
  # to the machine's root, where the i386 libraries are.
  echo ":$binfmt_entry:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:$(command -v qemu-i386):" |
    $sudo tee $binfmt/register >/dev/null
}
unregister_i386() {
  local sudo=""; [ "$(id -u)" -ne 0 ] && sudo=sudo
  if [ -n "$binfmt_entry" ] && [ -e "$binfmt/$binfmt_entry" ]; then
    echo -1 | $sudo tee "$binfmt/$binfmt_entry" >/dev/null
  fi
  binfmt_entry=""
}
trap 'unregister_i386; report' EXIT

total_start=$SECONDS
run_preset default
if [ "${QV_QUICK:-0}" != 1 ]; then
  run_preset asan
  run_preset tsan -L tsan
  register_i386
  run_preset x86
  # The mission game with every program 32-bit; the mixed games run in the suite (e2e.crossGame*).
  begin
  QV_PRESET=x86 bash scripts/run-game.sh 3
  finish "x86 game"
  unregister_i386
  if [ -x scripts/fuzz.sh ]; then
    begin
    bash scripts/fuzz.sh
    finish "fuzz"
  fi
fi
d=$((SECONDS - total_start))
stages+=("$(printf '%-14s %3dm%02ds' "total" $((d / 60)) $((d % 60)))")
echo "tests: ${passed} passed, 0 failed"

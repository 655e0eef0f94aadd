#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the default build, then the
# AddressSanitizer build, then the ThreadSanitizer build for the tests labelled 'tsan', then a
# short fuzz run. Stops at the first failure. QV_QUICK=1 runs the default build only; QV_JOBS=N
# caps build and test parallelism on a shared machine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/check_layers.sh
jobs=${QV_JOBS:-$(nproc)}
passed=0

run_preset() {
  local preset=$1; shift
  local log
  log=$(mktemp)
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs" --no-tests=error "$@" 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  local n
  n=$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -n 1)
  rm -f "$log"
  [ "$rc" -eq 0 ] || exit "$rc"
  passed=$((passed + ${n:-0}))
}

run_preset default
if [ "${QV_QUICK:-0}" != 1 ]; then
  run_preset asan
  run_preset tsan -L tsan
  if [ -x scripts/fuzz.sh ]; then bash scripts/fuzz.sh; fi
fi
echo "tests: ${passed} passed, 0 failed"

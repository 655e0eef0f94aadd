#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the default build, then the
# AddressSanitizer build, then the ThreadSanitizer build for the tests labelled 'tsan'.
# Stops at the first failure. QV_QUICK=1 runs the default build only.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

run_preset() {
  local preset=$1; shift
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" "$@"
}

run_preset default
if [ "${QV_QUICK:-0}" != 1 ]; then
  run_preset asan
  run_preset tsan -L tsan --no-tests=ignore
  if [ -x scripts/fuzz.sh ]; then bash scripts/fuzz.sh; fi
fi

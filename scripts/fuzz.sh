#!/usr/bin/env bash
# Builds the fuzz targets (part of the AddressSanitizer build: clang with libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer; nothing to do when the test command built it)
# and runs each one for a short fixed time on a copy of its committed seed corpus, as many at
# once as QV_JOBS (default: every core). Any crash, leak, sanitizer report, timeout or failed
# check is a finding and fails the script; the input that caused it is kept under
# fuzz/corpus-run/artifacts/. QV_FUZZ_SECONDS sets the time per target.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${QV_FUZZ_SECONDS:-8}
run=fuzz/corpus-run

cmake --preset asan >/dev/null
cmake --build --preset asan -j "${QV_JOBS:-$(nproc)}"

rm -rf "$run"
mkdir -p "$run/artifacts"
# One worker in each target's pool: pinned workers on a busy machine make every parallel pass wait
# for its slowest processor (the targets that set up a world also ask for this themselves).
export NUMBER_OF_PROCESSORS=1

# Runs one target on its corpus copy; its log and a "failed" mark stay under $run.
fuzz_one() {
  local bin=$1 name=$2
  mkdir -p "$run/$name"
  if [ -d "fuzz/corpus/$name" ]; then cp -R "fuzz/corpus/$name/." "$run/$name/"; fi
  # A world file that loads is saved and loaded once more, whole-planet passes under the
  # instrumentation: its inputs get a longer time limit, and a larger size limit, since a world
  # with units, structures, markers and a Kelmite faction is larger than the usual 4096 bytes.
  local limit=10 max_len=4096
  case "$name" in world_file) limit=60 max_len=65536 ;; esac
  # Absolute paths: a target may change its working folder. The image readers accept pictures of
  # up to 2 GiB, so the memory limit sits above that.
  if ! "$bin" -seed=1 -max_total_time="$seconds" -timeout="$limit" -rss_limit_mb=4096 -max_len="$max_len" \
       -print_final_stats=1 -artifact_prefix="$PWD/$run/artifacts/$name-" "$PWD/$run/$name" \
       >"$run/$name.log" 2>&1; then
    touch "$run/$name.failed"
  fi
}

# The targets run side by side, as many at once as the build's jobs: each keeps its own time.
parallel=${QV_JOBS:-$(nproc)}
names=()
for bin in build/asan/fuzz/fuzz_*; do
  [ -x "$bin" ] || continue
  name=${bin##*/fuzz_}
  names+=("$name")
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  echo "fuzz: $name for ${seconds}s"
  fuzz_one "$bin" "$name" &
done
wait
failed=()
for name in "${names[@]}"; do
  if [ -e "$run/$name.failed" ]; then
    echo "fuzz: $name found a fault:"
    tail -n 40 "$run/$name.log"
    failed+=("$name")
  else
    echo "fuzz: $name: $(grep -E 'stat::number_of_executed_units' "$run/$name.log" | head -n 1 || true)"
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: findings in ${failed[*]}"
  exit 1
fi
echo "fuzz: every target ran clean"

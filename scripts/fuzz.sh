#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer; build/fuzz) and runs each for SECONDS (default
# 45) from its seed corpus in fuzz/corpus with fuzz/json.dict, several at a
# time. Prints executions and coverage per target; fails on any crash, leak,
# sanitizer report or time-out, leaving the input in build/fuzz/runs/<target>/.
#   scripts/fuzz.sh [--no-build] [SECONDS]
# The test command builds first and runs with --no-build where only loopback exists.
set -euo pipefail
cd "$(dirname "$0")/.."
build=1
if [[ ${1:-} == --no-build ]]; then build=0; shift; fi
seconds=${1:-45}

if ((build)); then
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz --target fuzz-targets
fi

targets=()
for binary in build/fuzz/fuzz/fuzz_*; do targets+=("$(basename "$binary")"); done
runs=build/fuzz/runs
rm -rf "$runs"

run_target() {
  local name=$1 dir=$runs/$1
  mkdir -p "$dir/corpus" "$dir/found"
  set +e
  "build/fuzz/fuzz/$name" "$dir/corpus" "fuzz/corpus/${name#fuzz_}" -dict=fuzz/json.dict \
    -max_total_time="$seconds" -max_len=16384 -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$dir/found/" >"$dir/log" 2>&1
  echo $? >"$dir/status"
}

# As many at once as there are processors (each target is one process).
slots=$(nproc)
for name in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= slots)); do wait -n || true; done
  run_target "$name" &
done
wait

failed=0
printf '%-22s %12s %8s %8s %8s\n' target executions exec/s coverage features
for name in "${targets[@]}"; do
  log=$runs/$name/log
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  printf '%-22s %12s %8s %8s %8s\n' "$name" "${execs:-?}" "${speed:-?}" "${cov:-?}" "${ft:-?}"
  if [[ $(cat "$runs/$name/status") != 0 ]]; then
    failed=1
    echo "--- $name failed; its log ends:" >&2
    tail -40 "$log" >&2
    ls "$runs/$name/found" >&2
  fi
done
exit $failed

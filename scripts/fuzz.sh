#!/usr/bin/env bash
# Builds the fuzz targets with clang for libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer (build-fuzz, without the Qt application and the
# test suites) and runs each for SECONDS (default 600).
#   scripts/fuzz.sh [SECONDS] [TARGET...]      e.g. scripts/fuzz.sh 60 config_file
# Each run starts from the seeds in tests/fuzz/corpus/<target>; what it
# finds new goes to build-fuzz/fuzz-corpus/<target> (the repository's seeds
# are never written). An input that crashes, hangs or runs out of memory is
# saved in build-fuzz/fuzz-findings/<target>/; the log of each run is in
# build-fuzz/fuzz-logs/<target>.log. Exits 1 when any target found something.
# A run stops at its first finding; with FUZZ_KEEP_GOING=1 it goes on (in a
# child process) and saves every finding, for a parser with a known fault.
# FUZZ_TIMEOUT (seconds, default 30) is how long one input may run.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
[ $# -gt 0 ] && shift
all_targets=(line_receiver reply_parsers config_file property_list deflate settings_file lens_list terminal versions_file rtf reports known_controllers)
targets=("${@:-${all_targets[@]}}")
dir=build-fuzz

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DVLX_FUZZ=ON -DVLX_BUILD_TESTS=OFF -DVLX_BUILD_BENCH=OFF -DVLX_BUILD_APP=OFF "${launcher[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)" --target vlx_fuzz_targets

export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1:handle_abort=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# Inputs longer than this add time per run without reaching new code.
max_len() {
  case $1 in
    line_receiver) echo 16384 ;;
    *) echo 65536 ;;
  esac
}

mkdir -p "$dir/fuzz-logs"
failed=()
summary=()
for target in "${targets[@]}"; do
  work="$dir/fuzz-corpus/$target"
  findings="$dir/fuzz-findings/$target"
  log="$dir/fuzz-logs/$target.log"
  mkdir -p "$work" "$findings"
  echo "== $target: $seconds s =="
  status=0
  # Only crashes, leaks, time-outs and memory blow-ups count; libFuzzer also
  # saves inputs it found slow ("slow-unit-"), which a busy machine makes.
  count_findings() { find "$findings" -maxdepth 1 -type f ! -name 'slow-unit-*' | wc -l; }
  before=$(count_findings)
  keep_going=()
  if [ "${FUZZ_KEEP_GOING:-0}" = 1 ]; then
    keep_going=(-fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
  fi
  "$dir/tests/fuzz/${target}_fuzz" "${keep_going[@]}" -max_total_time="$seconds" -timeout="${FUZZ_TIMEOUT:-30}" -rss_limit_mb=2048 \
    -max_len="$(max_len "$target")" -artifact_prefix="$findings/" -print_final_stats=1 \
    "$work" "tests/fuzz/corpus/$target" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  if [ "$status" -eq 0 ] && [ "$(count_findings)" -gt "$before" ]; then
    status=1  # saved by a run that went on
  fi
  if [ "$status" -eq 0 ]; then
    summary+=("$target: clean, ${runs:-?} runs in $seconds s")
  else
    failed+=("$target")
    summary+=("$target: FOUND SOMETHING (exit $status), see $log and $findings/")
    grep -m1 -E "ERROR: |runtime error|property does not hold|Timeout|out-of-memory" "$log" || true
  fi
done

echo "== Summary =="
printf '%s\n' "${summary[@]}"
[ ${#failed[@]} -eq 0 ]

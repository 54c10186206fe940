#!/usr/bin/env bash
# Builds and runs every test: a normal build (and the Debian package made from
# it, checked by scripts/check-package.sh), then the same tests built with
# AddressSanitizer and UndefinedBehaviorSanitizer.
#   scripts/test.sh          the two builds CI runs
#   scripts/test.sh --tsan   the tests labelled "threads" (tests/CMakeLists.txt) under
#                            ThreadSanitizer
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

jobs=$(nproc)

run_suite() {  # folder, sanitizers, [ctest label]
  local dir=$1 sanitize=$2 label=${3:-}
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVLX_SANITIZE="$sanitize" \
    -DVLX_BUILD_TESTS=ON -DVLX_BUILD_APP=ON -DVLX_FUZZ=OFF -DVLX_BUILD_BENCH=OFF >/dev/null
  cmake --build "$dir" -j "$jobs"
  if [ -n "$label" ]; then
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" -L "$label"
  else
    ctest --test-dir "$dir" --output-on-failure -j "$jobs"
  fi
}

if [ "${1:-}" = "--tsan" ]; then
  export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
  run_suite build-tsan thread threads
  exit 0
fi

echo "== Layout =="
bash scripts/check-format.sh
echo "== Tests =="
run_suite build ""
# The Debian package from the same build (only the packaging is added) and
# its checks: content, the programs run from an unpacked copy, lintian.
echo "== Debian package =="
rm -f build/vlx-device-interface_*.deb
cmake --build build -j "$jobs" --target package
bash scripts/check-package.sh build/vlx-device-interface_*.deb
echo "== Tests with AddressSanitizer and UndefinedBehaviorSanitizer =="
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Qt keeps some memory for the life of the process (see the file).
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan-suppressions.txt"
run_suite build-asan "address,undefined"

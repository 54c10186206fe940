#!/usr/bin/env bash
# Builds the Debian package from a clean tree and checks it:
#   scripts/package.sh [FOLDER]     (default build-package, emptied first)
# The package is FOLDER/vlx-device-interface_VERSION_ARCH.deb; install it with
#   sudo apt install ./FOLDER/vlx-device-interface_*.deb
# Only the programs are built (no tests, no benchmarks).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

dir=${1:-build-package}
rm -rf "$dir"
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVLX_BUILD_TESTS=OFF -DVLX_BUILD_BENCH=OFF \
  "${launcher[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)" --target package
debs=("$dir"/vlx-device-interface_*.deb)
bash scripts/check-package.sh "${debs[-1]}"
echo "== Built ${debs[-1]}"

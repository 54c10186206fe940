#!/usr/bin/env bash
# Builds the project and runs its newest end-to-end demonstration: for now
# the engine benchmark against a peer on a pseudo-terminal.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
exec ./build/bench/vlx_bench "$@"

#!/usr/bin/env bash
# Builds the project and starts the desktop application with the
# demonstration device (a simulated controller that "Find VLX Device" finds
# when no real controller is attached). Without a display, or with --cli, it
# shows the same through vlxctl instead: it finds and identifies the simulated
# controller, sends it a few commands and drives its lens. With --bench it
# runs the benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
# The build folder is shared with scripts/test.sh, which turns the benchmarks
# off: every option this script needs is stated here, the benchmarks only
# when they are run.
options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVLX_SANITIZE= -DVLX_FUZZ=OFF -DVLX_BUILD_APP=ON)
if [ "${1:-}" = "--bench" ]; then
  options+=(-DVLX_BUILD_BENCH=ON)
fi
cmake -S . -B build -G Ninja "${options[@]}" >/dev/null
cmake --build build -j "$(nproc)"

if [ "${1:-}" = "--bench" ]; then
  shift
  ./build/bench/vlx_bench "$@"
  ./build/bench/vlx_search_bench
  ./build/bench/vlx_stall_bench
  exec ./build/bench/vlx_upload_bench
fi

if [ "${1:-}" != "--cli" ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
  exec ./build/src/app/vlx-device-interface --demo "$@"
fi
if [ "${1:-}" != "--cli" ]; then
  echo "== No display: showing the demonstration through vlxctl (scripts/screenshots.sh pictures the window)"
fi

sim=./build/tools/vlx-sim/vlx-sim
ctl=./build/tools/vlxctl/vlxctl
link=$(mktemp -u /tmp/vlx-demo-XXXXXX)
ready=$(mktemp)
"$sim" --pty --link "$link" >"$ready" &
sim_pid=$!
# The demonstration keeps its settings (recent ports, the learned focus scale)
# away from the user's own.
export XDG_CONFIG_HOME=$(mktemp -d)
trap 'kill $sim_pid 2>/dev/null || true; wait $sim_pid 2>/dev/null || true; rm -rf "$ready" "$XDG_CONFIG_HOME"' EXIT
for _ in $(seq 50); do grep -q READY "$ready" && break; sleep 0.1; done

echo "== The simulated controller: $(cat "$ready")"
echo "== vlxctl --port $link detect"
"$ctl" --port "$link" detect
echo "== vlxctl --port $link info"
"$ctl" --port "$link" info
echo "== vlxctl --port $link send '\\rvs' 'hv' 'ls'"
"$ctl" --port "$link" send '\rvs' 'hv' 'ls'
echo "== vlxctl --port $link lens"
"$ctl" --port "$link" lens
echo "== vlxctl --port $link focus 8000"
"$ctl" --port "$link" focus 8000
echo "== vlxctl --port $link aperture 6"
"$ctl" --port "$link" aperture 6
echo "== vlxctl --port $link learn-scale"
"$ctl" --port "$link" learn-scale

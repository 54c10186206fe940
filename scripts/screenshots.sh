#!/usr/bin/env bash
# Builds the application and takes pictures of it under a virtual X server:
# it starts with the demonstration device, finds it through the window's own
# search, moves the lens, and saves the windows into a folder (default
# screenshots/). Look at them before calling window work done.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target vlx-device-interface vlx-sim
folder=${1:-screenshots}
# Its own settings, so the user's stay untouched and every run starts alike.
export XDG_CONFIG_HOME=$(mktemp -d) XDG_STATE_HOME=$(mktemp -d)
trap 'rm -rf "$XDG_CONFIG_HOME" "$XDG_STATE_HOME"' EXIT
# A window manager places and decorates the windows as on a desktop.
command -v openbox >/dev/null || DEBIAN_FRONTEND=noninteractive $( [ "$(id -u)" -eq 0 ] || echo sudo ) \
  apt-get install -y -qq --no-install-recommends openbox >/dev/null
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  openbox >/dev/null 2>&1 &
  sleep 1
  ./build/src/app/vlx-device-interface --demo --screenshots "$1"' _ "$folder"

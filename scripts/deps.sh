#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those that
# are missing. Safe to run again.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libssl-dev libudev-dev libsystemd-dev libbluetooth-dev
  zlib1g-dev nlohmann-json3-dev libedit-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  lrzsz socat gzip python3
  qt6-base-dev qt6-qpa-plugins qt6-pdf-dev xvfb xauth
  libcurl4-openssl-dev openssl python3-aiosmtpd
  # The Debian package: dpkg-shlibdeps, the manual pages, and its checks.
  dpkg-dev file help2man lintian appstream bash-completion
  # The INDI focuser driver and the INDI server and clients its tests use.
  libindi-dev indi-bin
  # The layout check (scripts/check-format.sh).
  clang-format
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

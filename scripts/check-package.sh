#!/usr/bin/env bash
# Checks a built Debian package:
#   scripts/check-package.sh [build/vlx-device-interface_VERSION_ARCH.deb]
# - its file list holds the programs, the resources, the desktop file, the
#   icon, the AppStream data, the manual pages, the bash completion and the
#   copyright;
# - its dependencies came from dpkg-shlibdeps;
# - the AppStream data validates and lintian reports no error;
# - unpacked into a scratch folder (dpkg-deb -x), every program answers
#   --version and --help, and the programs find their resources there: the
#   application lists them (--check-resources), and vlxctl names the
#   simulator's lens from the shipped lens list.
set -euo pipefail
cd "$(dirname "$0")/.."

deb=${1:-}
if [ -z "$deb" ]; then
  debs=(build/vlx-device-interface_*.deb)
  deb=${debs[-1]}
fi
[ -f "$deb" ] || { echo "check-package: no package $deb" >&2; exit 1; }
for tool in dpkg-deb lintian appstreamcli python3; do
  command -v "$tool" >/dev/null || { echo "check-package: $tool is missing (scripts/deps.sh installs it)" >&2; exit 1; }
done

failures=0
fail() { echo "check-package: FAILED: $*" >&2; failures=$((failures + 1)); }
echo "== Checking $deb"

# ---- Content --------------------------------------------------------------------
listing=$(dpkg-deb -c "$deb" | sed -E 's/^([^ ]+ +){5}//; s/ -> .*//')
expected=(
  ./usr/bin/vlx-device-interface
  ./usr/bin/vlxctl
  ./usr/bin/vlx-sim
  ./usr/bin/indi_vlx_focuser
  ./usr/share/indi/indi_vlx_focuser.xml
  "./usr/share/vlx-device-interface/Canon EF Lens List.txt"
  "./usr/share/vlx-device-interface/Application User Manual.pdf"
  "./usr/share/vlx-device-interface/Canon ZR-904 Library User Manual.pdf"
  ./usr/share/vlx-device-interface/update-mirror/products/lens_controller/app_versions/currentversions.txt
  ./usr/share/vlx-device-interface/update-mirror/products/lens_controller/library_versions/currentversions.txt
  ./usr/share/applications/org.vlx.DeviceInterface.desktop
  ./usr/share/icons/hicolor/scalable/apps/vlx-device-interface.svg
  ./usr/share/metainfo/org.vlx.DeviceInterface.metainfo.xml
  ./usr/share/man/man1/vlx-device-interface.1.gz
  ./usr/share/man/man1/vlxctl.1.gz
  ./usr/share/man/man1/vlx-sim.1.gz
  ./usr/share/man/man1/indi_vlx_focuser.1.gz
  ./usr/share/bash-completion/completions/vlxctl
  ./usr/share/doc/vlx-device-interface/copyright
  ./usr/share/doc/vlx-device-interface/changelog.gz
  ./usr/share/doc/vlx-device-interface/README
)
for path in "${expected[@]}"; do
  grep -qxF -- "$path" <<<"$listing" || fail "the package lacks $path"
done
# Only the prefix: nothing of the build tree, the tests or the benchmarks.
if unexpected=$(grep -vE '^\./($|usr/?$|usr/(bin|share)(/|$))' <<<"$listing"); then
  fail "files outside /usr/bin and /usr/share: $unexpected"
fi
for program in vlx_vlxctl_tests vlx-manual-pdf vlx_bench; do
  if grep -q "/$program\$" <<<"$listing"; then fail "the package holds the build's $program"; fi
done

# dpkg-shlibdeps found the libraries (Qt, OpenSSL, libcurl...), not a list
# kept by hand.
depends=$(dpkg-deb -f "$deb" Depends)
for library in libqt6widgets6 libssl3 libcurl4 libedit2 libc6 qt6-qpa-plugins; do
  grep -q "\b$library\b" <<<"$depends" || fail "Depends lacks $library: $depends"
done

# ---- Unpacked copy ----------------------------------------------------------------
scratch=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
dpkg-deb -x "$deb" "$scratch/root"
root=$scratch/root
version=$(dpkg-deb -f "$deb" Version)

appstreamcli validate --no-net "$root/usr/share/metainfo/org.vlx.DeviceInterface.metainfo.xml" ||
  fail "the AppStream data does not validate"
grep -q "<release version=\"$version\"" "$root/usr/share/metainfo/org.vlx.DeviceInterface.metainfo.xml" ||
  fail "the AppStream data does not name release $version"

# Each program from the unpacked copy, without the build tree's help: no
# resource folder from the environment, no display.
unset VLX_RESOURCES_DIR DISPLAY WAYLAND_DISPLAY
export XDG_CONFIG_HOME=$scratch/config XDG_STATE_HOME=$scratch/state QT_QPA_PLATFORM=offscreen
for program in vlx-device-interface vlxctl vlx-sim indi_vlx_focuser; do
  out=$("$root/usr/bin/$program" --version) || fail "$program --version exits with $?"
  [ "$out" = "$program $version" ] || fail "$program --version says \"$out\", not \"$program $version\""
  out=$("$root/usr/bin/$program" --help) || fail "$program --help exits with $?"
  grep -q "^Usage: $program" <<<"$out" || fail "$program --help does not begin with its usage"
done

# The application: every shipped file found beside the unpacked program.
resources=$("$root/usr/bin/vlx-device-interface" --check-resources) ||
  fail "vlx-device-interface --check-resources: $resources"
grep -qxF "resources: $root/usr/share/vlx-device-interface" <<<"$resources" ||
  fail "the application looks for its resources elsewhere: $resources"
grep -qxF "simulator: $root/usr/bin/vlx-sim" <<<"$resources" ||
  fail "the application's demonstration does not use the simulator beside it: $resources"

# vlxctl against the unpacked simulator: the lens is named from the lens list.
"$root/usr/bin/vlx-sim" --pty --link "$scratch/vlx0" >"$scratch/sim.out" &
sim_pid=$!
for _ in $(seq 50); do grep -q READY "$scratch/sim.out" && break; sleep 0.1; done
lens=$("$root/usr/bin/vlxctl" --port "$scratch/vlx0" --json lens 2>"$scratch/vlxctl.err") ||
  fail "vlxctl lens from the unpacked copy: $(cat "$scratch/vlxctl.err")"
name=$(python3 -c 'import json, sys; print(json.load(sys.stdin).get("lens-list-name", ""))' <<<"$lens") ||
  fail "vlxctl --json lens printed no JSON: $lens"
[ "$name" = "EF 24-70mm f/2.8L II USM" ] ||
  fail "vlxctl from the unpacked copy did not name the lens from the shipped lens list: \"$name\""

# The bash completion: commands, a command's actions and options.
if [ -f /usr/share/bash-completion/bash_completion ]; then
  complete_words() {  # the words of a command line, the last one being completed
    bash -c 'source /usr/share/bash-completion/bash_completion
             source "$1"; shift
             COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
             _vlxctl vlxctl "${COMP_WORDS[-1]}" "${COMP_WORDS[-2]}"
             printf "%s\n" "${COMPREPLY[@]}"' _ "$root/usr/share/bash-completion/completions/vlxctl" "$@"
  }
  [ "$(complete_words vlxctl fo | sort | xargs)" = "focus focus-step" ] || fail "completion of \"vlxctl fo\""
  [ "$(complete_words vlxctl --port /dev/null config s | sort | xargs)" = "save set show" ] ||
    fail "completion of \"vlxctl --port PATH config s\""
  [ "$(complete_words vlxctl config restore x --c | xargs)" = "--commit" ] ||
    fail "completion of \"vlxctl config restore x --c\""
  [ "$(complete_words vlxctl send hv --e | sort | xargs)" = "--expect --extended-baud" ] ||
    fail "completion of \"vlxctl send hv --e\""
else
  echo "check-package: bash-completion is not installed; the completion was not tried"
fi

# ---- lintian ------------------------------------------------------------------------
# Errors fail the check; warnings and notes are shown.
lintian_status=0
lintian_out=$(lintian --fail-on error --display-level ">=info" "$deb" 2>&1) || lintian_status=$?
grep -v "running with root privileges" <<<"$lintian_out" || true
[ "$lintian_status" -eq 0 ] || fail "lintian reports errors (exit $lintian_status)"

if [ "$failures" -gt 0 ]; then
  echo "check-package: $failures failure(s)" >&2
  exit 1
fi
echo "== $deb: content, unpacked programs and lintian are fine"

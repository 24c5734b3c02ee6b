#!/usr/bin/env bash
# Installs the Debian packages needed to build, run and test Voxtal.
# Idempotent: does nothing (and prints nothing) when everything is present.
set -euo pipefail

build_pkgs=(
  g++ cmake ninja-build ccache pkg-config make
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libboost1.81-dev
  libgtest-dev googletest
  fonts-wine libqrencode-dev
  qt6-translations-l10n  # Qt's own texts (standard buttons, file dialogs) in Russian
  qt6-tools-dev  # lupdate, lrelease and lprodump: the interface's translations
  dpkg-dev  # dpkg-shlibdeps lists the package's libraries (make package)
  libavahi-client-dev  # DNS-SD: the server announces itself, the client finds it
)
test_pkgs=(
  xvfb xauth xdotool x11-utils imagemagick
  chromium
  dbus-daemon at-spi2-core python3-pyatspi
  clang libclang-rt-14-dev dpkg-dev
  zbar-tools lintian clang-format strace
  desktop-file-utils appstream  # the package test validates desktop entries and metadata
  avahi-daemon avahi-utils dbus  # discovery tests run their own bus and daemon
  iproute2 util-linux  # ip and unshare: the discovery tests' network namespaces
)

# The web benchmark measures the web server beside nginx, which it runs itself with its own
# configuration; the system's nginx service is never started (see below).
bench_pkgs=(nginx-light)

want=("${build_pkgs[@]}")
if [ "${1:-}" = "--bench" ]; then
  want=("${bench_pkgs[@]}")
elif [ "${1:-}" != "--build-only" ]; then
  want+=("${test_pkgs[@]}")
fi

# Node.js with npm drives the headless browser in the end-to-end tests; a machine may
# already carry its own Node.js (whose package conflicts with Debian's npm), so only
# ask for Debian's when there is none.
if [ "${1:-}" != "--build-only" ] && [ "${1:-}" != "--bench" ] && ! command -v npm >/dev/null 2>&1; then
  want+=(nodejs npm)
fi

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# Installing a server package starts its service unless the policy says no: say no while
# installing, when the machine has no policy of its own.
if [ "${1:-}" = "--bench" ] && [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
  $SUDO chmod 755 /usr/sbin/policy-rc.d
  trap '$SUDO rm -f /usr/sbin/policy-rc.d' EXIT
fi
# libboost1.81-dev conflicts with the default libboost-dev (1.74): never pull that one in.
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

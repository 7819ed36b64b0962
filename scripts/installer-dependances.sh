#!/usr/bin/env bash
# Installs every Debian package Ivorel needs to build, run and test.
# Idempotent; run as root on Debian 12.
set -euo pipefail

paquets=(
  # build
  build-essential g++ cmake ninja-build pkg-config git ccache lld
  # core libraries
  nlohmann-json3-dev libfmt-dev libcurl4-openssl-dev libssl-dev libzip-dev
  libicu-dev libbrotli-dev
  # desktop
  libgtk-3-dev libwebkit2gtk-4.1-dev libdbusmenu-gtk3-dev libx11-dev libxtst-dev
  libxext-dev libnotify-dev libpulse-dev
  # tests
  libgtest-dev libgmock-dev xvfb xauth openbox dbus dbus-x11 dunst libnotify-bin
  pulseaudio pulseaudio-utils xdotool xterm x11-utils x11-xserver-utils xclip wmctrl xcompmgr
  openssl curl ca-certificates zip unzip sox python3 chromium imagemagick
  # the system calls of the writers, watched by their tests
  strace
  # the page read as a screen reader reads it, over AT-SPI
  at-spi2-core python3-gi gir1.2-atspi-2.0
  # fuzzing: clang 16 with libFuzzer and the sanitizer runtimes, and the
  # symbolizer of their reports
  clang-16 libclang-rt-16-dev llvm-16
  # engine sources come from npm
  xz-utils
)

manquants=()
for p in "${paquets[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || manquants+=("$p")
done
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  manquants+=(nodejs npm)
fi
if ((${#manquants[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${manquants[@]}"
fi

#!/usr/bin/env bash
# Installs every Debian package Ivorel needs to build, run and test.
# Idempotent, on Debian 12. As root it installs what is missing with apt-get;
# as another user it says what is missing and installs it through sudo, and
# asks for nothing when nothing is missing.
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
  # the installed menu entry checked and started by its id (gtk-launch); the
  # run as an ordinary user with sudo
  desktop-file-utils libgtk-3-bin sudo
  # the system calls of the writers, watched by their tests
  strace
  # the page read as a screen reader reads it, over AT-SPI
  at-spi2-core python3-gi gir1.2-atspi-2.0
  # the check that the program's units outside the framework and the
  # platform layer compile for Windows
  g++-mingw-w64-x86-64-posix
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
  if [ "$(id -u)" -eq 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q --no-install-recommends "${manquants[@]}"
  else
    echo "paquets Debian manquants : ${manquants[*]}" >&2
    if ! command -v sudo >/dev/null; then
      echo "sudo n'est pas installé : installez-les en root (apt-get install ${manquants[*]})" >&2
      exit 1
    fi
    echo "leur installation passe par sudo, qui peut demander votre mot de passe" >&2
    sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
    sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${manquants[@]}"
  fi
fi

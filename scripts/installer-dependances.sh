#!/usr/bin/env bash
# Installs the Debian packages of the sets named, on Debian 12:
#
#   bash scripts/installer-dependances.sh construction          (scripts/demarrer.sh)
#   bash scripts/installer-dependances.sh construction essais   (scripts/tests.sh)
#
# construction: what builds Ivorel, its page and its engine; the installed
# program needs nothing more than the libraries these bring, on a desktop
# with an X11 session (its sound server, D-Bus and notification server are
# the desktop's). essais: what only the tests use.
#
# Idempotent. As root it installs what is missing with apt-get; as another
# user it says what is missing and installs it through sudo, and asks for
# nothing when nothing is missing.
set -euo pipefail

paquets_construction=(
  gcc g++ cmake ninja-build pkg-config
  # ccache keeps the objects of earlier builds; lld links in half the time
  ccache lld
  # the toolkit-free layers' libraries (zlib: the build's installation files)
  nlohmann-json3-dev libfmt-dev libcurl4-openssl-dev libssl-dev libzip-dev
  libicu-dev libbrotli-dev zlib1g-dev
  # the desktop layer's
  libgtk-3-dev libwebkit2gtk-4.1-dev libdbusmenu-gtk3-dev libx11-dev libxtst-dev
  libxext-dev libnotify-dev libpulse-dev
  # the authorities that the program's downloads (engines, models) are
  # checked against: libcurl only recommends them
  ca-certificates
)

paquets_essais=(
  libgtest-dev libgmock-dev
  # the test services: an X server with a window manager and a compositor, a
  # D-Bus session with a notification server, a sound server
  xvfb xauth openbox xcompmgr dbus dbus-x11 dunst libnotify-bin pulseaudio pulseaudio-utils
  # windows, typing and the clipboard driven and read back
  xdotool xterm x11-utils x11-xserver-utils xclip wmctrl imagemagick
  # the downloads' local HTTPS server and its certificate authority; the
  # download benchmark's reference client
  python3 openssl curl
  # archive and sound tools
  zip unzip xz-utils sox
  # the page in a browser
  chromium
  # the installed menu entry checked and started by its id (gtk-launch); the
  # clone copied and the start command run as an ordinary user with sudo
  desktop-file-utils libgtk-3-bin git sudo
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
)

if (($# == 0)); then
  echo "usage : $0 ENSEMBLE… (construction, essais)" >&2
  exit 2
fi
paquets=()
noeud=
for ensemble in "$@"; do
  case "$ensemble" in
    construction) paquets+=("${paquets_construction[@]}"); noeud=1 ;;
    essais) paquets+=("${paquets_essais[@]}") ;;
    *) echo "ensemble de paquets inconnu : $ensemble (construction ou essais)" >&2; exit 2 ;;
  esac
done

manquants=()
for p in "${paquets[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || manquants+=("$p")
done
# The page and the engine's sources come from npm. Any Node.js on PATH will
# do (another distribution's ships npm inside its nodejs package).
if [ -n "$noeud" ] && { ! command -v node >/dev/null || ! command -v npm >/dev/null; }; then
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

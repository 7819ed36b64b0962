#!/usr/bin/env bash
# Installs what is needed, builds Ivorel in the clone, installs it and starts
# the installed program with the given arguments.
#
# As an ordinary user: sudo only when Debian packages are missing (the
# script says so before sudo asks), the build's caches in the user's cache
# folder ($XDG_CACHE_HOME, else ~/.cache), the program installed under
# ~/.local (~/.local/bin/ivorel, the applications menu's entry) and started
# as that user. As root (containers, CI): the caches in /var/cache/ivorel,
# the program installed under /usr/local.
#
# A second run rebuilds and reinstalls only what changed; in a clone moved or
# copied elsewhere, it builds afresh there. scripts/desinstaller.sh removes
# what it installed.
set -euo pipefail
racine=$(cd "$(dirname "$0")/.." && pwd)
cd "$racine"
if [ "$(id -u)" -eq 0 ]; then
  prefixe=/usr/local
  export CCACHE_DIR=${CCACHE_DIR:-/var/cache/ivorel/ccache}
  mkdir -p "$CCACHE_DIR"
else
  # ccache keeps its cache in $XDG_CACHE_HOME/ccache (else ~/.cache/ccache)
  # by itself, the engine's build goes to $XDG_CACHE_HOME/ivorel
  # (scripts/construire-moteur.sh), npm's downloads to ~/.npm.
  prefixe=$HOME/.local
fi
# Paths inside the clone are hashed relative to it, so that another clone of
# the same sources finds the same objects in the cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$racine}

# What builds the program; the tests' own packages are scripts/tests.sh's.
bash scripts/installer-dependances.sh construction
# The page's packages, unless those of the lock file are there already.
if [ ! src/interface/node_modules/.package-lock.json -nt src/interface/package-lock.json ]; then
  (cd src/interface && npm ci --no-audit --no-fund)
fi
# Without the tests, whose libraries are not installed (scripts/tests.sh
# configures the same folder with them); in a moved or copied clone, afresh.
bash scripts/preparer-construction.sh build
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build -j "$(nproc)" --target ivorel
bash scripts/construire-moteur.sh build
cmake --install build --prefix "$prefixe" | { grep -v '^-- Up-to-date: ' || true; }
echo "Ivorel est installé dans $prefixe/lib/ivorel ; $prefixe/bin/ivorel le démarre," \
  "bash scripts/desinstaller.sh le retire" >&2
# The menu's entry names the installed program by its path: only a command
# typed in a terminal looks for ivorel on PATH.
case ":$PATH:" in
  *":$prefixe/bin:"*) ;;
  *)
    echo "$prefixe/bin n'est pas dans PATH : le menu des applications démarre Ivorel," \
      "mais dans un terminal, tapez $prefixe/bin/ivorel" >&2
    [ "$prefixe" != "$HOME/.local" ] ||
      echo "(le ~/.profile de Debian ajoute ~/.local/bin à PATH à la connexion quand ce dossier existe)" >&2
    ;;
esac
exec "$prefixe/bin/ivorel" "$@"

#!/usr/bin/env bash
# Readies build folders of the clone for `cmake -S . -B DOSSIER`:
#
#   bash scripts/preparer-construction.sh build build-asan
#
# A folder that CMake configured from another place (the clone moved or
# copied with its builds) holds a cache that CMake refuses there: its cache
# state (CMakeCache.txt, CMakeFiles/) is removed, so that the next configure
# starts afresh. The objects beside it are then rebuilt, from ccache's cache;
# the engine copied into the folder stays. A folder configured here, or not
# configured yet, is left as it is.
set -euo pipefail
racine=$(cd "$(dirname "$0")/.." && pwd)

# The value of KEY in the cache file given.
valeur_cache() {  # cache, key
  sed -n "s|^$2:INTERNAL=||p" "$1"
}

for dossier in "$@"; do
  case "$dossier" in /*) ;; *) dossier="$racine/$dossier" ;; esac
  cache="$dossier/CMakeCache.txt"
  [ -f "$cache" ] || continue
  # CMake's own checks: the cache was written in this folder, for these
  # sources (the same files, whatever the path that names them).
  dossier_cache=$(valeur_cache "$cache" CMAKE_CACHEFILE_DIR)
  sources=$(valeur_cache "$cache" CMAKE_HOME_DIRECTORY)
  if [ "$dossier_cache/CMakeCache.txt" -ef "$cache" ] && [ "$sources/CMakeLists.txt" -ef "$racine/CMakeLists.txt" ]; then
    continue
  fi
  echo "$dossier avait été configuré pour les sources de $sources : il est configuré de nouveau" >&2
  rm -rf "$cache" "$dossier/CMakeFiles"
done

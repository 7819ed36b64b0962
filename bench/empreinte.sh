#!/usr/bin/env bash
# Builds the digest benchmark, makes a 1 GiB file of random bytes and compares
# empreinte_fichier with sha256sum on it.
#   bash bench/empreinte.sh [BUILD_FOLDER] [ROUNDS]
set -euo pipefail
racine=$(cd "$(dirname "$0")/.." && pwd)
construction=${1:-$racine/build}
tours=${2:-3}

# A build folder configured already keeps its configuration (its build type
# and options): only a new one is configured here.
if [ ! -f "$construction/CMakeCache.txt" ]; then
  cmake -S "$racine" -B "$construction" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$construction" --target bench_empreinte >/dev/null

dossier=$(mktemp -d)
trap 'rm -rf "$dossier"' EXIT
head -c 1073741824 /dev/urandom >"$dossier/un-gio.bin"
# Both contenders then read from the page cache.
cat "$dossier/un-gio.bin" >/dev/null

"$construction/bench/bench_empreinte" "$dossier/un-gio.bin" "$tours"

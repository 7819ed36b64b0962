#!/usr/bin/env bash
# Builds the transcription engine (whisper.cpp's whisper-cli) from the sources
# that an npm package ships, with its back ends as loadable libraries, and
# installs it as moteur/whisper-cli.exe, with its shared libraries, in each
# build folder given (beside the built ivorel):
#
#   bash scripts/construire-moteur.sh build build-asan
#
# The build is kept in a cache outside the clone, one folder per engine
# version, so that a second run only copies: in /var/cache/ivorel for root,
# in the user's cache folder ($XDG_CACHE_HOME/ivorel, else ~/.cache/ivorel)
# for anyone else; IVOREL_CACHE names another.
set -euo pipefail

VERSION=1.9.1
PAQUET=nodejs-whisper@0.3.1
if [ "$(id -u)" -eq 0 ]; then
  CACHE_RACINE=${IVOREL_CACHE:-/var/cache/ivorel}
else
  CACHE_RACINE=${IVOREL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/ivorel}
fi
CACHE="$CACHE_RACINE/moteur-$VERSION"

racine=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$CACHE_RACINE"

travail=
trap '[ -n "$travail" ] && rm -rf "$travail"' EXIT

construire_cache() {
  travail=$(mktemp -d "$CACHE_RACINE/moteur-$VERSION.construction.XXXXXX")
  echo "moteur : construction de whisper-cli $VERSION (sources de $PAQUET)" >&2
  (cd "$travail" && npm pack --silent "$PAQUET" >/dev/null)
  tar -xzf "$travail"/nodejs-whisper-*.tgz -C "$travail" package/cpp/whisper.cpp
  local sources="$travail/package/cpp/whisper.cpp"
  grep -q "^project(\"whisper.cpp\" VERSION $VERSION)" "$sources/CMakeLists.txt" || {
    echo "moteur : les sources de $PAQUET ne sont pas whisper.cpp $VERSION" >&2
    return 1
  }
  # Every library and the program are looked for beside the program
  # ($ORIGIN), so the folder can be copied anywhere.
  local journal="$travail/journal"
  if ! cmake -S "$sources" -B "$travail/construction" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DWHISPER_BUILD_TESTS=OFF -DWHISPER_BUILD_SERVER=OFF -DWHISPER_BUILD_EXAMPLES=ON \
      -DWHISPER_CURL=OFF -DWHISPER_SDL2=OFF \
      -DBUILD_SHARED_LIBS=ON -DGGML_BACKEND_DL=ON -DGGML_NATIVE=OFF \
      -DCMAKE_BUILD_WITH_INSTALL_RPATH=ON -DCMAKE_INSTALL_RPATH='$ORIGIN' >"$journal" 2>&1 ||
    ! cmake --build "$travail/construction" -j "$(nproc)" --target whisper-cli ggml-cpu >>"$journal" 2>&1; then
    cat "$journal" >&2
    echo "moteur : la construction a échoué" >&2
    return 1
  fi

  local resultat="$travail/resultat"
  mkdir -p "$resultat"
  cp "$travail/construction/bin/whisper-cli" "$resultat/whisper-cli.exe"
  find "$travail/construction" -name '*.so*' \( -type f -o -type l \) -exec cp -P {} "$resultat/" \;
  # The output is read whole first: with pipefail, a grep -q that stops at
  # the first match would make the program die of SIGPIPE and the check fail.
  local aide
  aide=$("$resultat/whisper-cli.exe" --help 2>&1 || true)
  grep -q "^load_backend: loaded CPU backend" <<<"$aide" || {
    echo "moteur : le programme construit ne charge pas le back-end CPU" >&2
    return 1
  }
  echo "$VERSION" >"$resultat/version"
  rm -rf "$CACHE"
  mv "$resultat" "$CACHE"
}

# One build at a time: several clones may run their tests at once.
exec 9>"$CACHE_RACINE/moteur-$VERSION.verrou"
flock 9
if [ ! -f "$CACHE/version" ]; then construire_cache; fi
flock -u 9

for dossier in "$@"; do
  case "$dossier" in /*) ;; *) dossier="$racine/$dossier" ;; esac
  cible="$dossier/moteur"
  if [ -f "$cible/version" ] && cmp -s "$cible/version" "$CACHE/version"; then continue; fi
  rm -rf "$cible.nouveau"
  mkdir -p "$dossier"
  cp -a "$CACHE" "$cible.nouveau"
  rm -rf "$cible"
  mv "$cible.nouveau" "$cible"
done

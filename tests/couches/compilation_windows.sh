#!/usr/bin/env bash
# Fails when a unit of the program outside a platform's own folders does not
# compile for Windows: each is checked by mingw-w64, syntax only. The cross
# compiler sees the libraries' headers that those units may include
# (IVOREL_ENTETES_TIERS in CMakeLists.txt: fmt, nlohmann-json, libzip,
# OpenSSL, libcurl, ICU, Brotli), the Debian ones of this machine, and no
# other header of the system's folders, which hold the C library's headers
# for Linux too: a unit that calls the system for itself (::fork(), ::pread)
# finds only what Windows offers. The headers Debian keeps per architecture
# (libzip's zipconf.h, OpenSSL's configuration.h, libcurl's whole folder)
# describe Linux on x86-64, as the build's machine is; what differs on
# Windows there is sizes and features, which a syntax check does not read.
#
#   compilation_windows.sh SOURCES VERSION HEADERS FOLDERS UNIT…
#
# HEADERS: the libraries' headers, ";" between them, a folder ("openssl/")
# standing for everything under it. FOLDERS: where to look for them, ";"
# between them, first found first taken, as the build's compiler does.
# UNIT: a path under SOURCES.
set -euo pipefail
export LC_ALL=C
export COMPILATEUR=x86_64-w64-mingw32-g++-posix
if ! command -v "$COMPILATEUR" >/dev/null; then
  echo "$COMPILATEUR manque (paquet g++-mingw-w64-x86-64-posix) : bash scripts/installer-dependances.sh construction essais" >&2
  exit 1
fi
sources=$1 version=$2
IFS=';' read -r -a entetes <<<"$3"
IFS=';' read -r -a dossiers <<<"$4"
shift 4
TEMP=$(mktemp -d)
export TEMP
trap 'rm -rf "$TEMP"' EXIT
mkdir "$TEMP/inclus" "$TEMP/unites"

# The libraries' headers, each linked into inclus/ from the first folder
# that has it; a folder of headers found in several (Debian's openssl/ in
# /usr/include and in the architecture's folder) is merged.
for entete in "${entetes[@]}"; do
  trouve=0
  for dossier in "${dossiers[@]}"; do
    [[ -e $dossier/$entete ]] || continue
    trouve=1
    while IFS= read -r -d '' fichier; do
      mkdir -p "$TEMP/inclus/$(dirname "$fichier")"
      [[ -e $TEMP/inclus/$fichier ]] || ln -s "$dossier/$fichier" "$TEMP/inclus/$fichier"
    done < <(cd "$dossier" && find "$entete" \( -type f -o -type l \) -print0)
  done
  if ((trouve == 0)); then
    echo "<$entete> n'est dans aucun des dossiers ${dossiers[*]}" >&2
    exit 1
  fi
done
# The options, in a file that the compiler reads (@file).
printf '%s\n' -std=c++20 -DFMT_HEADER_ONLY "-DIVOREL_VERSION=\\\"$version\\\"" \
  "-I$sources" "-isystem$TEMP/inclus" >"$TEMP/options"

# One unit: "ok" or "echec" after the syntax check, with the errors.
verifier() {
  local sortie=$TEMP/unites/${1//\//_}
  if "$COMPILATEUR" "@$TEMP/options" -fsyntax-only "$2/$1" 2>"$sortie.erreurs"; then
    echo ok >"$sortie"
  else
    echo echec >"$sortie"
  fi
}
export -f verifier
printf '%s\0' "$@" | xargs -0 -n 1 -P "$(nproc)" bash -c 'verifier "$2" "$1"' _ "$sources"

compilees=0
echecs=0
for unite in "$@"; do
  sortie=$TEMP/unites/${unite//\//_}
  if [[ $(<"$sortie") == ok ]]; then
    compilees=$((compilees + 1))
  else
    echecs=$((echecs + 1))
    echo "$unite ne compile pas pour Windows :"
    head -n 20 "$sortie.erreurs" | sed 's/^/  /'
  fi
done
if ((echecs > 0)); then
  exit 1
fi
echo "$compilees unités compilent pour Windows ($COMPILATEUR), avec les en-têtes de ${entetes[*]}"

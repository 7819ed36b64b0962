#!/usr/bin/env bash
# Fails when a unit of the program outside the framework (src/cadre/) and the
# platform layer (src/plateforme/) does not compile for Windows: each is
# checked by mingw-w64, syntax only, with the header-only nlohmann-json and
# fmt. The units that include headers of libzip, OpenSSL, libcurl or ICU,
# which have no Windows build here, are set aside; which ones they are is
# read from their includes as the Windows compiler follows them.
#
#   compilation_windows.sh SOURCES FMT_FOLDER JSON_FOLDER VERSION UNIT…
set -euo pipefail
export LC_ALL=C
export COMPILATEUR=x86_64-w64-mingw32-g++-posix
if ! command -v "$COMPILATEUR" >/dev/null; then
  echo "$COMPILATEUR manque (paquet g++-mingw-w64-x86-64-posix) : bash scripts/installer-dependances.sh construction essais" >&2
  exit 1
fi
sources=$1 fmt=$2 json=$3 version=$4
shift 4
TEMP=$(mktemp -d)
export TEMP
trap 'rm -rf "$TEMP"' EXIT
# Only fmt's and nlohmann-json's folders: the system folder that holds them
# holds the C library's headers for Linux too.
mkdir "$TEMP/inclus" "$TEMP/unites"
ln -s "$fmt" "$TEMP/inclus/fmt"
ln -s "$json" "$TEMP/inclus/nlohmann"
# The options, in a file that the compiler reads (@file).
printf '%s\n' -std=c++20 -DFMT_HEADER_ONLY "-DIVOREL_VERSION=\\\"$version\\\"" \
  "-I$sources" "-isystem$TEMP/inclus" >"$TEMP/options"

# One unit: "aside HEADER" when it includes a header of the libraries set
# aside (which nobody provides for Windows, so that -MG lists it as the unit
# wrote it), else "ok" or "echec" after the syntax check, with the errors.
verifier() {
  local unite=$1 sortie=$TEMP/unites/${1//\//_} manquant
  manquant=$("$COMPILATEUR" "@$TEMP/options" -M -MG "$unite" | tr ' \\' '\n\n' |
    grep -m 1 -E '^(zip\.h|zipconf\.h|openssl/.+|curl/.+|unicode/.+)$' || true)
  if [[ -n $manquant ]]; then
    echo "aside $manquant" >"$sortie"
  elif "$COMPILATEUR" "@$TEMP/options" -fsyntax-only "$unite" 2>"$sortie.erreurs"; then
    echo ok >"$sortie"
  else
    echo echec >"$sortie"
  fi
}
export -f verifier
printf '%s\0' "$@" | xargs -0 -n 1 -P "$(nproc)" bash -c 'verifier "$1"' _

compilees=0
echecs=0
for unite in "$@"; do
  sortie=$TEMP/unites/${unite//\//_}
  read -r issue entete <"$sortie"
  case $issue in
    aside) echo "mise de côté : ${unite#"$sources"/} (<$entete>)" ;;
    ok) compilees=$((compilees + 1)) ;;
    *)
      echecs=$((echecs + 1))
      echo "${unite#"$sources"/} ne compile pas pour Windows :"
      head -n 20 "$sortie.erreurs" | sed 's/^/  /'
      ;;
  esac
done
if ((echecs > 0)); then
  exit 1
fi
echo "$compilees unités compilent pour Windows ($COMPILATEUR)"

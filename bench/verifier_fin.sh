#!/usr/bin/env bash
# Runs a benchmark once, with test services of its own and a time limit, and
# checks that it ends as a benchmark must: exit status 0 and, as the last line
# of its standard output, its figure line (MOTIF, an extended regular
# expression). What the figures say is not looked at.
#   bash bench/verifier_fin.sh LIMITE_S MOTIF PROGRAMME [ARGUMENTS…]
set -uo pipefail
racine=$(cd "$(dirname "$0")/.." && pwd)
limite=$1 motif=$2
shift 2
sortie=$(mktemp)
trap 'rm -f "$sortie"' EXIT
bash "$racine/scripts/environnement-prive.sh" timeout -k 10 "$limite" "$@" >"$sortie"
code=$?
cat "$sortie"
if [ "$code" -eq 124 ] || [ "$code" -eq 137 ]; then
  echo "$1 : pas fini en $limite s" >&2
  exit 1
fi
if [ "$code" -ne 0 ]; then
  echo "$1 : code de sortie $code" >&2
  exit 1
fi
derniere=$(tail -n 1 "$sortie")
if ! grep -Eq -- "$motif" <<<"$derniere"; then
  echo "$1 : la dernière ligne n'est pas sa mesure (attendu : $motif) : « $derniere »" >&2
  exit 1
fi

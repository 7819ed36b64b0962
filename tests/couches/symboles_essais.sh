#!/usr/bin/env bash
# Fails when a product library exports a symbol of the test library: one the
# test library defines (a unit of it built into the product), or one whose
# name carries one of its classes (a product function over a test double, a
# test double's inline code taken in).
#
#   symboles_essais.sh LIBRARY_OF_TESTS.a PRODUCT_LIBRARY.so…
set -euo pipefail
export LC_ALL=C
essais=$1
shift
temp=$(mktemp -d)
trap 'rm -rf "$temp"' EXIT

# The test library's own definitions: code, data, read-only data and
# zero-filled data, global. Weak ones are left out: the inline and template
# code it instantiates (of the standard library, of the product's headers)
# is the product's too.
nm --defined-only --extern-only "$essais" | awk 'NF == 3 && $2 ~ /^[TDRB]$/ { print $3 }' | sort -u >"$temp/definis"
# Its classes: the scopes of those definitions whose last name is a type's
# (the program's types start with a capital, its namespaces do not).
c++filt <"$temp/definis" |
  sed -nE 's/^([a-zA-Z ]+ for )?(ivorel(::[a-z_][A-Za-z0-9_]*)*::[A-Z][A-Za-z0-9_]*)(::|$).*/\2/p' |
  sort -u >"$temp/classes"
if [[ ! -s $temp/definis || ! -s $temp/classes ]]; then
  echo "$essais : aucune définition ou aucune classe lue, la vérification ne vérifierait rien" >&2
  exit 1
fi
motif="($(paste -sd'|' "$temp/classes"))([^A-Za-z0-9_]|\$)"

echec=0
for bibliotheque in "$@"; do
  nm -D --defined-only "$bibliotheque" | awk 'NF == 3 { print $3 }' | sort -u >"$temp/exportes"
  {
    comm -12 "$temp/exportes" "$temp/definis" | c++filt
    c++filt <"$temp/exportes" | grep -E "$motif" || true
  } | sort -u >"$temp/fautifs"
  if [[ -s $temp/fautifs ]]; then
    echo "$(basename "$bibliotheque") exporte des symboles de la bibliothèque d'essais :"
    sed 's/^/  /' "$temp/fautifs"
    echec=1
  fi
done
if ((echec == 0)); then
  echo "aucun symbole de la bibliothèque d'essais ($(wc -l <"$temp/definis") définitions, classes : $(paste -sd' ' "$temp/classes")) dans $# bibliothèques du programme"
fi
exit "$echec"

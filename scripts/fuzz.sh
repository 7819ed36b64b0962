#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang 16 (AddressSanitizer
# and UndefinedBehaviorSanitizer, in build-fuzz/) and runs them side by side,
# each on a working copy of its seed corpus, then prints one line per target:
# executions, coverage (libFuzzer's cov: edges and ft: features), corpus
# size and outcome. Exits 1 when a target found a crash, a leak, a hang or a
# broken property; the input that did it is kept in build-fuzz/artefacts/.
#
#   bash scripts/fuzz.sh [--secondes S] [--executions N] [--construction] [CIBLE…]
#
# --secondes S     time given to each target (default 60)
# --executions N   stop each target after N executions (or S seconds, first)
# --construction   build the targets and stop
# CIBLE            target names without "fuzz_" (default: all of them)
set -euo pipefail
racine=$(cd "$(dirname "$0")/.." && pwd)
cd "$racine"

secondes=60
executions=0
construction_seule=0
cibles=()
while (($#)); do
  case $1 in
    --secondes) secondes=$2; shift 2 ;;
    --executions) executions=$2; shift 2 ;;
    --construction) construction_seule=1; shift ;;
    -*) echo "option inconnue : $1" >&2; exit 2 ;;
    *) cibles+=("$1"); shift ;;
  esac
done
if ((${#cibles[@]} == 0)); then
  mapfile -t cibles < <(ls tests/fuzz/fuzz_*.cpp | xargs -n1 basename | sed 's/^fuzz_//; s/\.cpp$//')
fi

export CCACHE_DIR=${CCACHE_DIR:-/var/cache/ivorel/ccache}
dossier=build-fuzz
bash scripts/preparer-construction.sh "$dossier"
cmake -S . -B "$dossier" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
  -DIVOREL_FUZZ=ON -DBUILD_TESTING=OFF \
  -DIVOREL_SANITISEURS=fuzzer-no-link,address,undefined \
  -DCMAKE_C_FLAGS=-Wno-unknown-warning-option -DCMAKE_CXX_FLAGS=-Wno-unknown-warning-option \
  "-DCMAKE_C_FLAGS_RELEASE=-O1 -g1" "-DCMAKE_CXX_FLAGS_RELEASE=-O1 -g1" >/dev/null
cmake --build "$dossier" -j "$(nproc)" --target "${cibles[@]/#/fuzz_}"
((construction_seule)) && exit 0

# The targets that write files work in a scratch folder of their own: in
# memory when the machine has one.
[[ -d /dev/shm && -w /dev/shm ]] && export TMPDIR=/dev/shm
export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-16/bin/llvm-symbolizer
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export LSAN_OPTIONS=suppressions=$racine/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1

options=(-max_total_time="$secondes" -timeout=10 -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1)
((executions > 0)) && options+=(-runs="$executions")
mkdir -p "$dossier/journaux"
pids=()
for c in "${cibles[@]}"; do
  # The working corpus grows from run to run; the seeds in the repository
  # are only read.
  mkdir -p "$dossier/corpus/$c" "$dossier/artefacts/$c"
  "$dossier/tests/fuzz/fuzz_$c" "${options[@]}" -artifact_prefix="$dossier/artefacts/$c/" \
    "$dossier/corpus/$c" "tests/fuzz/corpus/$c" >"$dossier/journaux/$c.log" 2>&1 &
  pids+=($!)
done

echec=0
printf '%-12s %12s %8s %8s %8s  %s\n' cible exécutions cov ft corpus résultat
for i in "${!cibles[@]}"; do
  c=${cibles[$i]}
  journal=$dossier/journaux/$c.log
  if wait "${pids[$i]}"; then resultat=ok; else resultat="ÉCHEC (voir $journal)"; echec=1; fi
  nombre=$(sed -n 's/^stat::number_of_executed_units: *//p' "$journal" | tail -1)
  derniere=$(grep -E '^#[0-9]+' "$journal" | grep 'cov:' | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$derniere")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$derniere")
  corpus=$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$derniere")
  printf '%-12s %12s %8s %8s %8s  %s\n' "$c" "${nombre:-?}" "${cov:-?}" "${ft:-?}" "${corpus:-?}" "$resultat"
  [[ $resultat == ok ]] || tail -40 "$journal" >&2
done
exit $echec

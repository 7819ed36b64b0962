#!/usr/bin/env bash
# Installs what is needed, builds Ivorel and runs every test: once in a normal
# build, once with AddressSanitizer and UndefinedBehaviorSanitizer; the tests
# that start threads also run once with ThreadSanitizer. As root, it also runs
# scripts/demarrer.sh as an ordinary user (tests/installation/).
set -euo pipefail
racine=$(cd "$(dirname "$0")/.." && pwd)
cd "$racine"
# Each stage's start and the time since the run began, on the error stream.
etape() { echo "== $1 ($SECONDS s)" >&2; }

etape "paquets"
bash scripts/installer-dependances.sh construction essais
(cd src/interface && npm ci --no-audit --no-fund)
etape "moteur"
# The real engine, beside the ivorel of each build folder.
bash scripts/construire-moteur.sh build build-tsan build-asan
export CCACHE_DIR=${CCACHE_DIR:-/var/cache/ivorel/ccache}
# Paths inside the clone are hashed relative to it, so that another clone
# of the same sources finds the same objects in the cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$racine}
mkdir -p "$CCACHE_DIR"
coeurs=$(nproc)
# Tests run side by side, one per processor; on a machine of fewer than 8,
# two per processor: many tests spend their time waiting on a service, a
# transfer or a stimulus that lasts its real time, and one per processor
# leaves a small machine's processors idle. The tests' waits are made for a
# machine far busier than that.
paralleles=$(( coeurs < 8 ? 2 * coeurs : coeurs ))

source scripts/environnement-test.sh

# With the tests, also in a folder that scripts/demarrer.sh configured
# without them; in a moved or copied clone, afresh.
configurer() {  # folder, extra cmake arguments…
  local dossier=$1; shift
  bash scripts/preparer-construction.sh "$dossier"
  cmake -S . -B "$dossier" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON "$@" >/dev/null
}
construire() {  # folder, extra cmake arguments…
  configurer "$@"
  cmake --build "$1" -j "$coeurs"
}
# The sanitizer builds: light optimisation and line tables only, which is
# what their reports need and keeps the build short.
OPTIONS_SANITISEURS=(-DCMAKE_C_FLAGS_RELEASE="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O1 -g1 -DNDEBUG")

etape "construction"
construire build
etape "tests"
# The other builds go on meanwhile on what the tests leave of the processors:
# the ThreadSanitizer one first (niceness 10), whose tests run next, then the
# AddressSanitizer and fuzz ones (niceness 19, which the first one outranks).
# Their output is kept aside and shown only when one fails.
journal_tsan=$(mktemp)
journal_asan=$(mktemp)
(
  set -e
  renice -n 10 -p "$BASHPID" >/dev/null
  configurer build-tsan -DIVOREL_SANITISEURS=thread "${OPTIONS_SANITISEURS[@]}"
  cmake --build build-tsan -j "$coeurs" --target tests_fils
) >"$journal_tsan" 2>&1 &
construction_tsan=$!
(
  set -e
  renice -n 19 -p "$BASHPID" >/dev/null
  construire build-asan -DIVOREL_SANITISEURS=address,undefined "${OPTIONS_SANITISEURS[@]}"
  bash scripts/fuzz.sh --construction
) >"$journal_asan" 2>&1 &
construction_asan=$!
arreter_arbre() {  # pid: the process and everything it started
  local enfant
  for enfant in $(pgrep -P "$1" || true); do arreter_arbre "$enfant"; done
  kill "$1" 2>/dev/null || true
}
# A stage failed while both sanitizer builds still run: they are stopped.
abandonner_constructions() {
  arreter_arbre "$construction_tsan"
  arreter_arbre "$construction_asan"
  exit 1
}
attendre_construction() {  # pid, its output
  if ! wait "$1"; then
    cat "$2" >&2
    echo "tests : une des constructions a échoué" >&2
    exit 1
  fi
}
# Every test, and each test program once more whole in one process (the
# tests labelled "entier", each with test services of its own), side by side.
if ! (cd build && ctest --output-on-failure -j "$paralleles"); then
  abandonner_constructions
fi
# The README's first command as an ordinary user with sudo, the packages
# present: a user made for it, which only root can make.
if [ "$(id -u)" -eq 0 ]; then
  etape "démarrage par un utilisateur"
  if ! bash tests/installation/demarrer_utilisateur.sh; then
    abandonner_constructions
  fi
else
  echo "démarrage par un utilisateur : sauté (seul root peut créer l'utilisateur de l'essai)" >&2
fi
etape "construction ThreadSanitizer"
attendre_construction "$construction_tsan" "$journal_tsan"

# Every test program that starts threads (labelled "fils" where it is
# declared) with ThreadSanitizer; the toolkit libraries are not built with it,
# so only the program's own code is watched. Only those programs are built.
# The AddressSanitizer build goes on beside it.
etape "ThreadSanitizer"
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1
if ! (cd build-tsan && ctest --output-on-failure -j "$paralleles" -L '^fils$'); then
  arreter_arbre "$construction_asan"
  exit 1
fi
unset TSAN_OPTIONS
etape "constructions AddressSanitizer et fuzz"
attendre_construction "$construction_asan" "$journal_asan"

etape "fuzz"
# The fuzz targets (clang 16, own build folder), 60 s each, side by side.
bash scripts/fuzz.sh --secondes 60

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export LSAN_OPTIONS=suppressions=$racine/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
etape "AddressSanitizer"
# Last, so that the run ends with ctest's closing line.
(cd build-asan && ctest --output-on-failure -j "$paralleles" -LE '^entier$')

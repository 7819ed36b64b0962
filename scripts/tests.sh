#!/usr/bin/env bash
# Installs what is needed, builds Ivorel and runs every test: once in a normal
# build, once with AddressSanitizer and UndefinedBehaviorSanitizer; the desktop
# framework's tests also run once with ThreadSanitizer.
set -euo pipefail
racine=$(cd "$(dirname "$0")/.." && pwd)
cd "$racine"

bash scripts/installer-dependances.sh
(cd src/interface && npm ci --no-audit --no-fund)
# The real engine, beside the ivorel of each build folder.
bash scripts/construire-moteur.sh build build-asan
export CCACHE_DIR=${CCACHE_DIR:-/var/cache/ivorel/ccache}
mkdir -p "$CCACHE_DIR"
coeurs=$(nproc)

source scripts/environnement-test.sh

construire() {  # folder, extra cmake arguments…
  local dossier=$1; shift
  cmake -S . -B "$dossier" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dossier" -j "$coeurs"
}

construire build
(cd build && ctest --output-on-failure -j "$coeurs")

# The desktop framework (tests named Cadre…) with ThreadSanitizer; the toolkit
# libraries are not built with it, so only the program's own code is watched.
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1
construire build-tsan -DIVOREL_SANITISEURS=thread
(cd build-tsan && ctest --output-on-failure -j "$coeurs" -R '^Cadre')
unset TSAN_OPTIONS

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export LSAN_OPTIONS=suppressions=$racine/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
construire build-asan -DIVOREL_SANITISEURS=address,undefined
(cd build-asan && ctest --output-on-failure -j "$coeurs")

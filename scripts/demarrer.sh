#!/usr/bin/env bash
# Installs what is needed, builds Ivorel and starts it with the given arguments.
set -euo pipefail
racine=$(cd "$(dirname "$0")/.." && pwd)
cd "$racine"
bash scripts/installer-dependances.sh
(cd src/interface && npm ci --no-audit --no-fund)
export CCACHE_DIR=${CCACHE_DIR:-/var/cache/ivorel/ccache}
mkdir -p "$CCACHE_DIR"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target ivorel
bash scripts/construire-moteur.sh build
exec build/ivorel "$@"

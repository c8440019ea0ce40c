#!/usr/bin/env bash
# Installs what is missing, builds Quarvel in Release and starts it.
# Usage: ./run.sh [song.mid]
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARVEL_TESTS=OFF -DQUARVEL_BENCH=OFF >/dev/null
cmake --build build --target quarvel
exec build/bin/quarvel "$@"

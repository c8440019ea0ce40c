#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds Quarvel in Release and starts it.
# Usage: ./run.sh [song.mid]
# The program runs in the folder run.sh was started from, so that a song
# named relative to it opens, wherever the source tree is.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
"$here/scripts/install-deps.sh"
cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARVEL_TESTS=OFF -DQUARVEL_BENCH=OFF >/dev/null
cmake --build "$here/build" --target quarvel
exec "$here/build/bin/quarvel" "$@"

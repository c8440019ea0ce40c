#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Every source file says under which licence it is shared, in its first two
# lines (after a script's #! line): C++ sources and headers, CMake files and
# shell scripts of the source tree, build folders excepted.
set -euo pipefail
cd "$1"
line='SPDX-License-Identifier: GPL-3.0-or-later'
missing=0
while IFS= read -r -d '' f; do
  if ! head -2 "$f" | grep -q "$line"; then
    echo "no licence line: $f"
    missing=$((missing + 1))
  fi
done < <(find . \( -path './build*' -o -path './.git' -o -path './fuzz/out' \) -prune -o \
           -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' -o -name 'CMakeLists.txt' \
           -o -name '*.cmake' -o -name '*.sh' -o -path './.ci/run' \) -print0)
[ "$missing" -eq 0 ] || { echo "$missing files without the licence line"; exit 1; }
echo "every source file names its licence"

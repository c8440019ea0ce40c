#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The folders show who may include whom. The song model and the platform
# layer (which may use each other's interfaces, one way round), the engine,
# the controls and util never include the windows or the command-line
# program; the controls know only the engine, the platform
# layer and the model; the command-line program knows the engine and what
# lies below it, never the windows (it loads them as a module); the windows
# never include the command-line program. And no two folders include each
# other, directly or round a longer loop. Every #include "folder/..." of a
# source file outside tests/ is an edge between two top-level folders.
set -euo pipefail
cd "$1"

# What each layer may include besides itself; a folder not named here
# (bench/, tools/, fuzz/, ...) is held to the loop rule only.
declare -A allowed=(
  [model]="platform"
  [platform]="model"
  [engine]="model platform"
  [controls]="model platform engine"
  [util]="model platform engine"
  [cli]="model platform engine"
  [windows]="model platform engine controls util"
)

failures=0
declare -A first_edge=()
while IFS= read -r hit; do
  file=${hit%%:*}
  rest=${hit#*:}
  number=${rest%%:*}
  line=${rest#*:}
  [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]] || continue
  from=${file%%/*}
  included=${BASH_REMATCH[1]}
  to=${included%%/*}
  [[ $to != "$from" && -d $to ]] || continue
  if [[ -v allowed[$from] && " ${allowed[$from]} " != *" $to "* ]]; then
    echo "$file:$number includes $included: $from/ may include only ${allowed[$from]:-itself}"
    failures=$((failures + 1))
  fi
  [[ -v first_edge["$from $to"] ]] || first_edge["$from $to"]="$file:$number"
done < <(find . -mindepth 2 \( -path './build*' -o -path './.git' -o -path './tests' -o -path './fuzz/out' \) -prune -o \
           -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.c' \) -printf '%P\0' | sort -z |
         xargs -0 -r grep -nHE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]+/' || true)

# Folders that include each other, or a longer loop.
for edge in "${!first_edge[@]}"; do
  read -r from to <<< "$edge"
  if [[ -v first_edge["$to $from"] && $from < $to ]]; then
    echo "$from/ and $to/ include each other: ${first_edge[$edge]} and ${first_edge["$to $from"]}"
    failures=$((failures + 1))
  fi
done
if ((${#first_edge[@]})) && ! printf '%s\n' "${!first_edge[@]}" | tsort > /dev/null 2> /tmp/folder-layers.$$; then
  echo "the folders include each other round a loop:"
  sed 's/^tsort: /  /' /tmp/folder-layers.$$
  failures=$((failures + 1))
fi
rm -f /tmp/folder-layers.$$

[ "$failures" -eq 0 ] || { echo "$failures include(s) against the folders' layers"; exit 1; }
echo "every folder includes only the layers below it"

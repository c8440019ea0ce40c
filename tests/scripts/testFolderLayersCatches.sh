#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The folder check (testFolderLayers.sh) on small made-up trees: it passes a
# tree whose includes run downwards and fails each kind of wrong include.
set -euo pipefail
check="$(dirname "$0")/testFolderLayers.sh"
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

# Each case: what it expects, then "file:included" pairs.
cases=(
  "pass windows/fmA.h:controls/cmpB.h controls/cmpB.h:engine/c.h cli/main.cpp:engine/c.h engine/c.h:model/d.h"
  "fail controls/cmpB.h:windows/fmA.h"
  "fail engine/c.h:cli/unitCommandLine.h"
  "fail model/d.h:engine/c.h"
  "fail cli/main.cpp:windows/fmA.h"
  "fail controls/cmpB.h:util/Reg.h"
  "fail bench/a.h:tools/b.h tools/b.h:bench/a.h"
  "fail bench/a.h:tools/b.h tools/b.h:fuzz/c.h fuzz/c.h:bench/a.h"
)
wrong=0
for case in "${cases[@]}"; do
  read -r expect pairs <<< "$case"
  rm -rf "${tree:?}"/*
  for pair in $pairs; do
    file=${pair%%:*} included=${pair#*:}
    mkdir -p "$tree/$(dirname "$file")" "$tree/$(dirname "$included")"
    touch "$tree/$included"
    printf '#include "%s"\n' "$included" >> "$tree/$file"
  done
  if bash "$check" "$tree" > "$tree.out" 2>&1; then got=pass; else got=fail; fi
  if [ "$got" != "$expect" ]; then
    echo "expected $expect, got $got: $pairs"
    cat "$tree.out"
    wrong=$((wrong + 1))
  fi
  rm -f "$tree.out"
done
[ "$wrong" -eq 0 ] || exit 1
echo "the folder check passes downward includes and fails $((${#cases[@]} - 1)) kinds of wrong ones"

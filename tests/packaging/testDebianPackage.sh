#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package of this build, made by "cpack -G DEB" as the README
# says, passes lintian --pedantic without an error or a warning, carries no
# ldconfig call for the program's private modules, and its program and
# modules are stripped and hardened (read-only relocations bound at
# start-up, stack protector, fortified C library calls).
# Usage: testDebianPackage.sh BUILD_FOLDER
set -euo pipefail
build="$1"
for tool in cpack lintian dpkg-deb readelf; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (test.sh installs it)"; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/quarvel_*.deb)
status=0
lintian --pedantic --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 || status=$?
cat "$work/lintian.log"
[ "$status" -eq 0 ] || { echo "FAIL: lintian status $status"; exit 1; }
! grep -E '^[EW]: ' "$work/lintian.log" || { echo "FAIL: lintian errors or warnings"; exit 1; }

mkdir "$work/control" "$work/root"
dpkg-deb -e "$deb" "$work/control"
! grep -rl ldconfig "$work/control" || { echo "FAIL: ldconfig in the maintainer scripts"; exit 1; }
dpkg-deb -x "$deb" "$work/root"
[ "$(dpkg-deb -f "$deb" Version)" = 3.0-1 ] || { echo "FAIL: version $(dpkg-deb -f "$deb" Version)"; exit 1; }

elves=("$work/root/usr/bin/quarvel" "$work"/root/usr/lib/*/quarvel/*.so)
[ ${#elves[@]} -eq 3 ] || { echo "FAIL: expected the program and two modules: ${elves[*]}"; exit 1; }
for elf in "${elves[@]}"; do
  name=${elf#"$work/root"}
  # Each listing whole before it is searched (grep -q would end readelf's
  # output early, and pipefail count that as a failure).
  sections=$(readelf -SW "$elf")
  segments=$(readelf -lW "$elf")
  dynamic=$(readelf -dW "$elf")
  symbols=$(readelf --dyn-syms -W "$elf")
  grep -q '\.symtab' <<<"$sections" && { echo "FAIL: $name is not stripped"; exit 1; }
  grep -q GNU_RELRO <<<"$segments" || { echo "FAIL: $name has no read-only relocations"; exit 1; }
  grep -qE 'BIND_NOW|FLAGS.*\bNOW\b' <<<"$dynamic" || { echo "FAIL: $name binds lazily"; exit 1; }
  grep -q '__stack_chk_fail' <<<"$symbols" || { echo "FAIL: $name has no stack protector"; exit 1; }
  grep -q '__[a-z_]*_chk@' <<<"$symbols" || { echo "FAIL: $name calls no fortified function"; exit 1; }
done
echo "ok: $(basename "$deb")"

#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# scripts/install-deps.sh run by a normal user on a machine without sudo
# where nothing is installed yet: it prints the one command root must run,
# with the packages to build and run the program and none of the test
# tools, and does not claim to be installing them.
# The script sees only a PATH of stand-ins: dpkg-query knows no package,
# id answers a normal user, and there is no sudo.
set -euo pipefail
script="$1/scripts/install-deps.sh"
stubs=$(mktemp -d)
trap 'rm -rf "$stubs"' EXIT
printf '#!/bin/sh\nexit 1\n' >"$stubs/dpkg-query"
printf '#!/bin/sh\necho 1000\n' >"$stubs/id"
chmod +x "$stubs/dpkg-query" "$stubs/id"
ln -s "$(command -v grep)" "$stubs/grep"

status=0
PATH="$stubs" "$BASH" "$script" >"$stubs/out" 2>"$stubs/err" || status=$?
fail() { echo "FAIL: $*"; echo "--- stdout"; cat "$stubs/out"; echo "--- stderr"; cat "$stubs/err"; exit 1; }
[ "$status" -eq 1 ] || fail "exit status $status, expected 1"
grep -q 'Installing' "$stubs/out" "$stubs/err" && fail "claims to be installing"
[ "$(grep -c 'apt-get' "$stubs/err")" -eq 1 ] || fail "not exactly one apt-get command"
command=$(grep 'apt-get' "$stubs/err")
for p in build-essential cmake qt6-base-dev librtmidi-dev libjack-jackd2-dev libfluidsynth-dev timgm6mb-soundfont librsvg2-bin; do
  [[ " $command " == *" $p "* ]] || fail "$p is missing from: $command"
done
for p in libgtest-dev libbenchmark-dev xvfb appstream clang; do
  [[ " $command " == *" $p "* ]] && fail "test tool $p in: $command"
done
[[ "$command" =~ ^\ *apt-get\ install\  ]] || fail "not an apt-get install command: $command"
echo "ok: $command"

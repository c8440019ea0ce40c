#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds everything and runs every test through
# CTest: first a Release build, then the same tests under AddressSanitizer and
# UndefinedBehaviorSanitizer so that memory faults fail the run.
set -euo pipefail
cd "$(dirname "$0")"
QUARVEL_WITH_TEST_TOOLS=1 scripts/install-deps.sh

jobs=$(nproc)
export QUARVEL_MIDI=virtual QT_QPA_PLATFORM=offscreen

# A JACK server of the run's own, on the dummy back end (no sound card
# needed), under a name no other run uses: the tests that play to and record
# from JACK ports talk to it. Stopped when the script ends, whether the tests
# pass or fail. (A test run without it, as a single ctest, starts a server
# of its own.)
export JACK_DEFAULT_SERVER="quarvel-test-$$"
jackd_pid=
stop_jackd() {
  if [ -n "$jackd_pid" ]; then
    kill "$jackd_pid" 2>/dev/null || true
    wait "$jackd_pid" 2>/dev/null || true
  fi
}
trap stop_jackd EXIT
jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 128 >/dev/null 2>&1 &
jackd_pid=$!
JACK_NO_START_SERVER=1 jack_wait -w -t 10 >/dev/null 2>&1 || { echo "The dummy JACK server did not start" >&2; exit 1; }

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARVEL_TESTS=ON -DQUARVEL_BENCH=ON >/dev/null
cmake --build build -j "$jobs"
# A test that fails is run once more before the run fails: the tests that
# play and record in real time (JACK, the real program under a virtual X
# server) share two cores with each other, and a starved pass is not a
# fault of the program. A fault that repeats still fails the run, and the
# output keeps the first failure for reading.
retry=(--repeat until-pass:2)
ctest --test-dir build --output-on-failure -j "$jobs" "${retry[@]}"

if [ "${QUARVEL_SKIP_SANITIZERS:-0}" != 1 ]; then
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUARVEL_SANITIZE=ON -DQUARVEL_TESTS=ON -DQUARVEL_BENCH=OFF >/dev/null
  cmake --build build-asan -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp" \
    ctest --test-dir build-asan --output-on-failure -j "$jobs" "${retry[@]}"
fi

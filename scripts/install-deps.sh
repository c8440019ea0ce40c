#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages Quarvel needs to build and run, skipping the
# ones already present; with QUARVEL_WITH_TEST_TOOLS=1 (test.sh) also the
# tools its tests and benchmarks use. Works as root, or through sudo for a
# normal user; a user without sudo is told the command root must run.
set -euo pipefail

# librtmidi-dev takes either JACK's headers; naming JACK 2's keeps apt from
# choosing JACK 1's, which jackd2 (the tests' server) would later remove
# together with librtmidi-dev.
packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev
  librtmidi-dev libjack-jackd2-dev libfluidsynth-dev timgm6mb-soundfont
  librsvg2-bin
)
if [ "${QUARVEL_WITH_TEST_TOOLS:-0}" = 1 ]; then
  # jackd2: test.sh runs a JACK server of its own (dummy back end) for the
  # tests that play to and record from JACK ports and see the synthesizer
  # play through JACK.
  packages+=(libgtest-dev libgmock-dev libbenchmark-dev clang xvfb xauth desktop-file-utils appstream lintian jackd2)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null; then
  as_root=(sudo)
else
  echo "Quarvel needs packages that are not installed. Ask root to run:" >&2
  echo "  apt-get install --no-install-recommends ${missing[*]}" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"

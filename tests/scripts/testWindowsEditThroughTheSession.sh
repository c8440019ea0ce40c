#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The windows and controls change the song only through the song session's
# commands: none opens an edit scope or takes the player's lock itself (the
# input's send lock handed over at set-up is wiring, not an edit). The check
# is first tried on a made-up tree, where it must find the wrong line.
set -euo pipefail
root=${1:?usage: $0 SOURCE_ROOT}

offending() {
  grep -rnE 'TSongEdit|[.>]Lock\(\)' --include='*.cpp' --include='*.h' "$@" 2>/dev/null |
    grep -v 'SetSendLock(' || true
}

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/windows"
printf 'void A() { FInput->SetSendLock(&FPlayer->Lock()); }\n' > "$tree/windows/fmA.cpp"
[ -z "$(offending "$tree/windows")" ] || { echo "set-up wiring was taken for an edit"; exit 1; }
printf 'void B() { std::lock_guard lock(MainForm->MidiPlayer().Lock()); }\n' > "$tree/windows/fmB.cpp"
printf 'void C() { TMidiPlayer::TSongEdit edit(player); }\n' > "$tree/windows/fmC.cpp"
[ "$(offending "$tree/windows" | wc -l)" -eq 2 ] || { echo "the check missed a lock or an edit scope"; exit 1; }

found=$(offending "$root/windows" "$root/controls")
if [ -n "$found" ]; then
  echo "These lines edit the song or take the player's lock outside the session:"
  echo "$found"
  exit 1
fi

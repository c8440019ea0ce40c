// SPDX-License-Identifier: GPL-3.0-or-later
// The General MIDI instrument: the 128 programs of the General MIDI sound set
// in bank 0, then the drum kits of the percussion channel, with banks
// selected by controller 0 (Bank Select). The program ships it as its default
// instrument file, written at build time.
#pragma once

#include "engine/cmpInstrument.h"

#include <memory>
#include <span>
#include <string_view>

// The file the program looks for in its own folder when a device has no
// instrument file of its own.
inline constexpr std::string_view GeneralMidiFileName = "General Midi.qvi";

// The General MIDI name of a program 0..127 (0 is "Acoustic Grand Piano").
std::string_view GeneralMidiProgramName(int program);
// The patch type of a program 0..127, chosen by its General MIDI family of 8.
TPatchType GeneralMidiPatchType(int program);
// A drum kit of the percussion channel: the program that selects it there.
struct TGeneralMidiDrumKit
{
    int Program;
    std::string_view Name;
};
// The General MIDI drum kits in program order, "Standard Kit" (program 0) first.
std::span<const TGeneralMidiDrumKit> GeneralMidiDrumKits();
// A new instrument with the 128 General MIDI patches in program order, then
// the drum kits (bank 0, mandatory and default channel the percussion
// channel, type ptDrums), named
// "General MIDI", component name "Fred" as the instruments dialog writes it.
std::unique_ptr<TInstrument> MakeGeneralMidiInstrument();

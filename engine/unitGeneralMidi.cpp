// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/unitGeneralMidi.h"

#include <array>

namespace {

// The sound set in program order; each group of 8 is one family.
constexpr std::array<std::string_view, 128> ProgramNames = {
    // Piano
    "Acoustic Grand Piano", "Bright Acoustic Piano", "Electric Grand Piano", "Honky-tonk Piano",
    "Electric Piano 1", "Electric Piano 2", "Harpsichord", "Clavi",
    // Chromatic Percussion
    "Celesta", "Glockenspiel", "Music Box", "Vibraphone",
    "Marimba", "Xylophone", "Tubular Bells", "Dulcimer",
    // Organ
    "Drawbar Organ", "Percussive Organ", "Rock Organ", "Church Organ",
    "Reed Organ", "Accordion", "Harmonica", "Tango Accordion",
    // Guitar
    "Acoustic Guitar (nylon)", "Acoustic Guitar (steel)", "Electric Guitar (jazz)", "Electric Guitar (clean)",
    "Electric Guitar (muted)", "Overdriven Guitar", "Distortion Guitar", "Guitar harmonics",
    // Bass
    "Acoustic Bass", "Electric Bass (finger)", "Electric Bass (pick)", "Fretless Bass",
    "Slap Bass 1", "Slap Bass 2", "Synth Bass 1", "Synth Bass 2",
    // Strings
    "Violin", "Viola", "Cello", "Contrabass",
    "Tremolo Strings", "Pizzicato Strings", "Orchestral Harp", "Timpani",
    // Ensemble
    "String Ensemble 1", "String Ensemble 2", "SynthStrings 1", "SynthStrings 2",
    "Choir Aahs", "Voice Oohs", "Synth Voice", "Orchestra Hit",
    // Brass
    "Trumpet", "Trombone", "Tuba", "Muted Trumpet",
    "French Horn", "Brass Section", "SynthBrass 1", "SynthBrass 2",
    // Reed
    "Soprano Sax", "Alto Sax", "Tenor Sax", "Baritone Sax",
    "Oboe", "English Horn", "Bassoon", "Clarinet",
    // Pipe
    "Piccolo", "Flute", "Recorder", "Pan Flute",
    "Blown Bottle", "Shakuhachi", "Whistle", "Ocarina",
    // Synth Lead
    "Lead 1 (square)", "Lead 2 (sawtooth)", "Lead 3 (calliope)", "Lead 4 (chiff)",
    "Lead 5 (charang)", "Lead 6 (voice)", "Lead 7 (fifths)", "Lead 8 (bass + lead)",
    // Synth Pad
    "Pad 1 (new age)", "Pad 2 (warm)", "Pad 3 (polysynth)", "Pad 4 (choir)",
    "Pad 5 (bowed)", "Pad 6 (metallic)", "Pad 7 (halo)", "Pad 8 (sweep)",
    // Synth Effects
    "FX 1 (rain)", "FX 2 (soundtrack)", "FX 3 (crystal)", "FX 4 (atmosphere)",
    "FX 5 (brightness)", "FX 6 (goblins)", "FX 7 (echoes)", "FX 8 (sci-fi)",
    // Ethnic
    "Sitar", "Banjo", "Shamisen", "Koto",
    "Kalimba", "Bag pipe", "Fiddle", "Shanai",
    // Percussive
    "Tinkle Bell", "Agogo", "Steel Drums", "Woodblock",
    "Taiko Drum", "Melodic Tom", "Synth Drum", "Reverse Cymbal",
    // Sound Effects
    "Guitar Fret Noise", "Breath Noise", "Seashore", "Bird Tweet",
    "Telephone Ring", "Helicopter", "Applause", "Gunshot",
};

// One type per family. Guitars and the mostly plucked ethnic family take
// ordinal 10 (ptKeyboard), which the program shows as "Plucked".
constexpr std::array<TPatchType, 16> FamilyTypes = {
    ptAcousticPiano, // Piano
    ptPercussion,    // Chromatic Percussion
    ptOrgan,         // Organ
    ptKeyboard,      // Guitar: shown as "Plucked"
    ptBass,          // Bass
    ptStrings,       // Strings
    ptStrings,       // Ensemble
    ptBrass,         // Brass
    ptWoodwind,      // Reed
    ptWoodwind,      // Pipe
    ptSynthLead,     // Synth Lead
    ptSynthPad,      // Synth Pad
    ptMusicalEffect, // Synth Effects
    ptKeyboard,      // Ethnic: shown as "Plucked"
    ptDrums,         // Percussive
    ptSoundEffects,  // Sound Effects
};

// The kits General MIDI sound sets place on the percussion channel.
constexpr std::array<TGeneralMidiDrumKit, 9> DrumKits = {{
    {0, "Standard Kit"},
    {8, "Room Kit"},
    {16, "Power Kit"},
    {24, "Electronic Kit"},
    {25, "TR-808 Kit"},
    {32, "Jazz Kit"},
    {40, "Brush Kit"},
    {48, "Orchestra Kit"},
    {56, "SFX Kit"},
}};

void CheckProgram(int program)
{
    if (program < 0 || program > 127)
        throw EInstrument("General MIDI program " + std::to_string(program) + " is outside 0..127");
}

} // namespace

std::string_view GeneralMidiProgramName(int program)
{
    CheckProgram(program);
    return ProgramNames[size_t(program)];
}

TPatchType GeneralMidiPatchType(int program)
{
    CheckProgram(program);
    return FamilyTypes[size_t(program / 8)];
}

std::span<const TGeneralMidiDrumKit> GeneralMidiDrumKits()
{
    return DrumKits;
}

std::unique_ptr<TInstrument> MakeGeneralMidiInstrument()
{
    auto instrument = std::make_unique<TInstrument>();
    instrument->SetName("Fred");
    instrument->SetInstrumentName("General MIDI");
    TBankChangeRec rec{};
    rec[0] = bsController;
    rec[1] = 0; // Bank Select
    instrument->SetBankChangeRec(rec);
    for (int program = 0; program < 128; ++program) {
        TPatch *patch = instrument->AddPatch();
        patch->SetBankNo(0);
        patch->SetPatchNo(program);
        patch->SetPatchName(std::string(GeneralMidiProgramName(program)));
        patch->SetPatchType(GeneralMidiPatchType(program));
    }
    for (const TGeneralMidiDrumKit &kit : DrumKits) {
        TPatch *patch = instrument->AddPatch();
        patch->SetBankNo(0);
        patch->SetPatchNo(kit.Program);
        patch->SetPatchName(std::string(kit.Name));
        patch->SetPatchType(ptDrums);
        patch->SetDefaultChannel(PercussionChannel);
        patch->SetMandatoryChannel(PercussionChannel);
    }
    return instrument;
}

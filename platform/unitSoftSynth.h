// The built-in software synthesizer "Quarvel Synth": FluidSynth playing a
// General MIDI soundfont found on the machine, so that a machine without MIDI
// hardware still plays songs. It is output device 0 of the system service.
//
// Opening it creates the synthesizer and opens the desktop's audio output
// (PulseAudio, which PipeWire also serves, then ALSA, then JACK). With
// QUARVEL_SYNTH_WAV=<path> set at the time of opening it renders into that
// WAV file instead (16-bit stereo, 44100 Hz, paced in real time), for tests
// and machines without sound.
#pragma once

#include "platform/unitMidiService.h"

#include <memory>
#include <string>

inline constexpr const char *SoftSynthName = "Quarvel Synth";

// The General MIDI soundfont the synthesizer loads: the first of the usual
// Debian soundfonts that exists, else the first *.sf2 / *.sf3 file in
// /usr/share/sounds/sf2 or /usr/share/soundfonts. Empty when there is none.
std::string FindSoundFont();

// Opens a new synthesizer. nullptr when there is no soundfont, it cannot be
// loaded, or no audio output (or WAV file) can be opened. Prints nothing but
// FluidSynth's own real errors.
std::unique_ptr<IMidiOutputDevice> OpenSoftSynth();

// A service with one output, the synthesizer, and no inputs. The output is
// listed even where it cannot be opened, so that device numbers do not
// depend on the sound card.
std::unique_ptr<IMidiService> CreateSoftSynthService();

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
#include <vector>

inline constexpr const char *SoftSynthName = "Quarvel Synth";

// The General MIDI soundfont the synthesizer loads: the first of the usual
// Debian soundfonts that exists, else the first *.sf2 / *.sf3 file in
// /usr/share/sounds/sf2 or /usr/share/soundfonts. Empty when there is none.
std::string FindSoundFont();

// Opens a new synthesizer playing the chosen soundfont (see
// SetSoftSynthSoundFont), or the General MIDI one where that does not load.
// nullptr when there is no soundfont, it cannot be loaded, or no audio output
// (or WAV file) can be opened. Prints nothing but FluidSynth's own real errors.
std::unique_ptr<IMidiOutputDevice> OpenSoftSynth();

// The soundfont the synthesizer plays: the chosen one, else FindSoundFont().
std::string SoftSynthSoundFont();

// True when path names a regular file that FluidSynth takes for a soundfont
// (SF2 or SF3); a file can pass and still fail to load when it is damaged.
bool IsSoundFont(const std::string &path);

// Chooses the soundfont of every synthesizer, those open and those opened
// later; an empty path goes back to FindSoundFont()'s. Each open synthesizer
// loads the new font before it lets go of its old one, so that a file that
// does not load changes nothing: false, and the previous sound stays. With no
// synthesizer open the file is only checked with IsSoundFont.
// User-interface thread; playback may go on meanwhile.
bool SetSoftSynthSoundFont(const std::string &path);

// The files of the soundfonts the open synthesizers have loaded.
std::vector<std::string> LoadedSoftSynthSoundFonts();

// A service with one output, the synthesizer, and no inputs. The output is
// listed even where it cannot be opened, so that device numbers do not
// depend on the sound card.
std::unique_ptr<IMidiService> CreateSoftSynthService();

// SPDX-License-Identifier: GPL-3.0-or-later
// The built-in software synthesizer "Quarvel Synth": FluidSynth playing a
// General MIDI soundfont found on the machine, so that a machine without MIDI
// hardware still plays songs. It is output device 0 of the system service.
//
// Opening it creates the synthesizer and opens the desktop's audio output
// (JACK where a JACK server already runs, at the server's period; else
// PulseAudio, which PipeWire also serves, then ALSA; no sound server is
// ever started). Playing through JACK, it is lost when the server stops
// (IMidiOutputDevice::Lost) and opens a new audio output, connected to the
// system's playback ports, when the server runs again. With
// QUARVEL_SYNTH_WAV=<path> set at the time of opening it renders into that
// WAV file instead (16-bit stereo, 44100 Hz, paced in real time), for tests
// and machines without sound.
#pragma once

#include "platform/unitMidiService.h"

#include <memory>
#include <string>
#include <vector>

inline constexpr const char *SoftSynthName = "Quarvel Synth";

// The folders the machine keeps its soundfonts in: /usr/share/sounds/sf2,
// /usr/share/sounds/sf3 and /usr/share/soundfonts.
std::vector<std::string> StandardSoundFontFolders();
// The General MIDI soundfont in folders: the system's default-GM.sf2 or
// default-GM.sf3 (Debian's alternatives), else the first of the usual
// General MIDI soundfonts by name, else the first *.sf2 / *.sf3 file (in
// name order) of the first folder that has one. Empty when there is none.
std::string FindSoundFont(const std::vector<std::string> &folders);
// The General MIDI soundfont the synthesizer loads: FindSoundFont of the
// folders set with SetSoundFontFolders, else of the standard ones.
std::string FindSoundFont();
// Makes FindSoundFont() look in folders instead of the standard ones (for
// tests); empty goes back to the standard folders.
void SetSoundFontFolders(std::vector<std::string> folders);

// Opens a new synthesizer playing the chosen soundfont (see
// SetSoftSynthSoundFont), or the General MIDI one where that does not load.
// nullptr when there is no soundfont, it cannot be loaded, or no audio output
// (or WAV file) can be opened. Prints nothing but FluidSynth's own real errors.
std::unique_ptr<IMidiOutputDevice> OpenSoftSynth();

// The FluidSynth audio driver an open synthesizer plays through: "jack"
// where a JACK server runs, else "pulseaudio" or "alsa" (or "file" for
// QUARVEL_SYNTH_WAV); empty for a device that is not the synthesizer.
std::string SoftSynthAudioDriver(const IMidiOutputDevice &device);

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

// True when a JACK server (the one JACK_DEFAULT_SERVER names, else the
// default one) is running; asking never starts one.
bool JackServerRunning();

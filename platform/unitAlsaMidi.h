// SPDX-License-Identifier: GPL-3.0-or-later
// The ALSA sequencer's ports as MIDI devices, through RtMidi: every port that
// accepts output is an output device, every readable port an input device.
// The ports are listed once, when the service is made, so device numbers stay
// fixed while the program runs. A machine without an ALSA sequencer
// (/dev/snd/seq missing or refused) simply has no such devices; nothing is
// printed in any case. RtMidi and the ALSA library are loaded with the
// module quarvel-alsa.so beside the program when the ports are first listed;
// without the module there are no such devices either.
#pragma once

#include "platform/unitMidiService.h"

#include <memory>
#include <string>

// The name a port is shown and saved under, from RtMidi's "Client:Port 20:0":
// without the client:port numbers, which change between restarts, and without
// the client name where the port name already begins with it, so that
// "USB Keys:USB Keys MIDI 1 24:0" becomes "USB Keys MIDI 1".
std::string AlsaPortDisplayName(const std::string &rtMidiName);

// Whether the ALSA sequencer can be opened on this machine.
bool AlsaSequencerAvailable();

// Lists the sequencer's ports now. Opening a device looks the port up again by
// its full name, so a port that has gone away since fails to open (nullptr).
std::unique_ptr<IMidiService> CreateAlsaMidiService();

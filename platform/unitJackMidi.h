// SPDX-License-Identifier: GPL-3.0-or-later
// The MIDI ports of a running JACK server (or of PipeWire's JACK service) as
// MIDI devices: every port that takes MIDI in is an output device, every
// port that gives MIDI out an input device, each named "JACK: client:port"
// after the port's full JACK name, which stays the same across restarts so
// that settings stored by name find the port again.
//
// Playing to a device sends through a MIDI output port of the program's own
// JACK client "Quarvel" connected to the device's port; recording from one
// receives through an input port of that client connected from it. The
// client is opened with the first device and closed with the last; the
// program never starts a JACK server (without a running one there are simply
// no such devices). libjack is loaded when first needed, so the program also
// runs on a machine without it.
//
// Timing: each message sent to JACK carries the moment it fell due (the
// sender's due time, see SetMidiSendDueUs, else the moment it was sent) and
// is placed at that moment's frame one JACK period later, so that messages
// reach the receiving port with one period of latency and the precision of
// the period's frame clock, not the sender's wake-up jitter. Received
// messages are handed to the input handler on a thread of the device's own,
// in the order they arrived, stamped with the moment of their frame.
#pragma once

#include "platform/unitMidiService.h"

#include <memory>
#include <string>

// The prefix of every JACK device's name.
inline constexpr const char *JackDevicePrefix = "JACK: ";

// The name a port is shown and saved under: "JACK: " and its full name.
std::string JackPortDisplayName(const std::string &fullName);

// libjack, loaded on first use (nullptr where it is not installed). Its
// error and information messages are printed only outside of the quiet
// looks for a server.
void *JackLibrary();

// Lists the MIDI ports of the running JACK server now (none when no server
// runs). Opening a device looks its port up again by name, so a port gone
// since fails to open (nullptr).
std::unique_ptr<IMidiService> CreateJackMidiService();

// The frames per period and the sample rate of the JACK server the program's
// client is connected to; 0 while no JACK device is open.
struct TJackTiming
{
    unsigned PeriodFrames = 0;
    unsigned SampleRate = 0;
};
TJackTiming JackClientTiming();

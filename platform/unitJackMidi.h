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
// When the server stops, the open devices are lost (IMidiOutputDevice::Lost)
// and the program hears of it at once (NotifyMidiDeviceState); a thread of
// the client's own, never JACK's, then looks for the server twice a second
// and, once it runs again, opens a new client and connects every device
// again to the port of the same name, as soon as that port is back.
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

#include <functional>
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

// Watches the JACK server for something that plays through it beside the
// program's client (the synthesizer's audio output): lost is called when
// the server stops, back when it runs again, every half second until back
// returns true. Both run on the client's watch thread, never a real-time
// one. What was open on the server that went must not be closed: libjack
// frees it by itself (see unitJackMidi.cpp). Watching ends when the handle
// goes (waiting for a call in progress, so do not let it go while holding a
// lock the calls take). nullptr when no server runs.
std::shared_ptr<void> WatchJackServer(std::function<void()> lost, std::function<bool()> back);

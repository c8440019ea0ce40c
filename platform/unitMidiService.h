// SPDX-License-Identifier: GPL-3.0-or-later
// The machine's MIDI devices as the engine sees them: numbered output and
// input devices with product names. Which devices exist depends on the
// environment, decided once per process:
//   - QUARVEL_MIDI=virtual: four virtual outputs and two virtual inputs only
//     (unitVirtualMidi.h), so that tests and headless runs are deterministic;
//   - otherwise: output 0 is the built-in synthesizer "Quarvel Synth"
//     (unitSoftSynth.h), followed by the ALSA sequencer's ports
//     (unitAlsaMidi.h), then the MIDI ports of a running JACK server
//     (unitJackMidi.h); the inputs are the ALSA sequencer's readable ports,
//     then JACK's.
// No backend type appears here: the engine only holds these interfaces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// A short message packed into one word: status in the lowest byte, then data 1,
// then data 2 (the first four bytes of an event record read little-endian).
inline uint32_t PackShortMessage(uint8_t status, uint8_t data1, uint8_t data2)
{
    return uint32_t(status) | uint32_t(data1) << 8 | uint32_t(data2) << 16;
}

// Bytes a message with this status occupies on the wire: 3 for most channel
// messages, 2 for program change and channel pressure, 1 to 3 for system
// messages. 0 for the start and end of system-exclusive data, which are never
// short messages; 3 for a data byte, so that nothing of a malformed word is lost.
int ShortMessageLength(uint8_t status);

// The moment (MonotonicUs) at which the messages this thread sends from now
// on fell due; 0 (the default): the moment each is sent. The player sets it
// while a pass sends the events of one time, so that a device that can place
// each message at its time (JACK) does not pass the pass's own wake-up
// lateness on. Thread-local; senders that do not set it send "now".
void SetMidiSendDueUs(int64_t dueUs);
int64_t MidiSendDueUs();

// One open output device. Destroying it closes the device.
// The engine serialises all calls for one device (its player lock), so an
// implementation need not guard against concurrent calls on the same object.
class IMidiOutputDevice
{
public:
    virtual ~IMidiOutputDevice() = default;
    // Sends one short message (see PackShortMessage); only the bytes its
    // status needs go out. Constant time and allocation-free: the playback
    // timer thread calls it for every event.
    virtual void SendShort(uint32_t message) = 0;
    // Silences the device: every sounding note and the sustain pedal off,
    // controllers back to their defaults.
    virtual void Reset() = 0;
    // True while the device still holds long (system-exclusive) data that it
    // has not finished sending, which closing it now would cut off. The
    // devices here take every message whole as it is sent and never do.
    virtual bool LongDataPending() const { return false; }
    // True while the device cannot be heard because the sound server it
    // plays through has stopped (JACK); what is sent meanwhile is dropped.
    // The device comes back by itself when the server returns.
    virtual bool Lost() const { return false; }
};

// Receives what an input device delivers, on the device's own thread (the
// MIDI input thread; for virtual inputs, the thread that feeds them).
// Time stamps are milliseconds since the device was last started.
// Either function may be empty; what it would receive is then dropped.
struct TMidiInputHandler
{
    // A short message (status in the lowest byte) other than system exclusive.
    std::function<void(uint32_t message, uint32_t timeMs)> OnShort;
    // One whole system-exclusive message, F0 ... F7; data is valid during the call only.
    std::function<void(const uint8_t *data, size_t length, uint32_t timeMs)> OnSysex;
};

// Hands one complete message, as a device received it, to handler: a
// system-exclusive message (first byte F0) whole to OnSysex, anything else
// packed (at most three bytes) to OnShort. Empty messages are dropped.
// For the backends; runs on the delivering thread.
void DispatchMidiMessage(const TMidiInputHandler &handler, const uint8_t *data, size_t length, uint32_t timeMs);

// One open input device. Nothing is delivered until Start. Destroying it
// stops and closes the device; no delivery runs once the destructor returns.
class IMidiInputDevice
{
public:
    virtual ~IMidiInputDevice() = default;
    // Starts delivering; time stamps count from 0 at this moment. Starting a
    // started device restarts its time stamps.
    virtual void Start() = 0;
    // Stops delivering. Returns once a delivery in progress on another thread
    // has finished, so do not call it while holding a lock the handler takes.
    // Called from within the handler it returns at once.
    virtual void Stop() = 0;
    // True while the sound server the device receives through has stopped
    // (JACK); it comes back by itself when the server returns.
    virtual bool Lost() const { return false; }
};

// Called, on a thread of the platform's own, whenever an open device is lost
// or comes back (see Lost); the devices' Lost tells which. One handler for
// the process; an empty one removes it, returning once a call in progress
// has finished. The handler must not open or close devices.
void SetMidiDeviceStateHandler(std::function<void()> handler);
// For the backends: a device was lost or came back.
void NotifyMidiDeviceState();

// The numbered devices of the machine. Numbers run from 0 to count - 1 and
// stay fixed for the life of the service. Listing and opening are for the
// user-interface thread.
class IMidiService
{
public:
    virtual ~IMidiService() = default;

    virtual int OutputCount() const = 0;
    // Product name of output device index; empty when there is no such device.
    virtual std::string OutputName(int index) const = 0;
    // Opens output device index. Returns nullptr when it does not exist or
    // cannot be opened (the engine reports that as "Unable to open port");
    // never throws for a device that fails. A device may be opened more than once.
    virtual std::unique_ptr<IMidiOutputDevice> OpenOutput(int index) = 0;

    virtual int InputCount() const = 0;
    virtual std::string InputName(int index) const = 0;
    // Opens input device index with handler as its notification routine, stopped.
    // Returns nullptr when it does not exist or cannot be opened.
    virtual std::unique_ptr<IMidiInputDevice> OpenInput(int index, TMidiInputHandler handler) = 0;
};

// The number of the output (input) device named name, or -1: the first whose
// name is name exactly.
int FindOutputDevice(const IMidiService &service, const std::string &name);
int FindInputDevice(const IMidiService &service, const std::string &name);

// The process's MIDI service, built from the environment on first use.
IMidiService &MidiService();

// Replaces the process's MIDI service (tests). nullptr drops it, so that the
// next MidiService() builds it from the environment again. Devices already
// opened stay usable. Not thread-safe: call it while nothing uses the service.
void SetMidiService(std::unique_ptr<IMidiService> service);

// Builds the service the environment asks for (see the top of this file),
// without installing it.
std::unique_ptr<IMidiService> CreateMidiServiceFromEnvironment();

// The real devices of the machine: the built-in synthesizer, then the ALSA
// sequencer's ports, then JACK's. Exposed for tests that look at the listing.
std::unique_ptr<IMidiService> CreateSystemMidiService();

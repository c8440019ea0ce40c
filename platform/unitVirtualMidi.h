// SPDX-License-Identifier: GPL-3.0-or-later
// Virtual MIDI devices (QUARVEL_MIDI=virtual): four outputs, "Virtual Out 1"
// to "Virtual Out 4", and two inputs, "Virtual In 1" and "Virtual In 2".
// Outputs record every short message and reset with a monotonic time stamp,
// so tests can check message by message what reached a device; with
// QUARVEL_MIDI_LOG=FILE each one is also appended to FILE as a line
//     <microseconds> <device> <bytes in hex>     e.g. "81234567 0 90 3C 64"
//     <microseconds> <device> RESET
// (microseconds of the monotonic clock, MonotonicUs; device is the output
// number; only the bytes the status needs). Inputs deliver what a test feeds
// them, on the feeding thread; with QUARVEL_MIDI_INPUT=FILE, input 0 also
// plays the script in FILE (unitMidiInputFile.h) on a thread of its own.
#pragma once

#include "platform/unitMidiService.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One thing an output received.
struct TVirtualMidiEvent
{
    enum TKind : uint8_t { Short, Reset };
    TKind Kind = Short;
    uint32_t Message = 0; // the packed short message; 0 for a reset
    int64_t TimeUs = 0;   // MonotonicUs() when it arrived; never decreases along one output
    int64_t DueUs = 0;    // when the sender said it fell due (MidiSendDueUs), 0: not said
};

class TVirtualMidiService : public IMidiService
{
public:
    static constexpr int OutputDevices = 4;
    static constexpr int InputDevices = 2;

    // The log file is taken from QUARVEL_MIDI_LOG, the script of input 0
    // from QUARVEL_MIDI_INPUT, when they are set.
    TVirtualMidiService();
    // logPath empty: no log file. A file that cannot be opened means no log.
    // No script for input 0.
    explicit TVirtualMidiService(const std::string &logPath);
    ~TVirtualMidiService() override;

    int OutputCount() const override { return OutputDevices; }
    std::string OutputName(int index) const override;
    std::unique_ptr<IMidiOutputDevice> OpenOutput(int index) override;
    int InputCount() const override { return InputDevices; }
    std::string InputName(int index) const override;
    // A virtual input is open at most once at a time; a second open fails.
    std::unique_ptr<IMidiInputDevice> OpenInput(int index, TMidiInputHandler handler) override;

    // --- for tests; any thread. An output or input number out of range
    // gives empty results and changes nothing.

    // Everything output received since the last Clear, in arrival order.
    std::vector<TVirtualMidiEvent> Received(int output) const;
    // Only the short messages of Received, in order.
    std::vector<uint32_t> ReceivedMessages(int output) const;
    int ResetCount(int output) const;
    void Clear(int output);
    void ClearAll();
    // How many handles of the output are open now (0 once closed).
    int OpenOutputCount(int output) const;
    // Makes opening the output (or input) fail, as a device in use would.
    void SetOutputFails(int output, bool fails);
    void SetInputFails(int input, bool fails);
    // Input 0 plays the script in path (see unitMidiInputFile.h) from its next
    // opening on; empty for none.
    void SetInputFile(const std::string &path);

    bool InputOpen(int input) const;
    bool InputStarted(int input) const;
    // Delivers to the input's handler as if the message had been played, on
    // the calling thread, with the given time stamp or else the milliseconds
    // since the input was started. Returns false, delivering nothing, when
    // the input is not open and started.
    bool FeedShort(int input, uint32_t message);
    bool FeedShort(int input, uint32_t message, uint32_t timeMs);
    bool FeedSysex(int input, const std::vector<uint8_t> &data);
    bool FeedSysex(int input, const std::vector<uint8_t> &data, uint32_t timeMs);

    struct TShared;
    struct TInputEndpoint;

private:
    std::shared_ptr<TInputEndpoint> Endpoint(int input) const;

    std::shared_ptr<TShared> FShared;
};

// The process's MIDI service when it is the virtual one, else nullptr.
TVirtualMidiService *VirtualMidiService();

// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/unitVirtualMidi.h"

#include "platform/unitClock.h"
#include "platform/unitMidiInputFile.h"
#include "platform/unitMidiInputGate.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

// Enough for a long test without growing on the send path.
constexpr size_t ReservedEvents = 1 << 16;

// Outputs and Inputs are fixed arrays, so a caller's number has to pass one of these checks before
// it indexes them. For outputs 0 to 3 pass, while -1 and 4 do not.
bool ValidOutput(int index) { return index >= 0 && index < TVirtualMidiService::OutputDevices; }
bool ValidInput(int index) { return index >= 0 && index < TVirtualMidiService::InputDevices; }

// getenv gives null for an unset variable, and a std::string must not be built from null, so unset
// becomes the empty path, which the constructor takes as no log.
std::string LogPathFromEnvironment()
{
    const char *path = std::getenv("QUARVEL_MIDI_LOG");
    return path ? path : "";
}

std::string InputFileFromEnvironment()
{
    const char *path = std::getenv("QUARVEL_MIDI_INPUT");
    return path ? path : "";
}

} // namespace

// The state a virtual input shares with the one device opened on it.
struct TVirtualMidiService::TInputEndpoint
{
    TMidiInputHandler Handler;
    TMidiInputGate Gate;
    // Plays the script of QUARVEL_MIDI_INPUT into this input, when set.
    std::unique_ptr<TMidiInputFileFeeder> Feeder;

    // The callbacks hold a plain this: a shared pointer would make the endpoint own itself through
    // its feeder and never be freed. This works because the endpoint owns the feeder, and Feeder,
    // declared last, is destroyed before Gate and Handler.
    void FeedFrom(const std::string &path)
    {
        Feeder = std::make_unique<TMidiInputFileFeeder>(
            path, [this] { return Gate.StartedAt(); },
            [this](const uint8_t *data, size_t length, TMidiInputFileFeeder::TClock::time_point due) {
                // Stamped with when the message was due, so that a script's
                // timing reaches the program exactly, whatever the scheduling.
                Gate.DeliverAt(Gate.ElapsedMsAt(due),
                               [&](uint32_t time) { DispatchMidiMessage(Handler, data, length, time); });
            });
    }
};

// Everything the devices and the service share. The devices keep it alive,
// so a device may outlive the service that opened it.
struct TVirtualMidiService::TShared
{
    struct TOutput
    {
        std::vector<TVirtualMidiEvent> Events;
        int OpenCount = 0;
        bool Fails = false;
    };
    struct TInput
    {
        // Set while a device is open on the input, null otherwise; OpenInput tests it to refuse a
        // second opening.
        std::shared_ptr<TInputEndpoint> Open;
        bool Fails = false;
    };

    // One lock for all outputs, so that time stamps and log lines of
    // different outputs are in one order.
    mutable std::mutex Mutex;
    std::array<TOutput, OutputDevices> Outputs;
    std::array<TInput, InputDevices> Inputs;
    FILE *Log = nullptr;
    std::string InputFile; // script for input 0; empty for none

    // Runs when the service and the last device have let go of the shared state, so a device that
    // outlives the service can still log.
    ~TShared()
    {
        if (Log)
            std::fclose(Log);
    }

    // Called with Mutex held.
    void Record(int output, TVirtualMidiEvent::TKind kind, uint32_t message)
    {
        TVirtualMidiEvent event;
        event.Kind = kind;
        event.Message = message;
        // Stamped while the lock is held, so the order of the stamps agrees with the order of the
        // events and of the log lines.
        event.TimeUs = MonotonicUs();
        event.DueUs = MidiSendDueUs();
        // The first 65536 events fit the reserved room; after that the vector reallocates with
        // Mutex held, and other senders wait meanwhile.
        Outputs[output].Events.push_back(event);
        if (Log)
            WriteLogLine(output, event);
    }

    void WriteLogLine(int output, const TVirtualMidiEvent &event)
    {
        std::fprintf(Log, "%lld %d", static_cast<long long>(event.TimeUs), output);
        if (event.Kind == TVirtualMidiEvent::Reset) {
            std::fputs(" RESET", Log);
        } else {
            // A length of 0 is raised to 1, so that the line still shows the status byte.
            int length = ShortMessageLength(uint8_t(event.Message));
            if (length == 0)
                length = 1;
            // The status is the lowest byte of the packed message, so it is written first:
            // 0x643C90 with length 3 gives 90 3C 64.
            for (int i = 0; i < length; ++i)
                std::fprintf(Log, " %02X", unsigned(event.Message >> (8 * i)) & 0xFF);
        }
        std::fputc('\n', Log);
        // Someone outside the process may be watching the file.
        std::fflush(Log);
    }
};

namespace {

class TVirtualOutput : public IMidiOutputDevice
{
public:
    TVirtualOutput(std::shared_ptr<TVirtualMidiService::TShared> shared, int index)
        : FShared(std::move(shared)), FIndex(index)
    {
    }
    // Takes back the count OpenOutput added. The recorded events stay in the shared state, so a
    // test can read them after the device is closed.
    ~TVirtualOutput() override
    {
        std::lock_guard lock(FShared->Mutex);
        --FShared->Outputs[FIndex].OpenCount;
    }
    void SendShort(uint32_t message) override
    {
        std::lock_guard lock(FShared->Mutex);
        FShared->Record(FIndex, TVirtualMidiEvent::Short, message);
    }
    void Reset() override
    {
        std::lock_guard lock(FShared->Mutex);
        FShared->Record(FIndex, TVirtualMidiEvent::Reset, 0);
    }

private:
    std::shared_ptr<TVirtualMidiService::TShared> FShared;
    int FIndex;
};

class TVirtualInput : public IMidiInputDevice
{
public:
    TVirtualInput(std::shared_ptr<TVirtualMidiService::TShared> shared, int index,
                  std::shared_ptr<TVirtualMidiService::TInputEndpoint> endpoint)
        : FShared(std::move(shared)), FIndex(index), FEndpoint(std::move(endpoint))
    {
    }
    // Closes in three steps: frees the input's slot so that new feeds find no endpoint, ends the
    // script, then stops the gate. FEndpoint keeps the endpoint alive throughout, which the
    // feeder's callbacks depend on.
    ~TVirtualInput() override
    {
        {
            // Held for the slot alone. Stopping the gate below may wait for a handler, and a
            // handler that sends to a virtual output needs this same Mutex, so waiting with it
            // held would deadlock.
            std::lock_guard lock(FShared->Mutex);
            FShared->Inputs[FIndex].Open.reset();
        }
        // Dropped explicitly, because a feed on another thread may still hold the endpoint and
        // would otherwise decide when and where the feeder is destroyed.
        FEndpoint->Feeder.reset();
        // Waits for a feed in progress on another thread.
        FEndpoint->Gate.Stop();
    }
    void Start() override { FEndpoint->Gate.Start(); }
    void Stop() override { FEndpoint->Gate.Stop(); }

private:
    std::shared_ptr<TVirtualMidiService::TShared> FShared;
    int FIndex;
    std::shared_ptr<TVirtualMidiService::TInputEndpoint> FEndpoint;
};

} // namespace

TVirtualMidiService::TVirtualMidiService() : TVirtualMidiService(LogPathFromEnvironment())
{
    // The delegated constructor has already created FShared, and no input can be open yet, so the
    // first opening of input 0 sees the script.
    FShared->InputFile = InputFileFromEnvironment();
}

TVirtualMidiService::TVirtualMidiService(const std::string &logPath) : FShared(std::make_shared<TShared>())
{
    for (auto &output : FShared->Outputs)
        output.Events.reserve(ReservedEvents);
    // Append mode keeps the lines of earlier runs. When the file cannot be opened Log stays null,
    // and Record then skips the log.
    if (!logPath.empty())
        FShared->Log = std::fopen(logPath.c_str(), "a");
}

TVirtualMidiService::~TVirtualMidiService() = default;

std::string TVirtualMidiService::OutputName(int index) const
{
    return ValidOutput(index) ? "Virtual Out " + std::to_string(index + 1) : std::string();
}

std::string TVirtualMidiService::InputName(int index) const
{
    return ValidInput(index) ? "Virtual In " + std::to_string(index + 1) : std::string();
}

std::unique_ptr<IMidiOutputDevice> TVirtualMidiService::OpenOutput(int index)
{
    if (!ValidOutput(index))
        return nullptr;
    std::lock_guard lock(FShared->Mutex);
    // Looked at only on opening: handles already open go on recording after SetOutputFails.
    if (FShared->Outputs[index].Fails)
        return nullptr;
    // An output may be opened several times at once, unlike an input; every handle counts and
    // records into the same list.
    ++FShared->Outputs[index].OpenCount;
    return std::make_unique<TVirtualOutput>(FShared, index);
}

std::unique_ptr<IMidiInputDevice> TVirtualMidiService::OpenInput(int index, TMidiInputHandler handler)
{
    if (!ValidInput(index))
        return nullptr;
    std::lock_guard lock(FShared->Mutex);
    auto &input = FShared->Inputs[index];
    if (input.Fails || input.Open)
        return nullptr;
    input.Open = std::make_shared<TInputEndpoint>();
    // Filled in before the feeder is created and before the caller gets a device to start, so no
    // delivery can meet a half-set handler.
    input.Open->Handler = std::move(handler);
    if (index == 0 && !FShared->InputFile.empty())
        input.Open->FeedFrom(FShared->InputFile);
    return std::make_unique<TVirtualInput>(FShared, index, input.Open);
}

std::vector<TVirtualMidiEvent> TVirtualMidiService::Received(int output) const
{
    if (!ValidOutput(output))
        return {};
    std::lock_guard lock(FShared->Mutex);
    // Copied under the lock, so the caller can walk the result while devices go on recording.
    return FShared->Outputs[output].Events;
}

std::vector<uint32_t> TVirtualMidiService::ReceivedMessages(int output) const
{
    std::vector<uint32_t> messages;
    // Works on the copy from Received and takes no lock itself; Mutex is not recursive, so calling
    // Received with it held would deadlock.
    for (const auto &event : Received(output))
        if (event.Kind == TVirtualMidiEvent::Short)
            messages.push_back(event.Message);
    return messages;
}

int TVirtualMidiService::ResetCount(int output) const
{
    int count = 0;
    for (const auto &event : Received(output))
        if (event.Kind == TVirtualMidiEvent::Reset)
            ++count;
    return count;
}

void TVirtualMidiService::Clear(int output)
{
    if (!ValidOutput(output))
        return;
    std::lock_guard lock(FShared->Mutex);
    FShared->Outputs[output].Events.clear(); // keeps the reserved room
}

void TVirtualMidiService::ClearAll()
{
    // Each Clear locks separately, so an event arriving during the loop can remain in an output
    // already cleared.
    for (int i = 0; i < OutputDevices; ++i)
        Clear(i);
}

int TVirtualMidiService::OpenOutputCount(int output) const
{
    if (!ValidOutput(output))
        return 0;
    std::lock_guard lock(FShared->Mutex);
    return FShared->Outputs[output].OpenCount;
}

void TVirtualMidiService::SetOutputFails(int output, bool fails)
{
    if (!ValidOutput(output))
        return;
    std::lock_guard lock(FShared->Mutex);
    FShared->Outputs[output].Fails = fails;
}

void TVirtualMidiService::SetInputFile(const std::string &path)
{
    std::lock_guard lock(FShared->Mutex);
    FShared->InputFile = path;
}

void TVirtualMidiService::SetInputFails(int input, bool fails)
{
    if (!ValidInput(input))
        return;
    std::lock_guard lock(FShared->Mutex);
    FShared->Inputs[input].Fails = fails;
}

// Hands out a shared pointer and releases Mutex on return, so the feeding methods run handlers
// unlocked and a handler may itself send to a virtual output.
std::shared_ptr<TVirtualMidiService::TInputEndpoint> TVirtualMidiService::Endpoint(int input) const
{
    if (!ValidInput(input))
        return nullptr;
    std::lock_guard lock(FShared->Mutex);
    return FShared->Inputs[input].Open;
}

bool TVirtualMidiService::InputOpen(int input) const
{
    return Endpoint(input) != nullptr;
}

bool TVirtualMidiService::InputStarted(int input) const
{
    auto endpoint = Endpoint(input);
    return endpoint && endpoint->Gate.Started();
}

bool TVirtualMidiService::FeedShort(int input, uint32_t message)
{
    auto endpoint = Endpoint(input);
    // The overload looks the endpoint up again, so an input closed in between still gives false.
    return endpoint && FeedShort(input, message, endpoint->Gate.ElapsedMs());
}

bool TVirtualMidiService::FeedShort(int input, uint32_t message, uint32_t timeMs)
{
    // The endpoint is held while delivering, so the device may close meanwhile.
    auto endpoint = Endpoint(input);
    if (!endpoint)
        return false;
    // The result is DeliverAt's; a handler without OnShort is passed over and does not change it.
    return endpoint->Gate.DeliverAt(timeMs, [&](uint32_t time) {
        if (endpoint->Handler.OnShort)
            endpoint->Handler.OnShort(message, time);
    });
}

bool TVirtualMidiService::FeedSysex(int input, const std::vector<uint8_t> &data)
{
    auto endpoint = Endpoint(input);
    return endpoint && FeedSysex(input, data, endpoint->Gate.ElapsedMs());
}

bool TVirtualMidiService::FeedSysex(int input, const std::vector<uint8_t> &data, uint32_t timeMs)
{
    auto endpoint = Endpoint(input);
    if (!endpoint)
        return false;
    // The handler gets a pointer into the caller's vector, so it must copy whatever it keeps
    // beyond the call.
    return endpoint->Gate.DeliverAt(timeMs, [&](uint32_t time) {
        if (endpoint->Handler.OnSysex)
            endpoint->Handler.OnSysex(data.data(), data.size(), time);
    });
}

TVirtualMidiService *VirtualMidiService()
{
    // The pointer form of dynamic_cast yields nullptr for another kind of service instead of
    // throwing.
    return dynamic_cast<TVirtualMidiService *>(&MidiService());
}

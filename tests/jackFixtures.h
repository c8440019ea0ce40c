// SPDX-License-Identifier: GPL-3.0-or-later
// JACK for tests and measurements: a server to talk to, a small JACK client
// that stands in for a synthesizer and a keyboard (one MIDI input port
// "input" that notes every message with the time of its frame, one MIDI
// output port "output" that plays messages at given times), and a view of
// the MIDI service that shows only one client's devices, so that other
// clients on a shared server change no device numbers.
//
// Times are microseconds of the program's monotonic clock (MonotonicUs). A
// message that reaches the input at frame F of a cycle is noted at F's time;
// a message played at time T goes out at T's frame one period later, as the
// program's own JACK outputs place theirs (unitJackMidi.h).
#pragma once

#include "platform/unitClock.h"
#include "platform/unitMidiService.h"
#include "platform/unitSoftSynth.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

// Starts `jackd` with args (its own name first) with its output silenced.
// The server's process id, or -1 when jackd cannot be started.
inline pid_t SpawnQuietJackd(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    pid_t server = -1;
    const int spawned = posix_spawnp(&server, "jackd", &quiet, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    return spawned == 0 ? server : -1;
}

// Waits until condition holds, at most seconds. The JACK server and libjack
// tell nothing of what a test waits for (a server gone or back, a port
// connected, a message arrived), so the condition is looked at every 10 ms.
template <class F> bool WaitUntil(F condition, int seconds = 10)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return condition();
}

// Why the JACK tests cannot run when SpawnQuietJackd fails.
inline const char *const JackdMissing = "jackd is not installed (scripts/install-deps.sh installs jackd2 with the test tools)";

// The JACK server the test talks to: the one JACK_DEFAULT_SERVER names when
// it runs (test.sh starts one for the whole run), else `jackd -d dummy`
// started under a name of its own for the life of the object (48 kHz,
// periodFrames a period) and stopped at its end. Waits for a server to come
// up; the tests themselves wait for conditions, never for set times.
class TJackTestServer
{
public:
    explicit TJackTestServer(int periodFrames = 128)
    {
        if (std::getenv("JACK_DEFAULT_SERVER") && JackServerRunning()) {
            FReady = true;
            return;
        }
        const char *old = std::getenv("JACK_DEFAULT_SERVER");
        FOldName = old ? std::optional<std::string>(old) : std::nullopt;
        const std::string name = "quarvel-test-" + std::to_string(getpid());
        setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
        const std::string period = std::to_string(periodFrames);
        // Real-time scheduling where the system grants it (jackd goes on
        // without where it does not).
        FServer = SpawnQuietJackd({"jackd", "-n", name, "-d", "dummy", "-r", "48000", "-p", period});
        if (FServer < 0) {
            Why = JackdMissing;
            return;
        }
        for (int i = 0; i < 500 && !FReady; ++i) {
            FReady = JackServerRunning();
            if (!FReady)
                std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the server's start-up, not a timing
        }
        if (!FReady)
            Why = "the dummy JACK server did not come up";
    }
    ~TJackTestServer()
    {
        if (FServer > 0) {
            kill(FServer, SIGTERM);
            waitpid(FServer, nullptr, 0);
            FOldName ? setenv("JACK_DEFAULT_SERVER", FOldName->c_str(), 1) : unsetenv("JACK_DEFAULT_SERVER");
        }
    }
    TJackTestServer(const TJackTestServer &) = delete;
    TJackTestServer &operator=(const TJackTestServer &) = delete;

    bool Ready() const { return FReady; }
    std::string Why;

private:
    pid_t FServer = -1;
    bool FReady = false;
    std::optional<std::string> FOldName;
};

// A JACK server of the test's own (`jackd -d dummy`, 48 kHz, 128 frames a
// period) under a name no other test uses, which the test stops and starts
// again: the code under test finds it through JACK_DEFAULT_SERVER, set to
// its name for the life of the object. The run's shared server is never
// touched. The test closes its own clients of the server before stopping
// it: once the server has gone, libjack frees a process's dead clients by
// itself when the process next tries to open one (as the program does while
// it looks for the server), and closing one of them after that would free
// it twice.
class TJackOwnServer
{
public:
    explicit TJackOwnServer(const std::string &tag)
        : FName("quarvel-" + tag + "-" + std::to_string(getpid()))
    {
        const char *old = std::getenv("JACK_DEFAULT_SERVER");
        FOldName = old ? std::optional<std::string>(old) : std::nullopt;
        setenv("JACK_DEFAULT_SERVER", FName.c_str(), 1);
    }
    ~TJackOwnServer()
    {
        Stop();
        FOldName ? setenv("JACK_DEFAULT_SERVER", FOldName->c_str(), 1) : unsetenv("JACK_DEFAULT_SERVER");
    }
    TJackOwnServer(const TJackOwnServer &) = delete;
    TJackOwnServer &operator=(const TJackOwnServer &) = delete;

    // Starts the server and waits (at most ten seconds) until it runs;
    // false with Why set when it does not.
    bool Start()
    {
        FServer = SpawnQuietJackd({"jackd", "-n", FName, "-d", "dummy", "-r", "48000", "-p", "128"});
        if (FServer < 0) {
            Why = JackdMissing;
            return false;
        }
        bool running = false;
        for (int i = 0; i < 500 && !(running = JackServerRunning()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the server's start-up, not a timing
        if (!running)
            Why = "the dummy JACK server " + FName + " did not come up";
        return running;
    }
    // Stops the server (as a user's kill does) and waits until it has gone.
    // False when it did not end by itself: a server killed on its way out
    // (by a broken pipe, when a client's connection closes under it) stays
    // registered as running and cannot be started again under its name.
    bool Stop()
    {
        if (FServer <= 0)
            return true;
        kill(FServer, SIGTERM);
        int status = 0;
        waitpid(FServer, &status, 0);
        FServer = -1;
        return WIFEXITED(status);
    }

    const std::string &Name() const { return FName; }
    std::string Why;

private:
    const std::string FName;
    pid_t FServer = -1;
    std::optional<std::string> FOldName;
};

class TJackTestClient
{
public:
    struct TMessage
    {
        std::vector<uint8_t> Bytes;
        int64_t TimeUs; // the time of the frame it arrived at
        // For reading a timing failure: how long after JACK's estimate of the
        // cycle's start the cycle ran (negative: the estimate lay ahead of
        // the clock, and the clock's reading was taken as the start), the
        // cycle's frame counter and the message's frame in it.
        int64_t CallbackAfterEstimateUs;
        uint32_t CycleFrame;
        uint32_t Frame;
    };

    explicit TJackTestClient(const std::string &name)
    {
        jack_status_t status{};
        FClient = jack_client_open(name.c_str(), JackNoStartServer, &status);
        if (!FClient)
            return;
        FInput = jack_port_register(FClient, "input", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        FOutput = jack_port_register(FClient, "output", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(FClient, &TJackTestClient::Process, this);
        if (!FInput || !FOutput || jack_activate(FClient) != 0) {
            jack_client_close(FClient);
            FClient = nullptr;
        }
    }
    ~TJackTestClient()
    {
        if (FClient)
            jack_client_close(FClient);
    }
    TJackTestClient(const TJackTestClient &) = delete;
    TJackTestClient &operator=(const TJackTestClient &) = delete;

    bool Open() const { return FClient != nullptr; }
    std::string Name() const { return jack_get_client_name(FClient); }
    int PeriodFrames() const { return int(jack_get_buffer_size(FClient)); }
    int64_t PeriodUs() const { return int64_t(PeriodFrames()) * 1000000 / jack_get_sample_rate(FClient); }

    // What the input port received so far, in order.
    std::vector<TMessage> Received() const
    {
        std::vector<TMessage> messages;
        const int64_t offset = ClockOffsetUs();
        const size_t count = FReceivedCount.load(std::memory_order_acquire);
        for (size_t i = 0; i < count; ++i)
            messages.push_back({std::vector<uint8_t>(FReceived[i].Bytes, FReceived[i].Bytes + FReceived[i].Length),
                                FReceived[i].JackUs - offset, FReceived[i].CallbackAfterEstimateUs, FReceived[i].CycleFrame,
                                FReceived[i].Frame});
        return messages;
    }
    size_t ReceivedCount() const { return FReceivedCount.load(std::memory_order_acquire); }
    // How many of this client's cycles fell out of real time: ran more than
    // a period after the cycle began, or came after a cycle left out. In such
    // a cycle the server may hand the input the next cycle's messages (and
    // lose its own), so what arrived then cannot be timed.
    int LateCycles() const { return FLateCycles.load(); }

    // Plays a short message (up to 3 bytes) on the output port at timeUs;
    // messages are to be given in time order.
    void SendAt(std::vector<uint8_t> bytes, int64_t timeUs)
    {
        const size_t i = FQueued.load(std::memory_order_relaxed);
        if (i >= FToSend.size() || bytes.empty() || bytes.size() > 3)
            return;
        TSlot &slot = FToSend[i];
        slot.Length = uint8_t(bytes.size());
        std::copy(bytes.begin(), bytes.end(), slot.Bytes);
        slot.JackUs = timeUs + ClockOffsetUs();
        FQueued.store(i + 1, std::memory_order_release);
    }

private:
    struct TSlot
    {
        uint8_t Bytes[16];
        uint8_t Length;
        int64_t JackUs;
        int64_t CallbackAfterEstimateUs = 0;
        uint32_t CycleFrame = 0;
        uint32_t Frame = 0;
    };

    static int64_t ClockOffsetUs() { return ClockDifferenceUs(jack_get_time); }

    static int Process(jack_nframes_t frames, void *context)
    {
        auto *self = static_cast<TJackTestClient *>(context);
        // Frame k of the cycle stands for start + k x usPerFrame (the
        // server's estimate of the cycle's length, else the nominal one).
        jack_nframes_t startFrame = 0;
        jack_time_t start = 0, next = 0;
        float periodUs = 0;
        jack_get_cycle_times(self->FClient, &startFrame, &start, &next, &periodUs);
        const double nominal = 1e6 * frames / jack_get_sample_rate(self->FClient);
        const double measured = next > start ? double(next - start) : 0;
        const double usPerFrame = (measured > nominal / 2 && measured < nominal * 2 ? measured : nominal) / frames;
        const jack_time_t estimate = start, now = jack_get_time();
        start = std::min(start, now); // an estimate running ahead of the clock is wrong
        const bool late = double(now) - double(estimate) > usPerFrame * frames;
        const bool afterAGap = self->FCycles++ > 0 && startFrame != self->FLastStartFrame + frames;
        if (late || afterAGap)
            ++self->FLateCycles;
        self->FLastStartFrame = startFrame;

        void *in = jack_port_get_buffer(self->FInput, frames);
        const uint32_t count = jack_midi_get_event_count(in);
        for (uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            const size_t at = self->FReceivedCount.load(std::memory_order_relaxed);
            if (jack_midi_event_get(&event, in, i) != 0 || at >= self->FReceived.size())
                continue;
            TSlot &slot = self->FReceived[at];
            slot.Length = uint8_t(std::min<size_t>(event.size, sizeof slot.Bytes));
            std::copy(event.buffer, event.buffer + slot.Length, slot.Bytes);
            slot.JackUs = int64_t(start) + int64_t(event.time * usPerFrame);
            slot.CallbackAfterEstimateUs = int64_t(now) - int64_t(estimate);
            slot.CycleFrame = startFrame;
            slot.Frame = event.time;
            self->FReceivedCount.store(at + 1, std::memory_order_release);
        }
        void *out = jack_port_get_buffer(self->FOutput, frames);
        jack_midi_clear_buffer(out);
        const size_t queued = self->FQueued.load(std::memory_order_acquire);
        jack_nframes_t earliest = 0;
        for (; self->FSent < queued; ++self->FSent) {
            const TSlot &slot = self->FToSend[self->FSent];
            const double offset = double(slot.JackUs - int64_t(start)) / usPerFrame + frames;
            if (offset >= frames - 0.5)
                break;
            const jack_nframes_t placed = std::max(earliest, jack_nframes_t(std::max(offset + 0.5, 0.0)));
            jack_midi_event_write(out, placed, slot.Bytes, slot.Length);
            earliest = placed;
        }
        return 0;
    }

    jack_client_t *FClient = nullptr;
    jack_port_t *FInput = nullptr;
    jack_port_t *FOutput = nullptr;
    std::array<TSlot, 20000> FReceived{};
    std::atomic<size_t> FReceivedCount{0};
    std::array<TSlot, 4096> FToSend{};
    std::atomic<size_t> FQueued{0};
    size_t FSent = 0; // process thread only
    uint64_t FCycles = 0;                 // process thread only
    jack_nframes_t FLastStartFrame = 0;   // process thread only
    std::atomic<int> FLateCycles{0};
};

// The full names of client's ports on the server now, and the ports port is
// connected to (a short-lived client of the test's own looks).
inline std::vector<std::string> JackPortList(const char *pattern, const std::string &connectedTo = {})
{
    std::vector<std::string> names;
    jack_status_t status{};
    jack_client_t *looker = jack_client_open("port-looker", JackNoStartServer, &status);
    if (!looker)
        return names;
    const char **ports = nullptr;
    if (connectedTo.empty()) {
        ports = jack_get_ports(looker, pattern, nullptr, 0);
    } else if (jack_port_t *port = jack_port_by_name(looker, connectedTo.c_str())) {
        ports = jack_port_get_all_connections(looker, port);
    }
    for (const char **name = ports; name && *name; ++name)
        names.emplace_back(*name);
    if (ports)
        jack_free(ports);
    jack_client_close(looker);
    return names;
}
inline std::vector<std::string> JackPortsOf(const std::string &client)
{
    return JackPortList(("^" + client + ":").c_str());
}
inline std::vector<std::string> JackConnectionsOf(const std::string &port)
{
    return JackPortList(nullptr, port);
}

// The devices of service whose names begin with prefix, numbered from 0.
class TDevicesNamed : public IMidiService
{
public:
    TDevicesNamed(std::unique_ptr<IMidiService> service, const std::string &prefix) : FService(std::move(service))
    {
        for (int i = 0; i < FService->OutputCount(); ++i)
            if (FService->OutputName(i).rfind(prefix, 0) == 0)
                FOutputs.push_back(i);
        for (int i = 0; i < FService->InputCount(); ++i)
            if (FService->InputName(i).rfind(prefix, 0) == 0)
                FInputs.push_back(i);
    }
    int OutputCount() const override { return int(FOutputs.size()); }
    std::string OutputName(int index) const override { return Valid(FOutputs, index) ? FService->OutputName(FOutputs[size_t(index)]) : ""; }
    std::unique_ptr<IMidiOutputDevice> OpenOutput(int index) override
    {
        return Valid(FOutputs, index) ? FService->OpenOutput(FOutputs[size_t(index)]) : nullptr;
    }
    int InputCount() const override { return int(FInputs.size()); }
    std::string InputName(int index) const override { return Valid(FInputs, index) ? FService->InputName(FInputs[size_t(index)]) : ""; }
    std::unique_ptr<IMidiInputDevice> OpenInput(int index, TMidiInputHandler handler) override
    {
        return Valid(FInputs, index) ? FService->OpenInput(FInputs[size_t(index)], std::move(handler)) : nullptr;
    }

private:
    static bool Valid(const std::vector<int> &list, int index) { return index >= 0 && index < int(list.size()); }
    std::unique_ptr<IMidiService> FService;
    std::vector<int> FOutputs, FInputs;
};

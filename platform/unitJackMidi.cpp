// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/unitJackMidi.h"

#include "platform/unitClock.h"
#include "platform/unitMidiInputGate.h"
#include "platform/unitSoftSynth.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <atomic>
#include <chrono>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

namespace {

// The libjack functions used, resolved from the library loaded at run time
// (libjack is not linked, see the top of the header).
struct TJackApi
{
#define QUARVEL_JACK_FUNCTION(name) decltype(&::name) name = nullptr;
    QUARVEL_JACK_FUNCTION(jack_client_open)
    QUARVEL_JACK_FUNCTION(jack_client_close)
    QUARVEL_JACK_FUNCTION(jack_get_client_name)
    QUARVEL_JACK_FUNCTION(jack_activate)
    QUARVEL_JACK_FUNCTION(jack_set_process_callback)
    QUARVEL_JACK_FUNCTION(jack_on_info_shutdown)
    QUARVEL_JACK_FUNCTION(jack_port_by_name)
    QUARVEL_JACK_FUNCTION(jack_get_ports)
    QUARVEL_JACK_FUNCTION(jack_free)
    QUARVEL_JACK_FUNCTION(jack_port_register)
    QUARVEL_JACK_FUNCTION(jack_port_unregister)
    QUARVEL_JACK_FUNCTION(jack_port_name)
    QUARVEL_JACK_FUNCTION(jack_connect)
    QUARVEL_JACK_FUNCTION(jack_port_get_buffer)
    QUARVEL_JACK_FUNCTION(jack_midi_clear_buffer)
    QUARVEL_JACK_FUNCTION(jack_midi_event_write)
    QUARVEL_JACK_FUNCTION(jack_midi_get_event_count)
    QUARVEL_JACK_FUNCTION(jack_midi_event_get)
    QUARVEL_JACK_FUNCTION(jack_get_cycle_times)
    QUARVEL_JACK_FUNCTION(jack_get_time)
    QUARVEL_JACK_FUNCTION(jack_get_buffer_size)
    QUARVEL_JACK_FUNCTION(jack_get_sample_rate)
    QUARVEL_JACK_FUNCTION(jack_ringbuffer_create)
    QUARVEL_JACK_FUNCTION(jack_ringbuffer_free)
    QUARVEL_JACK_FUNCTION(jack_ringbuffer_read_space)
    QUARVEL_JACK_FUNCTION(jack_ringbuffer_write_space)
    QUARVEL_JACK_FUNCTION(jack_ringbuffer_read)
    QUARVEL_JACK_FUNCTION(jack_ringbuffer_peek)
    QUARVEL_JACK_FUNCTION(jack_ringbuffer_read_advance)
    QUARVEL_JACK_FUNCTION(jack_ringbuffer_write)
#undef QUARVEL_JACK_FUNCTION
    bool Complete = false;
};

const TJackApi *Jack()
{
    static const TJackApi api = [] {
        TJackApi a;
        void *library = JackLibrary();
        if (!library)
            return a;
        bool complete = true;
        auto resolve = [&](auto &function, const char *name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(library, name));
            complete = complete && function;
        };
#define QUARVEL_JACK_RESOLVE(name) resolve(a.name, #name);
        QUARVEL_JACK_RESOLVE(jack_client_open)
        QUARVEL_JACK_RESOLVE(jack_client_close)
        QUARVEL_JACK_RESOLVE(jack_get_client_name)
        QUARVEL_JACK_RESOLVE(jack_activate)
        QUARVEL_JACK_RESOLVE(jack_set_process_callback)
        QUARVEL_JACK_RESOLVE(jack_on_info_shutdown)
        QUARVEL_JACK_RESOLVE(jack_port_by_name)
        QUARVEL_JACK_RESOLVE(jack_get_ports)
        QUARVEL_JACK_RESOLVE(jack_free)
        QUARVEL_JACK_RESOLVE(jack_port_register)
        QUARVEL_JACK_RESOLVE(jack_port_unregister)
        QUARVEL_JACK_RESOLVE(jack_port_name)
        QUARVEL_JACK_RESOLVE(jack_connect)
        QUARVEL_JACK_RESOLVE(jack_port_get_buffer)
        QUARVEL_JACK_RESOLVE(jack_midi_clear_buffer)
        QUARVEL_JACK_RESOLVE(jack_midi_event_write)
        QUARVEL_JACK_RESOLVE(jack_midi_get_event_count)
        QUARVEL_JACK_RESOLVE(jack_midi_event_get)
        QUARVEL_JACK_RESOLVE(jack_get_cycle_times)
        QUARVEL_JACK_RESOLVE(jack_get_time)
        QUARVEL_JACK_RESOLVE(jack_get_buffer_size)
        QUARVEL_JACK_RESOLVE(jack_get_sample_rate)
        QUARVEL_JACK_RESOLVE(jack_ringbuffer_create)
        QUARVEL_JACK_RESOLVE(jack_ringbuffer_free)
        QUARVEL_JACK_RESOLVE(jack_ringbuffer_read_space)
        QUARVEL_JACK_RESOLVE(jack_ringbuffer_write_space)
        QUARVEL_JACK_RESOLVE(jack_ringbuffer_read)
        QUARVEL_JACK_RESOLVE(jack_ringbuffer_peek)
        QUARVEL_JACK_RESOLVE(jack_ringbuffer_read_advance)
        QUARVEL_JACK_RESOLVE(jack_ringbuffer_write)
#undef QUARVEL_JACK_RESOLVE
        a.Complete = complete;
        return a;
    }();
    return api.Complete ? &api : nullptr;
}

const char *const ClientName = "Quarvel";

// The cycle being processed: its frames and when (JACK's clock) it began.
// Frame k of the cycle stands for the moment StartUs + k x UsPerFrame.
struct TJackCycle
{
    jack_nframes_t Frames = 0;
    int64_t StartUs = 0;
    double UsPerFrame = 0;
    // When the server last came back (JACK's clock): what fell due before
    // was meant for the server that went.
    int64_t ResumedUs = 0;

    // The frame offset in this cycle of a moment one cycle after timeUs
    // (the cycle in which timeUs lay has already begun playing when the
    // message is written); may lie outside the cycle.
    int64_t OffsetOneCycleAfter(int64_t timeUs) const
    {
        const double offset = double(timeUs - StartUs) / UsPerFrame + Frames;
        return offset < -1e9 ? -1000000000 : offset > 1e9 ? 1000000000 : int64_t(offset + 0.5);
    }
    // The moment one cycle before frame offset of this cycle.
    int64_t OneCycleBefore(jack_nframes_t offset) const
    {
        return StartUs + int64_t((double(offset) - Frames) * UsPerFrame);
    }
};

class TJackClient;

// Something that lives on the program's JACK client. When the server stops
// the user is lost; when it is back the client asks the user to reconnect
// until it manages to.
class TJackClientUser
{
public:
    virtual ~TJackClientUser() = default;
    // On JACK's process thread: real-time, no locks, no allocation.
    virtual void Process(const TJackCycle &) {}
    // On the client's watch thread, after the server has gone.
    virtual void ServerLost() {}
    // On the client's watch thread, with a new client active on the server
    // that came back: true once the user plays (or hears) again.
    virtual bool Reconnect(TJackClient &) { return true; }

    bool Lost() const { return FLost.load(); }

private:
    friend class TJackClient;
    std::atomic<bool> FLost{false};
};

// The program's one JACK client, shared by every open JACK device and by
// the synthesizer while it plays through JACK.
//
// When the server stops, JACK calls ServerGone on a thread of its own; it
// only wakes the client's watch thread, which marks every user lost at once
// and then looks for the server every WatchInterval: once it runs again a
// new client is opened and every user reconnects (its port registered again
// and connected to the port it was connected to, by name).
//
// The dead client is never closed here: libjack frees a process's dead
// clients itself when the process next opens one (as the watch thread does
// when it looks for the server), after which closing them would free them
// twice. Nor is it freed at once: a server still busy going dies of a
// broken pipe when a client's connection closes under it, and then stays
// registered on the machine as running, so that it cannot be started again;
// the first look comes one WatchInterval after the loss.
class TJackClient
{
public:
    // How often the watch thread looks for a server that has gone, and for
    // the ports of users not yet reconnected.
    static constexpr std::chrono::milliseconds WatchInterval{500};

    // The client, opened when no device holds it; nullptr when no JACK
    // server runs (one is never started), libjack is missing, or the server
    // of the open client has gone.
    static std::shared_ptr<TJackClient> Acquire()
    {
        static std::mutex guard;
        static std::weak_ptr<TJackClient> shared;
        std::lock_guard lock(guard);
        if (auto client = shared.lock())
            return client->ServerLost() ? nullptr : client;
        const TJackApi *jack = Jack();
        if (!jack || !JackServerRunning())
            return nullptr;
        auto client = std::shared_ptr<TJackClient>(new TJackClient(*jack));
        if (!client->FClient)
            return nullptr;
        shared = client;
        return client;
    }

    ~TJackClient()
    {
        FQuit = true;
        FWake.release();
        if (FWatch.joinable())
            FWatch.join();
        if (FClient)
            FJack.jack_client_close(FClient); // deactivates: no cycle runs afterwards
    }

    const TJackApi &Api() const { return FJack; }
    // The client on the server now; nullptr while the server is away.
    // Only under Control().
    jack_client_t *Client() const { return FClient; }
    // Held while users are added, removed or reconnected.
    std::mutex &Control() { return FControl; }
    bool ServerLost() const { return FLost.load(); }
    // The moment (JACK's clock) the server last came back.
    int64_t ResumedUs() const { return FResumedUs.load(); }
    std::string OwnName() const { return FJack.jack_get_client_name(FClient); }

    // Registers one of the client's ports (JackPortIsOutput or
    // JackPortIsInput). Under Control().
    jack_port_t *Register(int direction)
    {
        const int number = ++FPortNumber;
        const std::string name = (direction == JackPortIsOutput ? "out " : "in ") + std::to_string(number);
        return FJack.jack_port_register(FClient, name.c_str(), JACK_DEFAULT_MIDI_TYPE, unsigned(direction), 0);
    }

    // user takes part from now on (in every cycle, and in the server's loss
    // and return), or no more once Remove returns. Under Control().
    void Add(TJackClientUser *user)
    {
        std::lock_guard lock(FUsersGuard);
        FUsers.push_back(user);
    }
    void Remove(TJackClientUser *user)
    {
        std::lock_guard lock(FUsersGuard); // waits for a cycle in progress
        FUsers.erase(std::remove(FUsers.begin(), FUsers.end(), user), FUsers.end());
    }

private:
    explicit TJackClient(const TJackApi &jack) : FJack(jack)
    {
        if (Open())
            FWatch = std::thread([this] { Watch(); });
    }

    // Opens and activates FClient (the cycles use it from the first one on).
    bool Open()
    {
        jack_status_t status{};
        FClient = FJack.jack_client_open(ClientName, JackNoStartServer, &status);
        if (!FClient)
            return false;
        FSampleRate = std::max(1.0, double(FJack.jack_get_sample_rate(FClient)));
        FJack.jack_set_process_callback(FClient, &TJackClient::ProcessCycle, this);
        FJack.jack_on_info_shutdown(FClient, &TJackClient::ServerGone, this);
        if (FJack.jack_activate(FClient) != 0) {
            FJack.jack_client_close(FClient);
            FClient = nullptr;
            return false;
        }
        return true;
    }

    static int ProcessCycle(jack_nframes_t frames, void *context)
    {
        auto *self = static_cast<TJackClient *>(context);
        // A device being opened or closed holds the list for a moment; its
        // ports sit this one cycle out (output waits in its queue).
        std::unique_lock lock(self->FUsersGuard, std::try_to_lock);
        if (!lock.owns_lock())
            return 0;
        TJackCycle cycle;
        cycle.Frames = frames;
        jack_nframes_t startFrame = 0;
        jack_time_t start = 0, next = 0;
        float periodUs = 0;
        self->FJack.jack_get_cycle_times(self->FClient, &startFrame, &start, &next, &periodUs);
        // The server's estimate of the cycle's length; the nominal one
        // while that is not settled yet (the first cycles of a client).
        const double nominal = 1e6 * frames / self->FSampleRate;
        const double measured = next > start ? double(next - start) : 0;
        cycle.UsPerFrame = (measured > nominal / 2 && measured < nominal * 2 ? measured : nominal) / frames;
        // The server's estimate of when the cycle began can run ahead of the
        // clock, by more than a period when the server or this thread lack
        // real-time scheduling. The cycle cannot have begun after this
        // moment; trusted blindly, the estimate would put every message sent
        // since the last cycle on the first frame, due times or not.
        cycle.StartUs = std::min(int64_t(start), int64_t(self->FJack.jack_get_time()));
        cycle.ResumedUs = self->FResumedUs.load(std::memory_order_relaxed);
        for (TJackClientUser *user : self->FUsers)
            user->Process(cycle);
        return 0;
    }

    // On a thread of JACK's: only wakes the watch thread.
    static void ServerGone(jack_status_t, const char *, void *context)
    {
        auto *self = static_cast<TJackClient *>(context);
        self->FGone = true;
        self->FWake.release();
    }

    void Watch()
    {
        while (!FQuit.load()) {
            const bool looking = FLost.load() || FUnconnected.load();
            (void)FWake.try_acquire_for(looking ? WatchInterval : std::chrono::milliseconds(60000));
            if (FQuit.load())
                break;
            if (FGone.exchange(false)) {
                Lose();
                continue; // the first look a pass later
            }
            if (FLost.load())
                Return();
            else if (FUnconnected.load())
                ReconnectUsers();
        }
    }

    // The server has gone: every user is lost.
    void Lose()
    {
        {
            std::lock_guard control(FControl);
            FLost = true;
            FClient = nullptr; // dead: libjack frees it (see above)
            for (TJackClientUser *user : Users()) {
                user->FLost = true;
                user->ServerLost();
            }
        }
        NotifyMidiDeviceState();
    }



    // A new client on a server that runs again; every user reconnects.
    void Return()
    {
        if (!JackServerRunning()) // asks quietly; never starts one
            return;
        {
            std::lock_guard control(FControl);
            if (!Open())
                return;
            FResumedUs = int64_t(FJack.jack_get_time());
            FLost = false;
        }
        ReconnectUsers();
    }

    void ReconnectUsers()
    {
        bool changed = false, unconnected = false;
        {
            std::lock_guard control(FControl);
            for (TJackClientUser *user : Users()) {
                if (!user->Lost())
                    continue;
                if (user->Reconnect(*this)) {
                    user->FLost = false;
                    changed = true;
                } else {
                    unconnected = true;
                }
            }
            FUnconnected = unconnected;
        }
        if (changed)
            NotifyMidiDeviceState();
    }

    // A copy of the users (under Control(), which keeps it valid).
    std::vector<TJackClientUser *> Users()
    {
        std::lock_guard lock(FUsersGuard);
        return FUsers;
    }

    const TJackApi &FJack;
    jack_client_t *FClient = nullptr;
    double FSampleRate = 48000;
    std::atomic<int> FPortNumber{0};
    std::mutex FControl;
    std::mutex FUsersGuard;
    std::vector<TJackClientUser *> FUsers;
    std::atomic<bool> FGone{false};        // told by JACK, not yet handled
    std::atomic<bool> FLost{false};        // no server since
    std::atomic<bool> FUnconnected{false}; // users still to reconnect
    std::atomic<int64_t> FResumedUs{0};
    std::atomic<bool> FQuit{false};
    std::counting_semaphore<> FWake{0};
    std::thread FWatch;
};

// Converts between the monotonic clock the program measures with and JACK's
// microsecond clock (both run at the same rate; their zero points may differ).
int64_t JackClockOffsetUs(const TJackApi &jack)
{
    return ClockDifferenceUs(jack.jack_get_time);
}

// A port of the program's client connected to one port of another client
// (an output to the port it plays to, an input from the port it hears),
// which it finds again by name when the server comes back.
class TJackPortUser : public TJackClientUser
{
public:
    TJackPortUser(std::shared_ptr<TJackClient> client, int direction, std::string target)
        : FClient(std::move(client)), FJack(FClient->Api()), FDirection(direction), FTarget(std::move(target))
    {
    }

    // Registers the port and connects it; false when either fails.
    bool Attach()
    {
        std::lock_guard control(FClient->Control());
        if (!FClient->Client() || !Reconnect(*FClient))
            return false;
        FClient->Add(this);
        return true;
    }
    // Takes the port out of the cycles and off the server.
    void Detach()
    {
        std::lock_guard control(FClient->Control());
        FClient->Remove(this);
        jack_port_t *port = FPort.exchange(nullptr);
        if (!port)
            port = FNewPort;
        FNewPort = nullptr;
        if (port && FClient->Client() && !FClient->ServerLost())
            FJack.jack_port_unregister(FClient->Client(), port);
    }

    void ServerLost() override
    {
        FPort = nullptr; // gone with the server
        FNewPort = nullptr;
    }

    bool Reconnect(TJackClient &client) override
    {
        jack_client_t *jack = client.Client();
        // The cycles see the port once it is connected: nothing plays into a void.
        if (!FPort.load() && !FNewPort)
            FNewPort = client.Register(FDirection);
        jack_port_t *port = FPort.load() ? FPort.load() : FNewPort;
        if (!port || !FJack.jack_port_by_name(jack, FTarget.c_str()))
            return false; // not there (yet): its client has not come back
        const char *own = FJack.jack_port_name(port);
        const int result = FDirection == JackPortIsOutput ? FJack.jack_connect(jack, own, FTarget.c_str())
                                                          : FJack.jack_connect(jack, FTarget.c_str(), own);
        if (result != 0 && result != EEXIST)
            return false;
        FNewPort = nullptr;
        FPort = port;
        return true;
    }

protected:
    jack_port_t *Port() const { return FPort.load(std::memory_order_acquire); }

    std::shared_ptr<TJackClient> FClient;
    const TJackApi &FJack;

private:
    const int FDirection;
    const std::string FTarget; // full name of the other client's port
    std::atomic<jack_port_t *> FPort{nullptr};
    jack_port_t *FNewPort = nullptr; // registered, not yet connected (under Control())
};

// An output: messages queue with their due time (JACK's clock) and leave in
// the cycle that holds that time one period later, at its frame.
class TJackOutput : public IMidiOutputDevice, public TJackPortUser
{
public:
    TJackOutput(std::shared_ptr<TJackClient> client, std::string target)
        : TJackPortUser(std::move(client), JackPortIsOutput, std::move(target)),
          FQueue(FJack.jack_ringbuffer_create(QueueCapacity * sizeof(TQueued)))
    {
    }
    ~TJackOutput() override
    {
        // What was sent last (the note-offs at the end of a song) still
        // goes out: the next cycles take it, a few periods at most.
        for (int i = 0; i < 500 && !TJackPortUser::Lost() && FJack.jack_ringbuffer_read_space(FQueue) > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Detach();
        FJack.jack_ringbuffer_free(FQueue);
    }

    bool Lost() const override { return TJackPortUser::Lost(); }

    void SendShort(uint32_t message) override
    {
        const uint8_t status = uint8_t(message);
        if (status < 0x80 || TJackPortUser::Lost())
            return; // no status byte: nothing a JACK port could take; no server: nobody to hear it
        const int length = ShortMessageLength(status);
        if (length == 0)
            return;
        const int64_t now = MonotonicUs();
        const int64_t due = MidiSendDueUs();
        TQueued queued;
        queued.DueJackUs = (due > 0 && due < now ? due : now) + JackClockOffsetUs(FJack);
        queued.Length = uint8_t(length);
        for (int i = 0; i < 3; ++i)
            queued.Bytes[i] = uint8_t(message >> (8 * i));
        if (FJack.jack_ringbuffer_write_space(FQueue) >= sizeof queued)
            FJack.jack_ringbuffer_write(FQueue, reinterpret_cast<const char *>(&queued), sizeof queued);
    }

    void Reset() override
    {
        for (uint32_t channel = 0; channel < 16; ++channel)
            for (uint32_t controller : {64u, 120u, 123u, 121u}) // sustain off, sounds off, notes off, controllers reset
                SendShort(PackShortMessage(uint8_t(0xB0 | channel), uint8_t(controller), 0));
    }

    void Process(const TJackCycle &cycle) override
    {
        jack_port_t *port = Port();
        if (!port)
            return;
        void *buffer = FJack.jack_port_get_buffer(port, cycle.Frames);
        FJack.jack_midi_clear_buffer(buffer);
        jack_nframes_t earliest = 0; // a port's events go out in time order
        TQueued queued;
        while (FJack.jack_ringbuffer_read_space(FQueue) >= sizeof queued) {
            FJack.jack_ringbuffer_peek(FQueue, reinterpret_cast<char *>(&queued), sizeof queued);
            if (queued.DueJackUs < cycle.ResumedUs) {
                // Sent as the server went: a later one hears none of it.
                FJack.jack_ringbuffer_read_advance(FQueue, sizeof queued);
                continue;
            }
            const int64_t offset = cycle.OffsetOneCycleAfter(queued.DueJackUs);
            if (offset >= int64_t(cycle.Frames))
                break; // due in a later cycle
            const jack_nframes_t at = std::max(earliest, jack_nframes_t(std::max<int64_t>(offset, 0)));
            FJack.jack_midi_event_write(buffer, at, queued.Bytes, queued.Length); // fails only when the buffer is full
            earliest = at;
            FJack.jack_ringbuffer_read_advance(FQueue, sizeof queued);
        }
    }

private:
    struct TQueued
    {
        int64_t DueJackUs;
        uint8_t Bytes[3];
        uint8_t Length;
    };
    static constexpr size_t QueueCapacity = 8192; // messages

    jack_ringbuffer_t *FQueue;
};

// An input: the cycle copies each message with its frame's time into a
// queue; the device's thread hands them to the handler in arrival order.
class TJackInput : public IMidiInputDevice, public TJackPortUser
{
public:
    TJackInput(std::shared_ptr<TJackClient> client, std::string source, TMidiInputHandler handler)
        : TJackPortUser(std::move(client), JackPortIsInput, std::move(source)), FHandler(std::move(handler)),
          FQueue(FJack.jack_ringbuffer_create(QueueBytes))
    {
        FThread = std::thread([this] { DeliverQueued(); });
    }
    ~TJackInput() override
    {
        FGate.Stop();
        Detach();
        FQuit = true;
        FArrived.release();
        FThread.join();
        FJack.jack_ringbuffer_free(FQueue);
    }

    void Start() override { FGate.Start(); }
    void Stop() override { FGate.Stop(); }
    bool Lost() const override { return TJackPortUser::Lost(); }

    void Process(const TJackCycle &cycle) override
    {
        jack_port_t *port = Port();
        if (!port)
            return;
        void *buffer = FJack.jack_port_get_buffer(port, cycle.Frames);
        const uint32_t count = FJack.jack_midi_get_event_count(buffer);
        if (count == 0)
            return;
        for (uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            if (FJack.jack_midi_event_get(&event, buffer, i) != 0 || event.size == 0)
                continue;
            // What arrives in this cycle was played during the one before.
            THeader header;
            header.TimeJackUs = cycle.OneCycleBefore(event.time);
            header.Length = uint32_t(event.size);
            if (FJack.jack_ringbuffer_write_space(FQueue) < sizeof header + event.size)
                break; // the reader has fallen far behind: drop rather than block
            FJack.jack_ringbuffer_write(FQueue, reinterpret_cast<const char *>(&header), sizeof header);
            FJack.jack_ringbuffer_write(FQueue, reinterpret_cast<const char *>(event.buffer), event.size);
        }
        FArrived.release();
    }

private:
    struct THeader
    {
        int64_t TimeJackUs;
        uint32_t Length;
    };
    static constexpr size_t QueueBytes = 1 << 18;

    void DeliverQueued()
    {
        std::vector<uint8_t> message;
        while (!FQuit.load()) {
            (void)FArrived.try_acquire_for(std::chrono::milliseconds(100));
            THeader header;
            while (FJack.jack_ringbuffer_read_space(FQueue) >= sizeof header) {
                FJack.jack_ringbuffer_peek(FQueue, reinterpret_cast<char *>(&header), sizeof header);
                if (FJack.jack_ringbuffer_read_space(FQueue) < sizeof header + header.Length)
                    break; // the rest of it is still being written
                FJack.jack_ringbuffer_read_advance(FQueue, sizeof header);
                message.resize(header.Length);
                FJack.jack_ringbuffer_read(FQueue, reinterpret_cast<char *>(message.data()), header.Length);
                const auto when = std::chrono::steady_clock::time_point(
                    std::chrono::microseconds(header.TimeJackUs - JackClockOffsetUs(FJack)));
                FGate.DeliverAt(FGate.ElapsedMsAt(when), [&](uint32_t timeMs) {
                    DispatchMidiMessage(FHandler, message.data(), message.size(), timeMs);
                });
            }
        }
    }

    TMidiInputHandler FHandler;
    jack_ringbuffer_t *FQueue;
    TMidiInputGate FGate;
    std::counting_semaphore<> FArrived{0};
    std::atomic<bool> FQuit{false};
    std::thread FThread;
};

// The full names of the MIDI ports with the given flags, the program's own left out.
std::vector<std::string> MidiPorts(TJackClient &client, unsigned long flags)
{
    std::lock_guard control(client.Control());
    const TJackApi &jack = client.Api();
    std::vector<std::string> names;
    if (!client.Client())
        return names;
    const std::string own = client.OwnName() + ":";
    if (const char **ports = jack.jack_get_ports(client.Client(), nullptr, JACK_DEFAULT_MIDI_TYPE, flags)) {
        for (const char **port = ports; *port; ++port)
            if (std::strncmp(*port, own.c_str(), own.size()) != 0)
                names.emplace_back(*port);
        jack.jack_free(ports);
    }
    return names;
}

class TJackMidiService : public IMidiService
{
public:
    TJackMidiService()
    {
        if (auto client = TJackClient::Acquire()) {
            FOutputs = MidiPorts(*client, JackPortIsInput);
            FInputs = MidiPorts(*client, JackPortIsOutput);
        }
    }

    int OutputCount() const override { return int(FOutputs.size()); }
    std::string OutputName(int index) const override { return DisplayName(FOutputs, index); }
    int InputCount() const override { return int(FInputs.size()); }
    std::string InputName(int index) const override { return DisplayName(FInputs, index); }

    std::unique_ptr<IMidiOutputDevice> OpenOutput(int index) override
    {
        if (index < 0 || index >= OutputCount())
            return nullptr;
        auto client = TJackClient::Acquire();
        if (!client)
            return nullptr;
        auto device = std::make_unique<TJackOutput>(client, FOutputs[size_t(index)]);
        if (!device->Attach())
            return nullptr; // the port has gone
        return device;
    }

    std::unique_ptr<IMidiInputDevice> OpenInput(int index, TMidiInputHandler handler) override
    {
        if (index < 0 || index >= InputCount())
            return nullptr;
        auto client = TJackClient::Acquire();
        if (!client)
            return nullptr;
        auto device = std::make_unique<TJackInput>(client, FInputs[size_t(index)], std::move(handler));
        if (!device->Attach())
            return nullptr;
        return device;
    }

private:
    static std::string DisplayName(const std::vector<std::string> &names, int index)
    {
        return index >= 0 && index < int(names.size()) ? JackPortDisplayName(names[size_t(index)]) : "";
    }

    std::vector<std::string> FOutputs; // full JACK port names
    std::vector<std::string> FInputs;
};

// Watches the server for something that plays through it other than the
// program's own client (the synthesizer's audio output).
class TJackServerWatch : public TJackClientUser
{
public:
    TJackServerWatch(std::shared_ptr<TJackClient> client, std::function<void()> lost, std::function<bool()> back)
        : FClient(std::move(client)), FLostAction(std::move(lost)), FBackAction(std::move(back))
    {
        std::lock_guard control(FClient->Control());
        FClient->Add(this);
    }
    ~TJackServerWatch() override
    {
        std::lock_guard control(FClient->Control()); // waits for a reconnection in progress
        FClient->Remove(this);
    }
    void ServerLost() override { FLostAction(); }
    bool Reconnect(TJackClient &) override { return FBackAction(); }

private:
    std::shared_ptr<TJackClient> FClient;
    std::function<void()> FLostAction;
    std::function<bool()> FBackAction;
};

} // namespace

std::shared_ptr<void> WatchJackServer(std::function<void()> lost, std::function<bool()> back)
{
    auto client = TJackClient::Acquire();
    if (!client)
        return nullptr;
    return std::make_shared<TJackServerWatch>(std::move(client), std::move(lost), std::move(back));
}

std::string JackPortDisplayName(const std::string &fullName) { return JackDevicePrefix + fullName; }

std::unique_ptr<IMidiService> CreateJackMidiService() { return std::make_unique<TJackMidiService>(); }

TJackTiming JackClientTiming()
{
    TJackTiming timing;
    if (auto client = TJackClient::Acquire()) {
        timing.PeriodFrames = client->Api().jack_get_buffer_size(client->Client());
        timing.SampleRate = client->Api().jack_get_sample_rate(client->Client());
    }
    return timing;
}

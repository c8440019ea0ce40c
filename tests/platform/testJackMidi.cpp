// SPDX-License-Identifier: GPL-3.0-or-later
// JACK's MIDI ports as devices, against a real JACK server (dummy back end):
// listed by name, played to and recorded from through the program's client.
#include "jackFixtures.h"
#include "platform/unitJackMidi.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace {

class JackMidi : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!Server.Ready()) {
            if (Server.Why.rfind("jackd is not installed", 0) == 0)
                GTEST_SKIP() << Server.Why;
            FAIL() << Server.Why;
        }
        Monitor = std::make_unique<TJackTestClient>("midi-monitor");
        ASSERT_TRUE(Monitor->Open());
        Prefix = JackPortDisplayName(Monitor->Name() + ":");
    }
    void TearDown() override { Monitor.reset(); }

    // Waits (at most ten seconds) until condition holds.
    template <class F> static bool WaitFor(F condition)
    {
        for (int i = 0; i < 1000 && !condition(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return condition();
    }

    TJackTestServer Server;
    std::unique_ptr<TJackTestClient> Monitor;
    std::string Prefix; // "JACK: midi-monitor:" (the server may have renamed the client)
};

TEST_F(JackMidi, ListsTheServersMidiPortsByNameBesideTheOtherDevices)
{
    auto service = CreateSystemMidiService();
    const int output = FindOutputDevice(*service, Prefix + "input");
    const int input = FindInputDevice(*service, Prefix + "output");
    EXPECT_GT(output, 0) << "after the built-in synthesizer";
    EXPECT_GE(input, 0);
    EXPECT_EQ(service->OutputName(0), "Quarvel Synth");

    // The program's own ports are never offered as devices.
    auto device = service->OpenOutput(output);
    ASSERT_NE(device, nullptr);
    auto again = CreateJackMidiService();
    for (int i = 0; i < again->OutputCount(); ++i)
        EXPECT_EQ(again->OutputName(i).rfind("JACK: Quarvel", 0), std::string::npos) << again->OutputName(i);
    for (int i = 0; i < again->InputCount(); ++i)
        EXPECT_EQ(again->InputName(i).rfind("JACK: Quarvel", 0), std::string::npos) << again->InputName(i);
    EXPECT_GE(FindOutputDevice(*again, Prefix + "input"), 0) << "the same name finds the port again";
}

TEST_F(JackMidi, NoServerNoDevicesAndNoneIsStarted)
{
    const std::string kept = std::getenv("JACK_DEFAULT_SERVER");
    setenv("JACK_DEFAULT_SERVER", ("quarvel-nobody-" + std::to_string(getpid())).c_str(), 1);
    auto service = CreateJackMidiService();
    EXPECT_EQ(service->OutputCount(), 0);
    EXPECT_EQ(service->InputCount(), 0);
    EXPECT_FALSE(JackServerRunning());
    setenv("JACK_DEFAULT_SERVER", kept.c_str(), 1);
}

TEST_F(JackMidi, PlaysThroughAnOutputPortOfTheClientQuarvel)
{
    auto service = CreateJackMidiService();
    auto device = service->OpenOutput(FindOutputDevice(*service, Prefix + "input"));
    ASSERT_NE(device, nullptr);
    const TJackTiming timing = JackClientTiming();
    EXPECT_EQ(int(timing.PeriodFrames), Monitor->PeriodFrames());

    const std::vector<std::vector<uint8_t>> sent = {{0xC3, 19}, {0x93, 60, 100}, {0xE3, 0x00, 0x40}, {0x83, 60, 0}};
    const int64_t before = MonotonicUs();
    for (const auto &bytes : sent)
        device->SendShort(PackShortMessage(bytes[0], bytes[1], bytes.size() > 2 ? bytes[2] : 0));
    device->SendShort(0x3C); // no status byte: nothing goes out
    ASSERT_TRUE(WaitFor([&] { return Monitor->ReceivedCount() >= sent.size(); }));
    const auto received = Monitor->Received();
    ASSERT_EQ(received.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(received[i].Bytes, sent[i]) << i;
        // Sent "now": out one period later, at the frame of the moment sent.
        EXPECT_GE(received[i].TimeUs, before + Monitor->PeriodUs() - 100) << i;
        if (i > 0)
            EXPECT_GE(received[i].TimeUs, received[i - 1].TimeUs);
    }

    // Reset: for every channel sustain off, sounds off, notes off, controllers reset.
    device->Reset();
    ASSERT_TRUE(WaitFor([&] { return Monitor->ReceivedCount() >= sent.size() + 64; }));
    const auto reset = Monitor->Received();
    EXPECT_EQ(reset[sent.size()].Bytes, (std::vector<uint8_t>{0xB0, 64, 0}));
    EXPECT_EQ(reset.back().Bytes, (std::vector<uint8_t>{0xBF, 121, 0}));
}

TEST_F(JackMidi, ADueTimeInThePastPlacesTheMessageAtItsOwnFrame)
{
    auto service = CreateJackMidiService();
    auto device = service->OpenOutput(FindOutputDevice(*service, Prefix + "input"));
    ASSERT_NE(device, nullptr);
    // Two messages sent together, the first told it fell due a quarter
    // period ago: they arrive that far apart (in frames of the cycle, whose
    // real length a busy server stretches), never in another order. Placed
    // at the moment they were sent, they would arrive together.
    const int64_t period = Monitor->PeriodUs();
    int apart = 0;
    constexpr int Rounds = 40;
    for (int round = 0; round < Rounds; ++round) {
        SetMidiSendDueUs(MonotonicUs() - period / 4);
        device->SendShort(PackShortMessage(0x90, uint8_t(round), 1));
        SetMidiSendDueUs(0);
        device->SendShort(PackShortMessage(0x80, uint8_t(round), 0));
        ASSERT_TRUE(WaitFor([&] { return Monitor->ReceivedCount() >= size_t(2 * round + 2); }));
        const auto received = Monitor->Received();
        const auto &first = received[size_t(2 * round)];
        const auto &second = received[size_t(2 * round + 1)];
        EXPECT_EQ(first.Bytes[0], 0x90);
        EXPECT_EQ(second.Bytes[0], 0x80);
        EXPECT_GE(second.TimeUs, first.TimeUs);
        // When the cycle that holds the first one's frame had already begun,
        // it goes out at the next cycle's first frame, closer to the second.
        apart += second.TimeUs - first.TimeUs >= period / 8;
    }
    EXPECT_GT(apart, Rounds / 2) << "messages were not placed at their due frames";
}

TEST_F(JackMidi, RecordsWhatAClientPlaysInOrderWithItsTimes)
{
    auto service = CreateJackMidiService();
    std::mutex guard;
    std::condition_variable arrived;
    std::vector<std::pair<uint32_t, uint32_t>> got; // message, time stamp
    TMidiInputHandler handler;
    handler.OnShort = [&](uint32_t message, uint32_t timeMs) {
        std::lock_guard lock(guard);
        got.emplace_back(message, timeMs);
        arrived.notify_all();
    };
    auto device = service->OpenInput(FindInputDevice(*service, Prefix + "output"), handler);
    ASSERT_NE(device, nullptr);
    const int64_t started = MonotonicUs();
    device->Start();

    constexpr int Notes = 24;
    std::vector<int64_t> playedAt;
    const int64_t first = MonotonicUs() + 100000;
    for (int k = 0; k < Notes; ++k) {
        playedAt.push_back(first + k * 21000 + (k % 3) * 4000);
        Monitor->SendAt({uint8_t(0x90 | (k % 16)), uint8_t(36 + k), uint8_t(1 + k)}, playedAt.back());
    }
    std::unique_lock lock(guard);
    ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(10), [&] { return got.size() >= size_t(Notes); }))
        << got.size() << " of " << Notes << " arrived";
    ASSERT_EQ(got.size(), size_t(Notes));
    for (int k = 0; k < Notes; ++k) {
        EXPECT_EQ(got[size_t(k)].first, PackShortMessage(uint8_t(0x90 | (k % 16)), uint8_t(36 + k), uint8_t(1 + k)));
        // Stamped with the time it was played, counted from the start.
        const double expectedMs = double(playedAt[size_t(k)] - started) / 1000.0;
        EXPECT_NEAR(double(got[size_t(k)].second), expectedMs, 2.0) << "note " << k;
    }
    lock.unlock();
    device->Stop();
}

} // namespace

namespace {

// A server of the test's own, stopped and started again; the run's shared
// one is not touched.
class JackServerLoss : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!Server.Start()) {
            if (Server.Why.rfind("jackd is not installed", 0) == 0)
                GTEST_SKIP() << Server.Why;
            FAIL() << Server.Why;
        }
        SetMidiDeviceStateHandler([this] { ++Told; });
    }
    void TearDown() override { SetMidiDeviceStateHandler({}); }

    TJackOwnServer Server{"loss"};
    std::atomic<int> Told{0};
};

TEST_F(JackServerLoss, DevicesAreLostWithTheServerAndReconnectByNameWhenItReturns)
{
    auto monitor = std::make_unique<TJackTestClient>("midi-monitor");
    ASSERT_TRUE(monitor->Open());
    const std::string name = monitor->Name();
    auto service = CreateJackMidiService();
    auto output = service->OpenOutput(FindOutputDevice(*service, JackPortDisplayName(name + ":input")));
    std::atomic<int> heard{0};
    TMidiInputHandler handler;
    handler.OnShort = [&](uint32_t message, uint32_t) {
        if (message == PackShortMessage(0x91, 61, 90))
            ++heard;
    };
    auto input = service->OpenInput(FindInputDevice(*service, JackPortDisplayName(name + ":output")), handler);
    ASSERT_NE(output, nullptr);
    ASSERT_NE(input, nullptr);
    input->Start();
    EXPECT_FALSE(output->Lost());
    EXPECT_FALSE(input->Lost());

    monitor.reset(); // closed while its server runs (see TJackOwnServer)
    EXPECT_TRUE(Server.Stop()) << "the server did not end by itself";
    ASSERT_TRUE(WaitUntil([&] { return output->Lost() && input->Lost(); })) << "the server's loss went unnoticed";
    EXPECT_GE(Told.load(), 1) << "the program was not told";
    const int toldOfLoss = Told.load();
    output->SendShort(PackShortMessage(0x90, 50, 100)); // nobody to hear it: dropped, never sent later

    ASSERT_TRUE(Server.Start()) << Server.Why;
    monitor = std::make_unique<TJackTestClient>("midi-monitor");
    ASSERT_TRUE(monitor->Open());
    ASSERT_EQ(monitor->Name(), name);
    ASSERT_TRUE(WaitUntil([&] { return !output->Lost() && !input->Lost(); })) << "the devices did not come back";
    EXPECT_GT(Told.load(), toldOfLoss) << "the program was not told of the return";

    // Connected again to the ports of the same names, both ways.
    output->SendShort(PackShortMessage(0x90, 60, 100));
    ASSERT_TRUE(WaitUntil([&] { return monitor->ReceivedCount() >= 1; })) << "nothing reached the port after the return";
    EXPECT_EQ(monitor->Received().front().Bytes, (std::vector<uint8_t>{0x90, 60, 100}));
    monitor->SendAt({0x91, 61, 90}, MonotonicUs());
    EXPECT_TRUE(WaitUntil([&] { return heard.load() == 1; })) << "nothing was heard from the port after the return";
    input->Stop();
}

// A device whose port is not back yet when the server returns stays lost
// until the port is there again; then it connects.
TEST_F(JackServerLoss, ADeviceWaitsForItsPortToComeBack)
{
    auto monitor = std::make_unique<TJackTestClient>("midi-monitor");
    ASSERT_TRUE(monitor->Open());
    const std::string name = monitor->Name();
    auto service = CreateJackMidiService();
    auto output = service->OpenOutput(FindOutputDevice(*service, JackPortDisplayName(name + ":input")));
    ASSERT_NE(output, nullptr);
    monitor.reset();
    Server.Stop();
    ASSERT_TRUE(WaitUntil([&] { return output->Lost(); }));

    ASSERT_TRUE(Server.Start()) << Server.Why;
    ASSERT_TRUE(WaitUntil([&] { return !JackPortsOf("Quarvel").empty(); })) << "the client Quarvel did not come back";
    EXPECT_TRUE(output->Lost()) << "back, with nothing to play to";

    monitor = std::make_unique<TJackTestClient>("midi-monitor");
    ASSERT_TRUE(monitor->Open());
    ASSERT_TRUE(WaitUntil([&] { return !output->Lost(); })) << "the device did not find its port again";
    output->SendShort(PackShortMessage(0x90, 62, 100));
    ASSERT_TRUE(WaitUntil([&] { return monitor->ReceivedCount() >= 1; }));
    EXPECT_EQ(monitor->Received().front().Bytes, (std::vector<uint8_t>{0x90, 62, 100}));
}

} // namespace

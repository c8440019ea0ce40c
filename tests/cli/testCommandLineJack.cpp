// SPDX-License-Identifier: GPL-3.0-or-later
// The command line with a real JACK server (dummy back end): its MIDI ports
// are listed as devices, played to and recorded from by name.
#include "cli/unitCommandLine.h"
#include "tests/jackFixtures.h"
#include "model/cmpMidiData.h"
#include "platform/unitJackMidi.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

TEST(CommandLineJack, ListsJackDevicesAndPlaysToAndRecordsFromThemByName)
{
    TJackTestServer server;
    if (!server.Ready()) {
        if (server.Why.rfind("jackd is not installed", 0) == 0)
            GTEST_SKIP() << server.Why;
        FAIL() << server.Why;
    }
    TJackTestClient monitor("midi-monitor");
    ASSERT_TRUE(monitor.Open());
    SetMidiService(CreateSystemMidiService()); // the machine's devices, not the tests' virtual ones
    const std::string device = JackPortDisplayName(monitor.Name() + ":input");

    std::ostringstream list;
    EXPECT_EQ(RunCommandLine({"--list-devices"}, list, list), 0);
    EXPECT_NE(list.str().find(": " + device + "\n"), std::string::npos) << list.str();
    EXPECT_NE(list.str().find(": " + JackPortDisplayName(monitor.Name() + ":output") + "\n"), std::string::npos)
        << list.str();

    using namespace std::string_literals;
    const std::string path =
        (std::filesystem::temp_directory_path() / ("quarvel-jack-play-" + std::to_string(getpid()) + ".mid")).string();
    std::ofstream(path, std::ios::binary) << "MThd\0\0\0\6\0\0\0\1\0\x60"s
                                              "MTrk\0\0\0\x0C"s
                                              "\0\x90\x3C\x64"s
                                              "\x10\x80\x3C\0"s
                                              "\0\xFF\x2F\0"s;
    std::ostringstream out, err;
    EXPECT_EQ(RunCommandLine({"--play", path, "--port", device}, out, err), 0) << err.str();
    for (int i = 0; i < 500 && monitor.ReceivedCount() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10)); // waiting for the last cycle, not a timing
    std::vector<std::vector<uint8_t>> notes;
    for (const auto &message : monitor.Received())
        if ((message.Bytes[0] & 0xE0) == 0x80)
            notes.push_back(message.Bytes);
    // The note and its release (the stop at the end may release it once more).
    ASSERT_GE(notes.size(), 2u);
    EXPECT_EQ(notes[0], (std::vector<uint8_t>{0x90, 0x3C, 0x64}));
    for (size_t i = 1; i < notes.size(); ++i)
        EXPECT_EQ(notes[i], (std::vector<uint8_t>{0x80, 0x3C, 0x00}));
    std::remove(path.c_str());

    // Recording from a JACK port by name: what the client plays is the take,
    // in order, at its times (silence plays at 120 beats per minute).
    const std::string takeFile =
        (std::filesystem::temp_directory_path() / ("quarvel-jack-take-" + std::to_string(getpid()) + ".mid")).string();
    const int64_t first = MonotonicUs() + 1500000; // once the recording has surely begun
    for (int k = 0; k < 4; ++k)
        monitor.SendAt({0x90, uint8_t(60 + k), 100}, first + k * 200000);
    std::ostringstream recordOut, recordErr;
    EXPECT_EQ(RunCommandLine({"--record", takeFile, "--input", JackPortDisplayName(monitor.Name() + ":output"), "--port",
                              device, "--seconds", "3"},
                             recordOut, recordErr),
              0)
        << recordErr.str();
    TMidiData written;
    written.SetFileName(takeFile);
    written.SetActive(true);
    const TMidiTrackStream &take = *written.GetTrack(written.TrackCount() - 1);
    std::vector<std::pair<int32_t, int>> taken;
    for (int i = 0; i < take.EventCount(); ++i)
        if ((take.GetEvent(i)->Data.Status & 0xF0) == 0x90 && take.GetEvent(i)->Data.Data2 > 0)
            taken.emplace_back(take.GetEvent(i)->Time, take.GetEvent(i)->Data.Data1);
    ASSERT_EQ(taken.size(), 4u);
    const int32_t ticksPer200Ms = written.PPQN() * 2 / 5; // a quarter note is 500 ms
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(taken[size_t(k)].second, 60 + k);
        if (k > 0) {
            EXPECT_NEAR(taken[size_t(k)].first - taken[size_t(k - 1)].first, ticksPer200Ms, ticksPer200Ms / 20)
                << "note " << k;
        }
    }
    std::remove(takeFile.c_str());
    SetMidiService(nullptr);
}

namespace {

// A song of twelve seconds: a note on every quarter (500 ms), the last
// released at the end.
std::string TwelveSecondSong()
{
    using namespace std::string_literals;
    std::string events;
    for (int k = 0; k < 24; ++k)
        events += (k == 0 ? "\0"s : "\x60"s) + "\x90\x3C\x64"s + "\x00\x80\x3C\x00"s;
    events += "\x60\xFF\x2F\x00"s;
    std::string length(4, '\0');
    for (int i = 0; i < 4; ++i)
        length[size_t(i)] = char(events.size() >> (8 * (3 - i)));
    return "MThd\0\0\0\6\0\0\0\1\0\x60"s + "MTrk"s + length + events;
}

} // namespace

// The server stops while the command line plays to, or records from, one of
// its ports: the run ends at once, non-zero, naming the device, instead of
// going on unheard to the end. A server of the test's own, stopped and
// started again; the run's shared one is not touched.
TEST(CommandLineJack, PlayingAndRecordingStopNamingTheDeviceWhenTheJackServerStops)
{
    TJackOwnServer server("cli-loss");
    if (!server.Start()) {
        if (server.Why.rfind("jackd is not installed", 0) == 0)
            GTEST_SKIP() << server.Why;
        FAIL() << server.Why;
    }
    const std::string path =
        (std::filesystem::temp_directory_path() / ("quarvel-jack-loss-" + std::to_string(getpid()) + ".mid")).string();
    std::ofstream(path, std::ios::binary) << TwelveSecondSong();
    const std::string takeFile =
        (std::filesystem::temp_directory_path() / ("quarvel-jack-loss-take-" + std::to_string(getpid()) + ".mid")).string();

    for (const bool recording : {true, false}) {
        SCOPED_TRACE(recording ? "--record" : "--play");
        auto monitor = std::make_unique<TJackTestClient>("midi-monitor");
        ASSERT_TRUE(monitor->Open());
        SetMidiService(CreateSystemMidiService());
        const std::string output = JackPortDisplayName(monitor->Name() + ":input");
        const std::string input = JackPortDisplayName(monitor->Name() + ":output");
        const std::vector<std::string> args =
            recording ? std::vector<std::string>{"--record", takeFile, "--input", input, "--port", output, "--seconds", "12"}
                      : std::vector<std::string>{"--play", path, "--port", output};
        std::atomic<bool> done{false};
        int result = -1;
        std::ostringstream out, err;
        std::thread run([&] {
            result = RunCommandLine(args, out, err).value_or(-1);
            done = true;
        });
        // Recording, the monitor plays to the input until the server stops.
        if (recording)
            for (int k = 0; k < 20; ++k)
                monitor->SendAt({0x90, uint8_t(60 + k), 100}, MonotonicUs() + 500000 + k * 500000);
        const bool playing = WaitUntil([&] { return monitor->ReceivedCount() > 0; }, 10);
        monitor.reset(); // closed while its server runs (see TJackOwnServer)
        const bool ended = server.Stop();
        const bool stopped = WaitUntil([&] { return done.load(); }, 6);
        run.join();
        EXPECT_TRUE(ended) << "the server did not end by itself";
        ASSERT_TRUE(playing) << "nothing was played";
        EXPECT_TRUE(stopped) << "it went on for six seconds after the server had stopped";
        EXPECT_EQ(result, 1);
        // Recording, both devices go with the server; either may be named.
        const bool named = err.str().find("Lost port " + output + ": ") != std::string::npos ||
                           (recording && err.str().find("Lost input " + input + ": ") != std::string::npos);
        EXPECT_TRUE(named) << err.str();
        if (recording) {
            TMidiData written; // what was recorded until then is kept
            written.SetFileName(takeFile);
            EXPECT_NO_THROW(written.SetActive(true));
        }
        SetMidiService(nullptr);
        if (recording)
            ASSERT_TRUE(server.Start()) << server.Why;
    }
    std::remove(path.c_str());
    std::remove(takeFile.c_str());
}

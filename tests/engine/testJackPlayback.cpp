// SPDX-License-Identifier: GPL-3.0-or-later
// A song played by the real-time player to a JACK port that a test client
// reads, against a real JACK server (dummy back end): every message arrives,
// in the song's order, never before its time and within a cycle or so of it.
#include "engine/cmpMidiPlayer.h"
#include "engine/cmpMidiPosition.h"
#include "engine/cmpTrackOutputs.h"
#include "jackFixtures.h"
#include "platform/unitJackMidi.h"
#include "songFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

namespace {

TEST(JackPlayback, EveryMessageArrivesInOrderAtItsTime)
{
    TJackTestServer server;
    if (!server.Ready()) {
        if (server.Why.rfind("jackd is not installed", 0) == 0)
            GTEST_SKIP() << server.Why;
        FAIL() << server.Why;
    }
    TJackTestClient monitor("midi-monitor");
    ASSERT_TRUE(monitor.Open());
    // Device 0 is the monitor's input, whatever else the server holds.
    SetMidiService(std::make_unique<TDevicesNamed>(CreateJackMidiService(),
                                                   JackPortDisplayName(monitor.Name() + ":input")));
    ASSERT_EQ(MidiService().OutputCount(), 1);

    // Notes at uneven times under a tempo that does not divide into
    // milliseconds, with a program change and a controller among them.
    TTestSong song(96, 2);
    song.Tempo(0, 428571);
    song.Short(1, 0, 0xC0, 5, 0);
    int32_t tick = 2;
    for (int k = 0; k < 30; ++k) {
        song.Short(1, tick, 0x90, uint8_t(40 + k), uint8_t(60 + k));
        song.Short(1, tick + 3 + k % 4, 0x80, uint8_t(40 + k), 0);
        tick += 5 + (k * 7) % 6;
    }
    song.Short(1, tick, 0xB0, 7, 90);
    std::vector<std::pair<int32_t, std::vector<uint8_t>>> expected; // in the track's order
    for (int i = 0; i < song.Track(1).EventCount(); ++i) {
        const TTrackEvent *event = song.Track(1).GetEvent(i);
        if (event->Data.Status >= 0x80 && event->Data.Status < 0xF0) {
            std::vector<uint8_t> bytes{event->Data.Status, event->Data.Data1};
            if ((event->Data.Status & 0xE0) != 0xC0)
                bytes.push_back(event->Data.Data2);
            expected.emplace_back(event->Time, bytes);
        }
    }
    TMidiPosition map;
    map.SetMidiData(&song.Data);

    TTrackOutputs outputs;
    outputs.SetMidiData(&song.Data);
    outputs.SetActive(true);
    // The song's messages, whole and in order, after what the routing sent
    // when it was set up (the track's patch).
    auto songStart = [&](const std::vector<TJackTestClient::TMessage> &received) {
        for (size_t at = received.size() >= expected.size() ? received.size() - expected.size() + 1 : 0; at-- > 0;) {
            bool all = true;
            for (size_t i = 0; all && i < expected.size(); ++i)
                all = received[at + i].Bytes == expected[i].second;
            if (all)
                return int(at);
        }
        return -1;
    };
    // A cycle of the monitor that runs more than a period late can find the
    // next cycle's messages in its port, stamped with its own frame times,
    // and lose its own: the server works so for every client, and what
    // arrives in such a cycle says nothing of when the program sent it. Those
    // messages are not timed, and the song is played again (five times at
    // most) while its messages did not all arrive after such a cycle, or
    // while fewer than half of them could be timed.
    const TJackTiming timing = JackClientTiming();
    const int64_t cycleUs = int64_t(timing.PeriodFrames) * 1000000 / timing.SampleRate;
    auto timeable = [&](const TJackTestClient::TMessage &message) { return message.CallbackAfterEstimateUs <= cycleUs; };
    std::vector<TJackTestClient::TMessage> received;
    int64_t startUs = 0;
    int before = -1;
    for (int attempt = 1; attempt <= 5; ++attempt) {
        const size_t first = monitor.ReceivedCount();
        const int lateCycles = monitor.LateCycles();
        TUiQueue queue;
        TMidiPlayer player;
        player.SetPostToUi(queue.Poster());
        player.SetTrackOutputs(&outputs);
        player.SetPlay(true);
        startUs = player.StartedAtUs();
        for (int i = 0; i < 600 && player.State() != TMidiPlayer::psStopped; ++i)
            queue.WaitAndProcess(std::chrono::milliseconds(50));
        ASSERT_EQ(player.State(), TMidiPlayer::psStopped) << "the song did not end";
        auto since = [&] {
            std::vector<TJackTestClient::TMessage> all = monitor.Received();
            return std::vector<TJackTestClient::TMessage>(all.begin() + std::ptrdiff_t(first), all.end());
        };
        for (int i = 0; i < 500 && songStart(received = since()) < 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10)); // waiting for the last cycles, not a timing
        before = songStart(received);
        player.SetTrackOutputs(nullptr);
        if (before < 0 && monitor.LateCycles() == lateCycles)
            break; // lost or disordered by the program: judged below
        if (before >= 0 &&
            2 * std::count_if(received.begin() + before, received.begin() + before + std::ptrdiff_t(expected.size()),
                              timeable) >= std::ptrdiff_t(expected.size()))
            break;
        std::cout << "attempt " << attempt << ": the monitor's cycles ran more than a period late, played again\n";
    }
    if (before < 0) {
        std::string arrived;
        for (const auto &message : received) {
            arrived += "\n ";
            for (uint8_t byte : message.Bytes)
                arrived += " " + std::to_string(byte);
        }
        FAIL() << "the song's messages did not all arrive in order; " << received.size() << " arrived:" << arrived;
    }

    std::vector<int64_t> lateness;
    for (size_t i = 0; i < expected.size(); ++i) {
        map.SetPosition(expected[i].first);
        lateness.push_back(received[size_t(before) + i].TimeUs - (startUs + map.TimeUs()));
    }
    // Every message's lateness, for reading a failure, with the monitor's
    // view of the cycle it came in (cycle frame counter, frame in the cycle,
    // how long after JACK's estimate of the cycle's start the cycle ran).
    std::string all;
    for (size_t i = 0; i < lateness.size(); ++i) {
        const auto &message = received[size_t(before) + i];
        all += "\n  " + std::to_string(i) + ": " + std::to_string(lateness[i]) + " (cycle " +
               std::to_string(message.CycleFrame) + " frame " + std::to_string(message.Frame) + " ran " +
               std::to_string(message.CallbackAfterEstimateUs) + " us after)";
    }
    size_t timed = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        if (!timeable(received[size_t(before) + i]))
            continue;
        ++timed;
        // One cycle after its time; a busy machine may add a little. The
        // frame clock is an estimate: a few frames either way.
        EXPECT_GE(lateness[i], cycleUs / 2) << "message " << i << " before its time";
        EXPECT_LE(lateness[i], 3 * cycleUs + 20000) << "message " << i;
    }
    if (HasFailure())
        ADD_FAILURE() << "every message's lateness (us):" << all;
    outputs.SetActive(false);
    map.SetMidiData(nullptr);
    SetMidiService(nullptr);
    if (timed < expected.size())
        std::cout << timed << " of " << expected.size() << " messages timed; the others came in cycles that ran late\n";
    if (timed == 0)
        GTEST_SKIP() << "every cycle of the monitor ran more than a period late: too busy a machine to time messages";
}

} // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
// Playback timing through JACK against the virtual device, in the same run:
// the same song (notes every 20 to 40 ms on four tracks under a tempo that
// does not divide into milliseconds) played by the real-time player
//   - to a virtual output, which time-stamps each message as it is sent (the
//     timer thread's wake-up lateness), and
//   - to a JACK port read by a test client, which notes each message at the
//     time of the frame it arrived at.
// Each message's lateness is its arrival against its due time (its tick's
// time through the tempo map, from the start of playback). Reported per
// device: late_p50_ms, late_p99_ms, late_max_ms, and spread_p99_ms (p99
// minus p50: how much the timing varies around its typical lateness). For
// JACK also cycle_ms, the server's period: messages are placed one cycle
// after their due time, so JACK's lateness is that cycle plus the spread.
// Cases rt:0 and rt:1: without and with "Boost Playback Priority" (real-time
// scheduling for the timer thread, where the system grants it).
//
// Uses the JACK server JACK_DEFAULT_SERVER names when one runs, else starts
// `jackd -d dummy` (48 kHz, --period frames, 128 by default) for the run.
//   build/bin/benchJackPlayback [--seconds=5] [--period=128]
#include "../tests/jackFixtures.h"
#include "engine/cmpMidiPlayer.h"
#include "engine/cmpMidiPosition.h"
#include "engine/cmpTrackOutputs.h"
#include "model/cmpMidiData.h"
#include "platform/unitJackMidi.h"
#include "platform/unitVirtualMidi.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

double PlaySeconds = 5;
int PeriodFrames = 128;
constexpr int Tracks = 4;

void BuildSong(TMidiData &song)
{
    song.New();
    song.SetPPQN(480);
    for (int t = 0; t <= Tracks; ++t)
        song.AddTrack(t);
    const int usPerQuarter = 428571;
    const uint8_t tempo[3] = {uint8_t(usPerQuarter >> 16), uint8_t(usPerQuarter >> 8), uint8_t(usPerQuarter)};
    song.GetTrack(0)->InsertMetaEvent(0, Midi::MetaTempo, tempo, 3);
    const int songTicks = int(PlaySeconds * 1e6 / usPerQuarter * 480);
    for (int t = 1; t <= Tracks; ++t) {
        TMidiTrackStream *track = song.GetTrack(t);
        track->BeginUpdate();
        const auto channel = uint8_t(t - 1);
        int k = 0;
        for (int tick = t * 7; tick < songTicks - 100; tick += 23 + (k * 13 + t * 5) % 23, ++k) {
            const auto note = uint8_t(40 + (k + t * 5) % 48);
            track->InsertEvent(tick, TEventData(uint8_t(0x90 | channel), note, 80), 0);
            track->InsertEvent(tick + 11, TEventData(uint8_t(0x80 | channel), note, 0), 0);
        }
        track->EndUpdate();
    }
}

struct TArrival
{
    uint32_t Message;
    int64_t TimeUs;
};

// Plays the song on device 0 of the service installed and returns the
// lateness (ms) of every note message against its due time.
template <class Collect> std::vector<double> Play(TMidiData &song, bool realTime, Collect collect)
{
    TMidiPosition map;
    map.SetMidiData(&song);
    TTrackOutputs outputs;
    outputs.SetMidiData(&song);
    outputs.SetActive(true);
    TUiQueue queue;
    TMidiPlayer player;
    player.SetPostToUi(queue.Poster());
    player.SetBoostPriority(realTime);
    player.SetTrackOutputs(&outputs);
    player.SetPlay(true);
    const int64_t startUs = player.StartedAtUs();
    while (player.State() != TMidiPlayer::psStopped)
        queue.WaitAndProcess(std::chrono::milliseconds(50));
    const std::vector<TArrival> arrivals = collect();

    // Each track has a channel of its own: match each channel's notes in order.
    std::map<int, std::vector<int32_t>> ticksByChannel;
    for (int t = 1; t <= Tracks; ++t)
        for (int i = 0; i < song.GetTrack(t)->EventCount(); ++i)
            if (song.GetTrack(t)->GetEvent(i)->Data.Status < 0xF0) // not the end of the track
                ticksByChannel[t - 1].push_back(song.GetTrack(t)->GetEvent(i)->Time);
    std::map<int, size_t> next;
    std::vector<double> lateness;
    for (const TArrival &arrival : arrivals) {
        const int kind = arrival.Message & 0xF0;
        if (kind != 0x80 && kind != 0x90)
            continue;
        auto &ticks = ticksByChannel[arrival.Message & 0x0F];
        if (next[arrival.Message & 0x0F] >= ticks.size())
            continue;
        map.SetPosition(ticks[next[arrival.Message & 0x0F]++]);
        lateness.push_back(double(arrival.TimeUs - (startUs + map.TimeUs())) / 1000.0);
    }
    outputs.SetActive(false);
    map.SetMidiData(nullptr);
    return lateness;
}

void Report(benchmark::State &state, const std::string &prefix, std::vector<double> lateness)
{
    std::sort(lateness.begin(), lateness.end());
    auto at = [&](double q) { return lateness.empty() ? 0.0 : lateness[size_t(q * double(lateness.size() - 1))]; };
    state.counters[prefix + "events"] = double(lateness.size());
    state.counters[prefix + "late_p50_ms"] = at(0.5);
    state.counters[prefix + "late_p99_ms"] = at(0.99);
    state.counters[prefix + "late_max_ms"] = lateness.empty() ? 0 : lateness.back();
    state.counters[prefix + "spread_p99_ms"] = at(0.99) - at(0.5);
}

void BM_JackAgainstVirtual(benchmark::State &state)
{
    TJackTestServer server(PeriodFrames);
    if (!server.Ready()) {
        state.SkipWithError(server.Why.c_str());
        return;
    }
    TJackTestClient monitor("midi-monitor");
    if (!monitor.Open()) {
        state.SkipWithError("the test client could not join the JACK server");
        return;
    }
    TMidiData song;
    BuildSong(song);
    const bool realTime = state.range(0) != 0;
    for (auto _ : state) {
        // The virtual device: arrival is the moment the timer thread sent it.
        auto service = std::make_unique<TVirtualMidiService>(std::string());
        TVirtualMidiService *virtualMidi = service.get();
        SetMidiService(std::move(service));
        Report(state, "virtual_", Play(song, realTime, [&] {
                   std::vector<TArrival> arrivals;
                   for (const TVirtualMidiEvent &event : virtualMidi->Received(0))
                       if (event.Kind == TVirtualMidiEvent::Short)
                           arrivals.push_back({event.Message, event.TimeUs});
                   return arrivals;
               }));

        // JACK: arrival is the time of the frame it reached the client at.
        SetMidiService(std::make_unique<TDevicesNamed>(CreateJackMidiService(),
                                                       JackPortDisplayName(monitor.Name() + ":input")));
        const TJackTiming timing = JackClientTiming();
        state.counters["jack_cycle_ms"] = timing.SampleRate ? 1000.0 * timing.PeriodFrames / timing.SampleRate : 0;
        Report(state, "jack_", Play(song, realTime, [&] {
                   std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the last cycles
                   std::vector<TArrival> arrivals;
                   for (const auto &message : monitor.Received())
                       if (message.Bytes.size() == 3)
                           arrivals.push_back({PackShortMessage(message.Bytes[0], message.Bytes[1], message.Bytes[2]),
                                               message.TimeUs});
                   return arrivals;
               }));
        SetMidiService(nullptr);
    }
}
BENCHMARK(BM_JackAgainstVirtual)->ArgName("rt")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    std::vector<char *> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--seconds=", 10) == 0)
            PlaySeconds = std::max(1.0, std::atof(argv[i] + 10));
        else if (std::strncmp(argv[i], "--period=", 9) == 0)
            PeriodFrames = std::max(16, std::atoi(argv[i] + 9));
        else
            rest.push_back(argv[i]);
    }
    int count = int(rest.size());
    benchmark::Initialize(&count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

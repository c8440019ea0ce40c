// SPDX-License-Identifier: GPL-3.0-or-later
// Echo latency of the MIDI input: the time from a message entering a virtual
// input to its echo leaving the virtual output, while the player plays a
// dense song on that same output (so the echo competes with playback for the
// device and the player's lock). Reports the median, 99th percentile and
// maximum in microseconds.
#include "engine/cmpMidiInput.h"
#include "engine/cmpMidiPlayer.h"
#include "engine/cmpTrackOutputs.h"
#include "model/cmpMidiData.h"
#include "platform/unitClock.h"
#include "platform/unitVirtualMidi.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <thread>

namespace {

constexpr int Tracks = 8;
constexpr int Ppqn = 480;
constexpr int SongTicks = Ppqn * 4 * 16;
constexpr uint8_t EchoChannel = 15; // no track of the song plays on it

// Notes every few milliseconds on each of eight tracks (channels 0 to 7).
void BuildDenseSong(TMidiData &song)
{
    song.New();
    song.SetPPQN(Ppqn);
    for (int t = 0; t <= Tracks; ++t)
        song.AddTrack(t);
    for (int t = 1; t <= Tracks; ++t) {
        TMidiTrackStream *track = song.GetTrack(t);
        track->BeginUpdate();
        const uint8_t channel = uint8_t(t - 1);
        for (int tick = t; tick < SongTicks - 20; tick += 8 + t % 3) {
            const uint8_t note = uint8_t(40 + (tick / 8 + t * 5) % 48);
            track->InsertEvent(tick, TEventData(uint8_t(0x90 | channel), note, 80), 0);
            track->InsertEvent(tick + 6, TEventData(uint8_t(0x80 | channel), note, 0), 0);
        }
        track->EndUpdate();
    }
}

double Percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(fraction * double(values.size())))];
}

void BM_EchoLatency(benchmark::State &state)
{
    auto service = std::make_unique<TVirtualMidiService>(std::string());
    TVirtualMidiService *midi = service.get();
    SetMidiService(std::move(service));
    TMidiData song;
    BuildDenseSong(song);
    const int messages = int(state.range(0));
    std::vector<double> latencies;

    for (auto _ : state) {
        TTrackOutputs outputs;
        outputs.SetMidiData(&song);
        outputs.SetActive(true);
        TUiQueue queue;
        TMidiPlayer player;
        player.SetTimerPeriod(1);
        player.SetTimerResolution(1);
        player.SetPostToUi(queue.Poster());
        player.SetTrackOutputs(&outputs);
        TMidiInput input;
        input.SetSendLock(player.SharedLock());
        input.SetPostToUi(queue.Poster());
        input.SetEchoPort(0);
        input.SetChannelOverride(EchoChannel);
        input.SetDeviceOpen(0, true);
        midi->ClearAll();

        player.SetPlay(true);
        std::vector<int64_t> fed;
        fed.reserve(size_t(messages));
        for (int i = 0; i < messages; ++i) {
            // A key pressed and released every millisecond or so, as a fast player would.
            const uint32_t message = i % 2 == 0 ? PackShortMessage(0x90, 60, 100) : PackShortMessage(0x80, 60, 0);
            fed.push_back(MonotonicUs());
            midi->FeedShort(0, message);
            std::this_thread::sleep_for(std::chrono::microseconds(900));
            queue.ProcessPending();
        }
        player.Stop();

        size_t next = 0;
        for (const TVirtualMidiEvent &event : midi->Received(0))
            if (event.Kind == TVirtualMidiEvent::Short && (event.Message & 0x0F) == EchoChannel &&
                (event.Message & 0xE0) == 0x80 && next < fed.size())
                latencies.push_back(double(event.TimeUs - fed[next++]));
    }
    state.counters["median_us"] = Percentile(latencies, 0.5);
    state.counters["p99_us"] = Percentile(latencies, 0.99);
    state.counters["max_us"] = Percentile(latencies, 1.0);
    state.counters["echoes"] = double(latencies.size());
    SetMidiService(nullptr);
}

} // namespace

BENCHMARK(BM_EchoLatency)->Arg(3000)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

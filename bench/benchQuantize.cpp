// SPDX-License-Identifier: GPL-3.0-or-later
// Quantize of a whole track of 1,000,000 events (notes played off the grid,
// controllers between them) onto sixteenths with the dialog's defaults, in
// a song whose map changes signature and tempo along the way. The goal is
// at most 200 ms for the edit.
#include "engine/unitGrid.h"
#include "engine/unitTrackEdits.h"
#include "songFixture.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

constexpr int Events = 1000000;

void BuildSong(TMidiData &song)
{
    BuildBenchSong(song, 1, 0);
    TMidiTrackStream *control = song.GetTrack(0);
    uint8_t threeFour[4] = {3, 2, 24, 8};
    control->InsertMetaEvent(1920 * 100, Midi::MetaTimeSignature, threeFour, 4);
    auto owned = std::make_unique<TMidiTrackStream>(Events + 16);
    owned->InitNewTrack();
    TMidiTrackStream *track = song.AppendTrack(std::move(owned));
    std::vector<TMidiTrackStream::TNewEvent> events;
    events.reserve(Events);
    int32_t time = 0;
    for (int i = 0; int(events.size()) < Events - 4; ++i) {
        time += 7 + (i * 13) % 50;
        const uint8_t note = uint8_t(36 + i % 48);
        if (i % 3 == 2) {
            events.push_back({time, TEventData(0xB0, 7, uint8_t(i & 0x7F)), 0});
        } else {
            events.push_back({time, TEventData(0x90, note, 100), 0});
            events.push_back({time + 60 + i % 90, TEventData(0x80, note, 0), 0});
        }
    }
    std::stable_sort(events.begin(), events.end(), [](const auto &a, const auto &b) { return a.Time < b.Time; });
    track->InsertEvents(std::move(events));
    track->LinkNotes();
}

void BM_QuantizeWholeTrack(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto song = std::make_unique<TMidiData>();
        BuildSong(*song);
        TMidiTrackStream &track = *song->GetTrack(1);
        state.ResumeTiming();
        const TBarMap map(song.get());
        Quantize(track, map, 0, 0, TQuantizeOptions{});
        benchmark::DoNotOptimize(track.EventCount());
        state.PauseTiming();
        state.counters["events"] = track.EventCount();
        song.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_QuantizeWholeTrack)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();

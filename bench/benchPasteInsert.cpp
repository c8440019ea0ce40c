// SPDX-License-Identifier: GPL-3.0-or-later
// Paste Insert of a whole large track into itself: Select All, Copy, then
// Paste Insert at the start of a track of 1,000,000 events (notes, note-offs
// and controllers). The pasted events land among the track's own at equal
// times, so every one of them is merged into the full length of the track.
// The goal is well under a second for the paste.
#include "model/unitClipboardPayload.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

constexpr int Events = 1000000;

std::unique_ptr<TMidiTrackStream> BuildTrack()
{
    // Room for the track and its pasted copy.
    auto track = std::make_unique<TMidiTrackStream>(2 * Events + 16);
    track->InitNewTrack();
    std::vector<TMidiTrackStream::TNewEvent> events;
    events.reserve(Events);
    int32_t time = 0;
    for (int i = 0; int(events.size()) < Events - 3; ++i) {
        time += 10 + i % 17;
        const uint8_t note = uint8_t(36 + i % 48);
        if (i % 3 == 2)
            events.push_back({time, TEventData(0xB0, 7, uint8_t(i & 0x7F)), 0});
        else
            events.push_back({time, TEventData(i % 3 == 0 ? 0x90 : 0x80, note, i % 3 == 0 ? 100 : 0), 0});
    }
    track->InsertEvents(std::move(events));
    return track;
}

void BM_PasteInsertWholeTrack(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<TMidiTrackStream> track = BuildTrack();
        const std::vector<uint8_t> payload = track->ClipboardPayload(0, INT32_MAX);
        state.ResumeTiming();
        PasteInsert(*track, payload, 0);
        benchmark::DoNotOptimize(track->EventCount());
    }
    state.counters["events"] = Events;
}
BENCHMARK(BM_PasteInsertWholeTrack)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();

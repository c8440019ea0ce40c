// SPDX-License-Identifier: GPL-3.0-or-later
// Autosave of a large generated song (1.5 million events): the time
// the user-interface thread spends on an autosave (the file is written on
// the autosave's own thread) when the song changed since the last one (its
// bytes are taken) and when it did not (its change count stands), and the
// whole write to the disk, synced, as a signal's write at once costs.
#include "songFixture.h"

#include "model/unitAutosave.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// The recovery folder in a folder of the benchmark's own, removed at the end.
class TBenchState
{
public:
    TBenchState()
        : FPath((std::filesystem::temp_directory_path() / ("quarvel-bench-state-" + std::to_string(getpid()))).string())
    {
        std::filesystem::create_directories(FPath);
        setenv("XDG_STATE_HOME", FPath.c_str(), 1);
    }
    ~TBenchState() { std::filesystem::remove_all(FPath); }

private:
    std::string FPath;
};

TMidiData &BenchSong()
{
    static TBenchState state;
    static TMidiData song;
    if (song.TrackCount() == 0)
        BuildBenchSong(song, 16, 100000); // 15 tracks of 100,000 events and the tempo map
    return song;
}

// What Write costs the thread that calls it, for a song that changed since
// the last autosave: the song turned into the bytes of a Standard MIDI File
// and handed to the autosave's thread.
void BM_AutosaveChangedOnTheCallingThread(benchmark::State &state)
{
    TMidiData &song = BenchSong();
    TAutosave autosave;
    uint64_t generation = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        autosave.Write(song, ++generation);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        autosave.Wait();
    }
    autosave.Remove();
    state.counters["events"] = double(SongEventCount(song));
}

// The same for a song that did not change since the last autosave (an
// unsaved song while the user does something else): the window's timer
// still calls Write at every interval.
void BM_AutosaveUnchangedOnTheCallingThread(benchmark::State &state)
{
    TMidiData &song = BenchSong();
    TAutosave autosave;
    autosave.Write(song, 1);
    autosave.Wait();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        autosave.Write(song, 1);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        autosave.Wait();
    }
    autosave.Remove();
    state.counters["events"] = double(SongEventCount(song));
}

// The whole autosave: bytes taken, written, synced, renamed into place.
void BM_AutosaveWritten(benchmark::State &state)
{
    TMidiData &song = BenchSong();
    for (auto _ : state) {
        TAutosave autosave;
        autosave.WriteNow(song);
        state.PauseTiming();
        autosave.Remove();
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK(BM_AutosaveChangedOnTheCallingThread)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_AutosaveUnchangedOnTheCallingThread)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_AutosaveWritten)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();

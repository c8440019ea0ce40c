// Load and save speed of Standard MIDI Files, and the memory a loaded song
// takes per event.
#include "songFixture.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <malloc.h>
#include <unistd.h>

namespace {

// The generated song's file, written once and removed when the program ends.
class TBenchFile
{
public:
    TBenchFile()
        : FPath((std::filesystem::temp_directory_path() / ("quarvel-bench-" + std::to_string(getpid()) + ".mid")).string())
    {
        TMidiData song;
        BuildBenchSong(song);
        song.SetFileName(FPath);
        song.Save();
    }
    ~TBenchFile() { std::remove(FPath.c_str()); }
    const std::string &Path() const { return FPath; }

private:
    std::string FPath;
};

std::string BenchFile()
{
    static const TBenchFile file;
    return file.Path();
}

void BM_LoadSong(benchmark::State &state)
{
    std::string file = BenchFile();
    int64_t bytes = int64_t(std::filesystem::file_size(file));
    int64_t events = 0;
    for (auto _ : state) {
        TMidiData song;
        song.SetFileName(file);
        song.SetActive(true);
        events = SongEventCount(song);
        benchmark::DoNotOptimize(song.TrackCount());
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.SetItemsProcessed(state.iterations() * events);
    state.counters["events"] = double(events);
}

void BM_SaveSong(benchmark::State &state)
{
    std::string file = BenchFile();
    TMidiData song;
    song.SetFileName(file);
    song.SetActive(true);
    std::string copy = file + ".copy.mid";
    song.SetFileName(copy);
    int64_t events = SongEventCount(song);
    for (auto _ : state)
        song.Save();
    int64_t bytes = int64_t(std::filesystem::file_size(copy));
    std::remove(copy.c_str());
    state.SetBytesProcessed(state.iterations() * bytes);
    state.SetItemsProcessed(state.iterations() * events);
}

// Bytes of memory in use per stored event: the backed part of every track's
// record stream plus what the heap holds for the song (data blocks, lists).
void BM_MemoryPerEvent(benchmark::State &state)
{
    std::string file = BenchFile();
    double perEvent = 0, reservedPerTrack = 0;
    for (auto _ : state) {
        size_t heapBefore = mallinfo2().uordblks;
        TMidiData song;
        song.SetFileName(file);
        song.SetActive(true);
        size_t heap = mallinfo2().uordblks - heapBefore;
        int64_t backed = 0;
        for (int t = 0; t < song.TrackCount(); ++t) {
            // Small tracks keep their records on the heap, counted above.
            if (song.GetTrack(t)->Reserved())
                backed += song.GetTrack(t)->GetSize();
            reservedPerTrack = std::max(reservedPerTrack, double(song.GetTrack(t)->Capacity()));
        }
        perEvent = double(backed + int64_t(heap)) / double(SongEventCount(song));
    }
    state.counters["bytes_per_event"] = perEvent;
    state.counters["reserved_per_track"] = reservedPerTrack;
}

} // namespace

BENCHMARK(BM_LoadSong)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveSong)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemoryPerEvent)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();

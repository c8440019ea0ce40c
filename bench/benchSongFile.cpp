// SPDX-License-Identifier: GPL-3.0-or-later
// Load and save speed of Standard MIDI Files, and the memory a loaded song
// takes per event.
#include "songFixture.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <malloc.h>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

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

// Not the program: what this machine takes to give a load its record pages.
// Every iteration maps fresh memory of each track's record size, backs it in
// one step and stores a record's worth of bytes every RecordSize bytes, on as
// many threads as a load reads tracks with, then gives the memory back (as
// the load benchmark frees each song). On a virtual machine that builds its
// page tables lazily, the first store into each fresh page costs far more
// than the store: this is the part of BM_LoadSong that no parsing can avoid.
void BM_RecordPagesFloor(benchmark::State &state)
{
    std::vector<size_t> sizes;
    {
        TMidiData song;
        song.SetFileName(BenchFile());
        song.SetActive(true);
        for (int t = 0; t < song.TrackCount(); ++t)
            sizes.push_back(size_t(song.GetTrack(t)->EventCount()) * TMidiTrackStream::RecordSize);
    }
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    for (auto _ : state) {
        std::atomic<size_t> next{0};
        auto touch = [&] {
            for (size_t i = next++; i < sizes.size(); i = next++) {
                const size_t bytes = sizes[i] + 8;
                auto *p = static_cast<uint8_t *>(
                    ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
                if (p == MAP_FAILED)
                    continue;
                ::madvise(p, bytes, MADV_POPULATE_WRITE);
                for (size_t at = 0; at < sizes[i]; at += TMidiTrackStream::RecordSize) {
                    uint64_t record = at;
                    std::memcpy(p + at, &record, 8);
                }
                benchmark::DoNotOptimize(p[sizes[i] / 2]);
                ::munmap(p, bytes);
            }
        };
        std::vector<std::thread> helpers;
        for (unsigned t = 1; t < threads; ++t)
            helpers.emplace_back(touch);
        touch();
        for (std::thread &helper : helpers)
            helper.join();
    }
}

// Not the program: this machine's floor for a load and a save of the song's
// file. The read floor reads the whole file into memory (one read into a
// buffer that lives across iterations) and makes one pass over its bytes;
// the write floor writes the same number of bytes to a new file beside it,
// syncs it and renames it over the old, as a save does.
void BM_ReadFloor(benchmark::State &state)
{
    const std::string file = BenchFile();
    std::vector<uint8_t> bytes(std::filesystem::file_size(file));
    for (auto _ : state) {
        FILE *in = std::fopen(file.c_str(), "rb");
        const size_t n = std::fread(bytes.data(), 1, bytes.size(), in);
        std::fclose(in);
        uint64_t sum = 0;
        for (size_t i = 0; i < n; ++i)
            sum += bytes[i];
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * int64_t(bytes.size()));
}

void BM_WriteFloor(benchmark::State &state)
{
    const std::string file = BenchFile();
    std::vector<uint8_t> bytes(std::filesystem::file_size(file), 0x5A);
    const std::string copy = file + ".floor.mid", temporary = copy + ".new";
    for (auto _ : state) {
        FILE *out = std::fopen(temporary.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fflush(out);
        ::fsync(fileno(out));
        std::fclose(out);
        std::rename(temporary.c_str(), copy.c_str());
    }
    std::remove(copy.c_str());
    state.SetBytesProcessed(state.iterations() * int64_t(bytes.size()));
}

} // namespace

BENCHMARK(BM_LoadSong)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveSong)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemoryPerEvent)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RecordPagesFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
// --write-song=PATH writes the generated song to PATH and ends (for runs of
// the whole program on it); anything else runs the benchmarks.
int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // The floor as a whole process, for runs beside the program's:
        // --read-floor=FILE reads FILE into memory and passes over its bytes;
        // --write-floor=IN,OUT writes as many bytes as IN holds to OUT, synced
        // and renamed into place.
        if (arg.rfind("--read-floor=", 0) == 0 || arg.rfind("--write-floor=", 0) == 0) {
            const bool read = arg[2] == 'r';
            std::string in = arg.substr(read ? 13 : 14), out;
            if (!read) {
                out = in.substr(in.find(',') + 1);
                in = in.substr(0, in.find(','));
            }
            std::vector<uint8_t> bytes(std::filesystem::file_size(in));
            if (read) {
                FILE *file = std::fopen(in.c_str(), "rb");
                const size_t n = std::fread(bytes.data(), 1, bytes.size(), file);
                std::fclose(file);
                uint64_t sum = 0;
                for (size_t k = 0; k < n; ++k)
                    sum += bytes[k];
                return sum == 1; // never: the sum is only used
            }
            const std::string temporary = out + ".new";
            FILE *file = std::fopen(temporary.c_str(), "wb");
            std::fwrite(bytes.data(), 1, bytes.size(), file);
            std::fflush(file);
            ::fsync(fileno(file));
            std::fclose(file);
            return std::rename(temporary.c_str(), out.c_str()) != 0;
        }
        if (arg.rfind("--write-song=", 0) == 0) {
            TMidiData song;
            BuildBenchSong(song);
            song.SetFileName(arg.substr(13));
            song.Save();
            return 0;
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

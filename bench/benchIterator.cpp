// SPDX-License-Identifier: GPL-3.0-or-later
// Cost of the playback iterator on a large song: a seek (chase) from the
// start to the end, and one 4 ms advance in the song's densest passage.
//
// The song: 16 tracks of about 95,000 events each (notes written with
// running status, note-offs as note-ons of velocity 0, controllers, pitch
// bends, program changes, some system-exclusive messages), a tempo map of
// 300 changes and a few time signatures in track 0, and one dense passage in
// the middle. It is written as a Standard MIDI File and read back, so the
// events are exactly what the reader makes of such a file. The outputs play
// into a device that discards what it receives, so that the figures are those
// of the iterator and the ports, not of a synthesizer.
#include "engine/cmpMidiIterator.h"
#include "engine/cmpMidiOutput.h"
#include "engine/cmpTrackOutputs.h"
#include "model/cmpMidiData.h"
#include "platform/unitMidiService.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
constexpr int Tracks = 16;
constexpr int EventsPerTrack = 95000;
constexpr int PPQN = 480;
constexpr int TempoChanges = 300;
constexpr int32_t AdvanceMs = 4; // the player's timer interval

// ---------------------------------------------------------------- devices that discard

int64_t DeviceMessages = 0; // messages that reached a device, for the counters

class TDiscardingOutput : public IMidiOutputDevice
{
public:
    void SendShort(uint32_t message) override { benchmark::DoNotOptimize(message), ++DeviceMessages; }
    void Reset() override {}
};

class TDiscardingService : public IMidiService
{
public:
    int OutputCount() const override { return 1; }
    std::string OutputName(int index) const override { return index == 0 ? "Discard" : ""; }
    std::unique_ptr<IMidiOutputDevice> OpenOutput(int index) override
    {
        return index == 0 ? std::make_unique<TDiscardingOutput>() : nullptr;
    }
    int InputCount() const override { return 0; }
    std::string InputName(int) const override { return std::string(); }
    std::unique_ptr<IMidiInputDevice> OpenInput(int, TMidiInputHandler) override { return nullptr; }
};

// ---------------------------------------------------------------- the song as a file

struct TFileEvent
{
    int32_t Tick;
    int Order; // keeps the generated order among events of one tick
    std::vector<uint8_t> Bytes; // status first
};

void PutVarLen(std::vector<uint8_t> &out, uint32_t value)
{
    uint8_t buffer[5];
    int n = 0;
    do {
        buffer[n++] = uint8_t(value & 0x7F);
        value >>= 7;
    } while (value);
    while (n > 1)
        out.push_back(uint8_t(buffer[--n] | 0x80));
    out.push_back(buffer[0]);
}

void PutBe32(std::vector<uint8_t> &out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(value >> shift));
}

// One "MTrk" chunk: channel messages use running status; system-exclusive
// and meta events break it, so the next channel message states its status.
std::vector<uint8_t> EncodeTrack(std::vector<TFileEvent> events)
{
    std::stable_sort(events.begin(), events.end(),
                     [](const TFileEvent &a, const TFileEvent &b) { return a.Tick != b.Tick ? a.Tick < b.Tick : a.Order < b.Order; });
    std::vector<uint8_t> body;
    int32_t last = 0;
    uint8_t running = 0;
    for (const TFileEvent &e : events) {
        PutVarLen(body, uint32_t(e.Tick - last));
        last = e.Tick;
        const uint8_t status = e.Bytes[0];
        if (status < 0xF0) {
            if (status != running)
                body.push_back(status);
            running = status;
            body.insert(body.end(), e.Bytes.begin() + 1, e.Bytes.end());
        } else if (status == 0xF0) {
            body.push_back(status);
            PutVarLen(body, uint32_t(e.Bytes.size() - 1));
            body.insert(body.end(), e.Bytes.begin() + 1, e.Bytes.end());
            running = 0;
        } else { // meta: FF type data...
            body.push_back(0xFF);
            body.push_back(e.Bytes[1]);
            PutVarLen(body, uint32_t(e.Bytes.size() - 2));
            body.insert(body.end(), e.Bytes.begin() + 2, e.Bytes.end());
            running = 0;
        }
    }
    const uint8_t endOfTrack[] = {0x00, 0xFF, 0x2F, 0x00};
    body.insert(body.end(), std::begin(endOfTrack), std::end(endOfTrack));
    std::vector<uint8_t> chunk = {'M', 'T', 'r', 'k'};
    PutBe32(chunk, uint32_t(body.size()));
    chunk.insert(chunk.end(), body.begin(), body.end());
    return chunk;
}

struct TDenseStretch
{
    int32_t First = 0, Last = 0;
};

// The events of one track: EventsPerTrack of them, ordinary music with a
// dense stretch (a chord every 2 ticks, controllers and bends on every tick).
std::vector<TFileEvent> GenerateTrack(int track, std::mt19937 &random, const TDenseStretch &dense)
{
    const uint8_t channel = uint8_t(track % 16);
    std::vector<TFileEvent> events;
    events.reserve(EventsPerTrack + 64);
    int order = 0;
    auto add = [&](int32_t tick, std::vector<uint8_t> bytes) { events.push_back({tick, order++, std::move(bytes)}); };
    auto note = [&](int32_t tick, int32_t length, uint8_t key) {
        add(tick, {uint8_t(0x90 | channel), key, uint8_t(40 + random() % 80)});
        add(tick + length, {uint8_t(0x90 | channel), key, 0});
    };
    add(0, {uint8_t(0xC0 | channel), uint8_t(random() % 128)});
    int32_t tick = 0;
    while (int(events.size()) < EventsPerTrack) {
        if (tick >= dense.First && tick < dense.Last) {
            if (tick % 2 == 0)
                for (int k = 0; k < 3; ++k)
                    note(tick, 1 + int32_t(random() % 3), uint8_t(48 + random() % 36));
            add(tick, {uint8_t(0xB0 | channel), 1, uint8_t(random() % 128)});
            add(tick, {uint8_t(0xB0 | channel), 11, uint8_t(random() % 128)});
            add(tick, {uint8_t(0xE0 | channel), uint8_t(random() % 128), uint8_t(random() % 128)});
            ++tick;
            continue;
        }
        tick += int32_t(random() % 12);
        const unsigned kind = random() % 100;
        if (kind < 50)
            note(tick, 10 + int32_t(random() % 400), uint8_t(24 + random() % 80));
        else if (kind < 78)
            add(tick, {uint8_t(0xB0 | channel), uint8_t(random() % 2 ? 7 : 64 + random() % 30), uint8_t(random() % 128)});
        else if (kind < 97)
            add(tick, {uint8_t(0xE0 | channel), uint8_t(random() % 128), uint8_t(random() % 128)});
        else if (kind < 99)
            add(tick, {uint8_t(0xC0 | channel), uint8_t(random() % 128)});
        else {
            std::vector<uint8_t> sysex = {0xF0, 0x43, 0x10, 0x4C};
            for (int n = int(random() % 12); n > 0; --n)
                sysex.push_back(uint8_t(random() % 128));
            sysex.push_back(0xF7);
            add(tick, std::move(sysex));
        }
    }
    return events;
}

std::vector<uint8_t> GenerateSongFile(int32_t &lengthTicks)
{
    std::mt19937 random(19931);
    // About 6 ticks per event: some 570,000 ticks, 10 minutes at 120 bpm.
    lengthTicks = EventsPerTrack / 2 * 12 / 2;
    const TDenseStretch dense{lengthTicks / 2, lengthTicks / 2 + 960};
    std::vector<std::vector<uint8_t>> chunks;
    for (int track = 0; track < Tracks; ++track) {
        std::vector<TFileEvent> events = GenerateTrack(track, random, dense);
        if (track == 0) {
            int order = -1000;
            for (int i = 0; i < TempoChanges; ++i) {
                const uint32_t microseconds = 375000 + uint32_t(random() % 225000); // 100 to 160 bpm
                events.push_back({int32_t(int64_t(lengthTicks) * i / TempoChanges), order++,
                                  {0xFF, 0x51, uint8_t(microseconds >> 16), uint8_t(microseconds >> 8), uint8_t(microseconds)}});
            }
            const uint8_t signatures[][2] = {{4, 2}, {3, 4}, {6, 3}, {7, 3}, {4, 2}, {5, 2}, {12, 3}, {4, 2}};
            for (int i = 0; i < 8; ++i)
                events.push_back({int32_t(int64_t(lengthTicks) * i / 8 + 7), order++,
                                  {0xFF, 0x58, signatures[i][0], signatures[i][1], 24, 8}});
        }
        chunks.push_back(EncodeTrack(std::move(events)));
    }
    std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, uint8_t(Tracks), uint8_t(PPQN >> 8), uint8_t(PPQN & 0xFF)};
    for (const auto &chunk : chunks)
        file.insert(file.end(), chunk.begin(), chunk.end());
    return file;
}

// ---------------------------------------------------------------- the routed song

struct TSavedPlace
{
    std::unique_ptr<TMidiPosition> Position = std::make_unique<TMidiPosition>();
    std::vector<int> NextEvents;
    int Events = 0; // events the advance from here sends
};

class TBenchSong
{
public:
    static TBenchSong &Get()
    {
        static TBenchSong song;
        return song;
    }

    TMidiData Song;
    TTrackOutputs Routing;
    TMidiIterator Iterator;
    TSavedPlace Densest;
    int64_t EventCount = 0;
    int Advances = 0;

    void Save(TSavedPlace &place)
    {
        place.Position->Assign(Iterator);
        place.NextEvents.clear();
        for (int i = 0; i < Routing.Count(); ++i)
            place.NextEvents.push_back(Routing.Items(i)->NextEvent());
    }
    // Puts the iterator back without chasing: the position part and each
    // output's progress. The devices keep what they were last sent.
    void Restore(const TSavedPlace &place)
    {
        Iterator.Assign(*place.Position);
        for (int i = 0; i < Routing.Count(); ++i)
            Routing.Items(i)->SetNextEvent(place.NextEvents[size_t(i)]);
    }

private:
    TBenchSong()
    {
        SetMidiService(std::make_unique<TDiscardingService>());
        SetPortSleepFunction([](int) {});
        int32_t length = 0;
        const std::vector<uint8_t> bytes = GenerateSongFile(length);
        char path[] = "/tmp/quarvel-bench-XXXXXX";
        const int fd = mkstemp(path);
        if (fd >= 0)
            close(fd);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
        Song.SetFileName(path);
        Song.SetActive(true);
        std::remove(path);
        for (int i = 0; i < Song.TrackCount(); ++i)
            EventCount += Song.GetTrack(i)->EventCount();

        Routing.SetMidiData(&Song);
        Routing.SetActive(true);
        Iterator.SetMidiData(&Song);
        Iterator.SetTrackOutputs(&Routing);
        Iterator.Reset();
        FindDensestAdvance();
    }

    // Plays the whole song once in 4 ms advances and keeps the place the
    // advance that sends the most events starts from.
    void FindDensestAdvance()
    {
        int sent = 0;
        Routing.OnEvent = [&sent](TMidiIterator *, int, const TEventData &) { ++sent; };
        TSavedPlace before;
        Iterator.SetPosition(0);
        while (!Iterator.Finished()) {
            Save(before);
            sent = 0;
            Iterator.Advance(AdvanceMs);
            ++Advances;
            if (sent > Densest.Events) {
                std::swap(Densest.Position, before.Position);
                Densest.NextEvents = before.NextEvents;
                Densest.Events = sent;
            }
        }
        Routing.OnEvent = nullptr;
    }
};

template <class F>
double Seconds(F &&work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_SeekStartToEnd(benchmark::State &state)
{
    TBenchSong &b = TBenchSong::Get();
    int64_t messages = 0;
    for (auto _ : state) {
        b.Iterator.SetPosition(0); // backward: rewind and patches, not timed
        const int64_t before = DeviceMessages;
        state.SetIterationTime(Seconds([&] { b.Iterator.GoToEnd(); }));
        messages = DeviceMessages - before;
    }
    state.counters["events_in_song"] = double(b.EventCount);
    state.counters["messages_chased"] = double(messages);
    state.counters["end_tick"] = b.Iterator.Position();
}
BENCHMARK(BM_SeekStartToEnd)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(30);

void BM_SeekBackwardFromEnd(benchmark::State &state)
{
    // A backward seek from the end to one tick before it: reset, patches and
    // the whole chase from the start again.
    TBenchSong &b = TBenchSong::Get();
    b.Iterator.GoToEnd();
    const int32_t end = b.Iterator.Position();
    for (auto _ : state) {
        b.Iterator.SetPosition(end);
        state.SetIterationTime(Seconds([&] { b.Iterator.SetPosition(end - 1); }));
    }
}
BENCHMARK(BM_SeekBackwardFromEnd)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(30);

void BM_AdvanceDensest(benchmark::State &state)
{
    TBenchSong &b = TBenchSong::Get();
    int64_t messages = 0;
    for (auto _ : state) {
        b.Restore(b.Densest);
        const int64_t before = DeviceMessages;
        state.SetIterationTime(Seconds([&] { b.Iterator.Advance(AdvanceMs); }));
        messages = DeviceMessages - before;
    }
    state.counters["messages_sent"] = double(messages);
    state.counters["at_tick"] = b.Densest.Position->Position();
}
BENCHMARK(BM_AdvanceDensest)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

void BM_PlayWholeSong(benchmark::State &state)
{
    // Every advance of a whole playback; the mean per advance is the
    // per-pass cost of ordinary passages.
    TBenchSong &b = TBenchSong::Get();
    int advances = 0;
    double total = 0;
    int64_t passes = 0;
    for (auto _ : state) {
        b.Iterator.SetPosition(0);
        advances = 0;
        const double seconds = Seconds([&] {
            while (!b.Iterator.Finished()) {
                b.Iterator.Advance(AdvanceMs);
                ++advances;
            }
        });
        state.SetIterationTime(seconds);
        total += seconds;
        passes += advances;
    }
    state.counters["advances"] = advances;
    state.counters["mean_us_per_advance"] = passes ? total * 1e6 / double(passes) : 0;
}
BENCHMARK(BM_PlayWholeSong)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
} // namespace

BENCHMARK_MAIN();

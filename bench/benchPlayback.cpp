// Real-time playback accuracy: plays a dense generated song through a
// virtual output that time-stamps every message and compares each message's
// arrival with the event's ideal time from the tempo map. Reports lateness
// (median, 99th percentile, maximum), events sent early, and the CPU time the
// process used per second of playback.
#include "engine/cmpMidiPlayer.h"
#include "engine/cmpMidiPosition.h"
#include "engine/cmpTrackOutputs.h"
#include "model/cmpMidiData.h"
#include "platform/unitClock.h"
#include "platform/unitVirtualMidi.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <sys/resource.h>

namespace {

constexpr int Tracks = 8;
constexpr int Ppqn = 480;
constexpr int SongTicks = Ppqn * 4 * 8; // eight bars

// Notes every few milliseconds on each of eight tracks, and a tempo change
// at every beat between 100 and 140 beats per minute.
void BuildDenseSong(TMidiData &song)
{
    song.New();
    song.SetPPQN(Ppqn);
    for (int t = 0; t <= Tracks; ++t)
        song.AddTrack(t);
    for (int beat = 0; beat * Ppqn < SongTicks; ++beat) {
        int usPerQuarter = 60000000 / (100 + (beat * 7) % 41);
        uint8_t tempo[3] = {uint8_t(usPerQuarter >> 16), uint8_t(usPerQuarter >> 8), uint8_t(usPerQuarter)};
        song.GetTrack(0)->InsertMetaEvent(beat * Ppqn, Midi::MetaTempo, tempo, 3);
    }
    for (int t = 1; t <= Tracks; ++t) {
        TMidiTrackStream *track = song.GetTrack(t);
        track->BeginUpdate();
        uint8_t channel = uint8_t(t - 1);
        for (int tick = t; tick < SongTicks - 20; tick += 8 + t % 3) {
            uint8_t note = uint8_t(40 + (tick / 8 + t * 5) % 48);
            track->InsertEvent(tick, TEventData(uint8_t(0x90 | channel), note, 80), 0);
            track->InsertEvent(tick + 6, TEventData(uint8_t(0x80 | channel), note, 0), 0);
        }
        track->EndUpdate();
    }
}

struct TSent
{
    uint32_t Message;
    int32_t Tick;
};

void BM_PlaybackLateness(benchmark::State &state)
{
    auto service = std::make_unique<TVirtualMidiService>(std::string());
    TVirtualMidiService *midi = service.get();
    SetMidiService(std::move(service));

    TMidiData song;
    BuildDenseSong(song);
    // Ideal time of every channel message, in the order one output sends them.
    TMidiPosition clock;
    clock.SetMidiData(&song);
    std::vector<double> lateness;
    int early = 0;
    double cpuPerSecond = 0;
    for (auto _ : state) {
        TTrackOutputs outputs;
        outputs.SetMidiData(&song);
        outputs.SetActive(true);
        TUiQueue queue;
        TMidiPlayer player;
        player.SetTimerPeriod(1);
        player.SetTimerResolution(int(state.range(0)));
        player.SetPostToUi(queue.Poster());
        player.SetTrackOutputs(&outputs);
        midi->ClearAll();

        struct rusage before, after;
        getrusage(RUSAGE_SELF, &before);
        int64_t startUs = MonotonicUs();
        player.SetPlay(true);
        while (player.State() != TMidiPlayer::psStopped)
            queue.WaitAndProcess(std::chrono::milliseconds(50));
        int64_t endUs = MonotonicUs();
        getrusage(RUSAGE_SELF, &after);
        auto cpuUs = [](const struct rusage &r) {
            return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000000.0 + r.ru_utime.tv_usec + r.ru_stime.tv_usec;
        };
        cpuPerSecond = (cpuUs(after) - cpuUs(before)) / double(endUs - startUs);

        // Every track plays on device 0; match its messages to the song's
        // channel events in sending order (per channel, so per track).
        std::map<int, std::vector<int32_t>> ticksByChannel;
        for (int t = 1; t <= Tracks; ++t) {
            TMidiTrackStream *track = song.GetTrack(t);
            for (int i = 0; i < track->EventCount(); ++i)
                if (track->GetEvent(i)->Data.Status < 0xF0)
                    ticksByChannel[track->GetEvent(i)->Data.Status & 0x0F].push_back(track->GetEvent(i)->Time);
        }
        std::map<int, size_t> next;
        for (const TVirtualMidiEvent &event : midi->Received(0)) {
            if (event.Kind != TVirtualMidiEvent::Short || (event.Message & 0xF0) < 0x80 || (event.Message & 0xF0) > 0x90)
                continue;
            int channel = event.Message & 0x0F;
            auto &ticks = ticksByChannel[channel];
            if (next[channel] >= ticks.size())
                continue; // the all-notes-off of the stop
            clock.SetPosition(ticks[next[channel]++]);
            double late = (event.TimeUs - startUs) / 1000.0 - clock.Time();
            lateness.push_back(late);
            if (late < 0)
                ++early;
        }
        outputs.SetActive(false);
    }
    std::sort(lateness.begin(), lateness.end());
    auto at = [&](double q) { return lateness.empty() ? 0.0 : lateness[size_t(q * double(lateness.size() - 1))]; };
    state.counters["events"] = double(lateness.size());
    state.counters["late_median_ms"] = at(0.5);
    state.counters["late_p99_ms"] = at(0.99);
    state.counters["late_max_ms"] = lateness.empty() ? 0 : lateness.back();
    state.counters["early_events"] = early;
    state.counters["cpu_percent_of_core"] = cpuPerSecond * 100;
    SetMidiService(nullptr);
}

} // namespace

// The main window plays with a 4 ms timer; 1 ms shows how much of the
// lateness is the pass interval.
BENCHMARK(BM_PlaybackLateness)->Arg(4)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_MAIN();

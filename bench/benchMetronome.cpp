// SPDX-License-Identifier: GPL-3.0-or-later
// The metronome's and the loop's timing in real-time playback, through
// virtual outputs that time-stamp every message on the monotonic clock.
//
// BM_MetronomeClicks plays a dense song (eight tracks of notes every few tens
// of milliseconds, tempo changes inside beats, 3/4 then 6/8) on device 0 with
// the metronome clicking on device 1, and reports, in the same run, how late
// each click arrived against its beat's time (click_late_p50_ms,
// click_late_p99_ms, click_late_max_ms, early_clicks) and how late the song's
// own events arrived against theirs (event_late_p99_ms, event_late_max_ms).
// Times are the tempo map's, divided by the playback speed, from the start.
//
// BM_LoopSeam loops two bars of a song that has an event every 54 ms or so
// (evenly spaced, so that the spacing across the loop end, through the jump
// to the loop start, is the song's own spacing) for several passes, and
// reports the time between the last event before each jump and the first
// after it against that spacing (seam_error_max_ms), beside the same error
// between neighbouring events inside the loop (spacing_error_p99_ms,
// spacing_error_max_ms), and seam_gap_ms, the gap measured at the seams.
// Times are those at which the player sent each event (the virtual device
// stamps the same moment), so that the chase at each jump is told apart.
//
//   build/bin/benchMetronome
//   build/bin/benchMetronome --seconds=6
#include "engine/cmpMetronome.h"
#include "engine/cmpMidiOutput.h"
#include "engine/cmpMidiPlayer.h"
#include "engine/cmpMidiPosition.h"
#include "engine/cmpTrackOutputs.h"
#include "model/cmpMidiData.h"
#include "platform/unitClock.h"
#include "platform/unitVirtualMidi.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

double PlaySeconds = 3;

constexpr int Ppqn = 480;
constexpr int Tracks = 8;
constexpr int Tempos[] = {428571, 500000, 333333, 612345, 461538};

void Meta(TMidiData &song, int32_t tick, uint8_t type, std::vector<uint8_t> bytes)
{
    song.GetTrack(0)->InsertMetaEvent(tick, type, bytes.data(), uint32_t(bytes.size()));
}

void BuildSong(TMidiData &song, int beats)
{
    song.New();
    song.SetPPQN(Ppqn);
    for (int t = 0; t <= Tracks; ++t)
        song.AddTrack(t);
    Meta(song, 0, Midi::MetaTimeSignature, {3, 2, 24, 8});
    Meta(song, Ppqn * 3 * 4, Midi::MetaTimeSignature, {6, 3, 24, 8});
    for (int beat = 0; beat < beats; beat += 2) {
        const int us = Tempos[(beat / 2) % 5];
        Meta(song, beat == 0 ? 0 : beat * Ppqn - Ppqn / 3 + 1, Midi::MetaTempo,
             {uint8_t(us >> 16), uint8_t(us >> 8), uint8_t(us)});
    }
    const int step = Ppqn / 16;
    for (int t = 1; t <= Tracks; ++t) {
        TMidiTrackStream *track = song.GetTrack(t);
        track->BeginUpdate();
        int k = 0;
        for (int tick = t % 3; tick < beats * Ppqn - 2 * step; tick += step + (k * 7 + t) % (step + 1), ++k) {
            const uint8_t note = uint8_t(40 + (k + t * 5) % 48);
            track->InsertEvent(tick, TEventData(uint8_t(0x90 | (t - 1)), note, 80), 0);
            track->InsertEvent(tick + step / 2 + 1, TEventData(uint8_t(0x80 | (t - 1)), note, 0), 0);
        }
        track->EndUpdate();
    }
}

double At(std::vector<double> &values, double q)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[size_t(q * double(values.size() - 1))];
}

void BM_MetronomeClicks(benchmark::State &state)
{
    auto service = std::make_unique<TVirtualMidiService>(std::string());
    TVirtualMidiService *midi = service.get();
    SetMidiService(std::move(service));
    TMidiData song;
    BuildSong(song, int(PlaySeconds * 4)); // about 1.5 PlaySeconds at these tempos
    TMidiPosition map;
    map.SetMidiData(&song);

    std::vector<double> clickLate, eventLate;
    int early = 0;
    for (auto _ : state) {
        TTrackOutputs outputs;
        outputs.SetMidiData(&song);
        outputs.SetActive(true);
        TMidiOutputPort clickPort;
        clickPort.SetPortId(1);
        clickPort.SetActive(true);
        TMetronome metronome;
        metronome.SetPort(&clickPort);
        metronome.SetEnabled(true);
        TUiQueue queue;
        TMidiPlayer player;
        player.SetTimerPeriod(1);
        player.SetTimerResolution(4);
        player.SetPostToUi(queue.Poster());
        player.SetTrackOutputs(&outputs);
        player.SetMetronome(&metronome);
        midi->ClearAll();
        player.SetPlay(true);
        const int64_t startUs = player.StartedAtUs();
        while (player.State() != TMidiPlayer::psStopped)
            queue.WaitAndProcess(std::chrono::milliseconds(50));

        // The beats, walked as the metronome lays them out: every beat of
        // the signature in force, from each signature's first tick.
        std::vector<double> beatMs;
        TMidiPosition walk;
        walk.SetMidiData(&song);
        for (int32_t tick = 0; tick < walk.EndTick();) {
            walk.SetPosition(tick);
            beatMs.push_back(double(walk.TimeUs()) / 1000.0);
            tick += walk.TicksPerBeat();
        }
        size_t beat = 0;
        for (const TVirtualMidiEvent &event : midi->Received(1)) {
            if (event.Kind != TVirtualMidiEvent::Short || (event.Message & 0xF0) != 0x90 || beat >= beatMs.size())
                continue;
            const double late = double(event.TimeUs - startUs) / 1000.0 - beatMs[beat++];
            clickLate.push_back(late);
            early += late < 0;
        }
        std::map<int, std::vector<int32_t>> ticksByChannel;
        for (int t = 1; t <= Tracks; ++t)
            for (int i = 0; i < song.GetTrack(t)->EventCount(); ++i)
                if (song.GetTrack(t)->GetEvent(i)->Data.Status < 0xF0)
                    ticksByChannel[t - 1].push_back(song.GetTrack(t)->GetEvent(i)->Time);
        std::map<int, size_t> next;
        for (const TVirtualMidiEvent &event : midi->Received(0)) {
            if (event.Kind != TVirtualMidiEvent::Short || (event.Message & 0xF0) < 0x80 || (event.Message & 0xF0) > 0x90)
                continue;
            auto &ticks = ticksByChannel[int(event.Message & 0x0F)];
            size_t &n = next[int(event.Message & 0x0F)];
            if (n >= ticks.size())
                continue;
            map.SetPosition(ticks[n++]);
            eventLate.push_back(double(event.TimeUs - startUs) / 1000.0 - double(map.TimeUs()) / 1000.0);
        }
        clickPort.SetActive(false);
        outputs.SetActive(false);
    }
    state.counters["clicks"] = double(clickLate.size());
    state.counters["early_clicks"] = early;
    state.counters["click_late_p50_ms"] = At(clickLate, 0.5);
    state.counters["click_late_p99_ms"] = At(clickLate, 0.99);
    state.counters["click_late_max_ms"] = clickLate.empty() ? 0 : clickLate.back();
    state.counters["event_late_p99_ms"] = At(eventLate, 0.99);
    state.counters["event_late_max_ms"] = eventLate.empty() ? 0 : eventLate.back();
    map.SetMidiData(nullptr);
    SetMidiService(nullptr);
}

void BM_LoopSeam(benchmark::State &state)
{
    SetMidiService(std::make_unique<TVirtualMidiService>(std::string()));
    // 4/4 at 428,571 us per quarter (which does not divide into whole
    // milliseconds or ticks): an event every eighth of a quarter (about 54 ms).
    TMidiData song;
    song.New();
    song.SetPPQN(Ppqn);
    song.AddTrack(0);
    song.AddTrack(1);
    Meta(song, 0, Midi::MetaTempo, {0x06, 0x8A, 0x1B});
    const int step = Ppqn / 8;
    const int32_t loopStart = 4 * Ppqn, loopEnd = 12 * Ppqn; // bars 2 and 3
    for (int32_t tick = 0, k = 0; tick < 16 * Ppqn; tick += step, ++k)
        song.GetTrack(1)->InsertEvent(tick, TEventData(0xB0, 1, uint8_t(k % 128)), 0);
    const double spacingMs = 428571.0 / 8 / 1000;
    const double loopMs = 428571.0 * 8 / 1000;

    std::vector<double> seamError, spacingError, seamGap;
    for (auto _ : state) {
        TTrackOutputs outputs;
        outputs.SetMidiData(&song);
        outputs.SetActive(true);
        // What playback sends, not what the chase at each jump sends again.
        std::vector<std::pair<int64_t, int>> played;
        played.reserve(100000);
        outputs.OnEvent = [&played](TMidiIterator *iterator, int, const TEventData &data) {
            if (iterator->Advancing() && played.size() < played.capacity())
                played.push_back({MonotonicUs(), data.Data2});
        };
        TUiQueue queue;
        TMidiPlayer player;
        player.SetTimerPeriod(1);
        player.SetTimerResolution(4);
        player.SetPostToUi(queue.Poster());
        player.SetTrackOutputs(&outputs);
        player.SetLoop(loopStart, loopEnd);
        player.SetLooping(true);
        player.SetPlay(true);
        const int64_t untilUs = MonotonicUs() + int64_t((PlaySeconds + loopMs / 1000 * 3) * 1e6);
        while (MonotonicUs() < untilUs)
            queue.WaitAndProcess(std::chrono::milliseconds(50));
        player.Stop();

        // Controller 1's values in arrival order: a drop in value is a seam.
        int previousValue = -1;
        int64_t previousUs = 0;
        for (const auto &[sentUs, value] : played) {
            if (previousValue >= 0) {
                const double gap = double(sentUs - previousUs) / 1000.0;
                if (value < previousValue) {
                    seamGap.push_back(gap);
                    seamError.push_back(std::fabs(gap - spacingMs));
                } else {
                    spacingError.push_back(std::fabs(gap - spacingMs));
                }
            }
            previousValue = value;
            previousUs = sentUs;
        }
        outputs.SetActive(false);
    }
    state.counters["seams"] = double(seamGap.size());
    state.counters["spacing_ms"] = spacingMs;
    double sum = 0;
    for (double gap : seamGap)
        sum += gap;
    state.counters["seam_gap_ms"] = seamGap.empty() ? 0 : sum / double(seamGap.size());
    state.counters["seam_error_max_ms"] = seamError.empty() ? 0 : *std::max_element(seamError.begin(), seamError.end());
    state.counters["spacing_error_p99_ms"] = At(spacingError, 0.99);
    state.counters["spacing_error_max_ms"] = spacingError.empty() ? 0 : spacingError.back();
    SetMidiService(nullptr);
}

} // namespace

BENCHMARK(BM_MetronomeClicks)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoopSeam)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    // --seconds=S: how long each case plays (3 by default).
    std::vector<char *> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--seconds=", 10) == 0)
            PlaySeconds = std::max(0.5, std::atof(argv[i] + 10));
        else
            args.push_back(argv[i]);
    }
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

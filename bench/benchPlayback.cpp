// SPDX-License-Identifier: GPL-3.0-or-later
// Real-time playback accuracy: plays a dense generated song through a
// virtual output that time-stamps every message on the monotonic clock, and
// compares each message's arrival with the time the tempo map gives its
// event (divided by the playback speed), counted from the start of playback.
//
// One case per resolution (96, 480, 960 ticks per quarter) x playback tempo
// (100 %, 400 %) x machine state:
//   load:0 rt:0   idle (as idle as the machine is);
//   load:1 rt:0   two busy processes per core, started by the benchmark;
//   load:1 rt:1   the same, with the player's real-time priority asked for
//                 (rt_granted says whether the system allowed it).
// Each case plays about --seconds of wall-clock time (3 by default).
// BM_SynthOnsets plays drum hits at uneven times through the built-in
// synthesizer rendering into a WAV file (QUARVEL_SYNTH_WAV) and reports how
// far each hit's onset in the file is from its time, measured from the first
// hit (onset_err_max_ms, onset_err_mean_ms), and how long after its time the
// first hit starts in the file (first_onset_after_due_ms: the sound's own
// attack, and the file's start, taken as the end of opening the device).
// BM_MachineWakeups is not the program: a bare thread that sleeps until
// absolute deadlines on the monotonic clock at the player's wake-up rates
// (about 225 a second at 100 %, 1,200 at 400 %), reporting the same
// late_p99_ms, late_max_ms, cpu_percent_of_core and cpu_us_per_wakeup: what
// this machine itself gives any program that wakes that often.
// Reported per case: events, early_events (sent before their time),
// late_median_ms, late_p99_ms, late_max_ms, cpu_percent_of_core (the
// process's CPU time per second of playback), sending_passes_per_s (how
// often the timer thread woke to send, told by the arrival times),
// wakeups_per_s (every pass of the timer thread, sending or not) and
// cpu_us_per_wakeup (the process's CPU time divided by those passes: on a
// virtual machine most of it is the wake-up itself, and it is steadier than
// the lateness on a shared machine), and due_times_per_s (how many
// different moments the events fall due at: the wake-ups a pass per due
// moment would take; moments within TimerResolution, 4 ms here, of each
// other share one pass, so a dense song wakes the timer less often).
//
//   build/bin/benchPlayback                          every case
//   build/bin/benchPlayback --cases='ppqn:96/'       cases whose name matches
//   build/bin/benchPlayback --cases='load:0' --seconds=5
//   build/bin/benchPlayback --cases=Synth
// (--cases is --benchmark_filter: a regular expression on the case names.)
#include "engine/cmpMidiPlayer.h"
#include "engine/cmpMidiPosition.h"
#include "engine/cmpTrackOutputs.h"
#include "model/cmpMidiData.h"
#include "platform/unitClock.h"
#include "platform/unitPriority.h"
#include "platform/unitSoftSynth.h"
#include "platform/unitVirtualMidi.h"
#include "songFixture.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int Tracks = 8;
double PlaySeconds = 3;

// Microseconds per quarter note that do not divide evenly into milliseconds
// or ticks, changing every two beats at a tick that is not on a beat.
constexpr int Tempos[] = {428571, 500000, 333333, 612345, 461538};

// About three seconds of playback at the given speed: notes every few tens of
// milliseconds on each of eight tracks, at ticks that fall anywhere within
// the beat, and the tempo changing every other beat.
void BuildDenseSong(TMidiData &song, int ppqn, int tempoPercent)
{
    song.New();
    song.SetPPQN(ppqn);
    for (int t = 0; t <= Tracks; ++t)
        song.AddTrack(t);
    // Enough beats for the time asked, at the tempos they will have.
    int beats = 0;
    for (double ms = 0; ms < PlaySeconds * 1000 * tempoPercent / 100; ++beats)
        ms += Tempos[(beats / 2) % 5] / 1000;
    const int songTicks = beats * ppqn;
    uint8_t signature[4] = {3, 2, 24, 8};
    song.GetTrack(0)->InsertMetaEvent(0, Midi::MetaTimeSignature, signature, 4);
    for (int beat = 0; beat < beats; beat += 2) {
        int usPerQuarter = Tempos[(beat / 2) % 5];
        uint8_t tempo[3] = {uint8_t(usPerQuarter >> 16), uint8_t(usPerQuarter >> 8), uint8_t(usPerQuarter)};
        song.GetTrack(0)->InsertMetaEvent(beat == 0 ? 0 : beat * ppqn - ppqn / 3 + 1, Midi::MetaTempo, tempo, 3);
    }
    const int step = std::max(ppqn / 16, 1); // about 30 ms
    for (int t = 1; t <= Tracks; ++t) {
        TMidiTrackStream *track = song.GetTrack(t);
        track->BeginUpdate();
        uint8_t channel = uint8_t(t - 1);
        int k = 0;
        for (int tick = t % 3; tick < songTicks - 2 * step; tick += step + (k * 7 + t) % (step + 1), ++k) {
            uint8_t note = uint8_t(40 + (k + t * 5) % 48);
            track->InsertEvent(tick, TEventData(uint8_t(0x90 | channel), note, 80), 0);
            track->InsertEvent(tick + step / 2 + 1, TEventData(uint8_t(0x80 | channel), note, 0), 0);
        }
        track->EndUpdate();
    }
}

// Two processes per core that only spin, for as long as the object lives.
class TBusyProcesses
{
public:
    explicit TBusyProcesses(bool start)
    {
        const unsigned count = start ? 2 * std::max(1u, std::thread::hardware_concurrency()) : 0;
        for (unsigned i = 0; i < count; ++i) {
            pid_t pid = fork();
            if (pid == 0) {
                for (;;)
                    __asm__ volatile(""); // spin, without the loop being optimised away
            }
            if (pid > 0)
                FPids.push_back(pid);
        }
        if (count)
            std::this_thread::sleep_for(std::chrono::milliseconds(200)); // let them take the cores
    }
    ~TBusyProcesses()
    {
        for (pid_t pid : FPids)
            kill(pid, SIGKILL);
        for (pid_t pid : FPids)
            waitpid(pid, nullptr, 0);
    }
    TBusyProcesses(const TBusyProcesses &) = delete;
    TBusyProcesses &operator=(const TBusyProcesses &) = delete;

private:
    std::vector<pid_t> FPids;
};

// Whether this system lets a thread of this process take real-time scheduling.
bool RealTimeAllowed()
{
    bool granted = false;
    std::thread probe([&] {
        TSavedPriority saved = BoostPriority();
        granted = saved.Boosted;
        RestorePriority(saved);
    });
    probe.join();
    return granted;
}

double CpuUs(const struct rusage &r)
{
    return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000000.0 + r.ru_utime.tv_usec + r.ru_stime.tv_usec;
}

void BM_Playback(benchmark::State &state)
{
    const int ppqn = int(state.range(0));
    const int tempoPercent = int(state.range(1));
    const bool load = state.range(2) != 0;
    const bool realTime = state.range(3) != 0;

    auto service = std::make_unique<TVirtualMidiService>(std::string());
    TVirtualMidiService *midi = service.get();
    SetMidiService(std::move(service));
    TMidiData song;
    BuildDenseSong(song, ppqn, tempoPercent);
    TMidiPosition map; // the ideal time of every event
    map.SetMidiData(&song);

    std::vector<double> lateness;
    std::vector<int32_t> dueSongMs; // of every event measured
    int early = 0;
    double cpuPerSecond = 0;
    int sendingPasses = 0;
    double playedSeconds = 0;
    double cpuUs = 0;
    uint64_t wakeups = 0;
    for (auto _ : state) {
        TBusyProcesses busy(load);
        TTrackOutputs outputs;
        outputs.SetMidiData(&song);
        outputs.SetActive(true);
        TUiQueue queue;
        TMidiPlayer player;
        player.SetTimerPeriod(1);
        player.SetTimerResolution(4);
        player.SetBoostPriority(realTime);
        player.SetTempoPercent(tempoPercent);
        player.SetPostToUi(queue.Poster());
        player.SetTrackOutputs(&outputs);
        midi->ClearAll();

        struct rusage before, after;
        getrusage(RUSAGE_SELF, &before);
        const int64_t startBeforeUs = MonotonicUs();
        player.SetPlay(true);
        const int64_t startUs = player.StartedAtUs(); // song time counts from here
        while (player.State() != TMidiPlayer::psStopped)
            queue.WaitAndProcess(std::chrono::milliseconds(50));
        const int64_t endUs = MonotonicUs();
        getrusage(RUSAGE_SELF, &after);
        wakeups = player.TimerPasses();
        cpuUs = CpuUs(after) - CpuUs(before);
        playedSeconds = double(endUs - startBeforeUs) / 1e6;
        cpuPerSecond = cpuUs / double(endUs - startBeforeUs);

        // Every track plays on device 0 on a channel of its own: match the
        // messages of each channel with that track's events in order.
        std::map<int, std::vector<int32_t>> ticksByChannel;
        for (int t = 1; t <= Tracks; ++t) {
            TMidiTrackStream *track = song.GetTrack(t);
            for (int i = 0; i < track->EventCount(); ++i)
                if (track->GetEvent(i)->Data.Status < 0xF0)
                    ticksByChannel[track->GetEvent(i)->Data.Status & 0x0F].push_back(track->GetEvent(i)->Time);
        }
        std::map<int, size_t> next;
        int64_t lastArrivalUs = -1;
        sendingPasses = 0;
        for (const TVirtualMidiEvent &event : midi->Received(0)) {
            if (event.TimeUs - lastArrivalUs > 20) // messages of one pass come within microseconds
                ++sendingPasses;
            lastArrivalUs = event.TimeUs;
            if (event.Kind != TVirtualMidiEvent::Short || (event.Message & 0xF0) < 0x80 || (event.Message & 0xF0) > 0x90)
                continue;
            const int channel = event.Message & 0x0F;
            auto &ticks = ticksByChannel[channel];
            if (next[channel] >= ticks.size())
                continue; // the notes released by the stop
            map.SetPosition(ticks[next[channel]++]);
            dueSongMs.push_back(map.Time());
            const double dueMs = map.TimeUs() / 1000.0 * 100.0 / tempoPercent;
            const double late = (event.TimeUs - startUs) / 1000.0 - dueMs;
            lateness.push_back(late);
            if (late < 0)
                ++early;
        }
        outputs.SetActive(false);
    }
    std::sort(lateness.begin(), lateness.end());
    auto at = [&](double q) { return lateness.empty() ? 0.0 : lateness[size_t(q * double(lateness.size() - 1))]; };
    state.counters["events"] = double(lateness.size());
    state.counters["early_events"] = early;
    state.counters["late_median_ms"] = at(0.5);
    state.counters["late_p99_ms"] = at(0.99);
    state.counters["late_max_ms"] = lateness.empty() ? 0 : lateness.back();
    state.counters["cpu_percent_of_core"] = cpuPerSecond * 100;
    state.counters["sending_passes_per_s"] = playedSeconds > 0 ? sendingPasses / playedSeconds : 0;
    std::sort(dueSongMs.begin(), dueSongMs.end());
    const auto dueTimes = std::unique(dueSongMs.begin(), dueSongMs.end()) - dueSongMs.begin();
    state.counters["due_times_per_s"] = playedSeconds > 0 ? double(dueTimes) / playedSeconds : 0;
    state.counters["wakeups_per_s"] = playedSeconds > 0 ? double(wakeups) / playedSeconds : 0;
    state.counters["cpu_us_per_wakeup"] = wakeups ? cpuUs / double(wakeups) : 0;
    if (realTime)
        state.counters["rt_granted"] = RealTimeAllowed() ? 1 : 0;
    map.SetMidiData(nullptr);
    SetMidiService(nullptr);
}

// A 16-bit PCM WAV file, as the synthesizer's WAV writer makes it.
struct TWavFile
{
    int Channels = 0;
    int SampleRate = 0;
    std::vector<int16_t> Samples; // interleaved

    size_t Frames() const { return Channels ? Samples.size() / size_t(Channels) : 0; }
    // The first frame at or after from whose loudest channel exceeds level.
    size_t FirstLouderThan(size_t from, int level) const
    {
        for (size_t i = from * size_t(Channels); i < Samples.size(); ++i)
            if (std::abs(int(Samples[i])) > level)
                return i / size_t(Channels);
        return Frames();
    }
};

bool ReadWav(const std::string &path, TWavFile &wav)
{
    std::ifstream file(path, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    auto le32 = [&](size_t at) { return uint32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24); };
    auto le16 = [&](size_t at) { return uint16_t(b[at] | b[at + 1] << 8); };
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
        return false;
    for (size_t at = 12; at + 8 <= b.size();) {
        const size_t size = le32(at + 4), body = at + 8;
        if (size > b.size() - body)
            return false;
        if (std::memcmp(&b[at], "fmt ", 4) == 0 && size >= 16) {
            wav.Channels = le16(body + 2);
            wav.SampleRate = int(le32(body + 4));
            if (le16(body + 14) != 16)
                return false;
        } else if (std::memcmp(&b[at], "data", 4) == 0) {
            wav.Samples.resize(size / 2);
            for (size_t i = 0; i < wav.Samples.size(); ++i)
                wav.Samples[i] = int16_t(le16(body + 2 * i));
        }
        at = body + size + (size & 1);
    }
    return wav.Channels > 0 && wav.SampleRate > 0;
}

void BM_SynthOnsets(benchmark::State &state)
{
    const std::string path =
        (std::filesystem::temp_directory_path() / ("quarvel-onsets-" + std::to_string(getpid()) + ".wav")).string();
    setenv("QUARVEL_SYNTH_WAV", path.c_str(), 1);
    SetMidiService(CreateSoftSynthService());
    // Claves on the drum channel, a short sharp sound, at uneven times 0.36
    // to 0.45 s apart under a tempo of 428,571 us per quarter.
    TMidiData song;
    song.New();
    song.SetPPQN(480);
    song.AddTrack(0);
    song.AddTrack(1);
    const uint8_t tempo[3] = {0x06, 0x8A, 0x1B}; // 428571
    song.GetTrack(0)->InsertMetaEvent(0, Midi::MetaTempo, tempo, 3);
    std::vector<int32_t> hits;
    for (int k = 0, tick = 480; k < 10; ++k, tick += 400 + (k * 37) % 101)
        hits.push_back(tick);
    for (int32_t tick : hits) {
        song.GetTrack(1)->InsertEvent(tick, TEventData(0x99, 75, 127), 0);
        song.GetTrack(1)->InsertEvent(tick + 30, TEventData(0x89, 75, 0), 0);
    }
    TMidiPosition map;
    map.SetMidiData(&song);

    double errMax = 0, errSum = 0, firstAfterDue = 0;
    int measured = 0;
    for (auto _ : state) {
        int64_t openedUs, startUs;
        {
            TTrackOutputs outputs;
            outputs.SetMidiData(&song);
            outputs.SetActive(true); // opens the synthesizer, whose WAV file starts last
            openedUs = MonotonicUs();
            TUiQueue queue;
            TMidiPlayer player;
            player.SetTimerResolution(4);
            player.SetPostToUi(queue.Poster());
            player.SetTrackOutputs(&outputs);
            player.SetPlay(true);
            startUs = player.StartedAtUs();
            while (player.State() != TMidiPlayer::psStopped)
                queue.WaitAndProcess(std::chrono::milliseconds(50));
            std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the last hit's sound
            outputs.SetActive(false); // finishes the file
        }
        TWavFile wav;
        if (!ReadWav(path, wav)) {
            state.SkipWithError("no WAV file was written");
            break;
        }
        constexpr int Level = 300;
        auto dueSeconds = [&](int32_t tick) {
            map.SetPosition(tick);
            return map.TimeUs() / 1000000.0;
        };
        const double first = double(wav.FirstLouderThan(0, Level)) / wav.SampleRate;
        firstAfterDue = (first - ((startUs - openedUs) / 1e6 + dueSeconds(hits[0]))) * 1000;
        for (size_t k = 1; k < hits.size(); ++k) {
            const double expected = first + dueSeconds(hits[k]) - dueSeconds(hits[0]);
            const size_t from = size_t(std::max(0.0, expected - 0.05) * wav.SampleRate);
            const double onset = double(wav.FirstLouderThan(from, Level)) / wav.SampleRate;
            const double err = std::abs(onset - expected) * 1000;
            errMax = std::max(errMax, err);
            errSum += err;
            ++measured;
        }
    }
    std::filesystem::remove(path);
    unsetenv("QUARVEL_SYNTH_WAV");
    map.SetMidiData(nullptr);
    SetMidiService(nullptr);
    state.counters["hits"] = measured + 1;
    state.counters["onset_err_max_ms"] = errMax;
    state.counters["onset_err_mean_ms"] = measured ? errSum / measured : 0;
    state.counters["first_onset_after_due_ms"] = firstAfterDue;
}

void BM_MachineWakeups(benchmark::State &state)
{
    const int perSecond = int(state.range(0));
    const int64_t stepNs = 1000000000 / perSecond;
    const int count = int(PlaySeconds * perSecond);
    std::vector<double> lateness;
    lateness.reserve(size_t(count));
    struct rusage before, after;
    for (auto _ : state) {
        std::thread sleeper([&] {
            ::prctl(PR_SET_TIMERSLACK, 1UL); // as the player's timer thread
            getrusage(RUSAGE_SELF, &before);
            int64_t deadline = MonotonicUs() * 1000 + stepNs;
            for (int i = 0; i < count; ++i, deadline += stepNs) {
                const timespec at{time_t(deadline / 1000000000), long(deadline % 1000000000)};
                clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
                timespec now;
                clock_gettime(CLOCK_MONOTONIC, &now);
                lateness.push_back(double(int64_t(now.tv_sec) * 1000000000 + now.tv_nsec - deadline) / 1e6);
            }
            getrusage(RUSAGE_SELF, &after);
        });
        sleeper.join();
    }
    std::sort(lateness.begin(), lateness.end());
    const double cpuUs = CpuUs(after) - CpuUs(before);
    state.counters["late_p99_ms"] = lateness.empty() ? 0 : lateness[size_t(double(lateness.size() - 1) * 0.99)];
    state.counters["late_max_ms"] = lateness.empty() ? 0 : lateness.back();
    state.counters["cpu_percent_of_core"] = cpuUs / (PlaySeconds * 1e6) * 100;
    state.counters["cpu_us_per_wakeup"] = lateness.empty() ? 0 : cpuUs / double(lateness.size());
}

// One note on one track every beat (500 ms at 100 %): a song that needs a
// wake-up twice a second.
void BuildSparseSong(TMidiData &song, int tempoPercent)
{
    song.New();
    song.SetPPQN(480);
    song.AddTrack(0);
    song.AddTrack(1);
    const int beats = int(PlaySeconds * 2 * tempoPercent / 100) + 2;
    TMidiTrackStream *track = song.GetTrack(1);
    for (int beat = 0; beat < beats; ++beat) {
        track->InsertEvent(beat * 480, TEventData(0x90, uint8_t(60 + beat % 12), 80), 0);
        track->InsertEvent(beat * 480 + 240, TEventData(0x80, uint8_t(60 + beat % 12), 0), 0);
    }
}

// What playback costs the process for a sparse song, the dense song and the
// big song of benchSongFile (1.5 million events), at 100 % and 400 %: each
// case plays --seconds of wall-clock time while the main thread reads the
// position and time every 100 ms, as the window's displays do. Reported:
// wakeups_per_s (passes of the timer thread per second), cpu_ms_per_song_s
// (the process's CPU time per second of song) and cpu_percent_of_core.
void BM_PlaybackCost(benchmark::State &state)
{
    const int kind = int(state.range(0)); // 0 sparse, 1 dense, 2 big
    const int tempoPercent = int(state.range(1));
    auto service = std::make_unique<TVirtualMidiService>(std::string());
    SetMidiService(std::move(service));
    TMidiData song;
    if (kind == 0)
        BuildSparseSong(song, tempoPercent);
    else if (kind == 1)
        BuildDenseSong(song, 480, tempoPercent);
    else
        BuildBenchSong(song);
    double cpuUs = 0, wallUs = 0;
    uint64_t wakeups = 0;
    for (auto _ : state) {
        TTrackOutputs outputs;
        outputs.SetMidiData(&song);
        outputs.SetActive(true);
        TUiQueue queue;
        TMidiPlayer player;
        player.SetTimerPeriod(1);
        player.SetTimerResolution(4);
        player.SetTempoPercent(tempoPercent);
        player.SetStopAtEnd(false);
        player.SetPostToUi(queue.Poster());
        player.SetTrackOutputs(&outputs);
        struct rusage before, after;
        getrusage(RUSAGE_SELF, &before);
        const int64_t startUs = MonotonicUs();
        player.SetPlay(true);
        int64_t shown = 0;
        while (MonotonicUs() - startUs < int64_t(PlaySeconds * 1e6)) {
            queue.WaitAndProcess(std::chrono::milliseconds(100));
            shown += player.Position() + player.Time();
        }
        benchmark::DoNotOptimize(shown);
        wakeups = player.TimerPasses();
        player.Stop();
        wallUs = double(MonotonicUs() - startUs);
        getrusage(RUSAGE_SELF, &after);
        cpuUs = CpuUs(after) - CpuUs(before);
        outputs.SetActive(false);
    }
    const double songSeconds = wallUs / 1e6 * tempoPercent / 100;
    state.counters["wakeups_per_s"] = double(wakeups) / (wallUs / 1e6);
    state.counters["cpu_ms_per_song_s"] = cpuUs / 1000 / songSeconds;
    state.counters["cpu_percent_of_core"] = cpuUs / wallUs * 100;
    SetMidiService(nullptr);
}

void Cases(benchmark::internal::Benchmark *b)
{
    for (int ppqn : {96, 480, 960})
        for (int tempo : {100, 400})
            for (auto [load, rt] : {std::pair{0, 0}, std::pair{1, 0}, std::pair{1, 1}})
                b->Args({ppqn, tempo, load, rt});
}

} // namespace

BENCHMARK(BM_Playback)
    ->ArgNames({"ppqn", "tempo", "load", "rt"})
    ->Apply(Cases)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

BENCHMARK(BM_PlaybackCost)
    ->ArgNames({"song", "tempo"})
    ->ArgsProduct({{0, 1, 2}, {100, 400}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

BENCHMARK(BM_MachineWakeups)->ArgName("per_s")->Arg(225)->Arg(1200)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK(BM_SynthOnsets)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// --cases=REGEX stands for --benchmark_filter=REGEX; --seconds=N sets how
// long each case plays.
int main(int argc, char **argv)
{
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("--cases=", 0) == 0)
            arg = "--benchmark_filter=" + arg.substr(8);
        else if (arg.rfind("--seconds=", 0) == 0) {
            PlaySeconds = std::max(0.2, std::atof(arg.c_str() + 10));
            continue;
        }
        args.push_back(arg);
    }
    std::vector<char *> pointers;
    for (std::string &arg : args)
        pointers.push_back(arg.data());
    int count = int(pointers.size());
    benchmark::Initialize(&count, pointers.data());
    if (benchmark::ReportUnrecognizedArguments(count, pointers.data()))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

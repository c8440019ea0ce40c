// SPDX-License-Identifier: GPL-3.0-or-later
// Undo and redo through the song session: a Kill and an Erase All on the
// 16-track, 1.5-million-event song, and one note moved in a track of
// 1,000,000 events; the commands themselves too, since the history compares
// the song with its copy after every edit. Goal: each undo and redo within
// 50 ms. The counters give the undo data of 100 note moves in the large
// track and the size of the history's copy of the song. 100 transposes of
// the whole large track: the history's bytes and the growth of resident
// memory, which must stay within the undo budget and one copy of the song.
#include "engine/cmpSongSession.h"

#include "songFixture.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

constexpr int KilledTrack = 5;
constexpr int Events = 1000000;

TSongSession &BigSong()
{
    static TSongSession *session = [] {
        auto *s = new TSongSession;
        s->CreatePlayer();
        BuildBenchSong(s->Song(), 16, 100000);
        s->Song().ClearModified();
        s->ResetHistory();
        return s;
    }();
    return *session;
}

// A control track and one track of 1,000,000 events: short notes and controllers.
TSongSession &LargeTrack()
{
    static TSongSession *session = [] {
        auto *s = new TSongSession;
        s->CreatePlayer();
        TMidiData &song = s->Song();
        song.New();
        song.AddTrack(0);
        auto track = std::make_unique<TMidiTrackStream>(Events + 1000);
        track->InitNewTrack();
        std::vector<TMidiTrackStream::TNewEvent> events;
        int32_t time = 0;
        for (int i = 0; int(events.size()) < Events - 3; ++i) {
            time += 10 + i % 17;
            // A note-off ends the note the record before struck.
            const uint8_t note = uint8_t(36 + (i - i % 3) % 48);
            if (i % 3 == 2)
                events.push_back({time, TEventData(0xB0, 7, uint8_t(i & 0x7F)), 0});
            else
                events.push_back({time, TEventData(i % 3 == 0 ? 0x90 : 0x80, note, i % 3 == 0 ? 100 : 0), 0});
        }
        track->InsertEvents(std::move(events));
        song.AppendTrack(std::move(track));
        song.ClearModified();
        s->ResetHistory();
        return s;
    }();
    return *session;
}

// The note-on nearest the middle of the large track, shifted by n notes.
int MiddleNote(const TMidiTrackStream &track, int n = 0)
{
    int i = track.EventCount() / 2 + n * 3;
    while (i < track.EventCount() - 1 &&
           ((track.GetEvent(i)->Data.Status & 0xF0) != 0x90 || !track.Partner(track.GetEvent(i))))
        ++i;
    return i;
}

void MoveMiddleNote(TSongSession &session, int n = 0)
{
    const TMidiTrackStream &track = *session.Song().GetTrack(1);
    const int on = MiddleNote(track, n);
    const TTrackEvent *event = track.GetEvent(on);
    session.MoveNote(1, on, event->Time + 3, event->Time + 9, uint8_t(event->Data.Data1 + 1));
}

// which: 0 times the command, 1 its undo, 2 its redo; the song ends each
// round as it began.
template <typename Command> void Measure(benchmark::State &state, TSongSession &session, Command command, int which)
{
    for (auto _ : state) {
        if (which == 0) {
            command(session);
            state.PauseTiming();
            session.Undo();
            state.ResumeTiming();
        } else if (which == 1) {
            state.PauseTiming();
            command(session);
            state.ResumeTiming();
            session.Undo();
        } else {
            state.PauseTiming();
            command(session);
            session.Undo();
            state.ResumeTiming();
            session.Redo();
            state.PauseTiming();
            session.Undo();
            state.ResumeTiming();
        }
    }
    state.counters["events"] = double(SongEventCount(session.Song()));
}

const auto Kill = [](TSongSession &s) { s.KillTrack(KilledTrack); };
const auto EraseAll = [](TSongSession &s) { s.EraseAll(KilledTrack); };
const auto MoveNote = [](TSongSession &s) { MoveMiddleNote(s); };

void BM_Kill(benchmark::State &state) { Measure(state, BigSong(), Kill, 0); }
void BM_KillUndo(benchmark::State &state) { Measure(state, BigSong(), Kill, 1); }
void BM_KillRedo(benchmark::State &state) { Measure(state, BigSong(), Kill, 2); }
void BM_EraseAll(benchmark::State &state) { Measure(state, BigSong(), EraseAll, 0); }
void BM_EraseAllUndo(benchmark::State &state) { Measure(state, BigSong(), EraseAll, 1); }
void BM_EraseAllRedo(benchmark::State &state) { Measure(state, BigSong(), EraseAll, 2); }
void BM_MoveNote(benchmark::State &state) { Measure(state, LargeTrack(), MoveNote, 0); }
void BM_MoveNoteUndo(benchmark::State &state) { Measure(state, LargeTrack(), MoveNote, 1); }
void BM_MoveNoteRedo(benchmark::State &state) { Measure(state, LargeTrack(), MoveNote, 2); }

// The undo data of 100 note moves in the large track.
void BM_HundredNoteMovesMemory(benchmark::State &state)
{
    TSongSession &session = LargeTrack();
    for (auto _ : state) {
        state.PauseTiming();
        session.ResetHistory();
        state.ResumeTiming();
        for (int n = 0; n < 100; ++n)
            MoveMiddleNote(session, n * 7);
    }
    state.counters["steps"] = session.UndoSteps();
    state.counters["undo_bytes"] = double(session.UndoBytes());
    state.counters["shadow_bytes"] = double(session.ShadowBytes());
    state.counters["big_song_shadow_bytes"] = double(BigSong().ShadowBytes());
    while (session.Undo()) {
    }
}

// Resident memory of the process in bytes.
double ResidentBytes()
{
    long pages = 0, resident = 0;
    if (FILE *statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE));
}

// 100 transposes (+1 and -1 in turn) of every note of the large track.
void BM_HundredTransposesMemory(benchmark::State &state)
{
    TSongSession &session = LargeTrack();
    double before = 0, after = 0;
    for (auto _ : state) {
        state.PauseTiming();
        session.ResetHistory();
        before = ResidentBytes();
        state.ResumeTiming();
        for (int n = 0; n < 100; ++n)
            session.TransposeTrack(1, 0, 0, n % 2 == 0 ? 1 : -1);
        state.PauseTiming();
        after = ResidentBytes();
        state.ResumeTiming();
    }
    const double songBytes = double(session.Song().GetTrack(1)->EventCount()) * TMidiTrackStream::RecordSize;
    state.counters["steps"] = session.UndoSteps();
    state.counters["undo_bytes"] = double(session.UndoBytes());
    state.counters["budget_bytes"] = double(TSongSession::DefaultUndoBudget);
    state.counters["song_bytes"] = songBytes;
    state.counters["resident_growth_bytes"] = after - before;
    state.counters["within_budget_and_song"] = after - before <= double(TSongSession::DefaultUndoBudget) + songBytes;
    while (session.Undo()) {
    }
}

BENCHMARK(BM_Kill)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_KillUndo)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_KillRedo)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_EraseAll)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_EraseAllUndo)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_EraseAllRedo)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_MoveNote)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_MoveNoteUndo)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_MoveNoteRedo)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_HundredNoteMovesMemory)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_HundredTransposesMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();

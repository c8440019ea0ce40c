// SPDX-License-Identifier: GPL-3.0-or-later
// Repaint speed of the piano roll over a track of 100,000 events: one repaint
// of a window that holds 1,024 notes at the default zoom, and repaints while
// scrolling bar by bar through the whole track. Each repaint draws what the
// roll shows in use: the shaded black-key rows, a line at every beat and at
// every sixteenth grid line, the octave names, and notes filled with the
// colour of their velocity (the velocities run through the whole range).
// The notes of the window are found by binary search, so a window at the
// end of the track costs what one at its start does.
//
// Figures per repaint: the benchmark's time is the mean; the counters give
// the median and the worst repaint in milliseconds.
#include "controls/cmpPianoRoll.h"
#include "model/cmpMidiData.h"

#include <QApplication>
#include <QImage>
#include <QScrollBar>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

constexpr int PPQN = 96;
constexpr int32_t NoteSpacing = 3; // ticks between note starts
constexpr int32_t NoteLength = 12;

// Track 1: a note every 3 ticks over two octaves, 12 ticks long, of
// velocities from 1 to 127, until the track holds 100,000 events.
TMidiData &BenchSong()
{
    static TMidiData song;
    static bool built = false;
    if (!built) {
        built = true;
        song.New();
        song.AddTrack(0);
        song.AddTrack(1);
        song.SetPPQN(PPQN);
        TMidiTrackStream *track = song.GetTrack(1);
        track->BeginUpdate();
        for (int i = 0; track->EventCount() + 2 <= TMidiTrackStream::DefaultMaxEvents; ++i) {
            const int32_t time = i * NoteSpacing;
            const uint8_t note = uint8_t(48 + (i * 7) % 24);
            const uint8_t velocity = uint8_t(1 + (i * 37) % 127);
            track->InsertEvent(time, TEventData(0x90, note, velocity), 0);
            track->InsertEvent(time + NoteLength, TEventData(0x80, note, 0), 0);
        }
        track->EndUpdate();
    }
    return song;
}

struct TRollFixture
{
    TRollFixture() : Image(1000, 400, QImage::Format_RGB32)
    {
        Roll.resize(Image.size());
        Roll.SetWhiteNoteHeight(10);
        Roll.SetColor(Qt::white);
        Roll.SetMidiData(&BenchSong());
        Roll.SetTrack(1);
        Roll.SetGrid(TGridKind::Sixteenth);
    }
    double PaintMs()
    {
        const auto start = std::chrono::steady_clock::now();
        Roll.render(&Image);
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    TPianoRoll Roll;
    QImage Image;
};

void ReportTimes(benchmark::State &state, std::vector<double> &times, int notes)
{
    if (times.empty())
        return;
    std::sort(times.begin(), times.end());
    state.counters["median_ms"] = times[times.size() / 2];
    state.counters["worst_ms"] = times.back();
    state.counters["notes"] = notes;
}

// One window, repainted again and again; state.range(0) is the window's
// place in the track in percent.
void BM_RepaintWindow(benchmark::State &state)
{
    TRollFixture fixture;
    const int32_t end = BenchSong().GetTrack(1)->GetEvent(BenchSong().GetTrack(1)->EventCount() - 1)->Time;
    fixture.Roll.SetLeftPosition(int32_t(int64_t(end) * state.range(0) / 100));
    fixture.PaintMs();
    std::vector<double> times;
    for (auto _ : state) {
        const double ms = fixture.PaintMs();
        state.SetIterationTime(ms / 1000);
        times.push_back(ms);
    }
    ReportTimes(state, times, fixture.Roll.NoteRectCount());
}

// Scrolls bar by bar from the first bar to the last, one repaint a bar.
void BM_RepaintScrolling(benchmark::State &state)
{
    TRollFixture fixture;
    const int lastBar = fixture.Roll.HorzScrollBar()->maximum();
    std::vector<double> times;
    int notes = 0;
    for (auto _ : state) {
        double total = 0;
        for (int bar = 0; bar <= lastBar; ++bar) {
            fixture.Roll.HorzScrollBar()->setValue(bar);
            const double ms = fixture.PaintMs();
            times.push_back(ms);
            total += ms;
            notes = std::max(notes, fixture.Roll.NoteRectCount());
        }
        state.SetIterationTime(total / 1000 / (lastBar + 1));
    }
    state.counters["bars"] = lastBar + 1;
    ReportTimes(state, times, notes);
}

} // namespace

BENCHMARK(BM_RepaintWindow)->Arg(0)->Arg(50)->Arg(95)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepaintScrolling)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char **argv)
{
    // The roll paints into an image; no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// SPDX-License-Identifier: GPL-3.0-or-later
// The track sheet over a large song: 64 tracks of about 100,000 events each.
// Measures one repaint of the grid (every visible row, 8 cells each) and
// SongChanged followed by the repaint it asks for; reports the median and
// the worst of 100 runs in milliseconds.
#include "engine/cmpMidiPlayer.h"
#include "engine/cmpTrackOutputs.h"
#include "model/cmpMidiData.h"
#include "windows/fmMainForm.h"
#include "windows/fmTracksheet.h"

#include <QAction>
#include <QApplication>
#include <QMdiArea>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

namespace {

// Both benchmarks share one main window and one sheet, built by the first call to Fixture() and
// kept until the process ends. Each benchmark times its own passes with steady_clock, collects the
// milliseconds in a vector and hands it to Report, which turns them into counters. The fixture
// creates widgets, so main has to construct the QApplication before any benchmark runs.
constexpr int Tracks = 64;
constexpr int NotePairs = 49998;   // with name, port and end: 99,999 events

struct TSheetFixture
{
    TSheetFixture()
    {
        qputenv("QUARVEL_MIDI", "virtual");
        Form = new TMainForm;
        Form->resize(1280, 900);
        Form->show();
        QCoreApplication::processEvents();
        TMidiData &song = Form->MidiData();
        {
            // The player's lock covers the whole rebuild, and the outputs stay inactive until
            // every track is filled.
            std::lock_guard<TMidiPlayer::TLock> lock(Form->MidiPlayer().Lock());
            Form->TrackOutputs().SetActive(false);
            song.New();
            // Adds indices 0 to 64; the next loop fills 1 to 64, so track 0 gets no notes here.
            for (int t = 0; t <= Tracks; ++t)
                song.AddTrack(t);
            for (int t = 1; t <= Tracks; ++t) {
                TMidiTrackStream *track = song.GetTrack(t);
                track->BeginUpdate();
                for (int i = 0; i < NotePairs; ++i) {
                    // Pair i starts at i * 10 and ends 8 later (0 to 8, 10 to 18), so inserts
                    // arrive in time order and notes never overlap. The channel wraps: track 17
                    // uses status 0x91.
                    track->InsertEvent(i * 10, TEventData(uint8_t(0x90 | t % 16), uint8_t(40 + i % 40), 90), 0);
                    track->InsertEvent(i * 10 + 8, TEventData(uint8_t(0x80 | t % 16), uint8_t(40 + i % 40), 0), 0);
                }
                track->EndUpdate();
                track->SetName("Track " + std::to_string(t));
                track->PatchName = "Acoustic Grand Piano";
            }
            Form->TrackOutputs().SetActive(true);
        }
        if (!Tracksheet)
            Form->ViewTrackSheet->trigger();
        Sheet = qobject_cast<TTracksheetForm *>(Tracksheet.data());
        Sheet->showMaximized();
        // Handles the pending show and resize events now, so they don't fall into the first timed
        // pass.
        QCoreApplication::processEvents();
    }
    TMainForm *Form;
    TTracksheetForm *Sheet;
};

TSheetFixture &Fixture()
{
    static TSheetFixture fixture;
    return fixture;
}

// Sorts the caller's vector in place and needs at least one sample. With 100 samples the median is
// index 50, the upper of the two middle values.
void Report(benchmark::State &state, std::vector<double> &ms)
{
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["worst_ms"] = ms.back();
    state.counters["rows_shown"] = Fixture().Sheet->dgTracks->viewport()->height() /
                                   (Fixture().Sheet->dgTracks->RowHeight() + 1);
}

void BM_TracksheetRepaint(benchmark::State &state)
{
    // Fetched before the loop, so building the song is never timed.
    TSheetFixture &f = Fixture();
    std::vector<double> ms;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // repaint() paints before it returns, while update() would only queue the work and leave
        // it outside the clock.
        f.Sheet->dgTracks->viewport()->repaint();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    Report(state, ms);
}
BENCHMARK(BM_TracksheetRepaint)->Iterations(100)->Unit(benchmark::kMillisecond);

void BM_SongChangedWithRepaint(benchmark::State &state)
{
    TSheetFixture &f = Fixture();
    std::vector<double> ms;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        f.Form->SongChanged();
        // The repaint SongChanged asked for happens here.
        QCoreApplication::processEvents();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    Report(state, ms);
}
BENCHMARK(BM_SongChangedWithRepaint)->Iterations(100)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // A platform set by the caller wins; otherwise no display is needed. QApplication reads this
    // when constructed, so it must come first.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    qputenv("QUARVEL_MIDI", "virtual");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// SPDX-License-Identifier: GPL-3.0-or-later
// The event list over a track of 100,000 events: opening the window (with
// its first paint), repainting the grid, and scrolling it from the top to the
// bottom page by page, each page painted. Reports the median and worst
// repaint and the heap the open window adds, for a track of 100,000 events
// and for one of 1,000 (the two should match: the grid keeps no rows).
//
// Runs the windows on Qt's offscreen platform with the virtual MIDI devices
// and a settings folder of its own.
#include "controls/cmpMidiGrid.h"
#include "model/cmpMidiData.h"
#include "songFixture.h"
#include "windows/fmEventList.h"
#include "windows/fmMainForm.h"

#include <benchmark/benchmark.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <malloc.h>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The main window with a song whose track 1 holds events events.
struct TBenchWindow
{
    explicit TBenchWindow(int events)
    {
        TMidiData song;
        BuildBenchSong(song, 2, events);
        const std::string path = Folder.filePath(QStringLiteral("bench.mid")).toStdString();
        song.SetFileName(path);
        song.Save();
        Form = std::make_unique<TMainForm>(QStringList{QString::fromStdString(path)});
        Form->show();
        QCoreApplication::processEvents();
        Form->SetCurrentTrack(1);
    }
    ~TBenchWindow()
    {
        Form.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    TEventListForm *Open()
    {
        Form->ViewEventList->trigger();
        auto *list = dynamic_cast<TEventListForm *>(Form->ChildWindows().back());
        list->MidiGrid1()->viewport()->repaint();
        return list;
    }
    static void Close(TEventListForm *list)
    {
        list->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    int TrackEvents() const { return Form->MidiData().GetTrack(1)->EventCount(); }

    QTemporaryDir Folder;
    std::unique_ptr<TMainForm> Form;
};

void ReportSpread(benchmark::State &state, std::vector<double> &ms)
{
    if (ms.empty())
        return;
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["worst_ms"] = ms.back();
}

void BM_OpenEventList(benchmark::State &state)
{
    TBenchWindow window(int(state.range(0)));
    std::vector<double> ms;
    for (auto _ : state) {
        const auto start = Clock::now();
        TEventListForm *list = window.Open();
        ms.push_back(Ms(Clock::now() - start));
        state.PauseTiming();
        TBenchWindow::Close(list);
        state.ResumeTiming();
    }
    ReportSpread(state, ms);
    state.counters["events"] = window.TrackEvents();
}

void BM_RepaintEventList(benchmark::State &state)
{
    TBenchWindow window(int(state.range(0)));
    TEventListForm *list = window.Open();
    TMidiGrid *grid = list->MidiGrid1();
    grid->SetRow(grid->RowCount() / 2);
    std::vector<double> ms;
    for (auto _ : state) {
        const auto start = Clock::now();
        grid->viewport()->repaint();
        ms.push_back(Ms(Clock::now() - start));
    }
    ReportSpread(state, ms);
    state.counters["rows_shown"] = grid->VisibleRowCount();
    TBenchWindow::Close(list);
}

// Top to bottom, a page at a time, every page painted before the next.
void BM_ScrollEventListPageByPage(benchmark::State &state)
{
    TBenchWindow window(int(state.range(0)));
    TEventListForm *list = window.Open();
    TMidiGrid *grid = list->MidiGrid1();
    std::vector<double> ms;
    int pages = 0;
    for (auto _ : state) {
        pages = 0;
        grid->SetTopRow(0);
        const int page = grid->VisibleRowCount();
        for (int top = 0; top < grid->RowCount(); top += page) {
            const auto start = Clock::now();
            grid->SetTopRow(top);
            grid->viewport()->repaint();
            ms.push_back(Ms(Clock::now() - start));
            ++pages;
        }
    }
    ReportSpread(state, ms);
    state.counters["pages"] = pages;
    TBenchWindow::Close(list);
}

// Heap in use before and after opening (and painting) one event list.
void BM_EventListMemory(benchmark::State &state)
{
    TBenchWindow window(int(state.range(0)));
    double added = 0;
    for (auto _ : state) {
        malloc_trim(0);
        const size_t before = mallinfo2().uordblks;
        TEventListForm *list = window.Open();
        QCoreApplication::processEvents();
        const size_t after = mallinfo2().uordblks;
        added = double(after) - double(before);
        TBenchWindow::Close(list);
    }
    state.counters["window_heap_kB"] = added / 1024.0;
    state.counters["events"] = window.TrackEvents();
}

} // namespace

BENCHMARK(BM_OpenEventList)->Arg(100000)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_RepaintEventList)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_ScrollEventListPageByPage)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_EventListMemory)->Arg(100000)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char **argv)
{
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QUARVEL_MIDI", "virtual");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

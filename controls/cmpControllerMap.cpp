// SPDX-License-Identifier: GPL-3.0-or-later
#include "controls/cmpControllerMap.h"

#include "model/cmpMidiData.h"

#include <QScrollBar>

#include <algorithm>

TControllerMap::TControllerMap(QWidget *parent) : TStepMap(parent)
{
    VertScrollBar()->setRange(0, 127);
    VertScrollBar()->setSingleStep(1);
    VertScrollBar()->setPageStep(1);
    VertScrollBar()->setValue(63);
}

namespace {

// a / b rounded to the nearest whole number, b > 0.
int64_t RoundedDiv(int64_t a, int64_t b)
{
    return a >= 0 ? (a + b / 2) / b : -((-a + b / 2) / b);
}

// The scroll bar's first position, where a bend of 0 lies in the middle.
constexpr int64_t BendScrollCentre = 63;
constexpr int64_t BendSpan = 16384;

} // namespace

int TControllerMap::BendOf(const TEventData &data)
{
    return ((data.Data2 & 0x7F) << 7 | (data.Data1 & 0x7F)) - 8192;
}

void TControllerMap::SetPitchBend(bool pitchBend)
{
    if (pitchBend == FPitchBend)
        return;
    FPitchBend = pitchBend;
    repaint();
}

void TControllerMap::SetController(TController controller)
{
    controller &= 0x7F;
    if (controller == FController)
        return;
    FController = controller;
    repaint();
}

int TControllerMap::LevelOf(int value) const
{
    const int top = std::min(TopMargin, std::max(RulerTop(), 0));
    const int h = RulerTop() - top;
    const int p = VertScrollBar()->value();
    if (FPitchBend) {
        // The bends span the area's rows but its last (the ruler's edge):
        // 8191 at the top, -8192 on the last row. Both terms over 127 x
        // 16384: the scroll in 127ths of the area, the bend in 16384ths.
        const int64_t rows = std::max(h - 1, 1);
        const int64_t shift = (p - BendScrollCentre) * h * BendSpan + int64_t(value) * rows * 127;
        return top + int(rows / 2) - int(RoundedDiv(shift, 127 * BendSpan));
    }
    // Rounded, so that one step of the scroll bar moves the graph visibly
    // even where the area is less than two pixels a value.
    const int scaled = (value + p) * h;
    return top + h - (scaled >= 0 ? (scaled + 63) / 127 : -((-scaled + 63) / 127)) + h / 2;
}

int TControllerMap::ValueAtY(int y) const
{
    const int top = std::min(TopMargin, std::max(RulerTop(), 0));
    const int h = RulerTop() - top;
    if (h <= 0)
        return 0;
    const int p = VertScrollBar()->value();
    if (FPitchBend) {
        const int64_t rows = std::max(h - 1, 1);
        const int64_t shift = (top + rows / 2 - y) * 127 * BendSpan - (p - BendScrollCentre) * h * BendSpan;
        return int(std::clamp<int64_t>(RoundedDiv(shift, rows * 127), MinBend, MaxBend));
    }
    const int scaled = (top + h + h / 2 - y) * 127;
    const int value = (scaled >= 0 ? (scaled + h / 2) / h : -((-scaled + h / 2) / h)) - p;
    return std::clamp(value, 0, 127);
}

bool TControllerMap::IsShown(const TTrackEvent &event) const
{
    if (event.Data.Status >= 0xF0)
        return false;
    if (FPitchBend)
        return (event.Data.Status & 0xF0) == Midi::PitchBend;
    // Any channel: only the controller number counts.
    return (event.Data.Status & 0xF0) == Midi::Controller && event.Data.Status < 0xF0 &&
           event.Data.Data1 == FController;
}

int TControllerMap::ValueOf(const TTrackEvent &event) const
{
    return FPitchBend ? BendOf(event.Data) : event.Data.Data2;
}

void TControllerMap::BuildMapPoints()
{
    TMidiData *song = MidiData();
    if (!song || Track() < 0 || Track() >= song->TrackCount())
        return;
    const TMidiTrackStream &track = *song->GetTrack(Track());
    const int first = track.FindEvent(ViewPosition().Position(), false);
    if (first < 0)
        return;
    int value = 0; // no bend, as no controller value
    for (int i = first - 1; i >= 0; --i) {
        const TTrackEvent *event = track.GetEvent(i);
        if (IsShown(*event)) {
            value = ValueOf(*event);
            break;
        }
    }
    SetStartLevel(LevelOf(value));
    const int32_t scanEnd = ScanEndTick();
    for (int i = first; i < track.EventCount(); ++i) {
        const TTrackEvent *event = track.GetEvent(i);
        if (event->Time > scanEnd)
            break;
        if (IsShown(*event)) {
            const int shown = ValueOf(*event);
            if (!AddMapPoint(*event, LevelOf(shown), shown))
                break;
        }
    }
}

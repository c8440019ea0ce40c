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
    const int scaled = (top + h + h / 2 - y) * 127;
    const int value = (scaled >= 0 ? (scaled + h / 2) / h : -((-scaled + h / 2) / h)) - p;
    return std::clamp(value, 0, 127);
}

bool TControllerMap::IsShown(const TTrackEvent &event) const
{
    // Any channel: only the controller number counts.
    return (event.Data.Status & 0xF0) == Midi::Controller && event.Data.Status < 0xF0 &&
           event.Data.Data1 == FController;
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
    int value = 0;
    for (int i = first - 1; i >= 0; --i) {
        const TTrackEvent *event = track.GetEvent(i);
        if (IsShown(*event)) {
            value = event->Data.Data2;
            break;
        }
    }
    SetStartLevel(LevelOf(value));
    const int32_t scanEnd = ScanEndTick();
    for (int i = first; i < track.EventCount(); ++i) {
        const TTrackEvent *event = track.GetEvent(i);
        if (event->Time > scanEnd)
            break;
        if (IsShown(*event) && !AddMapPoint(*event, LevelOf(event->Data.Data2), event->Data.Data2))
            break;
    }
}

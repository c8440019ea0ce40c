// SPDX-License-Identifier: GPL-3.0-or-later
#include "views/cmpControllerMap.h"

#include "model/cmpMidiData.h"

#include <QScrollBar>

TControllerMap::TControllerMap(QWidget *parent) : TStepMap(parent)
{
    // One scroll step is one controller value; 63 starts the view with the middle of the value
    // range at half height.
    VertScrollBar()->setRange(0, 127);
    VertScrollBar()->setSingleStep(1);
    VertScrollBar()->setPageStep(1);
    VertScrollBar()->setValue(63);
}

// Only the low seven bits count, so 200 selects controller 72.
void TControllerMap::SetController(TController controller)
{
    controller &= 0x7F;
    if (controller == FController)
        return;
    FController = controller;
    repaint();
}

// With a ruler top of 127 and the scroll bar at 63, value 0 lies at 127 (the bottom), 64 at 63 and
// 127 at 0. Multiplying before dividing keeps the precision.
int TControllerMap::LevelOf(int value) const
{
    const int h = RulerTop();
    const int p = VertScrollBar()->value();
    return h - (value + p) * h / 127 + h / 2;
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
    // The graph starts at the value in force before the view: the nearest earlier event of this
    // controller, or 0 when there is none.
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
        // AddMapPoint returns false once its array is full, which ends the scan.
        if (IsShown(*event) && !AddMapPoint(*event, LevelOf(event->Data.Data2)))
            break;
    }
}

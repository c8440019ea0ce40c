#include "views/cmpControllerMap.h"

#include "model/cmpMidiData.h"

#include <QPainter>
#include <QScrollBar>

TControllerMap::TControllerMap(QWidget *parent) : TBarControl(parent)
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

void TControllerMap::CalculateBarMap()
{
    TBarControl::CalculateBarMap();
    BuildMapPoints();
}

void TControllerMap::BuildMapPoints()
{
    FMapPointCount = 0;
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
    FStartLevel = LevelOf(value);
    const int32_t scanEnd = ScanEndTick();
    for (int i = first; i < track.EventCount() && FMapPointCount < MaxMapPoints; ++i) {
        const TTrackEvent *event = track.GetEvent(i);
        if (event->Time > scanEnd)
            break;
        if (!IsShown(*event))
            continue;
        TMapPoint &point = FMapPoints[size_t(FMapPointCount++)];
        point.X = TickToX(event->Time);
        point.Y = LevelOf(event->Data.Data2);
        point.Event = event;
        point.Selected = SelStart() <= event->Time && event->Time <= SelEnd();
    }
}

void TControllerMap::DisplayBarMapContents(QPainter &painter)
{
    DrawStepGraph(painter, ViewRect().width(), RulerTop(), FStartLevel, FMapPoints, FMapPointCount);
}

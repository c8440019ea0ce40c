// SPDX-License-Identifier: GPL-3.0-or-later
#include "controls/cmpTempoMap.h"
#include "controls/unitTempoEvent.h"

#include "model/cmpMidiData.h"

#include <QScrollBar>

#include <algorithm>

namespace {

} // namespace

TTempoMap::TTempoMap(QWidget *parent) : TStepMap(parent)
{
    VertScrollBar()->setRange(0, FMaxTempo);
    VertScrollBar()->setSingleStep(1);
    VertScrollBar()->setPageStep(1);
    VertScrollBar()->setValue(150);
}

void TTempoMap::SetMaxTempo(int value)
{
    value = std::max(value, MinMaxTempo);
    if (value == FMaxTempo)
        return;
    FMaxTempo = value;
    const int position = VertScrollBar()->value();
    VertScrollBar()->setRange(0, value);
    VertScrollBar()->setValue(position);
    repaint();
}

int TTempoMap::LevelOf(int bpm) const
{
    // A tempo counted in the beats of an extreme signature (a 2^17 note) can
    // run to billions of beats a minute: the product is formed in 64 bits,
    // and a level far outside the contents area stays just outside it.
    const int64_t top = std::min(TopMargin, std::max(RulerTop(), 0));
    const int64_t h = RulerTop() - top;
    const int64_t p = VertScrollBar()->value();
    // Rounded to the nearest pixel, so that every whole tempo read back
    // from its level is itself.
    const int64_t scaled = (int64_t(bpm) + p) * h;
    const int64_t half = FMaxTempo / 2;
    const int64_t level = top + h - (scaled >= 0 ? (scaled + half) / FMaxTempo : -((-scaled + half) / FMaxTempo)) + h / 2;
    return int(std::clamp<int64_t>(level, -OutsideMargin, RulerTop() + OutsideMargin));
}

int TTempoMap::ValueAtY(int y) const
{
    const int64_t top = std::min(TopMargin, std::max(RulerTop(), 0));
    const int64_t h = RulerTop() - top;
    if (h <= 0)
        return MinBpm;
    const int64_t p = VertScrollBar()->value();
    // The inverse of LevelOf, rounded to the nearest whole tempo.
    const int64_t scaled = (top + h + h / 2 - y) * FMaxTempo;
    const int64_t bpm = (scaled >= 0 ? (scaled + h / 2) / h : -((-scaled + h / 2) / h)) - p;
    return int(std::clamp<int64_t>(bpm, MinBpm, MaxBpm));
}

void TTempoMap::BuildMapPoints()
{
    TMidiData *song = MidiData();
    if (!song || Track() < 0 || Track() >= song->TrackCount())
        return;
    const TMidiTrackStream &track = *song->GetTrack(Track());
    const TMidiPosition &view = ViewPosition();
    const int first = track.FindEvent(view.Position(), false);
    if (first < 0)
        return;
    // The tempo of a song without tempo changes: 100 quarter notes a minute.
    int bpm = TempoToBpm(600, view.DenominatorExponent());
    for (int i = first - 1; i >= 0; --i) {
        const int tempo = TempoOf(track, *track.GetEvent(i));
        if (tempo >= 0) {
            bpm = TempoToBpm(tempo / 1000, view.DenominatorExponent());
            break;
        }
    }
    SetStartLevel(LevelOf(bpm));
    const int32_t scanEnd = ScanEndTick();
    for (int i = first; i < track.EventCount(); ++i) {
        const TTrackEvent *event = track.GetEvent(i);
        if (event->Time > scanEnd)
            break;
        const int tempo = TempoOf(track, *event);
        if (tempo < 0)
            continue;
        bpm = TempoToBpm(tempo / 1000, BeatUnitAt(event->Time));
        if (!AddMapPoint(*event, LevelOf(bpm), bpm))
            break;
    }
}

int TTempoMap::BeatUnitAt(int32_t tick) const
{
    // The bar the tick lies in, a bar's first tick included, so that a
    // tempo change at the start of a 6/8 bar counts eighth-note beats.
    int bar = 0;
    while (bar < BarCount() - 1 && BarMapEntry(bar + 1).StartTick <= tick)
        ++bar;
    return BarCount() > 0 ? BarMapEntry(bar).DenominatorExponent : DenominatorAt(tick);
}

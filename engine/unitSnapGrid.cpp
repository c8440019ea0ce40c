// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/unitSnapGrid.h"

#include "engine/cmpMidiPosition.h"
#include "model/cmpMidiData.h"

#include <algorithm>
#include <cstdlib>

std::string SnapGridCaption(TSnapGridValue value)
{
    switch (value) {
    case TSnapGridValue::Off:
        return "Off";
    case TSnapGridValue::TripletEighth:
        return "1/8 triplet";
    case TSnapGridValue::TripletSixteenth:
        return "1/16 triplet";
    default:
        return "1/" + std::to_string(SnapGridDivisions(value));
    }
}

TSnapGridValue SnapGridFromIndex(int index)
{
    if (index < 0 || index >= SnapGridValueCount)
        return DefaultSnapGridValue;
    return TSnapGridValue(index);
}

int SnapGridDivisions(TSnapGridValue value)
{
    switch (value) {
    case TSnapGridValue::Whole:
        return 1;
    case TSnapGridValue::Half:
        return 2;
    case TSnapGridValue::Quarter:
        return 4;
    case TSnapGridValue::Eighth:
        return 8;
    case TSnapGridValue::Sixteenth:
        return 16;
    case TSnapGridValue::ThirtySecond:
        return 32;
    case TSnapGridValue::TripletEighth:
        return 12;
    case TSnapGridValue::TripletSixteenth:
        return 24;
    case TSnapGridValue::Off:
        break;
    }
    return 0;
}

int32_t SnapGridStep(TSnapGridValue value, int32_t ppqn)
{
    const int divisions = SnapGridDivisions(value);
    return divisions == 0 ? 0 : int32_t(int64_t(ppqn) * 4 / divisions);
}

int32_t SnapGridNoteLength(TSnapGridValue value, int32_t ppqn)
{
    const int32_t step = SnapGridStep(value, ppqn);
    return std::max<int32_t>(1, step > 0 ? step : ppqn);
}

int32_t SnapToGrid(TMidiData *song, TSnapGridValue value, int32_t tick)
{
    const int divisions = SnapGridDivisions(value);
    if (!song || divisions == 0 || tick < 0)
        return tick;
    const int64_t whole = int64_t(song->PPQN()) * 4; // ticks of a whole note
    if (whole <= 0)
        return tick;
    TMidiPosition position;
    position.SetMidiData(song);
    position.Seek(tick);
    const int32_t bar = position.Bar();
    const int64_t barStart = int64_t(position.SignatureTick()) +
                             int64_t(bar - position.SignatureBar()) * position.TicksPerBar();
    // The next bar may begin early when a new signature starts inside this
    // one; its start is a line of both.
    position.SetBarBeatTick(bar + 1, 0, 0);
    const int64_t barEnd = std::max<int64_t>(position.Position(), barStart + 1);
    // Line k lies at barStart + k * whole / divisions, rounded down, so that
    // triplets keep their places over a bar even where a step is no whole
    // number of ticks.
    const int64_t offset = tick - barStart;
    const int64_t k = offset * divisions / whole;
    const int64_t below = barStart + k * whole / divisions;
    const int64_t above = std::min(barEnd, barStart + (k + 1) * whole / divisions);
    const int64_t nearest = tick - below <= above - tick ? below : above;
    return int32_t(std::clamp<int64_t>(nearest, 0, INT32_MAX));
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/unitBarPlaces.h"

#include "engine/cmpMidiPosition.h"

#include <algorithm>
#include <limits>

namespace {
constexpr int32_t LastTick = std::numeric_limits<int32_t>::max();
} // namespace

int32_t BarCountOf(TMidiData *song)
{
    TMidiPosition position;
    position.SetMidiData(song);
    position.Seek(LastTick);
    return position.Bar() < LastTick ? position.Bar() + 1 : LastTick;
}

int32_t BeatsOfBar(int64_t start, int64_t next, int32_t beatsPerBar, int32_t ticksPerBeat)
{
    const int64_t length = next - start;
    if (length <= 0 || ticksPerBeat <= 0)
        return beatsPerBar;
    return int32_t(std::min<int64_t>(beatsPerBar, (length + ticksPerBeat - 1) / ticksPerBeat));
}

TBarShape BarShapeOf(TMidiData *song, int32_t bar)
{
    TMidiPosition position;
    position.SetMidiData(song);
    position.SetBarBeatTick(std::max(bar, 0), 0, 0);
    TBarShape shape;
    shape.TicksPerBeat = position.TicksPerBeat();
    shape.Beats = position.BeatsPerBar();
    // A signature change inside the bar ends it early: its beats are those
    // before the next bar begins.
    const int32_t start = position.Position();
    if (bar + 1 < BarCountOf(song)) {
        position.SetBarBeatTick(bar + 1, 0, 0);
        shape.Beats = BeatsOfBar(start, position.Position(), shape.Beats, shape.TicksPerBeat);
    }
    return shape;
}

std::optional<int32_t> TickOfPlace(TMidiData *song, int32_t bar, int32_t beat, int32_t tick)
{
    if (bar < 0 || beat < 0 || tick < 0 || bar >= BarCountOf(song))
        return std::nullopt;
    TMidiPosition position;
    position.SetMidiData(song);
    position.SetBarBeatTick(bar, beat, tick);
    // A place beyond its bar's beats or its beat's ticks runs on into the
    // next ones (or stops at a signature change): it is not where it says.
    if (position.Bar() != bar || position.Beat() != beat || position.Tick() != tick)
        return std::nullopt;
    return position.Position();
}

int32_t NearestBeatTick(TMidiData *song, int32_t tick)
{
    TMidiPosition position;
    position.SetMidiData(song);
    position.Seek(std::max(tick, 0));
    const int32_t beatStart = position.Position() - position.Tick();
    if (int64_t(position.Tick()) * 2 < position.TicksPerBeat())
        return beatStart;
    position.SetBarBeatTick(position.Bar(), position.Beat() + 1, 0);
    return position.Position();
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/unitGrid.h"

#include "engine/cmpMidiPosition.h"
#include "model/cmpMidiData.h"

#include <algorithm>
#include <limits>

// Turns a choice of note value into grid lines and finds the line nearest to a tick or the next
// one after it. Steps, note lengths and line positions all derive from the count in
// GridLinesPerWhole, whose 0 for Off has to be caught before any division. TBarMap reads the
// song's signatures once, when it is built, so a map kept across a signature change goes stale. A
// lookup runs from tick to bar (BarAt), from bar to a line number, and through LineOf back to
// ticks.
const char *GridCaption(TGridKind kind)
{
    switch (kind) {
    case TGridKind::Off:
        return "Off";
    case TGridKind::Whole:
        return "1/1";
    case TGridKind::Half:
        return "1/2";
    case TGridKind::Quarter:
        return "1/4";
    case TGridKind::Eighth:
        return "1/8";
    case TGridKind::Sixteenth:
        return "1/16";
    case TGridKind::ThirtySecond:
        return "1/32";
    case TGridKind::EighthTriplet:
        return "1/8 Triplet";
    case TGridKind::SixteenthTriplet:
        return "1/16 Triplet";
    }
    return "Off";
}

TGridKind GridKindAt(int index)
{
    // The cast relies on the enumerators running from 0 without gaps and on GridKindCount matching
    // their number.
    return index >= 0 && index < GridKindCount ? TGridKind(index) : DefaultGridKind;
}

int32_t GridLinesPerWhole(TGridKind kind)
{
    switch (kind) {
    case TGridKind::Off:
        return 0;
    case TGridKind::Whole:
        return 1;
    case TGridKind::Half:
        return 2;
    case TGridKind::Quarter:
        return 4;
    case TGridKind::Eighth:
        return 8;
    case TGridKind::Sixteenth:
        return 16;
    case TGridKind::ThirtySecond:
        return 32;
    // A triplet puts three notes in the time of two, so 1/8 gives 8 * 3 / 2 = 12 lines and 1/16
    // gives 24.
    case TGridKind::EighthTriplet:
        return 12;
    case TGridKind::SixteenthTriplet:
        return 24;
    }
    return 0;
}

bool GridSwings(TGridKind kind)
{
    return kind == TGridKind::Quarter || kind == TGridKind::Eighth || kind == TGridKind::Sixteenth ||
           kind == TGridKind::ThirtySecond;
}

int32_t GridStepTicks(TGridKind kind, int32_t ppqn)
{
    const int32_t lines = GridLinesPerWhole(kind);
    if (lines == 0)
        return 0;
    // At 480 ppqn a 1/16 step is 1920 / 16 = 120 ticks. At 1 ppqn a 1/32 step would be 4 / 32 = 0,
    // which reads as Off, so it is raised to 1.
    return int32_t(std::max<int64_t>(int64_t(4) * std::max(ppqn, 1) / lines, 1));
}

int32_t GridNoteLength(TGridKind kind, int32_t ppqn)
{
    const int32_t step = GridStepTicks(kind, ppqn);
    return std::max<int32_t>(step > 0 ? step : ppqn, 1);
}

TBarMap::TBarMap(int32_t ppqn)
    : FPPQN(std::max(ppqn, 1))
{
    const int32_t beat = FPPQN;
    FSegments.push_back({0, beat * 4, beat, 4});
}

TBarMap::TBarMap(TMidiData *song)
{
    // The song positions walk the map; a position moved to every signature
    // change reads the bar it starts exactly as the bar ruler shows it.
    TMidiPosition position;
    position.SetMidiData(song);
    position.Seek(0);
    FPPQN = std::max(position.PPQN(), 1);
    const auto add = [this, &position] {
        TSegment segment{position.SignatureTick(), position.TicksPerBar(), position.TicksPerBeat(),
                         position.BeatsPerBar()};
        // A signature at the same tick as the last segment replaces it, so no two segments share a
        // tick.
        if (!FSegments.empty() && FSegments.back().Tick == segment.Tick)
            FSegments.back() = segment;
        else
            FSegments.push_back(segment);
    };
    add();
    FSegments.front().Tick = 0;
    TMidiTrackStream *map = song && song->TrackCount() > 0 ? song->GetTrack(0) : nullptr;
    for (int i = 0; map && i < map->EventCount(); ++i) {
        const TTrackEvent *event = map->GetEvent(i);
        // The signature at tick 0 is already in the first segment, so only later events count
        // here.
        if (event->Data.Status != Midi::Meta || event->DataLength < 1 || event->Time <= 0)
            continue;
        const uint8_t *block = map->BlockData(event);
        if (!block || block[0] != Midi::MetaTimeSignature)
            continue;
        position.Seek(event->Time);
        if (position.SignatureTick() == event->Time)
            add();
    }
}

TBarMap::TBar TBarMap::BarAt(int64_t tick) const
{
    // Finds the first segment that begins after tick; the one before it holds the tick. With
    // 1920-tick bars from 0 and a change at 4800, tick 4000 lies in the bar from 3840, whose end
    // is cut from 5760 to 4800.
    auto next = std::upper_bound(FSegments.begin(), FSegments.end(), tick,
                                 [](int64_t t, const TSegment &s) { return t < s.Tick; });
    const TSegment &segment = next == FSegments.begin() ? FSegments.front() : *(next - 1);
    const int64_t from = std::max<int64_t>(tick - segment.Tick, 0);
    TBar bar;
    bar.Start = segment.Tick + from / segment.TicksPerBar * segment.TicksPerBar;
    bar.End = bar.Start + segment.TicksPerBar;
    if (next != FSegments.end())
        bar.End = std::min(bar.End, next->Tick);
    bar.TicksPerBeat = segment.TicksPerBeat;
    bar.BeatsPerBar = segment.BeatsPerBar;
    return bar;
}

int64_t TBarMap::LineOf(const TBar &bar, int64_t k, TGridKind kind, int swingPercent) const
{
    const int64_t whole = int64_t(4) * FPPQN;
    const int64_t lines = GridLinesPerWhole(kind);
    // Multiplying before dividing keeps the rounding from adding up: at 100 ppqn the 1/8 triplet
    // lines fall at 0, 33, 66 and 100, not 99. The kind must not be Off, since lines would be 0.
    int64_t line = bar.Start + k * whole / lines;
    if (swingPercent > 0 && GridSwings(kind) && (k & 1))
        line += (whole / lines) * std::clamp(swingPercent, 0, 75) / 100;
    return line;
}

int64_t TBarMap::NearestLine(int64_t tick, TGridKind kind, int swingPercent) const
{
    if (kind == TGridKind::Off || tick < 0 || tick > std::numeric_limits<int32_t>::max())
        return tick;
    const TBar bar = BarAt(tick);
    const int64_t whole = int64_t(4) * FPPQN;
    const int64_t lines = GridLinesPerWhole(kind);
    const int64_t k = (tick - bar.Start) * lines / whole;
    // The straight lines k and k + 1 hold the tick; a swung line may have
    // passed it, so the neighbours on either side are weighed too.
    int64_t best = bar.Start;
    int64_t bestDistance = std::numeric_limits<int64_t>::max();
    for (int64_t j = std::max<int64_t>(k - 1, 0); j <= k + 2; ++j) {
        // Lines past the bar's end collapse onto it, so a shortened bar still offers the next
        // bar's start as a candidate.
        const int64_t line = std::min(LineOf(bar, j, kind, swingPercent), bar.End);
        const int64_t distance = line > tick ? line - tick : tick - line;
        // Taking the later line on a tie sends tick 60 on a 120-tick grid to 120, not 0.
        if (distance < bestDistance || (distance == bestDistance && line > best)) {
            best = line;
            bestDistance = distance;
        }
    }
    return best;
}

int64_t TBarMap::NextLine(int64_t tick, TGridKind kind, int swingPercent) const
{
    if (kind == TGridKind::Off || tick < 0)
        return tick + 1;
    const TBar bar = BarAt(tick);
    const int64_t whole = int64_t(4) * FPPQN;
    const int64_t lines = GridLinesPerWhole(kind);
    const int64_t k = (tick - bar.Start) * lines / whole;
    // Line k can itself lie after tick when swung: with 1/8 lines at 0, 360 and 480, tick 300 has
    // k = 1 and the answer is 360. The lines rise with j, so the first one past tick is the next.
    for (int64_t j = std::max<int64_t>(k - 1, 0); j <= k + 2; ++j) {
        const int64_t line = std::min(LineOf(bar, j, kind, swingPercent), bar.End);
        if (line > tick)
            return line;
    }
    return bar.End;
}

int32_t SnapToGrid(TMidiData *song, TGridKind kind, int32_t tick)
{
    if (!song || kind == TGridKind::Off || tick < 0)
        return tick;
    return int32_t(std::clamp<int64_t>(TBarMap(song).NearestLine(tick, kind), 0, std::numeric_limits<int32_t>::max()));
}

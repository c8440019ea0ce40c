// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/cmpMidiPosition.h"

#include "model/cmpMidiData.h"

#include <algorithm>
#include <limits>
#include <tuple>

namespace {
constexpr int64_t MinTick = std::numeric_limits<int32_t>::min();
constexpr int64_t MaxTick = std::numeric_limits<int32_t>::max();

// Ticks and times are 32 bits everywhere else in the program; a product that
// leaves that range (absurd tempos or PPQN in a file) stops at its limits
// rather than wrapping round to a place on the other side of the song.
int32_t Clamp32(int64_t value) { return int32_t(std::clamp(value, MinTick, MaxTick)); }

// Times in microseconds stay within what 32 bits of milliseconds can show.
constexpr int64_t MinUs = MinTick * 1000;
constexpr int64_t MaxUs = MaxTick * 1000 + 999;
int64_t ClampUs(int64_t us) { return std::clamp(us, MinUs, MaxUs); }

// Whole milliseconds of a time in microseconds, rounded down.
int32_t WholeMs(int64_t us) { return Clamp32(us >= 0 ? us / 1000 : -((-us + 999) / 1000)); }

// a x b / c, truncating, formed in 128 bits so that no product overflows;
// the result stops at the 64-bit limits. c > 0.
int64_t MulDiv(int64_t a, int64_t b, int64_t c)
{
    const __int128 result = __int128(a) * b / c;
    constexpr __int128 Low = std::numeric_limits<int64_t>::min(), High = std::numeric_limits<int64_t>::max();
    return int64_t(result < Low ? Low : result > High ? High : result);
}

// Ticks in one beat of a signature whose beat is 1 / 2^exponent notes.
int32_t BeatTicks(int32_t ppqn, int32_t exponent) { return int32_t(ScaleToBeat(uint32_t(ppqn), exponent)); }

// The tempo a map event sets, in microseconds per quarter note as the song
// holds it; false when the event is not a tempo change.
bool TempoOf(const TMidiTrackStream &track, const TTrackEvent &event, int32_t &usPerQuarter)
{
    if (event.Data.Status != Midi::Meta || event.DataLength < 4)
        return false;
    const uint8_t *block = track.BlockData(&event);
    if (!block || block[0] != Midi::MetaTempo)
        return false;
    int32_t microseconds = block[1] << 16 | block[2] << 8 | block[3];
    // A tempo of 0 can be written in a file; it plays as one microsecond
    // per quarter so that no time divides by zero.
    usPerQuarter = std::max(microseconds, 1);
    return true;
}
} // namespace

TMidiPosition::TMidiPosition()
{
    // A derived class's constructor completes its own part of the reset; the
    // virtual call cannot reach it from here.
    TMidiPosition::Reset();
}

TMidiPosition::~TMidiPosition() = default;

void TMidiPosition::Changed() {}

void TMidiPosition::Reset()
{
    // A file can declare a division of 0; such a song is measured as a new
    // song would be, so that no conversion divides by zero.
    FPPQN = FMidiData && FMidiData->PPQN() > 0 ? FMidiData->PPQN() : DefaultPPQN;
    FPosition = FTempoTick = 0;
    SetTimeUs(0);
    SetTempoTimeUs(0);
    FSignatureTick = FSignatureBar = FBar = FBeat = FTick = FMapIndex = 0;
    FUsPerQuarter = DefaultUsPerQuarter;
    FDenominatorExponent = DefaultDenominatorExponent;
    FBeatsPerBar = DefaultBeatsPerBar;
    UpdateSignatureSizes();
}

void TMidiPosition::SetMidiData(TMidiData *song)
{
    if (song == FMidiData)
        return;
    int32_t keep = FPosition;
    FMidiData = song;
    Reset();
    SetPosition(keep);
}

void TMidiPosition::SetTimeUs(int64_t us)
{
    FTimeUs = us;
    FTime = WholeMs(us);
}

void TMidiPosition::SetTempoTimeUs(int64_t us)
{
    FTempoTimeUs = us;
    FTempoTime = WholeMs(us);
}

void TMidiPosition::UpdateSignatureSizes()
{
    FTicksPerBeat = BeatTicks(FPPQN, FDenominatorExponent);
    FTicksPerBar = FTicksPerBeat * FBeatsPerBar;
}

TMidiTrackStream *TMidiPosition::MapTrack() const { return FMidiData ? FMidiData->GetTrack(0) : nullptr; }

TMidiPosition::TMapEventKind TMidiPosition::PassMapEvent(int64_t target)
{
    TMidiTrackStream *track = MapTrack();
    if (!track)
        return TMapEventKind::None;
    const TTrackEvent *event = track->GetEvent(FMapIndex);
    if (!event || event->Time > target)
        return TMapEventKind::None;
    ++FMapIndex;
    if (event->Data.Status != Midi::Meta || event->DataLength < 1)
        return TMapEventKind::Other;
    const uint8_t *block = track->BlockData(event);
    if (!block)
        return TMapEventKind::Other;
    const int dataBytes = event->DataLength - 1;
    const uint8_t *data = block + 1;
    if (int32_t usPerQuarter; TempoOf(*track, *event, usPerQuarter)) {
        ApplyTempo(*event, usPerQuarter);
        return TMapEventKind::Tempo;
    }
    if (block[0] == Midi::MetaTimeSignature && dataBytes >= 2) {
        // A signature with no beats, or with a beat unit shorter than one
        // tick at this PPQN, cannot lay out bars; it is passed over like any
        // other event and the signature in force stays.
        if (data[0] == 0 || BeatTicks(FPPQN, data[1]) == 0)
            return TMapEventKind::Other;
        ApplySignature(*event, data[0], data[1]);
        return TMapEventKind::Signature;
    }
    return TMapEventKind::Other;
}

void TMidiPosition::ApplyTempo(const TTrackEvent &event, int32_t usPerQuarter)
{
    SetTempoTimeUs(ClampUs(FTempoTimeUs + MulDiv(int64_t(event.Time) - FTempoTick, FUsPerQuarter, FPPQN)));
    FTempoTick = event.Time;
    FUsPerQuarter = usPerQuarter;
}

void TMidiPosition::ApplySignature(const TTrackEvent &event, int32_t beatsPerBar, int32_t exponent)
{
    // A signature change inside a bar ends that bar: the shortened bar counts
    // as a whole one and the new signature starts the next bar number.
    int64_t distance = int64_t(event.Time) - FSignatureTick;
    int64_t bars = distance / FTicksPerBar + (distance % FTicksPerBar > 0 ? 1 : 0);
    FSignatureBar = Clamp32(FSignatureBar + bars);
    FSignatureTick = event.Time;
    FBeatsPerBar = beatsPerBar;
    FDenominatorExponent = exponent;
    UpdateSignatureSizes();
}

void TMidiPosition::SetFromRelativeTick(int64_t relative)
{
    FPosition = Clamp32(FSignatureTick + relative);
    int64_t r = int64_t(FPosition) - FSignatureTick;
    int64_t beats = r / FTicksPerBeat;
    FTick = int32_t(r % FTicksPerBeat);
    FBar = Clamp32(beats / FBeatsPerBar + FSignatureBar);
    FBeat = int32_t(beats % FBeatsPerBar);
}

int64_t TMidiPosition::TimeOfPosition() const
{
    return ClampUs(FTempoTimeUs + MulDiv(int64_t(FPosition) - FTempoTick, FUsPerQuarter, FPPQN));
}

int64_t TMidiPosition::TicksBeyondTempo(int64_t us) const
{
    return MulDiv(us - FTempoTimeUs, FPPQN, FUsPerQuarter);
}

void TMidiPosition::Seek(int32_t ticks)
{
    if (ticks < FPosition)
        Reset();
    if (int64_t(ticks) - FSignatureTick < 0)
        return;
    while (PassMapEvent(ticks) != TMapEventKind::None) {
    }
    SetFromRelativeTick(int64_t(ticks) - FSignatureTick);
    SetTimeUs(TimeOfPosition());
}

void TMidiPosition::SetPosition(int32_t ticks)
{
    Seek(ticks);
    Changed();
}

void TMidiPosition::SeekTime(int32_t ms) { SeekTimeUs(int64_t(ms) * 1000); }

void TMidiPosition::SeekTimeUs(int64_t us)
{
    us = ClampUs(us);
    if (us < FTimeUs)
        Reset();
    SetTimeUs(us);
    int64_t target = FTempoTick + TicksBeyondTempo(us);
    if (!FMidiData)
        return;
    for (TMapEventKind kind; (kind = PassMapEvent(target)) != TMapEventKind::None;) {
        // The rest of the time runs at the new tempo.
        if (kind == TMapEventKind::Tempo)
            target = FTempoTick + TicksBeyondTempo(FTimeUs);
    }
    // A time truncated to whole units can map back to the tick before a signature
    // change the position already stands on (or, for a negative time, before
    // the song start); it stays at the change rather than in no bar at all.
    SetFromRelativeTick(std::max<int64_t>(target - FSignatureTick, 0));
}

void TMidiPosition::SetTime(int32_t ms)
{
    SeekTime(ms);
    Changed();
}

// A tick's whole milliseconds are at or before ms while its microseconds
// are before the next millisecond.
void TMidiPosition::SeekTimeReached(int32_t ms) { SeekReached(int64_t(ms) * 1000, int64_t(ms) * 1000 + 999); }

void TMidiPosition::SeekTimeReachedUs(int64_t us) { SeekReached(us, us); }

void TMidiPosition::SeekReached(int64_t us, int64_t reachedUs)
{
    us = ClampUs(us);
    if (us < FTimeUs)
        Reset();
    if (!FMidiData) {
        SetTimeUs(us);
        return;
    }
    const int64_t target = std::max<int64_t>(LastTickAtTimeUs(reachedUs), FPosition);
    SetTimeUs(us);
    while (PassMapEvent(target) != TMapEventKind::None) {
    }
    SetFromRelativeTick(std::max<int64_t>(target - FSignatureTick, 0));
}

void TMidiPosition::SetBarBeatTick(int32_t bar, int32_t beat, int32_t tick)
{
    auto relativeTick = [&] {
        return (int64_t(bar) - FSignatureBar) * FTicksPerBar + int64_t(beat) * FTicksPerBeat + tick;
    };
    if (std::tie(bar, beat, tick) < std::tie(FBar, FBeat, FTick))
        Reset();
    int64_t r = relativeTick();
    // Beat and tick may be out of range (a negative tick with a later beat),
    // so the triple alone does not tell every backward move; one that lands
    // before the current tick must walk the map again from the start too.
    if (r >= 0 && FSignatureTick + r < FPosition) {
        Reset();
        r = relativeTick();
    }
    if (r < 0)
        return;
    int64_t target = FSignatureTick + r;
    for (TMapEventKind kind; (kind = PassMapEvent(target)) != TMapEventKind::None;) {
        if (kind != TMapEventKind::Signature)
            continue;
        // Count the bars again from the new signature's first bar. A place in
        // the part of a bar that the change cut off comes out before the
        // change: it does not exist, and the position lands on the change
        // itself, so it never falls behind a map event it has already passed.
        target = FSignatureTick + std::max<int64_t>(relativeTick(), 0);
    }
    SetFromRelativeTick(target - FSignatureTick);
    SetTimeUs(TimeOfPosition());
    Changed();
}

void TMidiPosition::RereadMap()
{
    const int32_t tick = FPosition;
    // How far the time has gone beyond the tick's own time, from the state
    // alone (the map it was walked through may be gone).
    const int64_t beyond = std::max<int64_t>(FTimeUs - TimeOfPosition(), 0);
    TMidiPosition::Reset();
    Seek(tick);
    if (beyond == 0 || tick == std::numeric_limits<int32_t>::max())
        return;
    // Still short of the next tick under the edited map, so that the
    // position stays the last tick whose time has come.
    const int64_t nextTick = TimeAtTickUs(tick + 1);
    SetTimeUs(std::max(std::min(FTimeUs + beyond, nextTick - 1), FTimeUs));
}

void TMidiPosition::GoToLastEvent()
{
    int32_t last = 0;
    bool found = false;
    for (int i = 0; FMidiData && i < FMidiData->TrackCount(); ++i) {
        const TMidiTrackStream *track = FMidiData->GetTrack(i);
        const TTrackEvent *event = track->GetEvent(track->EventCount() - 1);
        if (event && (!found || event->Time > last)) {
            last = event->Time;
            found = true;
        }
    }
    SetPosition(last);
}

int32_t TMidiPosition::EndTick() const
{
    int32_t end = 0;
    bool found = false;
    for (int i = 0; FMidiData && i < FMidiData->TrackCount(); ++i) {
        const TMidiTrackStream *track = FMidiData->GetTrack(i);
        int index = track->EventCount() - 1;
        if (index < 0)
            continue;
        // Trailing meta and system-exclusive events (end of track above all)
        // are not part of what plays.
        while (index > 0 && (track->GetEvent(index)->Data.Status & 0xF0) == 0xF0)
            --index;
        int32_t time = track->GetEvent(index)->Time;
        if (!found || time > end) {
            end = time;
            found = true;
        }
    }
    return end;
}

void TMidiPosition::GoToEnd() { SetPosition(EndTick()); }

int32_t TMidiPosition::TimeAtTick(int32_t ticks) const { return WholeMs(TimeAtTickUs(ticks)); }

int64_t TMidiPosition::TimeAtTickUs(int32_t ticks) const
{
    int64_t tempoTick = FTempoTick, tempoTime = FTempoTimeUs;
    int32_t usPerQuarter = FUsPerQuarter;
    const TMidiTrackStream *track = MapTrack();
    for (int i = FMapIndex; track && i < track->EventCount(); ++i) {
        const TTrackEvent *event = track->GetEvent(i);
        if (event->Time > ticks)
            break;
        int32_t next;
        if (!TempoOf(*track, *event, next))
            continue;
        tempoTime = ClampUs(tempoTime + MulDiv(event->Time - tempoTick, usPerQuarter, FPPQN));
        tempoTick = event->Time;
        usPerQuarter = next;
    }
    return ClampUs(tempoTime + MulDiv(ticks - tempoTick, usPerQuarter, FPPQN));
}

int32_t TMidiPosition::LastTickAtTime(int32_t ms) const
{
    return LastTickAtTimeUs(int64_t(ms) * 1000 + 999);
}

int32_t TMidiPosition::LastTickAtTimeUs(int64_t us) const
{
    int64_t tempoTick = FTempoTick, tempoTime = FTempoTimeUs;
    int32_t usPerQuarter = FUsPerQuarter;
    if (us < tempoTime)
        return Clamp32(tempoTick - 1);
    // Within one tempo segment the time of a tick is tempoTime + (tick -
    // tempoTick) x usPerQuarter / PPQN, truncated; the last tick at or before
    // us is the one before the first whose time is us + 1.
    auto lastTick = [&] {
        const __int128 beyond = (__int128(us - tempoTime + 1) * FPPQN - 1) / usPerQuarter;
        return tempoTick + int64_t(std::min<__int128>(beyond, MaxTick - MinTick));
    };
    const TMidiTrackStream *track = MapTrack();
    for (int i = FMapIndex; track && i < track->EventCount(); ++i) {
        const TTrackEvent *event = track->GetEvent(i);
        if (event->Time > lastTick())
            break; // a tempo change from here on comes after us
        int32_t next;
        if (!TempoOf(*track, *event, next))
            continue;
        tempoTime = ClampUs(tempoTime + MulDiv(event->Time - tempoTick, usPerQuarter, FPPQN));
        tempoTick = event->Time;
        usPerQuarter = next;
    }
    return Clamp32(lastTick());
}

void TMidiPosition::Assign(const TMidiPosition &source)
{
    FMidiData = source.FMidiData;
    FPosition = source.FPosition;
    FTimeUs = source.FTimeUs;
    FTime = source.FTime;
    FPPQN = source.FPPQN;
    FUsPerQuarter = source.FUsPerQuarter;
    FTempoTick = source.FTempoTick;
    FTempoTimeUs = source.FTempoTimeUs;
    FTempoTime = source.FTempoTime;
    FDenominatorExponent = source.FDenominatorExponent;
    FBeatsPerBar = source.FBeatsPerBar;
    FSignatureTick = source.FSignatureTick;
    FSignatureBar = source.FSignatureBar;
    FTicksPerBar = source.FTicksPerBar;
    FTicksPerBeat = source.FTicksPerBeat;
    FBar = source.FBar;
    FBeat = source.FBeat;
    FTick = source.FTick;
    FMapIndex = source.FMapIndex;
}

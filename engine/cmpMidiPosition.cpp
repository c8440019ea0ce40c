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

// Ticks in one beat of a signature whose beat is 1 / 2^exponent notes.
int32_t BeatTicks(int32_t ppqn, int32_t exponent) { return int32_t(ScaleToBeat(uint32_t(ppqn), exponent)); }

// The tempo a map event sets, in whole ms per quarter note; false when the
// event is not a tempo change.
bool TempoOf(const TMidiTrackStream &track, const TTrackEvent &event, int32_t &msPerQuarter)
{
    if (event.Data.Status != Midi::Meta || event.DataLength < 4)
        return false;
    const uint8_t *block = track.BlockData(&event);
    if (!block || block[0] != Midi::MetaTempo)
        return false;
    int32_t microseconds = block[1] << 16 | block[2] << 8 | block[3];
    // Tempos under one millisecond per quarter note can be written in a
    // file; they play as one millisecond so that no time divides by zero.
    msPerQuarter = std::max(microseconds / 1000, 1);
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
    FPosition = FTime = FTempoTick = FTempoTime = 0;
    FSignatureTick = FSignatureBar = FBar = FBeat = FTick = FMapIndex = 0;
    FMsPerQuarter = DefaultMsPerQuarter;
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
    if (int32_t msPerQuarter; TempoOf(*track, *event, msPerQuarter)) {
        ApplyTempo(*event, msPerQuarter);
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

void TMidiPosition::ApplyTempo(const TTrackEvent &event, int32_t msPerQuarter)
{
    FTempoTime = Clamp32(FTempoTime + (int64_t(event.Time) - FTempoTick) * FMsPerQuarter / FPPQN);
    FTempoTick = event.Time;
    FMsPerQuarter = msPerQuarter;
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

int32_t TMidiPosition::TimeOfPosition() const
{
    return Clamp32(FTempoTime + (int64_t(FPosition) - FTempoTick) * FMsPerQuarter / FPPQN);
}

int64_t TMidiPosition::TicksBeyondTempo(int32_t ms) const
{
    return (int64_t(ms) - FTempoTime) * FPPQN / FMsPerQuarter;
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
    FTime = TimeOfPosition();
}

void TMidiPosition::SetPosition(int32_t ticks)
{
    Seek(ticks);
    Changed();
}

void TMidiPosition::SeekTime(int32_t ms)
{
    if (ms < FTime)
        Reset();
    FTime = ms;
    int64_t target = FTempoTick + TicksBeyondTempo(ms);
    if (!FMidiData)
        return;
    for (TMapEventKind kind; (kind = PassMapEvent(target)) != TMapEventKind::None;) {
        // The rest of the time runs at the new tempo.
        if (kind == TMapEventKind::Tempo)
            target = FTempoTick + TicksBeyondTempo(FTime);
    }
    // Whole milliseconds can map a time back to the tick before a signature
    // change the position already stands on (or, for a negative time, before
    // the song start); it stays at the change rather than in no bar at all.
    SetFromRelativeTick(std::max<int64_t>(target - FSignatureTick, 0));
}

void TMidiPosition::SetTime(int32_t ms)
{
    SeekTime(ms);
    Changed();
}

void TMidiPosition::SeekTimeReached(int32_t ms)
{
    if (ms < FTime)
        Reset();
    if (!FMidiData) {
        FTime = ms;
        return;
    }
    const int64_t target = std::max<int64_t>(LastTickAtTime(ms), FPosition);
    FTime = ms;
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
    FTime = TimeOfPosition();
    Changed();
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

int32_t TMidiPosition::TimeAtTick(int32_t ticks) const
{
    int64_t tempoTick = FTempoTick, tempoTime = FTempoTime;
    int32_t msPerQuarter = FMsPerQuarter;
    const TMidiTrackStream *track = MapTrack();
    for (int i = FMapIndex; track && i < track->EventCount(); ++i) {
        const TTrackEvent *event = track->GetEvent(i);
        if (event->Time > ticks)
            break;
        int32_t next;
        if (!TempoOf(*track, *event, next))
            continue;
        tempoTime = Clamp32(tempoTime + (event->Time - tempoTick) * msPerQuarter / FPPQN);
        tempoTick = event->Time;
        msPerQuarter = next;
    }
    return Clamp32(tempoTime + (ticks - tempoTick) * msPerQuarter / FPPQN);
}

int32_t TMidiPosition::LastTickAtTime(int32_t ms) const
{
    int64_t tempoTick = FTempoTick, tempoTime = FTempoTime;
    int32_t msPerQuarter = FMsPerQuarter;
    if (ms < tempoTime)
        return Clamp32(tempoTick - 1);
    // Within one tempo segment the time of a tick is tempoTime + (tick -
    // tempoTick) x msPerQuarter / PPQN, truncated; the last tick at or before
    // ms is the one before the first whose time is ms + 1.
    auto lastTick = [&] { return tempoTick + ((ms - tempoTime + 1) * FPPQN - 1) / msPerQuarter; };
    const TMidiTrackStream *track = MapTrack();
    for (int i = FMapIndex; track && i < track->EventCount(); ++i) {
        const TTrackEvent *event = track->GetEvent(i);
        if (event->Time > lastTick())
            break; // a tempo change from here on comes after ms
        int32_t next;
        if (!TempoOf(*track, *event, next))
            continue;
        tempoTime = Clamp32(tempoTime + (event->Time - tempoTick) * msPerQuarter / FPPQN);
        tempoTick = event->Time;
        msPerQuarter = next;
    }
    return Clamp32(lastTick());
}

void TMidiPosition::Assign(const TMidiPosition &source)
{
    FMidiData = source.FMidiData;
    FPosition = source.FPosition;
    FTime = source.FTime;
    FPPQN = source.FPPQN;
    FMsPerQuarter = source.FMsPerQuarter;
    FTempoTick = source.FTempoTick;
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

#include "engine/cmpMidiIterator.h"

#include "engine/cmpTrackOutputs.h"
#include "model/unitMidiTrackStream.h"

#include <algorithm>
#include <limits>

TMidiIterator::TMidiIterator() = default; // the position's constructor has reset it; no routing yet

TMidiIterator::~TMidiIterator() { FDestroying = true; }

void TMidiIterator::SetTrackOutputs(TTrackOutputs *routing)
{
    FTrackOutputs = routing;
    if (FTrackOutputs) {
        FTrackOutputs->Rewind();
        FTrackOutputs->SendPatches();
    }
}

void TMidiIterator::Advance(int32_t elapsedMs) { MoveBy(elapsedMs, false); }

void TMidiIterator::Play(int32_t elapsedMs) { MoveBy(elapsedMs, true); }

void TMidiIterator::MoveBy(int32_t elapsedMs, bool onTime)
{
    if (FDestroying) {
        FFinished = true;
        return;
    }
    struct TFlag
    {
        bool &Flag;
        TFlag(bool &flag, bool value) : Flag(flag) { Flag = value; }
        ~TFlag() { Flag = false; } // also when an OnEvent handler throws
    } advancing(FAdvancing, true), playingOnTime(FOnTime, onTime);
    const int64_t target = int64_t(Time()) + elapsedMs;
    constexpr int32_t LastMs = std::numeric_limits<int32_t>::max();
    if (target >= LastMs) {
        // The clock has run out of milliseconds before the song (only a
        // very slow tempo does that): what is left of the song plays now.
        SetPosition(std::numeric_limits<int32_t>::max());
        return;
    }
    const int32_t time = int32_t(std::max<int64_t>(target, std::numeric_limits<int32_t>::min()));
    if (onTime) {
        SeekTimeReached(time);
        Changed();
    } else {
        SetTime(time);
    }
}

void TMidiIterator::Reset()
{
    TMidiPosition::Reset();
    FFinished = true;
    if (FTrackOutputs) {
        FTrackOutputs->Rewind();
        BeginChase();
        FTrackOutputs->SendPatches();
        FFinished = !AnyOutputHasEvents();
    }
}

// Controllers left over from a later place in the song (a fade to silence
// at its end, say) must not carry over to the place a backward move chases
// to; those the song sets again on the way are not sent twice.
void TMidiIterator::BeginChase()
{
    for (int i = 0; i < FTrackOutputs->Count(); ++i)
        if (TMidiOutputPort *port = FTrackOutputs->Items(i)->Port())
            port->BeginChase();
    FChasing = true;
}

void TMidiIterator::EndChase()
{
    FChasing = false;
    if (!FTrackOutputs)
        return;
    for (int i = 0; i < FTrackOutputs->Count(); ++i)
        if (TMidiOutputPort *port = FTrackOutputs->Items(i)->Port())
            port->EndChase();
}

bool TMidiIterator::AnyOutputHasEvents() const
{
    for (int i = 0; i < FTrackOutputs->Count(); ++i) {
        const TMidiTrackStream *track = FTrackOutputs->Items(i)->Track();
        if (track && track->EventCount() > 0)
            return true;
    }
    return false;
}

bool TMidiIterator::NextEventTick(int32_t &tick) const
{
    bool found = false;
    for (int i = 0; FTrackOutputs && i < FTrackOutputs->Count(); ++i) {
        const TTrackOutput *output = FTrackOutputs->Items(i);
        const TMidiTrackStream *track = output->Track();
        const TTrackEvent *event = track ? track->GetEvent(std::max(output->NextEvent(), 0)) : nullptr;
        if (event && (!found || event->Time < tick)) {
            tick = event->Time;
            found = true;
        }
    }
    return found;
}

void TMidiIterator::Changed()
{
    FFinished = true;
    if (!FTrackOutputs)
        return;
    // An event exactly at Position waits for the next move: playback that
    // starts at a tick sends that tick's events with its first advance.
    // Playing on time, the position is the last tick whose time the song
    // time has reached, and its events are due too. No move goes beyond the
    // largest tick, so events there are due on it.
    const bool atLastTick = Position() == std::numeric_limits<int32_t>::max();
    const int64_t lastTick = FOnTime || atLastTick ? int64_t(Position()) : int64_t(Position()) - 1;
    for (int i = 0; i < FTrackOutputs->Count(); ++i)
        PlayOutput(i, *FTrackOutputs->Items(i), lastTick);
    if (FChasing)
        EndChase();
}

void TMidiIterator::PlayOutput(int index, TTrackOutput &output, int64_t lastTick)
{
    const TMidiTrackStream *track = output.Track();
    if (!track)
        return;
    const int count = track->EventCount();
    int next = std::max(output.NextEvent(), 0);
    for (; next < count; ++next) {
        const TTrackEvent *event = track->GetEvent(next);
        if (event->Time > lastTick)
            break;
        const uint8_t kind = event->Data.Status & 0xF0;
        const bool note = kind == Midi::NoteOff || kind == Midi::NoteOn;
        if (Midi::IsChannelMessage(event->Data.Status) && (!note || (FAdvancing && !output.Muted())))
            Send(index, output, event->Data);
    }
    output.SetNextEvent(next);
    if (next < count)
        FFinished = false;
}

void TMidiIterator::Send(int index, TTrackOutput &output, const TEventData &data)
{
    output.Port()->SendShort(data);
    if (FTrackOutputs->OnEvent && !FDestroying)
        FTrackOutputs->OnEvent(this, index, data);
}

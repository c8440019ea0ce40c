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

void TMidiIterator::Advance(int32_t elapsedMs)
{
    if (FDestroying) {
        FFinished = true;
        return;
    }
    struct TAdvancing
    {
        bool &Flag;
        explicit TAdvancing(bool &flag) : Flag(flag) { Flag = true; }
        ~TAdvancing() { Flag = false; } // also when an OnEvent handler throws
    } advancing(FAdvancing);
    int64_t target = int64_t(Time()) + elapsedMs;
    constexpr int32_t LastMs = std::numeric_limits<int32_t>::max();
    if (target >= LastMs) {
        // The clock has run out of milliseconds before the song (only a
        // very slow tempo does that): what is left of the song plays now.
        SetPosition(std::numeric_limits<int32_t>::max());
        return;
    }
    SetTime(int32_t(std::max<int64_t>(target, std::numeric_limits<int32_t>::min())));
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

void TMidiIterator::Changed()
{
    FFinished = true;
    if (!FTrackOutputs)
        return;
    for (int i = 0; i < FTrackOutputs->Count(); ++i)
        PlayOutput(i, *FTrackOutputs->Items(i));
    if (FChasing)
        EndChase();
}

void TMidiIterator::PlayOutput(int index, TTrackOutput &output)
{
    const TMidiTrackStream *track = output.Track();
    if (!track)
        return;
    const int count = track->EventCount();
    // An event exactly at Position waits for the next move: playback that
    // starts at a tick sends that tick's events with its first advance. No
    // move goes beyond the largest tick, so events there are due on it.
    const bool lastTick = Position() == std::numeric_limits<int32_t>::max();
    int next = std::max(output.NextEvent(), 0);
    for (; next < count; ++next) {
        const TTrackEvent *event = track->GetEvent(next);
        if (event->Time >= Position() && !lastTick)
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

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
    const int32_t target = int32_t(std::clamp<int64_t>(int64_t(Time()) + elapsedMs, std::numeric_limits<int32_t>::min(),
                                                       std::numeric_limits<int32_t>::max()));
    if (onTime) {
        SeekTimeReached(target);
        Changed();
    } else {
        SetTime(target);
    }
}

void TMidiIterator::Reset()
{
    TMidiPosition::Reset();
    FFinished = true;
    if (FTrackOutputs) {
        FTrackOutputs->Rewind();
        FTrackOutputs->SendPatches();
        FFinished = !AnyOutputHasEvents();
    }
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
    // time has reached, and its events are due too.
    const int64_t lastTick = FOnTime ? int64_t(Position()) : int64_t(Position()) - 1;
    for (int i = 0; i < FTrackOutputs->Count(); ++i)
        PlayOutput(i, *FTrackOutputs->Items(i), lastTick);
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

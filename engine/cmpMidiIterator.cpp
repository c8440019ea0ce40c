// SPDX-License-Identifier: GPL-3.0-or-later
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
    FPlayedThrough = -1; // every output starts again from its first event
    if (FTrackOutputs) {
        FTrackOutputs->Rewind();
        FTrackOutputs->SendPatches();
    }
}

void TMidiIterator::Advance(int32_t elapsedMs) { MoveBy(int64_t(elapsedMs) * 1000, false); }

void TMidiIterator::Play(int32_t elapsedMs) { MoveBy(int64_t(elapsedMs) * 1000, true); }

void TMidiIterator::PlayUs(int64_t elapsedUs) { MoveBy(elapsedUs, true); }

void TMidiIterator::MoveBy(int64_t elapsedUs, bool onTime)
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
    const int64_t target = TimeUs() + elapsedUs;
    constexpr int64_t LastUs = int64_t(std::numeric_limits<int32_t>::max()) * 1000;
    if (target >= LastUs) {
        // The clock has run out of milliseconds before the song (only a
        // very slow tempo does that): what is left of the song plays now.
        SetPosition(std::numeric_limits<int32_t>::max());
        return;
    }
    const int64_t time = std::max<int64_t>(target, int64_t(std::numeric_limits<int32_t>::min()) * 1000);
    if (onTime)
        SeekTimeReachedUs(time);
    else
        SeekTimeUs(time);
    Changed();
}

void TMidiIterator::Reset()
{
    TMidiPosition::Reset();
    FFinished = true;
    FPlayedThrough = -1;
    if (FTrackOutputs) {
        FTrackOutputs->Rewind();
        BeginChase();
        // A jump's chase decides which track programs still need sending.
        if (FJumping)
            FPatchesPending = true;
        else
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

bool TMidiIterator::LastEventTickUpTo(int32_t limit, int32_t &tick) const
{
    bool found = false;
    for (int i = 0; FTrackOutputs && i < FTrackOutputs->Count(); ++i) {
        const TTrackOutput *output = FTrackOutputs->Items(i);
        const TMidiTrackStream *track = output->Track();
        if (!track)
            continue;
        const int count = track->EventCount();
        int next = std::max(output->NextEvent(), 0);
        const TTrackEvent *last = nullptr;
        for (; next < count; ++next) {
            const TTrackEvent *event = track->GetEvent(next);
            if (event->Time > limit)
                break;
            last = event;
        }
        if (last && (!found || last->Time > tick)) {
            tick = last->Time;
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
    FPlayedThrough = std::max(FPlayedThrough, lastTick);
    for (int i = 0; i < FTrackOutputs->Count(); ++i)
        PlayOutput(i, *FTrackOutputs->Items(i), lastTick);
    if (FJumping)
        SendChasedState();
    if (FChasing)
        EndChase();
}

void TMidiIterator::JumpTo(int32_t tick)
{
    struct TJump
    {
        TMidiIterator &Self;
        explicit TJump(TMidiIterator &self) : Self(self)
        {
            Self.FJumping = true;
            Self.FChased.clear();
        }
        ~TJump()
        {
            Self.FJumping = false;
            Self.FPatchesPending = false;
            Self.FChased.clear();
        }
    } jump(*this);
    SetPosition(tick);
}

namespace {
// Controllers whose messages act together in sequence rather than set a
// value of their own: data entry (6, 38, 96, 97), the parameter numbers it
// applies to (98 to 101) and the channel mode messages (120 to 127).
bool ActsInSequence(uint8_t controller)
{
    return controller == 6 || controller == 38 || (controller >= 96 && controller <= 101) || controller >= 120;
}
} // namespace

void TMidiIterator::SendChasedState()
{
    // One key per device, channel and kind (controller and key numbers
    // apart); the last message of each key is the one in force.
    auto keyOf = [this](const TChased &chased, uint8_t status, uint8_t number) {
        const TMidiOutputPort *port = FTrackOutputs->Items(chased.Index)->Port();
        const uint64_t device = port->Device() ? uint64_t(port->Device()->ListIndex()) : 0x10000u + uint64_t(chased.Index);
        return device << 16 | uint64_t(status) << 8 | number;
    };
    FChasedKeys.clear();
    std::vector<bool> keep(FChased.size(), false);
    for (size_t i = FChased.size(); i-- > 0;) {
        const TEventData &data = FChased[i].Data;
        const uint8_t kind = data.Status & 0xF0;
        if (kind == Midi::Controller && ActsInSequence(data.Data1)) {
            keep[i] = true;
            continue;
        }
        const uint8_t number = kind == Midi::Controller || kind == Midi::KeyPressure ? data.Data1 : 0;
        const uint64_t key = keyOf(FChased[i], data.Status, number);
        if (std::find(FChasedKeys.begin(), FChasedKeys.end(), key) != FChasedKeys.end())
            continue;
        FChasedKeys.push_back(key);
        keep[i] = true;
    }
    if (FPatchesPending) {
        FPatchesPending = false;
        for (int i = 0; i < FTrackOutputs->Count(); ++i) {
            TTrackOutput &output = *FTrackOutputs->Items(i);
            if (!output.Track())
                continue;
            const TChased own{i, {}};
            const uint64_t program = keyOf(own, uint8_t(Midi::ProgramChange | (output.Track()->Channel & 0x0F)), 0);
            if (std::find(FChasedKeys.begin(), FChasedKeys.end(), program) == FChasedKeys.end())
                output.SendPatch();
        }
    }
    for (size_t i = 0; i < FChased.size(); ++i)
        if (keep[i])
            Send(FChased[i].Index, *FTrackOutputs->Items(FChased[i].Index), FChased[i].Data);
    FChased.clear();
}

void TMidiIterator::PlayOutput(int index, TTrackOutput &output, int64_t lastTick)
{
    const TMidiTrackStream *track = output.Track();
    if (!track)
        return;
    const int count = track->EventCount();
    int next = std::max(output.NextEvent(), 0);
    int64_t dueTick = -1; // the tick whose due time the hook was last told
    for (; next < count; ++next) {
        const TTrackEvent *event = track->GetEvent(next);
        if (event->Time > lastTick)
            break;
        const uint8_t kind = event->Data.Status & 0xF0;
        const bool note = kind == Midi::NoteOff || kind == Midi::NoteOn;
        if (Midi::IsChannelMessage(event->Data.Status) && (!note || (FAdvancing && !output.Muted()))) {
            if (FOnTime && FDueHook && event->Time != dueTick) {
                dueTick = event->Time;
                FDueHook(FDueContext, event->Time);
            }
            if (FJumping && !FAdvancing)
                FChased.push_back({index, event->Data});
            else
                Send(index, output, event->Data);
        }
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

// ---------------------------------------------------------------- edits

namespace {
bool IsNoteOff(const TEventData &data)
{
    const uint8_t kind = data.Status & 0xF0;
    return kind == Midi::NoteOff || (kind == Midi::NoteOn && data.Data2 == 0);
}
bool IsNoteOn(const TEventData &data) { return (data.Status & 0xF0) == Midi::NoteOn && data.Data2 > 0; }
} // namespace

void TMidiIterator::PendingReleases(const TTrackOutput &output, std::vector<TSoundingNote> &notes) const
{
    const size_t first = notes.size();
    const TMidiOutputPort *port = output.Port();
    for (int channel = 0; channel < MidiChannels; ++channel)
        for (int key = 0; key < MidiKeys; ++key)
            if (port->NoteCounts(channel, key) > 0)
                notes.push_back({&output, channel * MidiKeys + key, NoRelease});
    if (notes.size() == first || !output.Track())
        return;
    // The first note event of each sounding key from the output's next event
    // on: a note-off releases the note there; a note-on first strikes the key
    // again without releasing it.
    const TMidiTrackStream &track = *output.Track();
    std::vector<int8_t> open(size_t(MidiChannels * MidiKeys), 0); // 1: sounding, still to find
    size_t left = notes.size() - first;
    for (size_t i = first; i < notes.size(); ++i)
        open[size_t(notes[i].Note)] = 1;
    std::vector<int64_t> releaseAt(size_t(MidiChannels * MidiKeys), NoRelease);
    for (int index = std::max(output.NextEvent(), 0); left > 0 && index < track.EventCount(); ++index) {
        const TTrackEvent *event = track.GetEvent(index);
        if (!IsNoteOff(event->Data) && !IsNoteOn(event->Data))
            continue;
        const size_t note = size_t((event->Data.Status & 0x0F) * MidiKeys + (event->Data.Data1 & 0x7F));
        if (!open[note])
            continue;
        open[note] = 0;
        --left;
        releaseAt[note] = IsNoteOff(event->Data) ? event->Time : Restruck;
    }
    for (size_t i = first; i < notes.size(); ++i)
        notes[i].ReleaseTick = releaseAt[size_t(notes[i].Note)];
}

void TMidiIterator::BeginEdit()
{
    FSoundingBeforeEdit.clear();
    FEditBegun = true;
    for (int i = 0; FTrackOutputs && i < FTrackOutputs->Count(); ++i)
        PendingReleases(*FTrackOutputs->Items(i), FSoundingBeforeEdit);
}

void TMidiIterator::SongEdited()
{
    // The edit may have changed the map and the resolution as well as events.
    if (MidiData())
        RereadMap();
    FFinished = true;
    std::vector<TSoundingNote> sounding;
    for (int i = 0; FTrackOutputs && i < FTrackOutputs->Count(); ++i) {
        TTrackOutput &output = *FTrackOutputs->Items(i);
        const TMidiTrackStream *track = output.Track();
        const int count = track ? track->EventCount() : 0;
        // The first event after what has been played or passed.
        int lo = 0, hi = count;
        while (lo < hi) {
            const int mid = lo + (hi - lo) / 2;
            if (track->GetEvent(mid)->Time <= FPlayedThrough)
                lo = mid + 1;
            else
                hi = mid;
        }
        output.SetNextEvent(lo);
        if (lo < count)
            FFinished = false;

        sounding.clear();
        PendingReleases(output, sounding);
        for (const TSoundingNote &note : sounding) {
            // A note the edit left as it was keeps sounding (a key held on
            // the on-screen keyboard has no note-off in the track before or
            // after); one whose note-off the edit removed or moved ends now.
            bool keep = note.ReleaseTick != NoRelease;
            if (FEditBegun) {
                // Outputs are compared by address only: one freed by the edit
                // is never read.
                for (const TSoundingNote &before : FSoundingBeforeEdit)
                    if (before.Output == &output && before.Note == note.Note) {
                        keep = before.ReleaseTick == note.ReleaseTick;
                        break;
                    }
            }
            if (keep)
                continue;
            const int channel = note.Note / MidiKeys, key = note.Note % MidiKeys;
            for (int32_t n = output.Port()->NoteCounts(channel, key); n > 0; --n)
                output.Port()->NoteOff(channel, key, 0);
        }
    }
    FSoundingBeforeEdit.clear();
    FEditBegun = false;
}

// SPDX-License-Identifier: GPL-3.0-or-later
// The song position that plays: whenever it moves, it sends every event that
// has fallen due on every output of a routing, output by output in index
// order and, within an output, in the track's stored order.
//
// How it sends depends on how it was moved. Advanced by the player's clock
// (Advance, or Play, which sends each event as soon as the song time reaches
// it), it sends every due channel message, notes included, except the notes
// of muted outputs. Moved by any other move (a seek to a tick, a time,
// a bar, the start, the end, or attaching a song), it skips notes and sends
// every other channel message it passes, so that program, controller,
// pitch-bend and pressure state at the new place is what the song implies
// (chasing); a backward move first rewinds every output, re-sends what
// differs of the track patches and chases from the song start. Meta and
// system-exclusive events are never sent; tempo and time signatures act
// through the position's map alone.
//
// Each output resumes at its NextEvent, so an advance costs one pass over the
// outputs plus the events that fall due; nothing is searched or allocated.
// An edit of the song moves events under those indices and can change the
// tempo map behind the position: every edit is bracketed by BeginEdit and
// SongEdited (TMidiPlayer::TSongEdit does both under the player's lock),
// which set every NextEvent again from the position and re-read the map.
//
// Threads: no lock of its own. Advance runs on the playback timer thread,
// every other move on the user-interface thread; the player's lock keeps the
// two apart, and also keeps track edits and routing changes away from both.
// OnEvent handlers of the routing run on whichever thread sent the event.
#pragma once

#include "engine/cmpMidiPosition.h"
#include "model/unitMidiGlobals.h"

#include <cstdint>
#include <vector>

class TTrackOutput;
class TTrackOutputs;

class TMidiIterator : public TMidiPosition
{
public:
    // In the reset state, without a routing, Finished.
    TMidiIterator();
    ~TMidiIterator() override;

    // The routing whose outputs are played; not owned, may be nullptr.
    // Attaching one rewinds it (every NextEvent to 0) and sends its patches;
    // the position stays and Finished is not recomputed, so the caller
    // follows this with Reset (or a move backward).
    TTrackOutputs *TrackOutputs() const { return FTrackOutputs; }
    void SetTrackOutputs(TTrackOutputs *routing);

    // Plays on by elapsed milliseconds of song time: SetTime(Time() + elapsed),
    // sending every due channel message (notes of muted outputs excepted).
    // Playback timer thread, under the player's lock.
    void Advance(int32_t elapsedMs);

    // Plays on by elapsed milliseconds of song time, as the player's clock
    // does: an event leaves as soon as the song time reaches the event's own
    // time (its tick through the tempo map) instead of waiting until the
    // position has passed its tick, which at 96 ticks per quarter lasts
    // several milliseconds. The position moves to the last tick whose time
    // has come (SeekTimeReached), and that tick's events leave with it.
    // Playback timer thread, under the player's lock.
    void Play(int32_t elapsedMs);
    // Play by elapsed microseconds of song time; the player's clock plays
    // this way, so that no part of a millisecond is lost between passes.
    void PlayUs(int64_t elapsedUs);

    // Before an edit of the song's tracks: notes for the outputs' sounding
    // notes, when each is due to be released (the tick of its note-off
    // still to come), so that SongEdited can tell the notes whose note-off
    // the edit removed or moved. Under the player's lock.
    void BeginEdit();
    // After an edit of the song's tracks (events inserted, deleted, moved or
    // changed, tracks added, emptied or removed, the map or the resolution
    // changed), under the player's lock, the same edit BeginEdit saw begin:
    // - the tempo and signature map is read again (RereadMap): what follows
    //   the position plays by the edited map;
    // - every output resumes at the first event of its track after what has
    //   already been played or passed, so that nothing is sent twice and
    //   nothing still to come is skipped;
    // - a sounding note whose note-off the edit removed or moved is released
    //   at once (one note-off per note-on outstanding); other notes, a key
    //   held on the on-screen keyboard among them, sound on;
    // - Finished is worked out again.
    // Sends nothing else. Without BeginEdit first, a sounding note is
    // released when its track holds no note-off for it any more.
    void SongEdited();

    // The tick of the earliest event that an output has yet to send or pass;
    // false when every output is through its track (or there is no routing).
    // The player turns it into the moment its timer next wakes.
    bool NextEventTick(int32_t &tick) const;
    // The tick of the latest event at or before limit that an output has yet
    // to send or pass; false when none is. Looks only at the events up to
    // limit: the player asks it for the few milliseconds after the next
    // event, to wake once for all of them.
    bool LastEventTickUpTo(int32_t limit, int32_t &tick) const;

    // Called while Play moves the position, before the events of each tick
    // leave, with that tick (on the thread that plays): the player turns it
    // into the moment those events fell due, for the devices that place
    // every message at its own time. nullptr: none.
    using TDueHook = void (*)(void *context, int32_t tick);
    void SetDueHook(TDueHook hook, void *context)
    {
        FDueHook = hook;
        FDueContext = context;
    }

    // A move to tick, as SetPosition, for a jump such as the loop's: the
    // chase sends the state the song has in force at tick rather than its
    // whole history up to it. For each channel of each device: the last
    // value of each controller, the last program, pitch bend and pressure,
    // in the order the song sent them, so that a bank select still comes
    // before its program; the track's own program only on a channel the song
    // gives no program before tick. The controllers that act in sequence
    // (data entry, the parameter numbers it applies to, the channel mode
    // messages) are sent as the song has them.
    void JumpTo(int32_t tick);

    // True only while Advance or Play is moving the position (OnEvent
    // handlers can tell playback from chasing by it).
    bool Advancing() const { return FAdvancing; }
    // True when every output has sent or passed all its track's events, or
    // there is no routing. The player reads it after each advance.
    bool Finished() const { return FFinished; }

    // The position's reset, then: Finished; with a routing, rewind it, send
    // what differs of its patches, and Finished only when no output's track
    // has any event. The chase from the start that follows leaves the
    // devices with the controllers the song has at the new place: those the
    // song has not set by then go back to their defaults.
    void Reset() override;

protected:
    // Sends the events before Position that each output has not yet passed.
    void Changed() override;

private:
    void MoveBy(int64_t elapsedUs, bool onTime);
    // Sends (or passes) the output's events up to and including lastTick.
    void PlayOutput(int index, TTrackOutput &output, int64_t lastTick);
    void Send(int index, TTrackOutput &output, const TEventData &data);
    bool AnyOutputHasEvents() const;
    void BeginChase();
    void EndChase();
    // For each sounding note of output (channel x 128 + key), the tick of the
    // note-off still to come that releases it; Restruck when the key's next
    // note event strikes it again first, NoRelease when none is to come.
    struct TSoundingNote
    {
        const TTrackOutput *Output;
        int Note; // channel x 128 + key
        int64_t ReleaseTick;
    };
    static constexpr int64_t NoRelease = INT64_MIN;
    static constexpr int64_t Restruck = INT64_MIN + 1;
    void PendingReleases(const TTrackOutput &output, std::vector<TSoundingNote> &notes) const;
    // JumpTo's chase: what the walk passed, then the state it leaves.
    struct TChased
    {
        int Index; // the output's
        TEventData Data;
    };
    void SendChasedState();

    bool FJumping = false;       // a JumpTo is under way
    bool FPatchesPending = false; // its rewind's patches wait for the chase
    std::vector<TChased> FChased;
    std::vector<uint64_t> FChasedKeys;

    TDueHook FDueHook = nullptr;
    void *FDueContext = nullptr;
    bool FAdvancing = false;
    bool FOnTime = false; // set only for the duration of Play
    TTrackOutputs *FTrackOutputs = nullptr;
    bool FFinished = true;
    bool FDestroying = false;
    bool FChasing = false; // a chase from the start is under way
    // Every event up to and including this tick has been sent or passed
    // (-1: none yet); an edit sets each output's NextEvent from it.
    int64_t FPlayedThrough = -1;
    // What BeginEdit saw sounding.
    std::vector<TSoundingNote> FSoundingBeforeEdit;
    bool FEditBegun = false;
};

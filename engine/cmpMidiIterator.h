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
//
// Threads: no lock of its own. Advance runs on the playback timer thread,
// every other move on the user-interface thread; the player's lock keeps the
// two apart, and also keeps track edits and routing changes away from both.
// OnEvent handlers of the routing run on whichever thread sent the event.
#pragma once

#include "engine/cmpMidiPosition.h"

class TTrackOutput;
class TTrackOutputs;
struct TEventData;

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

    // The tick of the earliest event that an output has yet to send or pass;
    // false when every output is through its track (or there is no routing).
    // The player turns it into the moment its timer next wakes.
    bool NextEventTick(int32_t &tick) const;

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
    void MoveBy(int32_t elapsedMs, bool onTime);
    // Sends (or passes) the output's events up to and including lastTick.
    void PlayOutput(int index, TTrackOutput &output, int64_t lastTick);
    void Send(int index, TTrackOutput &output, const TEventData &data);
    bool AnyOutputHasEvents() const;
    void BeginChase();
    void EndChase();

    bool FAdvancing = false;
    bool FOnTime = false; // set only for the duration of Play
    TTrackOutputs *FTrackOutputs = nullptr;
    bool FFinished = true;
    bool FDestroying = false;
    bool FChasing = false; // a chase from the start is under way
};

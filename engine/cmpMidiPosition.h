// SPDX-License-Identifier: GPL-3.0-or-later
// A place in the song, held three ways at once and kept consistent: absolute
// ticks from the song start, the time from the song start (in microseconds,
// also shown as whole milliseconds), and zero-based bar, beat and tick. The tempo and time-signature map is not kept
// in a table: the position reads track 0 of the song as it moves and holds
// only the state of the tempo segment and the signature it is in. Moving
// forward continues the walk through track 0 from where it stopped (cheap
// enough to do every few milliseconds during playback); moving backward
// starts again from the song start.
//
// Units: ticks are song ticks (signed 32 bits); tempos are what the song
// file holds, microseconds per quarter note, and times are counted in
// microseconds, so that a tempo such as 90 beats per minute (666,666 us per
// quarter) keeps its exact speed over a whole song instead of drifting by
// the part of a millisecond a whole-millisecond tempo would drop. Times in
// whole milliseconds (Time, TimeAtTick, SeekTime) are the microseconds
// rounded down. All arithmetic is integer arithmetic truncating toward zero;
// products are formed wide enough not to overflow, and times that would not
// fit 32 bits of milliseconds stop at those limits.
//
// Threads: a position has no lock. The player's position is moved by the
// playback timer thread and by the user-interface thread under the player's
// lock; the recording's position by the MIDI input thread, under the same
// lock, as it reads the song's tempo map; every other position lives on the
// user-interface thread.
#pragma once

#include <algorithm>
#include <cstdint>

class TMidiData;
class TMidiTrackStream;
struct TTrackEvent;

class TMidiPosition
{
public:
    static constexpr int32_t DefaultPPQN = 180;         // without a song
    static constexpr int32_t DefaultMsPerQuarter = 600; // until track 0 says otherwise
    static constexpr int32_t DefaultUsPerQuarter = DefaultMsPerQuarter * 1000;
    static constexpr int32_t DefaultBeatsPerBar = 4;
    static constexpr int32_t DefaultDenominatorExponent = 2;

    // Starts in the reset state, without a song.
    TMidiPosition();
    virtual ~TMidiPosition();
    TMidiPosition(const TMidiPosition &) = delete;
    TMidiPosition &operator=(const TMidiPosition &) = delete;

    // The song whose track 0 supplies the map and whose PPQN is used; not
    // owned, may be nullptr. Attaching another song keeps the tick value:
    // the position resets and moves back to the same tick under the new map
    // (a notifying move). Attaching the same song again does nothing.
    TMidiData *MidiData() const { return FMidiData; }
    void SetMidiData(TMidiData *song);

    // Back to the start state: tick 0, 0 ms, bar 0, 600 ms per quarter, 4/4,
    // PPQN from the song (180 without one). Map events at tick 0 are applied
    // by the next move, not by the reset.
    virtual void Reset();

    // Moves to an absolute tick. A tick before the current one resets first;
    // a negative tick then leaves the position in the reset state.
    // SetPosition notifies (Changed) afterwards, Seek does not.
    void Seek(int32_t ticks);
    void SetPosition(int32_t ticks);

    // Moves to a time in milliseconds; afterwards Time() is exactly ms.
    // SeekTime does not notify, so the recorder can learn the tick of a time
    // without side effects; SetTime notifies. Without a song only the time
    // changes.
    void SeekTime(int32_t ms);
    void SetTime(int32_t ms);
    // Moves to a time as SeekTime does, but onto the last tick whose time is
    // at or before ms (TimeAtTick): SeekTime counts whole ticks from the
    // tempo change, and a tick whose time was truncated down to ms can lie
    // one beyond that. Playback moves this way, so that its position has
    // reached every event whose time has come. Does not notify.
    void SeekTimeReached(int32_t ms);
    // The same moves to a time in microseconds; afterwards TimeUs() is us.
    void SeekTimeUs(int64_t us);
    void SeekTimeReachedUs(int64_t us);

    // The song's tempo and signature map (track 0) or its resolution was
    // edited: walks the map again from the song start to the same tick,
    // without notifying. The time becomes the tick's time under the edited
    // map, plus however far the time had gone beyond the tick's own time
    // (less than a tick), so that what follows is timed by the edited map
    // from here on.
    void RereadMap();

    // Moves to a zero-based bar, beat and tick, then notifies. Beat and tick
    // may exceed their ranges and run on into the following beats and bars.
    // A place before the start of the current signature does nothing beyond
    // the reset that moving backward causes (and does not notify).
    void SetBarBeatTick(int32_t bar, int32_t beat, int32_t tick);

    // SetPosition to the largest tick of any track's last event (0 when no
    // track has events or there is no song).
    void GoToLastEvent();
    // The end of the song for playback: per track, the tick of the last event
    // that is not a meta or system-exclusive event (a track holding only such
    // events gives its first event's tick); the largest over all tracks, 0
    // when there is none.
    int32_t EndTick() const;
    // SetPosition(EndTick()).
    void GoToEnd();

    // Looking ahead without moving, for the player's timing: both read the
    // tempo map onwards from the segment the position is in, so they answer
    // for ticks and times at or after the position's own.
    // The time in ms a move to the tick would give (TempoTime + distance x
    // tempo / PPQN through every tempo change on the way).
    int32_t TimeAtTick(int32_t ticks) const;
    int64_t TimeAtTickUs(int32_t ticks) const;
    // The last tick whose time (as TimeAtTick gives it) is at or before ms.
    int32_t LastTickAtTime(int32_t ms) const;
    // The last tick whose time in microseconds is at or before us.
    int32_t LastTickAtTimeUs(int64_t us) const;

    // Copies the song reference and every position and map field, so that the
    // copy can be moved on its own; does not notify.
    void Assign(const TMidiPosition &source);

    // --- the state, read directly by the player, the recorder and the views.
    int32_t Position() const { return FPosition; }        // ticks from the song start
    int32_t Time() const { return FTime; }                // ms from the song start (TimeUs rounded down)
    int64_t TimeUs() const { return FTimeUs; }            // us from the song start
    int32_t PPQN() const { return FPPQN; }                // ticks per quarter note
    // Current tempo in whole ms per quarter (>= 1), for displays; the
    // position itself runs on UsPerQuarter.
    int32_t MsPerQuarter() const { return std::max(FUsPerQuarter / 1000, 1); }
    int32_t UsPerQuarter() const { return FUsPerQuarter; } // current tempo, >= 1
    int32_t TempoTick() const { return FTempoTick; }      // tick of the last tempo change passed
    int32_t TempoTime() const { return FTempoTime; }      // ms at TempoTick (TempoTimeUs rounded down)
    int64_t TempoTimeUs() const { return FTempoTimeUs; }  // us at TempoTick
    // Beat unit as a power of two: 2 quarter, 3 eighth, 1 half, 0 whole notes.
    int32_t DenominatorExponent() const { return FDenominatorExponent; }
    int32_t BeatsPerBar() const { return FBeatsPerBar; }     // >= 1
    int32_t SignatureTick() const { return FSignatureTick; } // where the current signature begins
    int32_t SignatureBar() const { return FSignatureBar; }   // zero-based bar at SignatureTick
    int32_t TicksPerBar() const { return FTicksPerBar; }     // >= 1
    int32_t TicksPerBeat() const { return FTicksPerBeat; }   // >= 1
    int32_t Bar() const { return FBar; }   // zero-based; shown as Bar() + 1
    int32_t Beat() const { return FBeat; } // zero-based within the bar; shown as Beat() + 1
    int32_t Tick() const { return FTick; } // zero-based within the beat; shown as it is
    int32_t MapIndex() const { return FMapIndex; } // next event of track 0 not yet passed

protected:
    // Called after every notifying move; the playback iterator sends the
    // events that have fallen due from here.
    virtual void Changed();

private:
    enum class TMapEventKind { None, Other, Tempo, Signature };

    // Passes the next event of track 0 when its tick is at or before target
    // and reports what it was; None when no event was due.
    TMapEventKind PassMapEvent(int64_t target);
    void ApplyTempo(const TTrackEvent &event, int32_t usPerQuarter);
    void ApplySignature(const TTrackEvent &event, int32_t beatsPerBar, int32_t exponent);
    TMidiTrackStream *MapTrack() const;
    void UpdateSignatureSizes();
    void SetFromRelativeTick(int64_t relative);
    int64_t TimeOfPosition() const;
    int64_t TicksBeyondTempo(int64_t us) const;
    void SetTimeUs(int64_t us);
    // Moves the time to us and the position to the last tick whose time is
    // at or before reachedUs.
    void SeekReached(int64_t us, int64_t reachedUs);
    void SetTempoTimeUs(int64_t us);

    TMidiData *FMidiData = nullptr;
    int32_t FPosition = 0;
    int64_t FTimeUs = 0;
    int32_t FTime = 0; // FTimeUs in whole ms
    int32_t FPPQN = DefaultPPQN;
    int32_t FUsPerQuarter = DefaultUsPerQuarter;
    int32_t FTempoTick = 0;
    int64_t FTempoTimeUs = 0;
    int32_t FTempoTime = 0; // FTempoTimeUs in whole ms
    int32_t FDenominatorExponent = DefaultDenominatorExponent;
    int32_t FBeatsPerBar = DefaultBeatsPerBar;
    int32_t FSignatureTick = 0;
    int32_t FSignatureBar = 0;
    int32_t FTicksPerBar = 0;
    int32_t FTicksPerBeat = 0;
    int32_t FBar = 0;
    int32_t FBeat = 0;
    int32_t FTick = 0;
    int32_t FMapIndex = 0;
};

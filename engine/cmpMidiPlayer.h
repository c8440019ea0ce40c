// SPDX-License-Identifier: GPL-3.0-or-later
// The playback engine: turns wall-clock time into song time. A timer thread
// runs passes of TimerWork: one every TimerResolution milliseconds, which
// keeps the position, the displays and the end of the song up to date, and
// one more at the moment each event falls due, so that events leave on time
// to well under a millisecond whatever the song's resolution. A pass for an
// event does the periodic work too, and a periodic pass due shortly before
// one is left to it (TPassSchedule), so that the timer thread, whose
// wake-ups are what playback costs, wakes about once per event time. Each pass
// scales the elapsed time by the playback tempo and the fast-forward factor
// and plays the iterator on by it, which sends the due events through the
// routing; then it works out when the next event falls due (its tick through
// the tempo map and the playback speed) and asks the timer to wake then.
//
// Threads: every operation except TimerWork belongs to the user-interface
// thread. The player's one lock (Lock) keeps a timer pass apart from seeks,
// starts, stops, routing changes and song edits; other senders that share a
// device with the routing (input echo, on-screen keyboard) take it too.
// OnStop, OnPlay, OnFastForward and OnPause are raised on the user-interface
// thread; the stop at the end of the song reaches it through PostToUi.
#pragma once

#include "engine/cmpMidiIterator.h"
#include "engine/unitUiQueue.h"
#include "platform/unitClock.h"
#include "platform/unitPeriodicTimer.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class TTrackOutputs;
class TMidiInput;

class TMidiPlayer
{
public:
    enum TPlayerState { psStopped = 0, psPaused = 2, psPlaying = 3, psFastForwarding = 4 };
    using TNotifyEvent = std::function<void(TMidiPlayer *sender)>;
    using TLock = std::recursive_mutex;

    static constexpr int FastForwardFactor = 4;
    static constexpr int MinTempoPercent = 1;
    static constexpr int MaxTempoPercent = 500;

    TMidiPlayer();
    // Stops (without raising events) and releases every sounding note; no
    // timer pass runs once the destructor has begun.
    ~TMidiPlayer();
    TMidiPlayer(const TMidiPlayer &) = delete;
    TMidiPlayer &operator=(const TMidiPlayer &) = delete;

    bool Play() const { return State() == psPlaying; }
    void SetPlay(bool play);
    bool FastForward() const { return State() == psFastForwarding; }
    void SetFastForward(bool fastForward);
    bool Paused() const { return State() == psPaused; }
    void SetPaused(bool paused);
    TPlayerState State() const { return TPlayerState(FState.load()); }

    // The play position in ticks; writing it seeks (moving back also resets controllers).
    int32_t Position();
    void SetPosition(int32_t ticks);
    // The play position in milliseconds.
    int32_t Time();

    int TimerPeriod() const { return FTimerPeriod; }
    void SetTimerPeriod(int milliseconds);
    int TimerResolution() const { return FTimerResolution; }
    void SetTimerResolution(int milliseconds) { FTimerResolution = milliseconds < 1 ? 1 : milliseconds; }
    TTrackOutputs *TrackOutputs() const { return FTrackOutputs; }
    void SetTrackOutputs(TTrackOutputs *outputs);
    bool BoostPriority() const { return FBoostPriority; }
    void SetBoostPriority(bool boost) { FBoostPriority = boost; }
    // True once the timer thread of a start with BoostPriority has found that
    // neither real-time scheduling nor RealtimeKit was granted (any thread).
    bool PriorityRefused() const { return FTimer.RealTimeRefused(); }
    TMidiInput *MidiInput() const { return FMidiInput; }
    void SetMidiInput(TMidiInput *input) { FMidiInput = input; }
    // Playback speed in percent of the song's tempo, 1 to 500; read by every
    // pass (a change while playing brings a pass at once, which takes the
    // new speed into the next event's wake-up).
    int TempoPercent() const { return FTempoPercent.load(); }
    void SetTempoPercent(int percent);
    // While set, the player stops itself once everything has been sent.
    bool StopAtEnd() const { return FStopAtEnd.load(); }
    void SetStopAtEnd(bool stop) { FStopAtEnd = stop; }
    int32_t ResumePosition() const { return FResumePosition; }
    int SpeedFactor() const { return FSpeedFactor.load(); }

    void Stop();
    void Rewind();
    void SetBarBeatTick(int32_t bar, int32_t beat, int32_t tick);
    void GoToEnd();
    void GetBarBeatTick(int32_t &bar, int32_t &beat, int32_t &tick);
    void GetTempo(int32_t &msPerQuarter, int32_t &denominatorExponent);
    void Refresh();

    // The player's one lock.
    TLock &Lock() { return FLock; }

    // Every edit of the song's tracks (events, tracks, the tempo map, the
    // resolution) is made inside one of these, whether the song plays or not:
    // it holds the player's lock from before the edit to after it and then
    // brings playback in line with the edited song (TMidiIterator::BeginEdit
    // and SongEdited): every output resumes at its track's first event after
    // the play position, notes whose note-off the edit removed or moved are
    // released, nothing already played is sent again, and the rest of the
    // song follows the edited tempo map.
    class TSongEdit
    {
    public:
        explicit TSongEdit(TMidiPlayer &player);
        ~TSongEdit();
        TSongEdit(const TSongEdit &) = delete;
        TSongEdit &operator=(const TSongEdit &) = delete;

    private:
        TMidiPlayer &FPlayer;
        std::lock_guard<TLock> FLock;
    };
    // The second half of TSongEdit, for an edit already made under the lock:
    // without the note of what sounded before, a note is released only when
    // its track holds no note-off for it any more.
    void SongEdited();
    // How the end-of-song stop reaches the user-interface thread.
    void SetPostToUi(TPostToUi post) { FPostToUi = std::move(post); }
    TMidiIterator &Iterator() { return FIterator; }

    // One pass of the timer work (runs on the timer thread; public for tests).
    void TimerWork();
    // The reading of the player's clock (microseconds) at which the next
    // event falls due: the timer thread wakes for a pass then, besides its
    // periodic passes. NoWake when the periodic passes are all that is needed
    // (stopped, paused, stopping at the end, nothing left to send). Updated
    // by every pass, seek, start and resume. The timer only follows it while
    // the player runs on the monotonic clock; with a test clock, tests run
    // the passes themselves and read it here.
    static constexpr int64_t NoWake = INT64_MAX;
    int64_t NextWakeUs() const { return FNextWakeUs.load(); }
    // The clock reading (microseconds) from which the last start counted song
    // time: an event's time in the song, divided by the speed, after it is
    // when the event is due. For measurements.
    int64_t StartedAtUs() const { return FStartedAtUs.load(); }
    // How often the timer thread woke for a pass since the last start (for
    // measurements).
    uint64_t TimerPasses() const { return FTimer.Passes(); }
    // The monotonic clock passes measure with, in microseconds (MonotonicUs
    // unless a test sets its own). Set it only while stopped.
    using TClockFunction = int64_t (*)();
    void SetClock(TClockFunction clock) { FClock = clock ? clock : &MonotonicUs; }

    TNotifyEvent OnStop, OnPlay, OnFastForward, OnPause;

private:
    enum class TStartMode { Play, FastForward };
    void Start(TStartMode mode);
    void EnterState(TPlayerState state);
    void Resume(int speedFactor, TPlayerState state);
    void AttachSong();
    // Runs a seek with the silent Paused state, so that a pass skips the advance.
    template <typename Seek> void SilentSeek(Seek seek);
    void RequestStopAtEnd();
    // Under the lock: works out NextWakeUs and asks the timer for that pass.
    void ScheduleNextWake(bool afterPass);
    int64_t NextEventDue() const;
    void WakeTimer(int64_t clockUs);
    // The iterator's due hook: tells the devices when the events of tick fell due.
    static void EventsDue(void *context, int32_t tick);

    TClockFunction FClock;
    TMidiIterator FIterator;
    TTrackOutputs *FTrackOutputs = nullptr;
    TMidiInput *FMidiInput = nullptr;
    TPeriodicTimer FTimer;
    TPostToUi FPostToUi;
    mutable TLock FLock;

    std::atomic<int> FState{psStopped};
    std::atomic<int> FSpeedFactor{1};
    std::atomic<int> FTempoPercent{100};
    std::atomic<bool> FStopAtEnd{true};
    std::atomic<bool> FStopRequested{false};
    std::atomic<int> FPassCount{0};
    int FTimerPeriod;
    int FTimerResolution = 4;
    bool FBoostPriority = false;
    bool FDestroying = false;
    int32_t FResumePosition = 0;
    // Clock reading, in microseconds, of the last pass: song time has been
    // given out up to it.
    int64_t FLastTickTime = 0;
    // Song time is counted in microseconds, and the truncating tempo scaling
    // carries what it left over to the next pass, so that song time is
    // always the elapsed time times the speed, rounded down, and never
    // drifts or lags.
    int64_t FTempoRemainder = 0; // hundredths of a song microsecond
    // Where the pass under way started from, for EventsDue: the clock and
    // song time of the pass before, the remainder and the rate then, and
    // the clock reading of this pass (no event is due after it).
    struct TPassStart
    {
        int64_t ClockUs = 0, SongUs = 0, Remainder = 0, Rate = 100, NowUs = 0;
    } FPassStart;
    std::atomic<int64_t> FNextWakeUs{NoWake};
    std::atomic<int64_t> FStartedAtUs{0};
    // Lets a queued end-of-song stop notice that the player is gone.
    std::shared_ptr<TMidiPlayer *> FAlive;
};

// SPDX-License-Identifier: GPL-3.0-or-later
// The playback engine: turns wall-clock time into song time. A timer thread
// runs a pass of TimerWork only when something falls due: the next event
// (its tick through the tempo map and the playback speed), so that events
// leave at or after their time whatever the song's resolution, and the
// timer thread, whose wake-ups are what playback costs, wakes not at all in
// a rest. Moments that fall due within TimerResolution of each other share
// one pass, at the last of them (NextPassUs): a dense song costs a wake-up
// per few milliseconds, not one per event time, and devices that place
// messages by time are told each event's own. A change made by the user
// (a seek, the speed, a start or resume, an edit) works the next wake-up out
// again; the end of the song is found by the pass of its last event. Each
// pass scales the elapsed time by the playback tempo and the fast-forward
// factor and plays the iterator on by it, which sends the due events through
// the routing. Between passes the position, time, bar and tempo read from
// the player are where the song has got to by the clock at the moment of
// reading (what the next pass would move to), so displays need no passes.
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
#include <string>

class TTrackOutputs;
class TMidiInput;
class TMetronome;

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
    // How long, in milliseconds, the timer thread's wake-up may wait after
    // the next due moment for those that closely follow it, so that one pass
    // sends them all (NextPassUs): what falls due is never sent before its
    // time, nor later than this after it for the sake of a merged pass.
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

    // Starts playing from Stopped after a count-in: bars of click (at the
    // tempo and signature of the play position) during which the song does
    // not move; then the song plays from the position as SetPlay(true) does.
    // Without a metronome or with bars 0 it is SetPlay(true).
    void PlayWithCountIn(int bars);
    // Song microseconds of the count-in of the last start (0 for none), and
    // of one of its beats; and whether it is still under way.
    int64_t CountInUs() const { return FCountInTotalUs; }
    int64_t CountInBeatUs() const { return FCountInBeatUs; }
    bool CountingIn() const { return FCountInLeftUs.load() > 0; }

    // The metronome the passes drive (not owned; nullptr for none). Set it
    // while stopped, or under the lock.
    TMetronome *Metronome() const { return FMetronome; }
    void SetMetronome(TMetronome *metronome);

    // The loop: playback that reaches LoopEnd (a tick) while Looping goes on
    // at LoopStart, the notes sounding at the jump released and the state of
    // the loop start chased. The events at LoopEnd belong to the next pass,
    // at LoopStart. Only a loop with LoopEnd after LoopStart loops, and only
    // playback that reaches its end from before it. Written on the
    // user-interface thread (they take the lock).
    int32_t LoopStart() const { return FLoopStart; }
    int32_t LoopEnd() const { return FLoopEnd; }
    void SetLoop(int32_t start, int32_t end);
    bool Looping() const { return FLooping.load(); }
    void SetLooping(bool looping);
    // Jumps back to LoopStart since the last start (passes of the loop ended).
    int LoopPasses() const { return FLoopPasses.load(); }
    // Raised on the user-interface thread after a pass of the loop ended,
    // LoopPasses already counting it.
    TNotifyEvent OnLoopPass;

    void Stop();
    void Rewind();
    void SetBarBeatTick(int32_t bar, int32_t beat, int32_t tick);
    void GoToEnd();
    void GetBarBeatTick(int32_t &bar, int32_t &beat, int32_t &tick);
    void GetTempo(int32_t &msPerQuarter, int32_t &denominatorExponent);
    void Refresh();

    // The player's one lock.
    TLock &Lock() { return FLock; }
    // The same lock, for those who send under it and may outlive the player
    // (the MIDI input): they share its ownership.
    std::shared_ptr<TLock> SharedLock() const { return FLockOwner; }

    // Every edit of the song's tracks (events, tracks, the tempo map, the
    // resolution) is made inside one of these, whether the song plays or not:
    // it holds the player's lock from before the edit to after it and then
    // brings playback in line with the edited song (TMidiIterator::BeginEdit
    // and SongEdited): every output resumes at its track's first event after
    // the play position, notes whose note-off the edit removed or moved are
    // released, nothing already played is sent again, and the rest of the
    // song follows the edited tempo map.
    //
    // Edit scopes nest; the outermost one tells the edit observer (the song
    // session's undo history) that an edit has been made, under the lock and
    // before playback follows. caption names the edit for the user ("Kill
    // Track 3"); the first one given inside the outermost scope counts, and
    // an edit without one is called DefaultEditCaption.
    class TSongEdit
    {
    public:
        explicit TSongEdit(TMidiPlayer &player, std::string caption = {});
        ~TSongEdit();
        TSongEdit(const TSongEdit &) = delete;
        TSongEdit &operator=(const TSongEdit &) = delete;

    private:
        TMidiPlayer &FPlayer;
        std::lock_guard<TLock> FLock;
    };
    static constexpr const char *DefaultEditCaption = "Edit";
    // Hears of the song edits made inside TSongEdit scopes (user-interface
    // thread, under the player's lock).
    class TEditObserver
    {
    public:
        virtual ~TEditObserver() = default;
        // The outermost edit scope ends: the song may have changed.
        virtual void SongEditEnded(const std::string &caption) = 0;
    };
    // Not owned; nullptr for none.
    void SetEditObserver(TEditObserver *observer) { FEditObserver = observer; }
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
    // event, click or loop jump falls due: the pass that sends it comes then
    // or a little later (NextPassUs). NoWake when nothing is to come
    // (stopped, paused, stopping at the end, nothing left to send). Updated
    // by every pass, seek, start and resume. The timer only follows it while
    // the player runs on the monotonic clock; with a test clock, tests run
    // the passes themselves and read it here.
    static constexpr int64_t NoWake = INT64_MAX;
    int64_t NextWakeUs() const { return FNextWakeUs.load(); }
    // The clock reading (microseconds) the timer thread is woken at for that
    // pass: NextWakeUs, or, when more falls due within TimerResolution after
    // it (events, a click, the loop's jump), the last of those moments, so
    // that a dense song costs one wake-up per few milliseconds rather than
    // one per due moment. Every event still leaves at a pass at or after its
    // time, and the devices are told its own time (MidiSendDueUs). NoWake
    // with NextWakeUs.
    int64_t NextPassUs() const { return FNextPassUs.load(); }
    // Under the lock: the clock reading (microseconds) at which the
    // metronome's next click (a count-in beat included), the end of the
    // count-in or the loop's jump falls due; NoWake when none. Wake-ups for
    // the song's events come on top of it (NextWakeUs takes the earlier).
    int64_t NextClickOrLoopDueUs() const;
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
    // Under the lock: plays the song on to the clock's now, as a pass does.
    void Advance();
    // Advance, while playing and when not called from inside a pass: before
    // a change of speed or of the song, so that the time until now counts
    // as it was.
    void PlayToNow();
    // Under the lock: the iterator, or, while playing, where the song has
    // got to by the clock (FShown).
    const TMidiPosition &ClockPosition();
    int64_t NextEventDue() const;
    // The moment to wake for a pass whose first due moment is first (NextPassUs).
    int64_t MergedPassUs(int64_t first) const;
    // For EventsDue: the clock reading of the pass under way at which its
    // song time reached songUs (never after the pass itself).
    int64_t PassClockAtSongUs(int64_t songUs) const;
    // The clock reading at which song time has moved on by songUs from the last pass.
    int64_t ClockAfterSongUs(int64_t songUs) const;
    // One pass's song time: the count-in, then the song, the clicks and the
    // loop's jumps.
    void AdvanceSong(int64_t songUs);
    bool LoopActive() const;
    // The metronome's beats up to songUs, each told its due time.
    void PlayClicksTo(int64_t songUs, bool audible);
    void JumpToLoopStart();
    void RestartMetronome();
    void WakeTimer(int64_t clockUs);
    // The iterator's due hook: tells the devices when the events of tick fell due.
    static void EventsDue(void *context, int32_t tick);

    TClockFunction FClock;
    TMidiIterator FIterator;
    TTrackOutputs *FTrackOutputs = nullptr;
    TMidiInput *FMidiInput = nullptr;
    TPeriodicTimer FTimer;
    TPostToUi FPostToUi;
    std::shared_ptr<TLock> FLockOwner = std::make_shared<TLock>();
    TLock &FLock = *FLockOwner;
    TEditObserver *FEditObserver = nullptr;
    int FEditDepth = 0;         // open TSongEdit scopes
    std::string FEditCaption;   // the first caption given inside the outermost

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
    std::atomic<int64_t> FNextPassUs{NoWake};
    TMetronome *FMetronome = nullptr;
    int FPendingCountInBars = 0;
    std::atomic<int64_t> FCountInLeftUs{0}; // song microseconds of count-in still to go
    int64_t FCountInTotalUs = 0;
    int64_t FCountInBeatUs = 0;
    int32_t FLoopStart = 0;
    int32_t FLoopEnd = 0;
    std::atomic<bool> FLooping{false};
    std::atomic<int> FLoopPasses{0};
    bool FInPass = false;  // a pass is playing the song on (timer thread, under the lock)
    TMidiPosition FShown;  // the position shown while playing between passes
    std::atomic<int64_t> FStartedAtUs{0};
    // Lets a queued end-of-song stop notice that the player is gone.
    std::shared_ptr<TMidiPlayer *> FAlive;
};

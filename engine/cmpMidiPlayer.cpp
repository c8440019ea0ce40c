// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/cmpMidiPlayer.h"

#include "engine/cmpMetronome.h"
#include "engine/cmpTrackOutputs.h"
#include "platform/unitClock.h"
#include "platform/unitMidiService.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace {
// A pass that finds the lock taken tries again this soon (microseconds)
// rather than at the next periodic pass, so that an event due meanwhile is
// not held up for long by a seek or an edit.
constexpr int64_t LockRetryUs = 250;
// A pass never asks for the next one sooner than this (microseconds) after
// itself for an event it should already have sent.
constexpr int64_t MinWakeAfterPassUs = 1000;
} // namespace

TMidiPlayer::TMidiPlayer()
    : FClock(&MonotonicUs), FTimerPeriod(MinTimerResolution()), FAlive(std::make_shared<TMidiPlayer *>(this))
{
}

TMidiPlayer::~TMidiPlayer()
{
    FDestroying = true;
    Stop();
    FAlive.reset();
}

void TMidiPlayer::SetTimerPeriod(int milliseconds)
{
    FTimerPeriod = milliseconds < MinTimerResolution() ? MinTimerResolution() : milliseconds;
}

void TMidiPlayer::SetTempoPercent(int percent)
{
    if (percent < MinTempoPercent)
        percent = MinTempoPercent;
    if (percent > MaxTempoPercent)
        percent = MaxTempoPercent;
    std::lock_guard<TLock> lock(FLock);
    // The time played so far counts at the old speed, the rest at the new
    // one; a faster speed brings the next event forward.
    PlayToNow();
    FTempoPercent = percent;
    if (State() == psPlaying || State() == psFastForwarding)
        ScheduleNextWake(false);
}

// The timer thread wakes only when something falls due, so the iterator
// stands where the last pass left it; what is shown is where the song has
// got to by the clock now: the place the next pass would move to.
const TMidiPosition &TMidiPlayer::ClockPosition()
{
    const TPlayerState state = State();
    if ((state != psPlaying && state != psFastForwarding) || FStopRequested.load() || FInPass)
        return FIterator;
    const int64_t elapsedUs = std::max<int64_t>(FClock() - FLastTickTime, 0);
    // A count-in still to go holds the song where it is.
    const int64_t songUs = std::max<int64_t>(
        (elapsedUs * FTempoPercent.load() * FSpeedFactor.load() + FTempoRemainder) / 100 - FCountInLeftUs.load(), 0);
    constexpr int64_t LastUs = int64_t(std::numeric_limits<int32_t>::max()) * 1000;
    int64_t target = FIterator.TimeUs() + songUs;
    // The next pass jumps back at the loop end: nothing beyond it is shown.
    if (LoopActive() && FIterator.Position() < FLoopEnd)
        target = std::min(target, FIterator.TimeAtTickUs(FLoopEnd) - 1);
    if (songUs == 0 || target >= LastUs || !FIterator.MidiData())
        return FIterator;
    FShown.Assign(FIterator);
    FShown.SeekTimeReachedUs(target);
    return FShown;
}

int32_t TMidiPlayer::Position()
{
    std::lock_guard<TLock> lock(FLock);
    return ClockPosition().Position();
}

int32_t TMidiPlayer::Time()
{
    std::lock_guard<TLock> lock(FLock);
    return ClockPosition().Time();
}

void TMidiPlayer::GetBarBeatTick(int32_t &bar, int32_t &beat, int32_t &tick)
{
    std::lock_guard<TLock> lock(FLock);
    const TMidiPosition &position = ClockPosition();
    bar = position.Bar();
    beat = position.Beat();
    tick = position.Tick();
}

void TMidiPlayer::GetTempo(int32_t &msPerQuarter, int32_t &denominatorExponent)
{
    std::lock_guard<TLock> lock(FLock);
    const TMidiPosition &position = ClockPosition();
    msPerQuarter = position.MsPerQuarter();
    denominatorExponent = position.DenominatorExponent();
}

// ---------------------------------------------------------------- states

void TMidiPlayer::EnterState(TPlayerState state)
{
    if (FState.load() == state)
        return;
    FState = state;
    if (FDestroying)
        return;
    const TNotifyEvent *event = nullptr;
    switch (state) {
    case psStopped: event = &OnStop; break;
    case psPaused: event = &OnPause; break;
    case psPlaying: event = &OnPlay; break;
    case psFastForwarding: event = &OnFastForward; break;
    }
    if (event && *event)
        (*event)(this);
}

void TMidiPlayer::Resume(int speedFactor, TPlayerState state)
{
    std::lock_guard<TLock> lock(FLock);
    if (FState.load() == psPaused)
        FLastTickTime = FClock(); // the time spent paused is skipped
    else
        PlayToNow(); // the time played so far counts at the old speed
    FSpeedFactor = speedFactor;
    EnterState(state);
    ScheduleNextWake(false);
}

void TMidiPlayer::SetPlay(bool play)
{
    switch (State()) {
    case psStopped:
        if (play)
            Start(TStartMode::Play);
        break;
    case psPlaying:
        if (!play)
            Stop();
        break;
    case psPaused:
    case psFastForwarding:
        Resume(1, psPlaying);
        break;
    }
}

void TMidiPlayer::SetFastForward(bool fastForward)
{
    switch (State()) {
    case psStopped:
        if (fastForward)
            Start(TStartMode::FastForward);
        break;
    case psFastForwarding:
        if (!fastForward)
            Stop();
        break;
    case psPaused:
    case psPlaying:
        Resume(FastForwardFactor, psFastForwarding);
        break;
    }
}

void TMidiPlayer::SetPaused(bool paused)
{
    std::lock_guard<TLock> lock(FLock);
    switch (State()) {
    case psPlaying:
    case psFastForwarding:
        EnterState(psPaused);
        break;
    case psPaused:
        // Writing false resumes in the mode the pause interrupted.
        if (!paused)
            Resume(FSpeedFactor.load(), FSpeedFactor.load() == FastForwardFactor ? psFastForwarding : psPlaying);
        break;
    case psStopped:
        break;
    }
}

void TMidiPlayer::AttachSong()
{
    FIterator.SetMidiData(FTrackOutputs ? FTrackOutputs->MidiData() : nullptr);
}

void TMidiPlayer::Start(TStartMode mode)
{
    std::lock_guard<TLock> lock(FLock);
    if (!FTrackOutputs || !FTrackOutputs->Active()) {
        FState = psPlaying; // silently, so that entering Stopped reports OnStop
        EnterState(psStopped);
        return;
    }
    AttachSong();
    // Back to where the player stopped, then to the current place: sends
    // nothing when nobody moved, and re-chases after a seek made while stopped.
    int32_t position = FIterator.Position();
    FIterator.SetPosition(FResumePosition);
    FState = psPaused;
    FIterator.SetPosition(position);

    FSpeedFactor = mode == TStartMode::Play ? 1 : FastForwardFactor;
    FStopRequested = false;
    FTempoRemainder = 0;
    FLoopPasses = 0;
    FCountInTotalUs = 0;
    FCountInBeatUs = 0;
    FCountInLeftUs = 0;
    if (FMetronome) {
        FMetronome->Forget();
        RestartMetronome();
        FMetronome->EndCountIn();
        if (FPendingCountInBars > 0 && mode == TStartMode::Play) {
            FCountInTotalUs = FMetronome->BeginCountIn(FIterator.MidiData(), FIterator.Position(), FPendingCountInBars);
            FCountInBeatUs = FMetronome->CountInBeatUs();
            FCountInLeftUs = FCountInTotalUs;
        }
    }
    if (!RequestTimerResolution(FTimerPeriod)) {
        EnterState(psStopped);
        return;
    }
    FLastTickTime = FClock();
    FStartedAtUs = FLastTickTime;
    if (!FTimer.StartOnRequest([this] { TimerWork(); }, FBoostPriority)) {
        ReleaseTimerResolution(FTimerPeriod);
        EnterState(psStopped);
        return;
    }
    EnterState(mode == TStartMode::Play ? psPlaying : psFastForwarding);
    // Events at the starting place are due at once.
    ScheduleNextWake(false);
}

void TMidiPlayer::PlayWithCountIn(int bars)
{
    std::lock_guard<TLock> lock(FLock);
    if (State() != psStopped) {
        SetPlay(true);
        return;
    }
    FPendingCountInBars = bars;
    Start(TStartMode::Play);
    FPendingCountInBars = 0;
}

void TMidiPlayer::SetMetronome(TMetronome *metronome)
{
    std::lock_guard<TLock> lock(FLock);
    if (metronome == FMetronome)
        return;
    if (FMetronome)
        FMetronome->Silence();
    FMetronome = metronome;
    if (FMetronome && State() != psStopped) {
        FMetronome->Forget();
        RestartMetronome();
        ScheduleNextWake(false);
    }
}

void TMidiPlayer::RestartMetronome()
{
    if (FMetronome)
        FMetronome->Restart(FIterator.MidiData(), FIterator.Position());
}

void TMidiPlayer::SetLoop(int32_t start, int32_t end)
{
    std::lock_guard<TLock> lock(FLock);
    FLoopStart = std::max(start, 0);
    FLoopEnd = std::max(end, 0);
    ScheduleNextWake(false);
}

void TMidiPlayer::SetLooping(bool looping)
{
    std::lock_guard<TLock> lock(FLock);
    FLooping = looping;
    ScheduleNextWake(false);
}

bool TMidiPlayer::LoopActive() const { return FLooping.load() && FLoopEnd > FLoopStart; }

void TMidiPlayer::Stop()
{
    std::lock_guard<TLock> lock(FLock);
    TPlayerState state = State();
    if (state == psPaused || state == psPlaying || state == psFastForwarding) {
        // Passes only try the lock, so the timer thread cannot be waiting on
        // it here and the join below ends. The timer thread gives back its
        // real-time scheduling itself when it ends.
        FTimer.Stop();
        ReleaseTimerResolution(FTimerPeriod);
        if (FTrackOutputs)
            FTrackOutputs->AllNotesOff();
        FResumePosition = FIterator.Position();
    }
    if (FMetronome) {
        FMetronome->Silence();
        FMetronome->EndCountIn();
    }
    FCountInLeftUs = 0;
    FStopRequested = false;
    FNextWakeUs = NoWake;
    FNextPassUs = NoWake;
    EnterState(psStopped);
}

void TMidiPlayer::Rewind()
{
    std::lock_guard<TLock> lock(FLock);
    Stop();
    FIterator.SetBarBeatTick(0, 0, 0);
}

void TMidiPlayer::Refresh()
{
    std::lock_guard<TLock> lock(FLock);
    Stop();
    FIterator.SetMidiData(FTrackOutputs && FTrackOutputs->Active() ? FTrackOutputs->MidiData() : nullptr);
}

void TMidiPlayer::SetTrackOutputs(TTrackOutputs *outputs)
{
    std::lock_guard<TLock> lock(FLock);
    if (outputs == FTrackOutputs)
        return;
    Rewind();
    FTrackOutputs = outputs;
    FIterator.SetTrackOutputs(outputs);
    Refresh();
}

// ---------------------------------------------------------------- seeks

template <typename Seek> void TMidiPlayer::SilentSeek(Seek seek)
{
    std::lock_guard<TLock> lock(FLock);
    TPlayerState saved = State();
    if (saved == psPlaying || saved == psFastForwarding)
        FState = psPaused;
    seek();
    if (FState.load() == psPaused)
        FState = saved;
    // Song time starts afresh at the new place, from now.
    FTempoRemainder = 0;
    if (FMetronome) {
        FMetronome->Forget();
        RestartMetronome();
    }
    FLastTickTime = FClock();
    ScheduleNextWake(false);
}

void TMidiPlayer::SetPosition(int32_t ticks)
{
    SilentSeek([&] {
        if (FTrackOutputs) {
            FTrackOutputs->AllNotesOff();
            if (ticks < FIterator.Position())
                FTrackOutputs->ResetControllers();
        }
        FIterator.SetPosition(ticks);
    });
}

void TMidiPlayer::SetBarBeatTick(int32_t bar, int32_t beat, int32_t tick)
{
    SilentSeek([&] {
        AttachSong();
        if (FTrackOutputs)
            FTrackOutputs->AllNotesOff();
        FIterator.SetBarBeatTick(bar, beat, tick);
    });
}

void TMidiPlayer::GoToEnd()
{
    SilentSeek([&] {
        AttachSong();
        if (FTrackOutputs)
            FTrackOutputs->AllNotesOff();
        FIterator.GoToEnd();
    });
}

// ---------------------------------------------------------------- edits

TMidiPlayer::TSongEdit::TSongEdit(TMidiPlayer &player, std::string caption) : FPlayer(player), FLock(player.FLock)
{
    if (FPlayer.FEditDepth++ == 0) {
        // The song so far plays by the map as it was: an edit of the tempo
        // map applies from the place the song has reached.
        FPlayer.PlayToNow();
        FPlayer.FIterator.BeginEdit();
        FPlayer.FEditCaption.clear();
    }
    if (FPlayer.FEditCaption.empty())
        FPlayer.FEditCaption = std::move(caption);
}

TMidiPlayer::TSongEdit::~TSongEdit()
{
    if (--FPlayer.FEditDepth > 0)
        return;
    if (FPlayer.FEditObserver) {
        // An edit the history could not note (out of memory) still plays as edited.
        try {
            FPlayer.FEditObserver->SongEditEnded(FPlayer.FEditCaption.empty() ? std::string(DefaultEditCaption)
                                                                              : FPlayer.FEditCaption);
        } catch (...) {
        }
    }
    FPlayer.SongEdited();
}

void TMidiPlayer::SongEdited()
{
    std::lock_guard<TLock> lock(FLock);
    FIterator.SongEdited();
    // The beats may lie elsewhere now; the one clicked last is not clicked again.
    if (State() != psStopped)
        RestartMetronome();
    // The next event may now be another one, sooner or later.
    ScheduleNextWake(false);
}

// ---------------------------------------------------------------- timer work

void TMidiPlayer::TimerWork()
{
    if (FPassCount.fetch_add(1) != 0) {
        FPassCount.fetch_sub(1);
        return;
    }
    // A pass that finds the lock taken (a seek, a stop, an edit) is skipped;
    // the next pass measures from the last one that ran, so no time is lost.
    std::unique_lock<TLock> lock(FLock, std::try_to_lock);
    if (!lock.owns_lock()) {
        if (State() == psPlaying || State() == psFastForwarding)
            WakeTimer(FClock() + LockRetryUs);
    } else {
        FInPass = true;
        if (State() != psPaused && !FStopRequested.load())
            Advance();
        FInPass = false;
        ScheduleNextWake(true);
    }
    FPassCount.fetch_sub(1);
}

void TMidiPlayer::AdvanceSong(int64_t songUs)
{
    // The count-in comes first: its clicks, while the song stands still.
    if (FCountInLeftUs.load() > 0) {
        const int64_t used = std::min(songUs, FCountInLeftUs.load());
        FCountInLeftUs -= used;
        songUs -= used;
        if (FMetronome)
            FMetronome->PlayCountIn(FCountInTotalUs - FCountInLeftUs.load());
        if (FCountInLeftUs.load() > 0)
            return;
        // The last click ends with the count-in: a metronome switched off
        // clicks nothing after it that would.
        if (FMetronome)
            FMetronome->Silence();
    }
    // Fast forward passes the beats without clicking them.
    const bool audible = FSpeedFactor.load() == 1;
    for (;;) {
        const int64_t target = FIterator.TimeUs() + songUs;
        if (LoopActive() && FIterator.Position() < FLoopEnd) {
            const int64_t endUs = FIterator.TimeAtTickUs(FLoopEnd);
            if (target >= endUs) {
                // Everything before the loop end, then on from the loop
                // start with what is left of the pass's song time.
                PlayClicksTo(endUs - 1, audible);
                FIterator.PlayUs(std::max<int64_t>(endUs - 1 - FIterator.TimeUs(), 0));
                songUs = target - endUs;
                // The release and the chase of the jump fall due at the loop end.
                SetMidiSendDueUs(PassClockAtSongUs(endUs));
                JumpToLoopStart();
                const int64_t lengthUs = endUs - FIterator.TimeUs();
                if (lengthUs <= 0)
                    return; // a loop that lasts no time at all: nothing to play
                // The song time after the jump goes on from the loop end's
                // moment: events of the loop start are due from then on
                // (EventsDue), not at the start of the pass.
                FPassStart.SongUs -= lengthUs;
                if (songUs >= lengthUs) {
                    // The pass was late by whole turns of the loop: those are skipped.
                    FLoopPasses += int(songUs / lengthUs);
                    FPassStart.SongUs -= songUs / lengthUs * lengthUs;
                    songUs %= lengthUs;
                }
                continue;
            }
        }
        PlayClicksTo(target, audible);
        FIterator.PlayUs(songUs);
        return;
    }
}

void TMidiPlayer::PlayClicksTo(int64_t songUs, bool audible)
{
    if (!FMetronome)
        return;
    // Beat by beat, so that each click is told its own due time, as the
    // song's events are: a pass may come a little after it.
    for (int64_t beat; (beat = FMetronome->NextBeatUs()) != TMetronome::NoClick && beat <= songUs;) {
        SetMidiSendDueUs(PassClockAtSongUs(beat));
        FMetronome->PlayTo(beat, audible);
    }
}

void TMidiPlayer::JumpToLoopStart()
{
    if (FTrackOutputs)
        FTrackOutputs->AllNotesOff();
    if (FMetronome)
        FMetronome->Silence();
    // Backward, so the iterator rewinds and chases from the song start: the
    // controllers and programs in force at the loop start, each once, notes
    // skipped.
    FIterator.JumpTo(FLoopStart);
    if (FMetronome) {
        FMetronome->Forget();
        RestartMetronome();
    }
    ++FLoopPasses;
    if (!FPostToUi)
        return;
    std::weak_ptr<TMidiPlayer *> alive = FAlive;
    FPostToUi([alive] {
        std::shared_ptr<TMidiPlayer *> player = alive.lock();
        if (player && (*player)->OnLoopPass)
            (*player)->OnLoopPass(*player);
    });
}

int64_t TMidiPlayer::ClockAfterSongUs(int64_t songUs) const
{
    if (songUs <= 0)
        return FLastTickTime; // due already (at the place a seek landed on)
    // Passes give out (elapsed x rate + remainder) / 100 song microseconds:
    // the first elapsed time that reaches songUs, rounded up.
    const int64_t rate = int64_t(FTempoPercent.load()) * FSpeedFactor.load();
    return FLastTickTime + (songUs * 100 - FTempoRemainder + rate - 1) / rate;
}

int64_t TMidiPlayer::NextClickOrLoopDueUs() const
{
    const TPlayerState state = State();
    if ((state != psPlaying && state != psFastForwarding) || FStopRequested.load())
        return NoWake;
    const int64_t countInLeft = FCountInLeftUs.load();
    if (countInLeft > 0) {
        int64_t distance = countInLeft;
        const int64_t click = FMetronome ? FMetronome->NextCountInClickUs() : TMetronome::NoClick;
        if (click != TMetronome::NoClick)
            distance = std::min(distance, click - (FCountInTotalUs - countInLeft));
        return ClockAfterSongUs(distance);
    }
    int64_t distance = INT64_MAX;
    if (FMetronome && FSpeedFactor.load() == 1) {
        const int64_t click = FMetronome->NextClickUs();
        if (click != TMetronome::NoClick)
            distance = click - FIterator.TimeUs();
    }
    if (LoopActive() && FIterator.Position() < FLoopEnd)
        distance = std::min(distance, FIterator.TimeAtTickUs(FLoopEnd) - FIterator.TimeUs());
    return distance == INT64_MAX ? NoWake : ClockAfterSongUs(distance);
}

void TMidiPlayer::PlayToNow()
{
    const TPlayerState state = State();
    if (FInPass || (state != psPlaying && state != psFastForwarding) || FStopRequested.load())
        return;
    Advance();
}

void TMidiPlayer::Advance()
{
    const int64_t now = FClock();
    const int64_t elapsedUs = std::max<int64_t>(now - FLastTickTime, 0);
    const int64_t rate = int64_t(FTempoPercent.load()) * FSpeedFactor.load();
    FPassStart = {FLastTickTime, FIterator.TimeUs(), FTempoRemainder, rate, now};
    FLastTickTime = now;
    const int64_t scaled = elapsedUs * rate + FTempoRemainder;
    FTempoRemainder = scaled % 100;
    // The devices learn each event's own due time (EventsDue), on the
    // player's clock.
    FIterator.SetDueHook(&TMidiPlayer::EventsDue, this);
    AdvanceSong(scaled / 100);
    SetMidiSendDueUs(0);
    // A loop whose end lies beyond the song's last event runs on to it.
    const bool toLoopEnd = LoopActive() && FIterator.Position() < FLoopEnd;
    if (FCountInLeftUs.load() == 0 && FIterator.Finished() && FStopAtEnd.load() && !toLoopEnd)
        RequestStopAtEnd();
}

int64_t TMidiPlayer::NextEventDue() const
{
    const TPlayerState state = State();
    if ((state != psPlaying && state != psFastForwarding) || FStopRequested.load())
        return NoWake;
    int64_t due = NextClickOrLoopDueUs();
    int32_t tick;
    if (FIterator.NextEventTick(tick)) {
        // Song time reached at the last pass, and the song time the event
        // needs, after whatever is left of a count-in.
        const int64_t distance = FIterator.TimeAtTickUs(tick) - FIterator.TimeUs() + FCountInLeftUs.load();
        due = std::min(due, ClockAfterSongUs(distance));
    }
    return due;
}

int64_t TMidiPlayer::PassClockAtSongUs(int64_t songUs) const
{
    const TPassStart &from = FPassStart;
    // The inverse of the pass's scaling, as NextEventDue works it out: the
    // first clock reading whose elapsed time gives that song time.
    int64_t due = from.ClockUs;
    if (songUs > from.SongUs)
        due += ((songUs - from.SongUs) * 100 - from.Remainder + from.Rate - 1) / from.Rate;
    return std::min(due, from.NowUs);
}

void TMidiPlayer::EventsDue(void *context, int32_t tick)
{
    auto *self = static_cast<TMidiPlayer *>(context);
    SetMidiSendDueUs(self->PassClockAtSongUs(self->FIterator.TimeAtTickUs(tick)));
}

int64_t TMidiPlayer::MergedPassUs(int64_t first) const
{
    // A count-in holds the song: its clicks are a beat apart.
    if (first == NoWake || FCountInLeftUs.load() > 0)
        return first;
    const int64_t limit = first + int64_t(FTimerResolution) * 1000;
    // The song time the passes will have given out by the clock reading
    // limit: everything due up to it can go in one pass.
    const int64_t rate = int64_t(FTempoPercent.load()) * FSpeedFactor.load();
    const int64_t nowSongUs = FIterator.TimeUs();
    const int64_t limitSongUs = nowSongUs + (std::max<int64_t>(limit - FLastTickTime, 0) * rate + FTempoRemainder) / 100;
    constexpr int64_t LastUs = int64_t(std::numeric_limits<int32_t>::max()) * 1000;
    if (limitSongUs >= LastUs)
        return first;
    int64_t pass = first;
    int32_t lastTick = FIterator.LastTickAtTimeUs(limitSongUs);
    if (LoopActive() && FIterator.Position() < FLoopEnd) {
        // The pass that jumps back at the loop end sends what lies before it;
        // what follows the jump is left to the passes after it.
        const int64_t endUs = FIterator.TimeAtTickUs(FLoopEnd);
        if (endUs <= limitSongUs)
            pass = std::max(pass, ClockAfterSongUs(endUs - nowSongUs));
        lastTick = std::min(lastTick, FLoopEnd - 1);
    }
    int32_t tick;
    if (FIterator.LastEventTickUpTo(lastTick, tick))
        pass = std::max(pass, ClockAfterSongUs(FIterator.TimeAtTickUs(tick) - nowSongUs));
    if (FMetronome && FSpeedFactor.load() == 1) {
        const int64_t click = FMetronome->NextClickUs();
        if (click != TMetronome::NoClick && click <= limitSongUs)
            pass = std::max(pass, ClockAfterSongUs(click - nowSongUs));
    }
    return std::min(pass, limit);
}

void TMidiPlayer::ScheduleNextWake(bool afterPass)
{
    int64_t wake = NextEventDue();
    // Whatever was due at a pass, that pass sent: an event that still seems
    // due after one would not be sent by a pass at once either, so the timer
    // is not made to spin on it.
    if (afterPass && wake <= FLastTickTime)
        wake = FLastTickTime + MinWakeAfterPassUs;
    FNextWakeUs = wake;
    const int64_t pass = MergedPassUs(wake);
    FNextPassUs = pass;
    if (pass != NoWake)
        WakeTimer(pass);
}

void TMidiPlayer::WakeTimer(int64_t clockUs)
{
    // The timer sleeps on the monotonic clock: a test clock's readings mean
    // nothing to it, and tests run their passes themselves.
    if (FClock == &MonotonicUs)
        FTimer.WakeAt(TPeriodicTimer::TClock::time_point(std::chrono::microseconds(clockUs)));
}

void TMidiPlayer::RequestStopAtEnd()
{
    FStopRequested = true;
    if (!FPostToUi)
        return;
    std::weak_ptr<TMidiPlayer *> alive = FAlive;
    FPostToUi([alive] {
        std::shared_ptr<TMidiPlayer *> player = alive.lock();
        if (player && (*player)->FStopRequested.load())
            (*player)->Stop();
    });
}

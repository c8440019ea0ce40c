// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/cmpMidiPlayer.h"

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
    FTempoPercent = percent;
    // A faster speed brings the next event forward: a pass at once works
    // out its new wake-up.
    if (State() == psPlaying || State() == psFastForwarding)
        WakeTimer(FClock());
}

int32_t TMidiPlayer::Position()
{
    std::lock_guard<TLock> lock(FLock);
    return FIterator.Position();
}

int32_t TMidiPlayer::Time()
{
    std::lock_guard<TLock> lock(FLock);
    return FIterator.Time();
}

void TMidiPlayer::GetBarBeatTick(int32_t &bar, int32_t &beat, int32_t &tick)
{
    std::lock_guard<TLock> lock(FLock);
    bar = FIterator.Bar();
    beat = FIterator.Beat();
    tick = FIterator.Tick();
}

void TMidiPlayer::GetTempo(int32_t &msPerQuarter, int32_t &denominatorExponent)
{
    std::lock_guard<TLock> lock(FLock);
    msPerQuarter = FIterator.MsPerQuarter();
    denominatorExponent = FIterator.DenominatorExponent();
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
    if (!RequestTimerResolution(FTimerPeriod)) {
        EnterState(psStopped);
        return;
    }
    FLastTickTime = FClock();
    FStartedAtUs = FLastTickTime;
    if (!FTimer.Start(FTimerResolution, [this] { TimerWork(); }, FBoostPriority)) {
        ReleaseTimerResolution(FTimerPeriod);
        EnterState(psStopped);
        return;
    }
    EnterState(mode == TStartMode::Play ? psPlaying : psFastForwarding);
    // Events at the starting place are due at once.
    ScheduleNextWake(false);
}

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
    FStopRequested = false;
    FNextWakeUs = NoWake;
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
    // Song time starts afresh at the new place.
    FTempoRemainder = 0;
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

TMidiPlayer::TSongEdit::TSongEdit(TMidiPlayer &player) : FPlayer(player), FLock(player.FLock)
{
    FPlayer.FIterator.BeginEdit();
}

TMidiPlayer::TSongEdit::~TSongEdit() { FPlayer.SongEdited(); }

void TMidiPlayer::SongEdited()
{
    std::lock_guard<TLock> lock(FLock);
    FIterator.SongEdited();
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
        if (State() != psPaused && !FStopRequested.load()) {
            const int64_t now = FClock();
            const int64_t elapsedUs = std::max<int64_t>(now - FLastTickTime, 0);
            const int64_t rate = int64_t(FTempoPercent.load()) * FSpeedFactor.load();
            FPassStart = {FLastTickTime, FIterator.TimeUs(), FTempoRemainder, rate, now};
            FLastTickTime = now;
            const int64_t scaled = elapsedUs * rate + FTempoRemainder;
            FTempoRemainder = scaled % 100;
            // The devices learn each event's own due time (EventsDue), on
            // the player's clock.
            FIterator.SetDueHook(&TMidiPlayer::EventsDue, this);
            FIterator.PlayUs(scaled / 100);
            SetMidiSendDueUs(0);
            if (FIterator.Finished() && FStopAtEnd.load())
                RequestStopAtEnd();
        }
        ScheduleNextWake(true);
    }
    FPassCount.fetch_sub(1);
}

int64_t TMidiPlayer::NextEventDue() const
{
    const TPlayerState state = State();
    if ((state != psPlaying && state != psFastForwarding) || FStopRequested.load())
        return NoWake;
    int32_t tick;
    if (!FIterator.NextEventTick(tick))
        return NoWake;
    // Song time reached at the last pass, and the song time the event needs.
    const int64_t songUs = FIterator.TimeUs();
    const int64_t dueUs = FIterator.TimeAtTickUs(tick);
    if (dueUs <= songUs)
        return FLastTickTime; // due already (at the place a seek landed on)
    // Passes give out (elapsed x rate + remainder) / 100 song microseconds:
    // the first elapsed time that reaches the event, rounded up.
    const int64_t rate = int64_t(FTempoPercent.load()) * FSpeedFactor.load();
    return FLastTickTime + ((dueUs - songUs) * 100 - FTempoRemainder + rate - 1) / rate;
}

void TMidiPlayer::EventsDue(void *context, int32_t tick)
{
    auto *self = static_cast<TMidiPlayer *>(context);
    const TPassStart &from = self->FPassStart;
    // The inverse of the pass's scaling, as NextEventDue works it out: the
    // first clock reading whose elapsed time gives the song time of tick.
    const int64_t songDue = self->FIterator.TimeAtTickUs(tick);
    int64_t due = from.ClockUs;
    if (songDue > from.SongUs)
        due += ((songDue - from.SongUs) * 100 - from.Remainder + from.Rate - 1) / from.Rate;
    SetMidiSendDueUs(std::min(due, from.NowUs));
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
    if (wake != NoWake)
        WakeTimer(wake);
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

// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/cmpMetronome.h"

#include "engine/cmpMidiOutput.h"

#include <algorithm>
#include <limits>

namespace {
int Clamp(int value, int low, int high) { return std::min(std::max(value, low), high); }
} // namespace

TMetronome::TMetronome() = default;

void TMetronome::SetChannel(int channel) { FChannel = Clamp(channel, 0, MidiChannels - 1); }
void TMetronome::SetAccentNote(int note) { FAccentNote = Clamp(note, 0, 127); }
void TMetronome::SetNote(int note) { FNote = Clamp(note, 0, 127); }
void TMetronome::SetAccentVelocity(int velocity) { FAccentVelocity = Clamp(velocity, 0, 127); }
void TMetronome::SetVelocity(int velocity) { FVelocity = Clamp(velocity, 0, 127); }

void TMetronome::Restart(TMidiData *song, int32_t tick)
{
    // Set ahead of the null check, so that without a song PlayTo finds no beat to pass.
    FNextUs = NoClick;
    if (!song)
        return;
    // The map may have been edited since: walk it again from the start.
    FWalker.SetMidiData(song);
    FWalker.Reset();
    FindBeat(std::max(tick, 0));
}

void TMetronome::FindBeat(int32_t from)
{
    for (;;) {
        FWalker.Seek(from);
        const int64_t signature = FWalker.SignatureTick();
        const int64_t perBeat = FWalker.TicksPerBeat();
        // Rounds up to the beat grid counted from the signature: with the signature at 0 and 480
        // ticks per beat, 480 stays 480 and 481 gives 960.
        int64_t beat = signature + (int64_t(from) - signature + perBeat - 1) / perBeat * perBeat;
        if (beat > std::numeric_limits<int32_t>::max()) {
            FNextUs = NoClick;
            return;
        }
        // A signature that begins before that beat begins a bar of its own.
        FProbe.Assign(FWalker);
        FProbe.Seek(int32_t(beat));
        // With a new signature at 700, the beat expected at 960 becomes 700. The probe has gone
        // past that tick, so the walker, still at from, seeks to it.
        if (FProbe.SignatureTick() > signature) {
            beat = FProbe.SignatureTick();
            FWalker.Seek(int32_t(beat));
        } else {
            FWalker.Assign(FProbe);
        }
        if (beat == FLastClickTick) {
            from = int32_t(beat) + 1;
            continue;
        }
        FNextTick = int32_t(beat);
        FNextUs = FWalker.TimeUs();
        FNextAccent = FWalker.Beat() == 0 && FWalker.Tick() == 0;
        return;
    }
}

void TMetronome::PlayTo(int64_t songUs, bool audible)
{
    while (FNextUs != NoClick && FNextUs <= songUs) {
        if (audible && Audible())
            Click(FNextAccent);
        // Noted for silent beats too, so a Restart at this tick does not sound one late.
        FLastClickTick = FNextTick;
        if (FNextTick == std::numeric_limits<int32_t>::max()) {
            FNextUs = NoClick;
            return;
        }
        FindBeat(FNextTick + 1);
    }
}

int64_t TMetronome::BeginCountIn(TMidiData *song, int32_t tick, int bars)
{
    FCountInBeats = 0;
    FCountInDone = 0;
    FCountInBeatUs = 0;
    if (!song || bars <= 0)
        return 0;
    // Borrowing the probe leaves the song's beats alone, as FindBeat assigns it afresh from the
    // walker before each use.
    FProbe.SetMidiData(song);
    FProbe.Reset();
    FProbe.Seek(std::max(tick, 0));
    FCountInBeatsPerBar = FProbe.BeatsPerBar();
    FCountInBeats = bars * FCountInBeatsPerBar;
    FCountInBeatScaled = int64_t(FProbe.TicksPerBeat()) * FProbe.UsPerQuarter();
    FCountInPPQN = FProbe.PPQN();
    FCountInBeatUs = FCountInBeatScaled / FCountInPPQN;
    // Divides last to keep fractions: six beats of 240 ticks at PPQN 480 and 500001 us per quarter
    // give 1500003, where six times the rounded beat gives 1500000.
    return FCountInBeatScaled * FCountInBeats / FCountInPPQN;
}

int64_t TMetronome::NextCountInClickUs() const
{
    if (FCountInDone >= FCountInBeats)
        return NoClick;
    // Each beat's offset is worked out whole, so that rounding does not add up.
    return FCountInBeatScaled * FCountInDone / FCountInPPQN;
}

void TMetronome::PlayCountIn(int64_t offsetUs)
{
    // The count is tested first because NoClick itself would pass an offsetUs of INT64_MAX.
    while (FCountInDone < FCountInBeats && NextCountInClickUs() <= offsetUs) {
        Click(FCountInDone % FCountInBeatsPerBar == 0);
        ++FCountInDone;
    }
}

void TMetronome::Click(bool accent)
{
    if (!FPort)
        return;
    Silence();
    // Read once, since the user interface may change the settings between the note-on and the
    // record Silence releases it by.
    const int channel = Channel();
    const int note = accent ? AccentNote() : Note();
    FPort->NoteOn(channel, note, accent ? AccentVelocity() : Velocity());
    // Channel 9, note 76 is kept as 9 * 128 + 76 = 1228, which Silence divides back into both.
    FSounding = channel * MidiKeys + note;
}

// Releases the note as it was struck, whatever the settings are now; a repeated call sends
// nothing.
void TMetronome::Silence()
{
    if (FSounding >= 0 && FPort)
        FPort->NoteOff(FSounding / MidiKeys, FSounding % MidiKeys, 0);
    FSounding = -1;
}

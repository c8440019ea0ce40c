// SPDX-License-Identifier: GPL-3.0-or-later
// The metronome: a click on every beat of the time signature in force, the
// accented note and velocity on each bar's first beat, sent to an output
// port of its own and never into the song or a take. It also plays the
// count-in, bars of click at the tempo and signature of the place recording
// starts from, before the song moves.
//
// The player drives it from its passes. Beats are places in the song (ticks
// laid out by the signatures of track 0); their times are song times in
// microseconds, the same times the player's events fall due at, so a click
// follows tempo changes, signature changes and the playback speed exactly as
// the song's own events do. The player asks for the song time of the next
// click (NextClickUs) to wake for it, and plays the clicks up to each pass's
// song time (PlayTo) before the song's events of the same pass.
//
// Threads: the settings are written on the user-interface thread and read by
// passes (atomics). Attach, Restart, PlayTo, the count-in and Silence run
// under the player's lock, on the playback timer thread or the user-interface
// thread. The port is not owned; the owner changes it only under the lock.
#pragma once

#include "engine/cmpMidiPosition.h"

#include <atomic>
#include <cstdint>

class TMidiData;
class TMidiOutputPort;

class TMetronome
{
public:
    static constexpr int64_t NoClick = INT64_MAX;
    // General MIDI percussion: channel 10 (9 counted from 0), high and low wood block.
    static constexpr int DefaultChannel = 9;
    static constexpr int DefaultAccentNote = 76;
    static constexpr int DefaultNote = 77;
    static constexpr int DefaultAccentVelocity = 100;
    static constexpr int DefaultVelocity = 70;

    TMetronome();
    TMetronome(const TMetronome &) = delete;
    TMetronome &operator=(const TMetronome &) = delete;

    // Where the clicks go; nullptr for nowhere (the beats are still counted).
    TMidiOutputPort *Port() const { return FPort; }
    void SetPort(TMidiOutputPort *port) { FPort = port; }

    // Clicks while the song plays. Count-ins click whether it is on or not.
    bool Enabled() const { return FEnabled.load(); }
    void SetEnabled(bool on) { FEnabled = on; }
    // Clicks only while a take is being recorded (Recording).
    bool OnlyWhileRecording() const { return FOnlyWhileRecording.load(); }
    void SetOnlyWhileRecording(bool on) { FOnlyWhileRecording = on; }
    bool Recording() const { return FRecording.load(); }
    void SetRecording(bool on) { FRecording = on; }
    // True when a beat reached now is heard.
    bool Audible() const { return Enabled() && (!OnlyWhileRecording() || Recording()); }

    // Channel 0..15, notes and velocities 0..127 (others are clamped).
    int Channel() const { return FChannel.load(); }
    void SetChannel(int channel);
    int AccentNote() const { return FAccentNote.load(); }
    void SetAccentNote(int note);
    int Note() const { return FNote.load(); }
    void SetNote(int note);
    int AccentVelocity() const { return FAccentVelocity.load(); }
    void SetAccentVelocity(int velocity);
    int Velocity() const { return FVelocity.load(); }
    void SetVelocity(int velocity);

    // --- under the player's lock
    // Lays the beats out afresh from song's map (nullptr: no beats) and makes
    // the first beat at or after tick the next one. A beat already clicked
    // since the last Forget is not clicked again.
    void Restart(TMidiData *song, int32_t tick);
    // The next restart may click any beat again (a start, a seek, a loop jump).
    void Forget() { FLastClickTick = -1; }
    // The next beat: its tick, its song time in microseconds, whether it
    // begins a bar. NoClick as the time when there is none.
    int32_t NextBeatTick() const { return FNextTick; }
    int64_t NextBeatUs() const { return FNextUs; }
    bool NextBeatAccented() const { return FNextAccent; }
    // Song time of the next click that will be heard (NoClick when none).
    int64_t NextClickUs() const { return Audible() ? FNextUs : NoClick; }
    // Passes every beat whose time is at or before songUs, clicking each one
    // when audible is set and the metronome is Audible.
    void PlayTo(int64_t songUs, bool audible = true);

    // A count-in of bars at tick of song: that many bars of the signature and
    // tempo in force there, beat by beat from offset 0. Returns its length in
    // song microseconds (0 for no bars or no song).
    int64_t BeginCountIn(TMidiData *song, int32_t tick, int bars);
    // The length of one count-in beat in song microseconds (0 without a count-in).
    int64_t CountInBeatUs() const { return FCountInBeatUs; }
    // The offset of the next count-in click from the count-in's start, NoClick
    // when none is left.
    int64_t NextCountInClickUs() const;
    // Clicks every count-in beat whose offset is at or before offsetUs.
    void PlayCountIn(int64_t offsetUs);
    void EndCountIn() { FCountInBeats = 0; }

    // Releases the click still sounding.
    void Silence();

private:
    void Click(bool accent);
    void FindBeat(int32_t from);

    TMidiOutputPort *FPort = nullptr;
    std::atomic<bool> FEnabled{false};
    std::atomic<bool> FOnlyWhileRecording{false};
    std::atomic<bool> FRecording{false};
    std::atomic<int> FChannel{DefaultChannel};
    std::atomic<int> FAccentNote{DefaultAccentNote};
    std::atomic<int> FNote{DefaultNote};
    std::atomic<int> FAccentVelocity{DefaultAccentVelocity};
    std::atomic<int> FVelocity{DefaultVelocity};

    // Walks the map beat by beat; Probe looks one beat ahead for a
    // signature change that starts a bar before it.
    TMidiPosition FWalker;
    TMidiPosition FProbe;
    int32_t FNextTick = 0;
    int64_t FNextUs = NoClick;
    bool FNextAccent = false;
    int32_t FLastClickTick = -1;
    // The note sounding (channel x 128 + key), -1 for none.
    int FSounding = -1;

    int FCountInBeats = 0;     // beats in the count-in, 0 for none
    int FCountInBeatsPerBar = 1;
    int FCountInDone = 0;      // beats of it clicked
    int64_t FCountInBeatUs = 0;
    int64_t FCountInBeatScaled = 0; // ticks per beat x microseconds per quarter
    int64_t FCountInPPQN = 1;
};

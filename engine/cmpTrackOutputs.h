// SPDX-License-Identifier: GPL-3.0-or-later
// The routing of a song to the MIDI output devices: while active, one
// TTrackOutput per track of the song, in track order, each owning a logical
// output port on the device chosen for its track. Outputs for recorded takes
// are appended after the song's tracks.
//
// For the outputs made when the routing is switched on, an output's index
// equals its track's number; the rest of the program finds a track's device
// by that number.
//
// Threads: outputs are made, moved and freed on the user-interface thread,
// never during a playback pass; the playback iterator reads them (and moves
// NextEvent) on the timer thread. Callers keep the two apart with the
// player's lock.
#pragma once

#include "engine/cmpMidiOutput.h"
#include "model/unitMidiGlobals.h"

#include <functional>
#include <memory>
#include <vector>

class TMidiData;
class TMidiIterator;
class TMidiTrackStream;

// One track's output: the track it plays, its own logical port, and how far
// playback has got through the track.
class TTrackOutput
{
public:
    // Makes the output's port, inactive, on device 0. track is not owned.
    explicit TTrackOutput(TMidiTrackStream *track);
    TTrackOutput(const TTrackOutput &) = delete;
    TTrackOutput &operator=(const TTrackOutput &) = delete;
    // Frees the port, which silences its notes, resets its device's
    // controllers and releases the device.
    ~TTrackOutput();

    TMidiTrackStream *Track() const { return FTrack; }
    // The output's own port; never nullptr.
    TMidiOutputPort *Port() const { return FPort.get(); }

    // Index in Track of the next event not yet sent; 0 when made.
    int NextEvent() const { return FNextEvent; }
    void SetNextEvent(int index) { FNextEvent = index; }

    // A muted output sends no notes during playback but every other channel
    // message. Muting silences the notes the output has sounding first;
    // unmuting sends nothing.
    bool Muted() const { return FMuted; }
    void SetMuted(bool muted);

    // The port's device number. Writing moves the port to that device
    // (EMidiOutputPort "Unable to open port" when it will not open).
    int PortId() const { return FPort->PortId(); }
    void SetPortId(int portId) { FPort->SetPortId(portId); }

    // Selects the track's bank and program on the track's channel of the
    // device, sending only what differs.
    void SendPatch();

private:
    TMidiTrackStream *FTrack;
    std::unique_ptr<TMidiOutputPort> FPort;
    int FNextEvent = 0;
    bool FMuted = false;
};

// Raised for every event the playback iterator sends: sender is the
// iterator, port the index of the output that sent it, data the event's
// status byte and data. Runs on the thread that sent the event.
using TTrackOutputEvent = std::function<void(TMidiIterator *sender, int port, const TEventData &data)>;

class TTrackOutputs
{
public:
    TTrackOutputs();
    TTrackOutputs(const TTrackOutputs &) = delete;
    TTrackOutputs &operator=(const TTrackOutputs &) = delete;
    ~TTrackOutputs();

    // Device number given to every output made when the routing is switched
    // on; 0 initially. Outputs that exist keep their devices.
    int DefaultOutputPort() const { return FDefaultOutputPort; }
    void SetDefaultOutputPort(int portId) { FDefaultOutputPort = portId; }

    // The song whose tracks are routed; not owned; nullptr initially. Writing
    // another song while active frees every output and makes them again on
    // DefaultOutputPort (per-track device choices are lost).
    TMidiData *MidiData() const { return FMidiData; }
    void SetMidiData(TMidiData *midiData);

    // True while the outputs exist; false initially. Switching on makes one
    // output per track of MidiData, in track order, on DefaultOutputPort; a
    // device that will not open raises EMidiOutputPort "Unable to open port"
    // with Active already true, the outputs made so far kept, the failing one
    // kept with an inactive port, and no outputs for the later tracks.
    // Switching off frees every output, the last made first.
    bool Active() const { return FActive; }
    void SetActive(bool active);

    TTrackOutputEvent OnEvent;

    // Appends an output for track (not owned) on device portId and activates
    // its port. Raises EMidiOutputPort "Unable to open port" when the device
    // will not open; the output then stays, with an inactive port that
    // ignores everything sent to it. Returns the new output.
    TTrackOutput *AddOutput(TMidiTrackStream *track, int portId);
    // Appends an output for track on device portId without opening the
    // device: its port stays inactive, ignoring what is sent to it. For a
    // device already known not to open, so that each track does not try it
    // again. Returns the new output.
    TTrackOutput *AddSilentOutput(TMidiTrackStream *track, int portId);
    // As AddOutput, but the new output takes position index (clamped to
    // 0..Count()) and the outputs from there move up by one; keeps a track's
    // output at its track number when outputs for takes follow the song's.
    TTrackOutput *InsertOutput(int index, TMidiTrackStream *track, int portId);
    // Frees output index (silencing it); later outputs move down by one.
    // Nothing when there is no such output.
    void DeleteOutput(int index);

    int Count() const { return int(FOutputs.size()); }
    // The output at index, nullptr when there is none.
    TTrackOutput *Items(int index) const;
    // The device number of output index, DefaultOutputPort when there is none.
    int PortOf(int index) const;
    // Index of the first output playing track, -1 when none.
    int IndexOfTrack(const TMidiTrackStream *track) const;

    // NextEvent := 0 on every output.
    void Rewind();
    // Each output's SendPatch, in index order.
    void SendPatches();
    // Each output's port AllNotesOff / ResetControllers, in index order.
    void AllNotesOff();
    void ResetControllers();

private:
    void FreeOutputs();

    int FDefaultOutputPort = 0;
    TMidiData *FMidiData = nullptr;
    bool FActive = false;
    std::vector<std::unique_ptr<TTrackOutput>> FOutputs;
};

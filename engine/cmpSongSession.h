// SPDX-License-Identifier: GPL-3.0-or-later
// The song session: the song with everything that plays and records it (the
// routing of its tracks to the output devices, the player, the MIDI input
// and the devices' instruments), the commands that change the song, and the
// undo history of those changes. The main window owns one.
//
// Every command takes the player's lock itself, through a
// TMidiPlayer::TSongEdit, so that it may run while the song plays; the
// player brings playback in line with the edited song afterwards.
//
// The undo history hears of every edit scope of the player, whoever opens
// it, and notes one step when the outermost scope ends: it compares the song
// with its own copy of the song as the last step left it (the shadow) and
// keeps, per track, only the records that differ (the run between the common
// first and last records, data blocks by value), the track's attributes when
// they changed, the tracks that came or went (whole) and the header. Undo and
// redo put those back under the player's lock, as an edit the player follows
// like any other. A group (TEditGroup) gathers every edit made while it is
// open, over any number of edit scopes, into one step: a drag in the note
// editor, a Paste Insert, a recorded take filed into the song.
//
// An edit that changed only data bytes of a track's events (a transpose, a
// change of velocities: the same records at the same times, only Data1 and
// Data2 changed) keeps, instead of the records, which of them changed and by
// how much (TDataDelta), a small fraction of the records' size.
//
// The steps together hold at most the undo budget, however large each one
// is: the oldest go first, and a step larger than the budget is not kept.
// The song is unmodified exactly when the history stands where it stood at
// the last save (or open).
//
// User-interface thread only, like the player's edits.
#pragma once

#include "engine/cmpMidiPlayer.h"
#include "engine/unitTrackEdits.h"
#include "model/cmpMidiData.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TInstrument;
class TMidiInput;
class TMidiOutputPort;
class TTrackOutputs;

// What the session knows of one MIDI output device.
struct TMidiOutputPortDetails
{
    std::string PortName;                    // product name, at most 32 characters
    std::string InstrumentFile;              // path of its instrument definition file
    std::unique_ptr<TInstrument> Instrument; // none when the file could not be opened
};

class TSongSession : private TMidiPlayer::TEditObserver
{
public:
    static constexpr size_t DefaultUndoBudget = size_t(64) << 20;

    // A new, empty song at 180 ticks per quarter note; no routing, player or
    // input until CreatePlayer and CreateInput.
    TSongSession();
    ~TSongSession() override;
    TSongSession(const TSongSession &) = delete;
    TSongSession &operator=(const TSongSession &) = delete;

    TMidiData &Song() const { return *FSong; }
    TTrackOutputs &TrackOutputs() const { return *FTrackOutputs; }
    TMidiPlayer &Player() const { return *FPlayer; }
    TMidiInput &Input() const { return *FInput; }
    std::vector<TMidiOutputPortDetails> &OutputPorts() { return FOutputPorts; }
    const std::vector<TMidiOutputPortDetails> &OutputPorts() const { return FOutputPorts; }
    // The holders themselves, for the main window, which sets them up and
    // takes them down in its own order.
    std::unique_ptr<TMidiData> &SongHolder() { return FSong; }
    std::unique_ptr<TTrackOutputs> &TrackOutputsHolder() { return FTrackOutputs; }
    std::unique_ptr<TMidiPlayer> &PlayerHolder() { return FPlayer; }
    std::unique_ptr<TMidiInput> &InputHolder() { return FInput; }

    // The routing (on the song, default device 0) and the player playing it.
    void CreatePlayer();
    // The MIDI input, sending its echo under the player's lock.
    void CreateInput();
    // The player goes, then the routing, then the input with its takes.
    void ShutDown();

    // ---------------------------------------------------------- the song
    // Each of these begins a new history: the song as it is is the saved state.
    void NewSong();
    // Reads path into the song (an error leaves the song cleared and inactive).
    void OpenSong(const std::string &path);
    // The song that replaced the session's song by other means (a song
    // loaded on its own and swapped in, a song closed) starts a new history;
    // a song modified already stays modified until saved.
    void ResetHistory();
    // Writes the song to its file; the history's current step becomes the saved state.
    void SaveSong();
    void SaveSongAs(const std::string &path);

    // ---------------------------------------------------------- commands
    // The edit commands on track number and the inclusive range first..last.
    // Copy changes nothing.
    void CutRange(int track, int32_t first, int32_t last);
    void CopyRange(int track, int32_t first, int32_t last);
    void DeleteRange(int track, int32_t first, int32_t last);
    // Makes room at at: every later event moves on by the pasted range's length.
    void PasteInsert(int track, const std::vector<uint8_t> &payload, int32_t at);
    // The payload's events replace what start..end holds, from start on.
    void PasteOver(int track, const std::vector<uint8_t> &payload, int32_t start, int32_t end);
    // Every event of the track that is not a meta event goes.
    void EraseAll(int track);
    // The track goes: one before the last is replaced by an empty track
    // under the same number, routed to the same device (muted alike).
    void KillTrack(int track);
    // A note of channel (0..15): note-on at time, note-off length ticks later.
    void InsertNote(int track, int32_t time, int32_t length, uint8_t channel, uint8_t note, uint8_t velocity);
    // The note whose note-on is record noteOn: key note, from start to end.
    void MoveNote(int track, int noteOn, int32_t start, int32_t end, uint8_t note);
    // The note keeps its start and key and ends at end (at least one tick later).
    void StretchNote(int track, int noteOn, int32_t end);
    // Record index and, for a note, its partner go.
    void DeleteEvent(int track, int index);
    // Record index becomes an event at time with data (see TMidiTrackStream::ReplaceEvent).
    void ReplaceEvent(int track, int index, int32_t time, const TEventData &data, uint32_t dataLength);
    // Editor commands
    // The start of the note whose note-on is record noteOn moves to start
    // (before its end, not before the song); key and end stay. "Stretch Note".
    void StretchNoteStart(int track, int noteOn, int32_t start);
    // The note whose note-on is record noteOn goes, its note-off too. "Delete Note".
    void DeleteNote(int track, int noteOn);
    // Records first..last of track go, each note whole (its partner too,
    // wherever it lies); the track's last record, its end, stays. "Delete Events".
    void DeleteEvents(int track, int first, int last);
    // One event as the event properties dialog describes it.
    struct TEventEntry
    {
        int32_t Bar = 0, Beat = 0, Tick = 0; // its place; bar and beat counted from 0
        uint8_t Status = 0;                  // with the channel for a channel message
        uint8_t Data1 = 0, Data2 = 0;        // a channel message's data bytes
        int Bend = 0;                        // a pitch bend's value, -8192 to 8191
        std::vector<uint8_t> Bytes;          // a system exclusive event's bytes, a meta event's data
        int MetaType = 0;                    // a meta event's type
    };
    // Record index of track becomes the event entry describes, moved to its
    // place in the track; a note-on takes its note-off along, a note-off that
    // ends a note stays that note's. Returns where the event is now. A value
    // the track cannot hold throws EQuarvel with the message for the user and
    // changes nothing. "Change Event".
    int ChangeEvent(int track, int index, const TEventEntry &entry);
    // A new event as entry describes it (a note-on with its note-off a
    // quarter note later); returns its index. Refused alike. "Insert Event".
    int AddEvent(int track, const TEventEntry &entry);
    // A time signature (numerator, exponent) or key signature (sharps or
    // flats, minor) at the start of bar: "Time Signature", "Key Signature".
    // ChangeSignature first takes the one at tick away (not the first bar's,
    // which stays and takes the new values). RemoveSignature takes the one at
    // tick away: "Delete Time Signature", "Delete Key Signature". ETrackEdit
    // for a bar the song does not have.
    void InsertSignature(bool key, int32_t bar, int first, int second);
    void ChangeSignature(bool key, int32_t tick, int32_t bar, int first, int second);
    void RemoveSignature(bool key, int32_t tick);
    // Outputs the track's device for the note editor's keyboard: a note-on
    // (or note-off) of the track's channel, if the track has an output.
    void SendTrackNote(int track, bool on, uint8_t note, uint8_t velocity);
    // Mutes or unmutes the output of track (muting releases its notes).
    void SetTrackMuted(int track, bool muted);
    // A take of the input plays with the song (an output of its own, from
    // the play position on) or stops playing (every output of it goes).
    void SetTakeRouted(TMidiTrackStream *take, bool routed);
    // Take index of the input goes, its outputs first.
    void DeleteTake(int index);
    // Step entry: a note at time for length ticks.
    void StepNote(int track, int32_t time, int32_t length, uint8_t channel, uint8_t note, uint8_t velocity);
    // Main window commands
    // The Track menu's edits of track's events from start up to, not
    // including, end (the whole track for an empty range), each one step
    // named after its command. A refused edit raises ETrackEdit and leaves
    // the track as it was.
    void QuantizeTrack(int track, int32_t start, int32_t end, const TQuantizeOptions &options);
    // The range moves later (backwards: earlier) by bars and beats as long as
    // those where the moved events begin, and ticks.
    void SlideTrack(int track, int32_t start, int32_t end, int32_t bars, int32_t beats, int32_t ticks,
                    bool backwards);
    // leaveDrums: the notes on the drum channel (10) stay as they are.
    void TransposeTrack(int track, int32_t start, int32_t end, int semitones, bool leaveDrums = false);
    void ChangeTrackVelocity(int track, int32_t start, int32_t end, TVelocityChange change, int amount);
    // The song's tracks are routed to their devices. When the default device
    // will not open, the tracks without an output get silent ones on it and
    // that device is returned; otherwise -1.
    int RouteSong();
    // Every output of the routing closes (the song stays).
    void UnrouteSong();
    // The track's output sends its bank and program.
    void SendTrackPatch(int track);
    // The outputs through which the input's takes are heard go (the takes stay).
    void UnrouteTakes();
    // The player's metronome stops its sounding click and clicks on port
    // (nullptr: nowhere) from now on; the port is not owned.
    void SetMetronomePort(TMidiOutputPort *port);
    // Track number's name, channel and program; a number the song does not
    // have yet is made, with the tracks missing below it (routed to the
    // default device, the new one to device). An existing track moves to
    // device. Returns the error of a device that would not open (the track
    // set up nonetheless), or nullptr.
    std::exception_ptr SetTrackProperties(int track, const std::string &name, uint8_t channel, uint8_t program,
                                          int device);
    // The song's resolution: every event, the takes and the play position
    // keep their places in the music. One step "Resolution".
    void SetResolution(int ppqn);
    // A recorded take joins the song as its last track (a song without
    // tracks gets its control track first), routed to device, muted unless
    // heard; one step. Returns the new track.
    TMidiTrackStream *FileTake(std::unique_ptr<TMidiTrackStream> take, int device, bool heard,
                               std::exception_ptr *routingError = nullptr);
    // A tempo change (microseconds per quarter note) at time in track 0.
    void InsertTempo(int32_t time, uint32_t microsecondsPerQuarter);
    // A controller message of channel at time.
    void InsertController(int track, int32_t time, uint8_t channel, uint8_t controller, uint8_t value);
    // Map edits
    // The tempo and controller maps' steps, each one step of the history
    // under its own caption. index is the record of the event concerned,
    // which must be of the kind named (else "Invalid event no").
    // Tempo change index of track 0 := microsecondsPerQuarter ("Change Tempo").
    void ChangeTempo(int index, uint32_t microsecondsPerQuarter);
    void DeleteTempo(int index); // "Delete Tempo"
    // Controller message index of track := value, its time, channel and number kept ("Change Controller").
    void ChangeController(int track, int index, uint8_t value);
    void DeleteController(int track, int index); // "Delete Controller"
    // A pitch bend of channel at time; bend from -8192 to 8191 (clamped), 0
    // no bend ("Insert Pitch Bend").
    void InsertPitchBend(int track, int32_t time, uint8_t channel, int bend);
    // Pitch bend message index of track := bend, its time and channel kept ("Change Pitch Bend").
    void ChangePitchBend(int track, int index, int bend);
    void DeletePitchBend(int track, int index); // "Delete Pitch Bend"
    // Any other change: edit runs inside one edit scope with that caption.
    void Edit(const std::string &caption, const std::function<void()> &edit);

    // ---------------------------------------------------------- history
    // Gathers every edit made while it lives into one step named caption.
    class TEditGroup
    {
    public:
        TEditGroup(TSongSession &session, std::string caption);
        ~TEditGroup();
        TEditGroup(const TEditGroup &) = delete;
        TEditGroup &operator=(const TEditGroup &) = delete;

    private:
        TSongSession &FSession;
    };
    void BeginGroup(std::string caption);
    void EndGroup();
    bool InGroup() const { return FGroupDepth > 0; }

    // Notes, as a step named caption, what changed since the last step
    // without an edit scope (a change made under the bare lock).
    void RecordChanges(const std::string &caption);

    bool CanUndo() const { return FIndex > 0 && FGroupDepth == 0; }
    bool CanRedo() const { return FIndex < int(FSteps.size()) && FGroupDepth == 0; }
    // The caption of the step Undo or Redo would take back or make again; empty for none.
    std::string UndoCaption() const;
    std::string RedoCaption() const;
    // Take back the last step / make the last step taken back again; false
    // when there is none. The song plays on throughout.
    bool Undo();
    bool Redo();
    int UndoSteps() const { return FIndex; }
    int RedoSteps() const { return int(FSteps.size()) - FIndex; }
    // Bytes the steps hold (the shadow not counted).
    size_t UndoBytes() const { return FBytes; }
    // Bytes of the history's copy of the song as the last step left it.
    size_t ShadowBytes() const
    {
        size_t bytes = 0;
        for (const TShadowTrack &track : FShadow)
            bytes += sizeof(TShadowTrack) + track.Run.Bytes() + track.FreeBlocks.capacity() * sizeof(uint32_t);
        return bytes;
    }
    // The most the steps may hold (the shadow not counted); the oldest steps
    // that do not fit go at once.
    void SetUndoBudget(size_t bytes);
    // Raised after every change of the history (a step noted, undone,
    // redone, dropped, a new history, a save).
    std::function<void()> OnHistoryChanged;

    // A track's attributes as the history keeps them.
    struct TTrackAttributes
    {
        uint8_t Patch = 0, Bank = 0, Channel = 0;
        int32_t OutputPort = 0;
        int NameEvent = -1;
        int Device = -1; // the device of the track's output, -1 without one
        bool Muted = false; // its output's; muting is no edit, but a track that comes back comes back so
        // Alike, but for a device on one side only (the routing switched on or off is no edit).
        bool SameAs(const TTrackAttributes &other) const
        {
            return Patch == other.Patch && Bank == other.Bank && Channel == other.Channel &&
                   OutputPort == other.OutputPort && NameEvent == other.NameEvent &&
                   (Device < 0 || other.Device < 0 || Device == other.Device);
        }
    };

private:
    struct TShadowTrack
    {
        const TMidiTrackStream *Object = nullptr;
        TRecordRun Run;
        std::vector<uint32_t> FreeBlocks;
        TTrackAttributes Attributes;
        int Capacity = 0;
    };
    struct TTrackImage
    {
        int Index = 0;
        TRecordRun Run;
        TTrackAttributes Attributes;
        int Capacity = 0;
    };
    // The data bytes of Count records from a diff's First on changed, nothing
    // else: a bit per record (set where they changed) and, for the changed
    // records in order, the change of Data1 and of Data2 (new - old, modulo
    // 256), each run-length packed (a transpose changes every note alike,
    // an edit of a range leaves the rest alone).
    // Undo subtracts the changes, redo adds them.
    struct TDataDelta
    {
        int Count = 0;
        std::vector<uint8_t> Changed;
        std::vector<uint8_t> Data1, Data2;
        size_t Bytes() const { return Changed.capacity() + Data1.capacity() + Data2.capacity(); }
    };
    struct TTrackDiff
    {
        int Before = 0, After = 0;
        int First = 0;
        TRecordRun Old, New; // empty for a data-only diff
        bool DataOnly = false;
        TDataDelta Delta;
        TTrackAttributes OldAttributes, NewAttributes;
    };
    struct TStep
    {
        std::string Caption;
        std::array<uint8_t, 6> OldHeader{}, NewHeader{};
        int OldCount = 0, NewCount = 0;
        std::vector<std::pair<int, int>> Kept; // before index, after index
        std::vector<TTrackImage> Removed;      // before indices
        std::vector<TTrackImage> Added;        // after indices
        std::vector<TTrackDiff> Diffs;
        size_t Bytes = 0;
    };

    void SongEditEnded(const std::string &caption) override;
    void Record(const std::string &caption);
    void Apply(const TStep &step, bool forward);
    void Push(TStep step);
    void Trim();
    void FollowStack();
    void Changed();
    TTrackAttributes AttributesOf(int index) const;
    // The history's copy of track index notes the routing it has now (its
    // device and mute, which no step records), so that the track comes back
    // so should it go.
    void NoteRouting(int index);
    TShadowTrack Shadow(int index) const;
    static TRecordRun Extract(const TShadowTrack &shadow, int first, int count);
    static void Splice(TShadowTrack &shadow, int first, int count, const TRecordRun &run);
    static bool Same(const TMidiTrackStream &track, int index, const TShadowTrack &shadow, int at);
    static bool DataOnlyChanges(const TMidiTrackStream &track, const TShadowTrack &shadow, int first, int count);
    static TDataDelta DataDelta(const TMidiTrackStream &track, const TShadowTrack &shadow, int first, int count);
    static void ApplyDelta(TTrackEvent *records, const TDataDelta &delta, bool forward);
    static void SetAttributes(TMidiTrackStream &track, const TTrackAttributes &attributes);
    TMidiTrackStream *Track(int index) const;

    std::unique_ptr<TMidiData> FSong;
    std::unique_ptr<TTrackOutputs> FTrackOutputs;
    std::unique_ptr<TMidiPlayer> FPlayer;
    std::unique_ptr<TMidiInput> FInput;
    std::vector<TMidiOutputPortDetails> FOutputPorts;

    std::vector<TShadowTrack> FShadow;
    std::array<uint8_t, 6> FShadowHeader{};
    std::deque<TStep> FSteps;
    int FIndex = 0;      // steps done
    int FCleanIndex = 0; // FIndex of the saved state; -1 when it can no longer be reached
    size_t FBytes = 0;
    size_t FBudget = DefaultUndoBudget;
    int FGroupDepth = 0;
    std::string FGroupCaption;
    std::string FPendingCaption; // of the first edit inside the open group
    bool FApplying = false;
};

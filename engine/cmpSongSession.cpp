// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/cmpSongSession.h"

#include "engine/cmpInstrument.h"
#include "engine/cmpMidiInput.h"
#include "engine/cmpTrackOutputs.h"
#include "model/unitClipboardPayload.h"
#include "model/unitResolution.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>

TSongSession::TSongSession() : FSong(std::make_unique<TMidiData>())
{
    // The resolution is set before ResetHistory because the shadow's header bytes are taken there.
    // Set afterwards, the 180 would differ from the shadow and turn up as a change in the first
    // step recorded.
    FSong->SetPPQN(180);
    ResetHistory();
}

TSongSession::~TSongSession() { ShutDown(); }

// CreatePlayer and CreateInput each look for the other's object, so the player is given the input
// whichever of the two runs first.
void TSongSession::CreatePlayer()
{
    FTrackOutputs = std::make_unique<TTrackOutputs>();
    FTrackOutputs->SetDefaultOutputPort(0);
    FTrackOutputs->SetMidiData(FSong.get());
    FPlayer = std::make_unique<TMidiPlayer>();
    FPlayer->SetTrackOutputs(FTrackOutputs.get());
    // From here on the session is the player's edit observer: the end of an edit scope reaches
    // SongEditEnded, which is where an undo step comes from.
    FPlayer->SetEditObserver(this);
    if (FInput)
        FPlayer->SetMidiInput(FInput.get());
}

void TSongSession::CreateInput()
{
    FInput = std::make_unique<TMidiInput>();
    if (FPlayer) {
        FInput->SetSendLock(FPlayer->SharedLock());
        FPlayer->SetMidiInput(FInput.get());
    }
}

// The observer goes first, so that nothing the player does while being destroyed calls back into a
// session that is closing. The player goes before the outputs and the input because it was given
// plain pointers to both. A second run, as from the destructor after an explicit call, finds null
// pointers and an empty list and does nothing.
void TSongSession::ShutDown()
{
    if (FPlayer)
        FPlayer->SetEditObserver(nullptr);
    FPlayer.reset();
    FTrackOutputs.reset();
    FInput.reset();
    FOutputPorts.clear();
}

// ---------------------------------------------------------------- the song

void TSongSession::NewSong()
{
    FSong->New();
    ResetHistory();
}

// The file is opened in a separate object, so an exception on the way leaves the present song and
// its history as they were. Then the contents are swapped, not the objects: the outputs hold the
// address of FSong's object and keep it. The swap happens under the player's lock; the old
// contents are destroyed when the function ends, after the lock is released.
void TSongSession::OpenSong(const std::string &path)
{
    auto song = std::make_unique<TMidiData>();
    song->SetFileName(path);
    song->SetActive(true);
    {
        std::unique_lock<TMidiPlayer::TLock> lock;
        if (FPlayer)
            lock = std::unique_lock<TMidiPlayer::TLock>(FPlayer->Lock());
        FSong->Swap(*song);
    }
    ResetHistory();
}

// Starts the history afresh from the song as it now stands. The shadow is a full copy of the
// tracks and header that Record compares the song with, so it must be retaken whenever the song is
// exchanged as a whole. FCleanIndex is the value of FIndex at which the song equals its file, -1
// when no step leads there. With the depth set to 0, the end of a group still open is ignored by
// EndGroup.
void TSongSession::ResetHistory()
{
    FSteps.clear();
    FIndex = 0;
    // A song with changes of its own (a recovered one) stays modified.
    FCleanIndex = FSong->IsModified() ? -1 : 0;
    FBytes = 0;
    FGroupDepth = 0;
    FShadow.clear();
    for (int i = 0; i < FSong->TrackCount(); ++i)
        FShadow.push_back(Shadow(i));
    FShadowHeader = FSong->HeaderBytes();
    Changed();
}

void TSongSession::SaveSong()
{
    FSong->Save();
    // Reached only when Save did not throw, so after a failed save the history still points at the
    // earlier saved state.
    FCleanIndex = FIndex;
    Changed();
}

void TSongSession::SaveSongAs(const std::string &path)
{
    FSong->SetFileName(path);
    SaveSong();
}

// ---------------------------------------------------------------- commands

TMidiTrackStream *TSongSession::Track(int index) const
{
    TMidiTrackStream *track = FSong->GetTrack(index);
    // A missing track becomes an exception here, so the commands can use the result without
    // testing it.
    if (!track)
        throw EQuarvel("Invalid track no");
    return track;
}

// Like the other commands, this one says nothing to the history about what it changes. It works
// inside an edit scope, and when the scope ends Record finds the difference by comparing the song
// with the shadow. A new command therefore needs a scope and a caption but no undo code of its
// own.
void TSongSession::CutRange(int track, int32_t first, int32_t last)
{
    TMidiPlayer::TSongEdit edit(*FPlayer, "Cut");
    Track(track)->CutRange(first, last);
}

void TSongSession::CopyRange(int track, int32_t first, int32_t last)
{
    // The playback timer may be reading the track.
    std::lock_guard<TMidiPlayer::TLock> lock(FPlayer->Lock());
    // No edit scope is opened, since copying leaves the song as it is and should not lead to a
    // step.
    Track(track)->CopyToClipboard(first, last);
}

void TSongSession::DeleteRange(int track, int32_t first, int32_t last)
{
    TMidiPlayer::TSongEdit edit(*FPlayer, "Delete");
    Track(track)->DeleteRange(first, last);
}

void TSongSession::PasteInsert(int track, const std::vector<uint8_t> &payload, int32_t at)
{
    // The group is declared before the edit scope and so ends after it. The end of the scope
    // leaves its caption as pending, and the end of the group then records whatever happened
    // inside as one step.
    TEditGroup group(*this, "Paste Insert");
    TMidiPlayer::TSongEdit edit(*FPlayer, "Paste Insert");
    ::PasteInsertMakingRoom(*Track(track), payload, at);
}

void TSongSession::PasteOver(int track, const std::vector<uint8_t> &payload, int32_t start, int32_t end)
{
    TMidiPlayer::TSongEdit edit(*FPlayer, "Paste");
    ::PasteReplacing(*Track(track), payload, start, end);
}

void TSongSession::EraseAll(int track)
{
    TMidiPlayer::TSongEdit edit(*FPlayer, "Erase All Track " + std::to_string(track));
    // Called for its check alone: a number without a track throws here, before EraseTrack is
    // reached.
    Track(track);
    FSong->EraseTrack(track);
}

void TSongSession::KillTrack(int number)
{
    // A number outside the song is ignored without an exception, unlike in the commands that go
    // through Track.
    if (number < 0 || number >= FSong->TrackCount())
        return;
    TMidiPlayer::TSongEdit edit(*FPlayer, "Kill Track " + std::to_string(number));
    // Undo brings the track back on the device and as muted as it is now.
    NoteRouting(number);
    // The output goes first: it plays the track that is about to be freed,
    // and freeing it releases the notes it has sounding.
    const TTrackOutput *output = FTrackOutputs->Items(number);
    // Port and mute state are copied out now because DeleteOutput ends the life of the output they
    // are read from. With five tracks, killing number 2 leaves five, so the empty track 2 gets an
    // output with these values; killing number 4 leaves four, and no output is inserted.
    const bool hadOutput = output != nullptr;
    const int device = hadOutput ? output->PortId() : FTrackOutputs->DefaultOutputPort();
    const bool muted = hadOutput && output->Muted();
    FTrackOutputs->DeleteOutput(number);
    FSong->KillTrack(number);
    // A track before the last is replaced by an empty one under the same
    // number; it gets an output at that number on the same device, so that
    // every later track keeps playing on its own device and channel.
    if (hadOutput && number < FSong->TrackCount())
        FTrackOutputs->InsertOutput(number, FSong->GetTrack(number), device)->SetMuted(muted);
}

void TSongSession::InsertNote(int track, int32_t time, int32_t length, uint8_t channel, uint8_t note,
                              uint8_t velocity)
{
    TMidiPlayer::TSongEdit edit(*FPlayer, "Insert Note");
    TMidiTrackStream *t = Track(track);
    // Room for both records is checked before the first is inserted, so that a full track cannot
    // end up with a note-on that has no note-off. Both sides are in bytes: with room for 100
    // records and 99 in use, 101 records are asked for and the call throws. The product is formed
    // in 64 bits so that it does not overflow.
    if (int64_t(t->EventCount() + 2) * TMidiTrackStream::RecordSize > t->Capacity())
        throw EVirtualMemory("Size exceeds capacity");
    t->BeginUpdate();
    try {
        t->InsertEvent(time, TEventData(uint8_t(Midi::NoteOn | (channel & 0x0F)), note, velocity), 0);
        t->InsertEvent(time + std::max<int32_t>(length, 0),
                       TEventData(uint8_t(Midi::NoteOff | (channel & 0x0F)), note, 0), 0);
    } catch (...) {
        t->EndUpdate();
        throw;
    }
    t->EndUpdate();
}

void TSongSession::StepNote(int track, int32_t time, int32_t length, uint8_t channel, uint8_t note,
                            uint8_t velocity)
{
    // The outer group's caption wins over that of the edit inside it, so the step is called "Step
    // Entry" and not "Insert Note".
    TEditGroup group(*this, "Step Entry");
    InsertNote(track, time, length, channel, note, velocity);
}

// Moves a note by deleting its two records and inserting them again with the new ticks and pitch;
// channel and velocities come along in the copied data. The index must be that of an event with a
// partner, otherwise the call throws before anything changes. Negative ticks become 0, and a start
// of 480 with an end of 240 gives a note from 240 to 480.
void TSongSession::MoveNote(int track, int noteOn, int32_t start, int32_t end, uint8_t note)
{
    TMidiPlayer::TSongEdit edit(*FPlayer, "Move Note");
    TMidiTrackStream *t = Track(track);
    TTrackEvent *on = t->GetEvent(noteOn);
    TTrackEvent *off = on ? t->Partner(on) : nullptr;
    if (!off)
        throw EQuarvel("Invalid event no");
    start = std::max<int32_t>(0, start);
    end = std::max<int32_t>(0, end);
    if (end < start)
        std::swap(start, end);
    // The data is copied and the partner's index found before the deletions, because on and off
    // point into the track's records and no longer denote this note once records are removed.
    TEventData onData = on->Data;
    TEventData offData = off->Data;
    onData.Data1 = offData.Data1 = note;
    const int offIndex = t->EventIndex(off);
    t->BeginUpdate();
    try {
        // The later record first, so that the other's index stays valid.
        t->DeleteEvent(std::max(offIndex, noteOn));
        t->DeleteEvent(std::min(offIndex, noteOn));
        t->InsertEvent(start, onData, 0);
        t->InsertEvent(end, offData, 0);
    } catch (...) {
        t->EndUpdate();
        throw;
    }
    t->EndUpdate();
}

void TSongSession::StretchNote(int track, int noteOn, int32_t end)
{
    TMidiTrackStream *t = Track(track);
    const TTrackEvent *on = t->GetEvent(noteOn);
    if (!on)
        throw EQuarvel("Invalid event no");
    TEditGroup group(*this, "Stretch Note");
    // The new end is at least one tick after the start: for a note at 480, an end of 300 or 480
    // becomes 481. Without this, MoveNote would swap the two ends and move the start. The values
    // are read from the record before MoveNote begins to delete it.
    MoveNote(track, noteOn, on->Time, std::max(end, on->Time + 1), on->Data.Data1);
}

void TSongSession::DeleteEvent(int track, int index)
{
    TMidiPlayer::TSongEdit edit(*FPlayer, "Delete Event");
    TMidiTrackStream *t = Track(track);
    TTrackEvent *event = t->GetEvent(index);
    if (!event)
        throw EQuarvel("Invalid event no");
    t->BeginUpdate();
    try {
        // An event with a partner takes the partner with it, so that neither half of a note stays
        // behind alone. The higher index goes first: of records 3 and 7, deleting 3 first would
        // turn 7 into 6.
        if (TTrackEvent *partner = t->Partner(event)) {
            const int other = t->EventIndex(partner);
            t->DeleteEvent(std::max(other, index));
            t->DeleteEvent(std::min(other, index));
        } else {
            t->DeleteEvent(index);
        }
    } catch (...) {
        t->EndUpdate();
        throw;
    }
    t->EndUpdate();
}

void TSongSession::ReplaceEvent(int track, int index, int32_t time, const TEventData &data, uint32_t dataLength)
{
    TMidiPlayer::TSongEdit edit(*FPlayer, "Change Event");
    Track(track)->ReplaceEvent(index, time, data, dataLength);
}

// Failures to set up an output are caught and the first one is returned, not thrown, so that name,
// channel and program are still applied and the caller can report the device problem. Null means
// that the routing went well. A failure in the track edits themselves still throws.
std::exception_ptr TSongSession::SetTrackProperties(int number, const std::string &name, uint8_t channel,
                                                    uint8_t program, int device)
{
    std::exception_ptr routingError;
    TMidiPlayer::TSongEdit edit(*FPlayer, "Track Properties");
    if (number >= FSong->TrackCount()) {
        // Every missing track up to the chosen one is made, each with its
        // output at its own number: the routing stays aligned with the
        // track numbers.
        while (FSong->TrackCount() <= number) {
            // With three tracks and number 5 chosen, tracks 3, 4 and 5 are made: 3 and 4 go to the
            // default port, 5 to the device asked for. While the outputs are not active, the
            // tracks are made without any.
            const int made = FSong->TrackCount();
            FSong->AddTrack(made);
            if (!FTrackOutputs->Active())
                continue;
            const int port = made == number ? device : FTrackOutputs->DefaultOutputPort();
            try {
                FTrackOutputs->InsertOutput(made, FSong->GetTrack(made), port);
            } catch (...) {
                if (!routingError)
                    routingError = std::current_exception();
            }
        }
    } else if (TTrackOutput *output = FTrackOutputs->Items(number)) {
        try {
            if (output->PortId() != device)
                output->SetPortId(device);
        } catch (...) {
            routingError = std::current_exception();
        }
    }
    TMidiTrackStream *track = Track(number);
    track->SetName(name);
    track->SetChannel(channel);
    track->SetPatch(program);
    return routingError;
}

void TSongSession::SetResolution(int ppqn)
{
    if (ppqn == FSong->PPQN())
        return;
    std::lock_guard<TMidiPlayer::TLock> lock(FPlayer->Lock());
    // The music stays the same: every event, the takes and the play
    // position keep their places in it, in the new ticks.
    const int32_t from = FSong->PPQN();
    // The position is read while the song still has its old resolution and is scaled afterwards:
    // tick 360 at 180 per quarter is two quarters in, which is tick 960 at 480. The iterator has
    // to be reset in between, because a forward move would go on with the PPQN and map state it
    // already holds.
    const int32_t at = FPlayer->Position();
    ChangeResolution(*FSong, ppqn);
    if (FInput)
        FInput->ScaleTakes(from, ppqn);
    // The player's position learns the new resolution from the song start.
    FPlayer->Iterator().Reset();
    FPlayer->SetPosition(TMidiTrackStream::ScaleTime(at, from, ppqn));
    // One step (or part of the open group's): undo gives every event its
    // old tick back.
    SongEditEnded("Resolution");
}

TMidiTrackStream *TSongSession::FileTake(std::unique_ptr<TMidiTrackStream> take, int device, bool heard,
                                         std::exception_ptr *routingError)
{
    TEditGroup group(*this, "Add Take");
    TMidiPlayer::TSongEdit edit(*FPlayer, "Add Take");
    // The take may still have outputs from before it became a track. They are removed so that it
    // is played by the one inserted at its track number. The index is looked up again after each
    // deletion, since deleting an output can shift the others.
    for (int output; (output = FTrackOutputs->IndexOfTrack(take.get())) != -1;)
        FTrackOutputs->DeleteOutput(output);
    if (FSong->TrackCount() == 0) {
        // The control track every song begins with.
        FSong->AddTrack(0);
        if (FTrackOutputs->Active())
            FTrackOutputs->InsertOutput(0, FSong->GetTrack(0), FTrackOutputs->DefaultOutputPort());
    }
    // Read before the append, when the count equals the number the new track is about to get.
    const int number = FSong->TrackCount();
    TMidiTrackStream *track = FSong->AppendTrack(std::move(take));
    track->Modified = true;
    if (FTrackOutputs->Active()) {
        // Its output at its track number, before the outputs of the takes.
        try {
            FTrackOutputs->InsertOutput(number, track, device);
        } catch (...) {
            if (routingError)
                *routingError = std::current_exception();
        }
        if (TTrackOutput *output = FTrackOutputs->Items(number))
            output->SetMuted(!heard);
    }
    return track;
}

void TSongSession::InsertTempo(int32_t time, uint32_t microsecondsPerQuarter)
{
    TMidiPlayer::TSongEdit edit(*FPlayer, "Insert Tempo");
    // The tempo is stored as three bytes, highest first: 666,666 us per quarter is 0A2C2A in
    // hexadecimal and gives 0A, 2C, 2A. Bits above the 24th are dropped, so the largest value that
    // survives is 16,777,215. The event goes to track 0 because that is where a position reads its
    // tempo map.
    const uint8_t bytes[3] = {uint8_t(microsecondsPerQuarter >> 16), uint8_t(microsecondsPerQuarter >> 8),
                              uint8_t(microsecondsPerQuarter)};
    Track(0)->InsertMetaEvent(time, Midi::MetaTempo, bytes, 3);
}

void TSongSession::InsertController(int track, int32_t time, uint8_t channel, uint8_t controller, uint8_t value)
{
    TMidiPlayer::TSongEdit edit(*FPlayer, "Insert Controller");
    Track(track)->InsertEvent(time, TEventData(uint8_t(Midi::Controller | (channel & 0x0F)), controller, value),
                              0);
}

void TSongSession::Edit(const std::string &caption, const std::function<void()> &edit)
{
    TMidiPlayer::TSongEdit scope(*FPlayer, caption);
    edit();
}

// ---------------------------------------------------------------- history

TSongSession::TEditGroup::TEditGroup(TSongSession &session, std::string caption) : FSession(session)
{
    FSession.BeginGroup(std::move(caption));
}

TSongSession::TEditGroup::~TEditGroup()
{
    // A group often ends while an exception is passing through, and an exception leaving a
    // destructor would end the program, so a failure to record is swallowed here.
    try {
        FSession.EndGroup();
    } catch (...) {
    }
}

// Groups nest by counting, and only the outermost one leads to a step. FPendingCaption has two
// uses: it offers a name when the outermost group has none, and being non-empty it tells EndGroup
// that a comparison is worthwhile. An inner named group sets it even if no edit follows; Record
// then finds no difference and adds no step.
void TSongSession::BeginGroup(std::string caption)
{
    if (FGroupDepth++ == 0) {
        FGroupCaption = std::move(caption);
        FPendingCaption.clear();
    } else if (FGroupCaption.empty() && FPendingCaption.empty()) {
        // A named command inside an unnamed group (the mouse's, around a
        // click or a drag) names the step before the edits it makes.
        FPendingCaption = std::move(caption);
    }
}

void TSongSession::EndGroup()
{
    if (FGroupDepth == 0 || --FGroupDepth > 0)
        return;
    // Without an edit inside there is nothing to compare (a click that changed nothing).
    if (FPendingCaption.empty())
        return;
    // The outermost group's own caption comes first, then the first one noted inside. An unnamed
    // group around a drag that calls MoveNote ten times thus gives a single step called "Move
    // Note".
    const std::string caption = !FGroupCaption.empty() ? FGroupCaption : FPendingCaption;
    RecordChanges(caption.empty() ? std::string(TMidiPlayer::DefaultEditCaption) : caption);
}

// For EndGroup, Undo and Redo, which do not take the player's lock themselves: Record reads whole
// tracks and must not meet a change half made. Without a player the lock object stays empty, so
// the history also works before CreatePlayer.
void TSongSession::RecordChanges(const std::string &caption)
{
    std::unique_lock<TMidiPlayer::TLock> lock;
    if (FPlayer)
        lock = std::unique_lock<TMidiPlayer::TLock>(FPlayer->Lock());
    Record(caption);
}

void TSongSession::SongEditEnded(const std::string &caption)
{
    // While Apply works on the song, it brings the shadow along piece by piece. A comparison in
    // the middle of that would take the difference between the two for a new edit.
    if (FApplying)
        return;
    if (FGroupDepth > 0) {
        if (FPendingCaption.empty())
            FPendingCaption = caption;
        return;
    }
    Record(caption);
}

// Device and mute state belong to the output, not to the track. They are read only when the output
// at this number really plays this track; otherwise they keep their initial values, and the
// callers take a negative Device as unknown.
TSongSession::TTrackAttributes TSongSession::AttributesOf(int index) const
{
    const TMidiTrackStream *track = FSong->GetTrack(index);
    TTrackAttributes attributes;
    attributes.Patch = track->Patch;
    attributes.Bank = track->Bank;
    attributes.Channel = track->Channel;
    attributes.OutputPort = track->OutputPort;
    attributes.NameEvent = track->NameEventIndex();
    if (FTrackOutputs && FTrackOutputs->Active())
        if (const TTrackOutput *output = FTrackOutputs->Items(index); output && output->Track() == track) {
            attributes.Device = output->PortId();
            attributes.Muted = output->Muted();
        }
    return attributes;
}

void TSongSession::NoteRouting(int index)
{
    // Writes the routing straight into the shadow without making a step. This is needed before a
    // track is removed, since Record builds the image of a lost track from the shadow and can no
    // longer ask its output. The object check makes sure that the shadow entry belongs to the
    // track now at this number.
    if (index < 0 || index >= int(FShadow.size()) || index >= FSong->TrackCount() ||
        FShadow[size_t(index)].Object != FSong->GetTrack(index))
        return;
    const TTrackAttributes now = AttributesOf(index);
    if (now.Device < 0)
        return;
    FShadow[size_t(index)].Attributes.Device = now.Device;
    FShadow[size_t(index)].Attributes.Muted = now.Muted;
}

TSongSession::TShadowTrack TSongSession::Shadow(int index) const
{
    const TMidiTrackStream *track = FSong->GetTrack(index);
    TShadowTrack shadow;
    shadow.Object = track;
    shadow.Run = track->CopyRecords(0, track->EventCount());
    shadow.Attributes = AttributesOf(index);
    // Kept in records, not bytes, which is the unit the track's constructor is given when Apply
    // makes the track again.
    shadow.Capacity = int(track->Capacity() / TMidiTrackStream::RecordSize);
    return shadow;
}

bool TSongSession::Same(const TMidiTrackStream &track, int index, const TShadowTrack &shadow, int at)
{
    const TTrackEvent &a = *track.GetEvent(index);
    const TTrackEvent &b = shadow.Run.Records[size_t(at)];
    if (a.Time != b.Time || a.DataLength != b.DataLength || a.Data.Status != b.Data.Status)
        return false;
    // A track stores the partner's index plus one, with 0 for none; a run stores the distance from
    // the record to its partner. A note-on at 10 with its note-off at 14 has link 15, which
    // becomes 4, and the note-off has link 11, which becomes -4 as an unsigned number. Distances
    // let a pair still compare equal after both records have moved by the same amount.
    const uint32_t link = a.PartnerLink == 0 ? 0 : uint32_t(int64_t(a.PartnerLink) - 1 - index);
    if (link != b.PartnerLink)
        return false;
    if (!TMidiTrackStream::CarriesBlock(a))
        return a.Data.DataBlock == b.Data.DataBlock;
    // Block numbers in the track and in the shadow are unrelated, so the contents are compared.
    // The length test comes first and keeps memcmp inside both blocks; a block the track does not
    // have matches an empty string.
    const uint8_t *bytes = track.BlockData(a.Data.DataBlock);
    const std::string &block = shadow.Run.Blocks[b.Data.DataBlock];
    return bytes ? block.size() == a.DataLength && std::memcmp(bytes, block.data(), a.DataLength) == 0
                 : block.empty();
}

// Whether records first..first+count-1 of the track and of its shadow differ
// in their data bytes only: a change that TDataDelta holds.
bool TSongSession::DataOnlyChanges(const TMidiTrackStream &track, const TShadowTrack &shadow, int first, int count)
{
    // The same index is used on both sides, so the caller must have made sure that the record
    // counts are equal. Data1 and Data2 may differ, since a delta stores changes for these two
    // alone. A count of 0 gives true, and the diff then carries nothing but changed attributes.
    for (int i = first; i < first + count; ++i) {
        const TTrackEvent &a = *track.GetEvent(i);
        const TTrackEvent &b = shadow.Run.Records[size_t(i)];
        if (a.Time != b.Time || a.DataLength != b.DataLength || a.Data.Status != b.Data.Status ||
            TMidiTrackStream::CarriesBlock(a) || a.Data.Data3 != b.Data.Data3 || a.Data.Data4 != b.Data.Data4)
            return false;
        const uint32_t link = a.PartnerLink == 0 ? 0 : uint32_t(int64_t(a.PartnerLink) - 1 - i);
        if (link != b.PartnerLink)
            return false;
    }
    return true;
}

namespace {

// Byte runs packed as a header byte h and then, for h below 128, h + 1 bytes
// as they are, or else one byte that repeats h - 125 times (3 to 130).
std::vector<uint8_t> PackRuns(const std::vector<uint8_t> &bytes)
{
    // Example: 5 5 5 5 7 8 becomes 129 5 1 7 8, that is, a repeat of 129 - 125 = 4 and then two
    // literal bytes. The limits follow from the header being one byte: 3 + 125 = 128 is the first
    // repeat header and 130 + 125 = 255 the last, while literals are cut into pieces of at most
    // 128.
    std::vector<uint8_t> packed;
    size_t literal = 0; // where the bytes not yet written begin
    const auto writeLiteral = [&](size_t end) {
        while (literal < end) {
            const size_t length = std::min<size_t>(end - literal, 128);
            packed.push_back(uint8_t(length - 1));
            packed.insert(packed.end(), bytes.begin() + std::ptrdiff_t(literal),
                          bytes.begin() + std::ptrdiff_t(literal + length));
            literal += length;
        }
    };
    for (size_t i = 0; i < bytes.size();) {
        size_t run = 1;
        while (i + run < bytes.size() && run < 130 && bytes[i + run] == bytes[i])
            ++run;
        // A pair stays among the literals, as a repeat would take two bytes as well and could
        // split the literal around it. Only i moves on; literal still marks where the unwritten
        // bytes begin.
        if (run < 3) {
            i += run;
            continue;
        }
        writeLiteral(i);
        packed.push_back(uint8_t(run + 125));
        packed.push_back(bytes[i]);
        i += run;
        literal = i;
    }
    writeLiteral(bytes.size());
    packed.shrink_to_fit();
    return packed;
}

// Reads back what PackRuns packed, one byte at a time.
class TRunReader
{
public:
    // Keeps a reference, so the packed bytes must outlive the reader. There is no check for the
    // end: the caller must not ask for more bytes than were packed, which ApplyDelta ensures by
    // following the record count and the bits of the map.
    explicit TRunReader(const std::vector<uint8_t> &packed) : FPacked(packed) {}
    uint8_t Next()
    {
        if (FLeft == 0) {
            const uint8_t header = FPacked[FAt++];
            FRepeat = header >= 128;
            FLeft = FRepeat ? header - 125 : header + 1;
        }
        --FLeft;
        if (!FRepeat)
            return FPacked[FAt++];
        // FAt stays on the repeated byte until its last repetition has been handed out and then
        // moves to the next header.
        const uint8_t byte = FPacked[FAt];
        if (FLeft == 0)
            ++FAt;
        return byte;
    }

private:
    const std::vector<uint8_t> &FPacked;
    size_t FAt = 0;
    int FLeft = 0;
    bool FRepeat = false;
};

} // namespace

TSongSession::TDataDelta TSongSession::DataDelta(const TMidiTrackStream &track, const TShadowTrack &shadow, int first,
                                                 int count)
{
    TDataDelta delta;
    delta.Count = count;
    // One bit per record, rounded up to whole bytes: 10 records need 2. The two difference lists
    // have entries for changed records alone, so they can be read only together with this map.
    std::vector<uint8_t> changed((size_t(count) + 7) / 8, 0), data1, data2;
    for (int i = 0; i < count; ++i) {
        const TEventData &a = track.GetEvent(first + i)->Data;
        const TEventData &b = shadow.Run.Records[size_t(first + i)].Data;
        if (a.Data1 == b.Data1 && a.Data2 == b.Data2)
            continue;
        changed[size_t(i) / 8] |= uint8_t(1u << (i % 8));
        // Differences wrap modulo 256, so one byte serves both directions: from 250 to 10 is 16,
        // as 250 + 16 = 266 wraps to 10, and 10 - 16 wraps back to 250. Raising 100 notes in a row
        // by 2 gives 100 equal bytes, which PackRuns turns into two.
        data1.push_back(uint8_t(a.Data1 - b.Data1));
        data2.push_back(uint8_t(a.Data2 - b.Data2));
    }
    delta.Changed = PackRuns(changed);
    delta.Data1 = PackRuns(data1);
    delta.Data2 = PackRuns(data2);
    return delta;
}

// records: the first record the delta covers.
void TSongSession::ApplyDelta(TTrackEvent *records, const TDataDelta &delta, bool forward)
{
    // The records must be in the state the delta starts from, old ones for forward and new ones
    // for backward, because the changes are added or subtracted without any check.
    TRunReader changed(delta.Changed), data1(delta.Data1), data2(delta.Data2);
    uint8_t bits = 0;
    for (int i = 0; i < delta.Count; ++i) {
        if (i % 8 == 0)
            bits = changed.Next();
        if (!(bits & (1u << (i % 8))))
            continue;
        TEventData &data = records[i].Data;
        // A byte is taken from both lists for every changed record, even when one of them is 0,
        // because DataDelta writes them in pairs. Skipping one would shift the values of the
        // records that follow.
        const uint8_t change1 = data1.Next(), change2 = data2.Next();
        data.Data1 = uint8_t(forward ? data.Data1 + change1 : data.Data1 - change1);
        data.Data2 = uint8_t(forward ? data.Data2 + change2 : data.Data2 - change2);
    }
}

// Copies part of a shadow into a run that stands on its own: blocks are numbered afresh from 0, so
// records using blocks 7 and 3 get 0 and 1. Partner links need no change, being distances.
TRecordRun TSongSession::Extract(const TShadowTrack &shadow, int first, int count)
{
    TRecordRun run;
    run.Records.assign(shadow.Run.Records.begin() + first, shadow.Run.Records.begin() + first + count);
    for (TTrackEvent &e : run.Records)
        if (TMidiTrackStream::CarriesBlock(e)) {
            run.Blocks.push_back(shadow.Run.Blocks[e.Data.DataBlock]);
            e.Data.DataBlock = uint32_t(run.Blocks.size() - 1);
        }
    return run;
}

// Replaces count records of the shadow by those of run. Blocks of the outgoing records are emptied
// and their slots noted for reuse, not erased, since erasing would renumber the blocks that other
// records refer to.
void TSongSession::Splice(TShadowTrack &shadow, int first, int count, const TRecordRun &run)
{
    auto &records = shadow.Run.Records;
    for (int i = first; i < first + count; ++i)
        if (TMidiTrackStream::CarriesBlock(records[size_t(i)])) {
            const uint32_t slot = records[size_t(i)].Data.DataBlock;
            shadow.Run.Blocks[slot].clear();
            shadow.Run.Blocks[slot].shrink_to_fit();
            shadow.FreeBlocks.push_back(slot);
        }
    // Worked on as a copy, because the block numbers are rewritten for this shadow while run
    // belongs to a step that will be applied again.
    std::vector<TTrackEvent> added = run.Records;
    for (TTrackEvent &e : added)
        if (TMidiTrackStream::CarriesBlock(e)) {
            uint32_t slot;
            if (!shadow.FreeBlocks.empty()) {
                slot = shadow.FreeBlocks.back();
                shadow.FreeBlocks.pop_back();
                shadow.Run.Blocks[slot] = run.Blocks[e.Data.DataBlock];
            } else {
                slot = uint32_t(shadow.Run.Blocks.size());
                shadow.Run.Blocks.push_back(run.Blocks[e.Data.DataBlock]);
            }
            e.Data.DataBlock = slot;
        }
    // The overlapping part is overwritten in place and just the difference in length is erased or
    // inserted, so the tail moves at most once. Replacing 5 records by 3 overwrites 3 and erases
    // 2; replacing them by 5 moves nothing.
    const int common = std::min<int>(count, int(added.size()));
    std::copy(added.begin(), added.begin() + common, records.begin() + first);
    if (count > common)
        records.erase(records.begin() + first + common, records.begin() + first + count);
    else if (int(added.size()) > common)
        records.insert(records.begin() + first + common, added.begin() + common, added.end());
}

static size_t RunBytes(const TRecordRun &run) { return run.Bytes(); }

// Finds out what an edit did by comparing the song with the shadow, puts both sides of the
// differences into a step, brings the shadow up to date and pushes the step. The caller must keep
// the song from changing meanwhile.
void TSongSession::Record(const std::string &caption)
{
    TStep step;
    step.Caption = caption;
    step.OldHeader = FShadowHeader;
    step.NewHeader = FSong->HeaderBytes();
    step.OldCount = int(FShadow.size());
    step.NewCount = FSong->TrackCount();

    // Which shadow track each track of the song is: the same object, in the
    // same order (no command reorders tracks; one that did would be a track
    // taken away and one added).
    std::unordered_map<const TMidiTrackStream *, int> shadowOf;
    for (int j = 0; j < int(FShadow.size()); ++j)
        shadowOf.emplace(FShadow[size_t(j)].Object, j);
    // For each track now in the song, the number of its shadow track, or -1 for a new one. With A,
    // B, C in the shadow and A, C, D in the song this gives 0, 2, -1: A and C are kept, B becomes
    // Removed and D becomes Added. The test against lastKept lets the numbers only rise.
    std::vector<int> before(size_t(step.NewCount), -1);
    int lastKept = -1;
    for (int k = 0; k < step.NewCount; ++k) {
        const auto found = shadowOf.find(FSong->GetTrack(k));
        if (found != shadowOf.end() && found->second > lastKept) {
            before[size_t(k)] = found->second;
            lastKept = found->second;
        }
    }
    std::vector<bool> kept(FShadow.size(), false);
    for (int k = 0; k < step.NewCount; ++k)
        if (before[size_t(k)] >= 0) {
            kept[size_t(before[size_t(k)])] = true;
            step.Kept.emplace_back(before[size_t(k)], k);
        }
    // Equal counts are not enough: a killed track replaced by an empty one leaves the count alone
    // but lowers the number kept.
    const bool listChanged = step.OldCount != step.NewCount || int(step.Kept.size()) != step.NewCount;

    // Kept tracks: the records between the common first and last ones.
    for (const auto &[j, k] : step.Kept) {
        const TMidiTrackStream &track = *FSong->GetTrack(k);
        const TShadowTrack &shadow = FShadow[size_t(j)];
        const int n = track.EventCount();
        const int m = int(shadow.Run.Records.size());
        // Equal records are counted from the front and then from the back. The second loop stops
        // at what the first has left, so that no record is counted twice. One record inserted at
        // 40 into 100, with no pair spanning the place, gives prefix 40 and suffix 60: Old holds
        // nothing and New one record.
        int prefix = 0;
        while (prefix < n && prefix < m && Same(track, prefix, shadow, prefix))
            ++prefix;
        int suffix = 0;
        while (suffix < n - prefix && suffix < m - prefix && Same(track, n - 1 - suffix, shadow, m - 1 - suffix))
            ++suffix;
        const TTrackAttributes attributes = AttributesOf(k);
        if (prefix == n && n == m && attributes.SameAs(shadow.Attributes))
            continue;
        TTrackDiff diff;
        diff.Before = j;
        diff.After = k;
        diff.First = prefix;
        if (n == m && DataOnlyChanges(track, shadow, prefix, n - prefix - suffix)) {
            diff.DataOnly = true;
            diff.Delta = DataDelta(track, shadow, prefix, n - prefix - suffix);
        } else {
            diff.Old = Extract(shadow, prefix, m - prefix - suffix);
            diff.New = track.CopyRecords(prefix, n - prefix - suffix);
        }
        diff.OldAttributes = shadow.Attributes;
        diff.NewAttributes = attributes;
        step.Diffs.push_back(std::move(diff));
    }
    // Nothing differs, so no step is made. This matters beyond saving memory: pushing an empty
    // step would throw away the steps that can still be redone.
    if (!listChanged && step.Diffs.empty() && step.OldHeader == step.NewHeader)
        return;

    // The shadow follows: tracks gone leave their records to the step.
    std::vector<TShadowTrack> shadow(static_cast<size_t>(step.NewCount));
    for (int j = 0; j < int(FShadow.size()); ++j)
        if (!kept[size_t(j)]) {
            TShadowTrack &gone = FShadow[size_t(j)];
            TTrackImage image;
            image.Index = j;
            // The shadow's free block slots stay: they are empty strings.
            image.Run = std::move(gone.Run);
            image.Attributes = gone.Attributes;
            image.Capacity = gone.Capacity;
            step.Removed.push_back(std::move(image));
        }
    // The diffs are applied while the shadows still have their old numbers, which is what Before
    // refers to; only then are the kept ones moved to their new places. Splice and ApplyDelta are
    // also what undo and redo use on the shadow.
    for (TTrackDiff &diff : step.Diffs) {
        TShadowTrack &changed = FShadow[size_t(diff.Before)];
        if (diff.DataOnly)
            ApplyDelta(changed.Run.Records.data() + diff.First, diff.Delta, true);
        else
            Splice(changed, diff.First, int(diff.Old.Records.size()), diff.New);
        changed.Attributes = diff.NewAttributes;
    }
    for (const auto &[j, k] : step.Kept)
        shadow[size_t(k)] = std::move(FShadow[size_t(j)]);
    for (int k = 0; k < step.NewCount; ++k)
        if (before[size_t(k)] < 0) {
            shadow[size_t(k)] = Shadow(k);
            TTrackImage image;
            image.Index = k;
            image.Run = Extract(shadow[size_t(k)], 0, int(shadow[size_t(k)].Run.Records.size()));
            image.Attributes = shadow[size_t(k)].Attributes;
            image.Capacity = shadow[size_t(k)].Capacity;
            step.Added.push_back(std::move(image));
        }
    FShadow = std::move(shadow);
    FShadowHeader = step.NewHeader;
    Push(std::move(step));
}

void TSongSession::Push(TStep step)
{
    // The size is worked out once and kept in the step, so that removing the step takes exactly as
    // much from FBytes as adding it put in.
    step.Bytes = sizeof(TStep) + step.Caption.capacity() + step.Kept.capacity() * sizeof(std::pair<int, int>);
    for (const TTrackImage &image : step.Removed)
        step.Bytes += sizeof(TTrackImage) + RunBytes(image.Run);
    for (const TTrackImage &image : step.Added)
        step.Bytes += sizeof(TTrackImage) + RunBytes(image.Run);
    for (const TTrackDiff &diff : step.Diffs)
        step.Bytes += sizeof(TTrackDiff) + RunBytes(diff.Old) + RunBytes(diff.New) + diff.Delta.Bytes();
    // The steps taken back cannot be made again after a new one.
    while (int(FSteps.size()) > FIndex) {
        FBytes -= FSteps.back().Bytes;
        FSteps.pop_back();
    }
    // The saved state lay among the steps just dropped and can no longer be reached. Saved after
    // step 5, taken back to 3 and then edited, the song stays modified until the next save, even
    // if the new steps also number 5.
    if (FCleanIndex > FIndex)
        FCleanIndex = -1;
    FBytes += step.Bytes;
    FSteps.push_back(std::move(step));
    ++FIndex;
    Trim();
    FollowStack();
    Changed();
}

void TSongSession::Trim()
{
    // Steps go from the oldest on until the budget is met. A single step larger than the whole
    // budget is dropped as well, even right after it was pushed: the edit stays in the song but
    // cannot be undone.
    while (FBytes > FBudget && !FSteps.empty()) {
        if (FIndex > 0) {
            FBytes -= FSteps.front().Bytes;
            FSteps.pop_front();
            --FIndex;
            // Removing the oldest step lowers later indexes by one, so a clean index of 3 becomes
            // 2. A clean index of 0 stood for the state before that step, which is now out of
            // reach, and becomes -1.
            FCleanIndex = FCleanIndex > 0 ? FCleanIndex - 1 : -1;
        } else {
            // Every step left was taken back: the last to be made again goes first.
            FBytes -= FSteps.back().Bytes;
            FSteps.pop_back();
            if (FCleanIndex > int(FSteps.size()))
                FCleanIndex = -1;
        }
    }
}

void TSongSession::SetUndoBudget(size_t bytes)
{
    FBudget = bytes;
    // A smaller budget takes effect at once. The clean index may be lost in doing so, hence the
    // calls that follow.
    Trim();
    FollowStack();
    Changed();
}

void TSongSession::FollowStack()
{
    // FIndex is 0 or more, so a clean index of -1 never matches and the song counts as modified.
    // Undoing or redoing back to the saved state clears the mark again.
    if (FIndex == FCleanIndex)
        FSong->ClearModified();
    else
        FSong->SetModified();
}

void TSongSession::Changed()
{
    if (OnHistoryChanged)
        OnHistoryChanged();
}

std::string TSongSession::UndoCaption() const { return CanUndo() ? FSteps[size_t(FIndex - 1)].Caption : std::string(); }

std::string TSongSession::RedoCaption() const { return CanRedo() ? FSteps[size_t(FIndex)].Caption : std::string(); }

bool TSongSession::Undo()
{
    // Changes inside an open group are not in the shadow yet, so a step applied now would meet a
    // song that differs from the one it was recorded against.
    if (FGroupDepth > 0)
        return false;
    // A change made without an edit scope is a step of its own, taken back first.
    RecordChanges(TMidiPlayer::DefaultEditCaption);
    if (!CanUndo())
        return false;
    // Steps below FIndex are in the song, those from FIndex on can be made again. The index moves
    // after Apply has returned, so an exception leaves it where it was.
    Apply(FSteps[size_t(FIndex - 1)], false);
    --FIndex;
    FollowStack();
    Changed();
    return true;
}

bool TSongSession::Redo()
{
    if (FGroupDepth > 0)
        return false;
    // A change made without an edit scope ends what can be made again.
    RecordChanges(TMidiPlayer::DefaultEditCaption);
    if (!CanRedo())
        return false;
    Apply(FSteps[size_t(FIndex)], true);
    ++FIndex;
    FollowStack();
    Changed();
    return true;
}

// Sets just what the track itself holds. The name event's index goes through ReplaceRecords, and
// device and mute state are put on the outputs by Apply.
void TSongSession::SetAttributes(TMidiTrackStream &track, const TTrackAttributes &attributes)
{
    track.Patch = attributes.Patch;
    track.Bank = attributes.Bank;
    track.Channel = attributes.Channel;
    track.OutputPort = attributes.OutputPort;
}

// Puts the song from one side of step to the other: forward (redo) from
// before to after, else (undo) back.
void TSongSession::Apply(const TStep &step, bool forward)
{
    std::unique_ptr<TMidiPlayer::TSongEdit> edit;
    if (FPlayer)
        edit = std::make_unique<TMidiPlayer::TSongEdit>(*FPlayer, step.Caption);
    // Locals are destroyed in reverse order, so the flag falls before the edit scope above ends. A
    // comparison made at that end must find nothing new, which is why the shadow has to match the
    // song by the time this function returns.
    struct TApplying
    {
        bool &Flag;
        explicit TApplying(bool &flag) : Flag(flag) { Flag = true; }
        ~TApplying() { Flag = false; }
    } applying(FApplying);

    const int fromCount = forward ? step.OldCount : step.NewCount;
    const int toCount = forward ? step.NewCount : step.OldCount;
    const std::vector<TTrackImage> &made = forward ? step.Added : step.Removed;
    // The diffs hold positions and differences without the records around them, so they fit only
    // the state they were recorded from. A different number of tracks shows that the song is not
    // in it.
    if (FSong->TrackCount() != fromCount || int(FShadow.size()) != fromCount)
        throw EQuarvel("The song is not where the history left it");

    // The tracks that come back are made first, so that a failure changes nothing.
    std::vector<std::unique_ptr<TMidiTrackStream>> madeTracks;
    std::vector<TShadowTrack> madeShadows;
    for (const TTrackImage &image : made) {
        auto track = std::make_unique<TMidiTrackStream>(std::max(image.Capacity, int(image.Run.Records.size())));
        track->ReplaceRecords(0, 0, image.Run, image.Attributes.NameEvent);
        SetAttributes(*track, image.Attributes);
        track->Modified = true;
        TShadowTrack shadow;
        // The shadow may take the address already: moving the unique_ptr later, into the lists and
        // into the song, leaves the track object where it is.
        shadow.Object = track.get();
        shadow.Run = image.Run;
        shadow.Attributes = image.Attributes;
        shadow.Capacity = image.Capacity;
        madeTracks.push_back(std::move(track));
        madeShadows.push_back(std::move(shadow));
    }
    // The kept tracks' records and attributes.
    for (const TTrackDiff &diff : step.Diffs) {
        // The number on the side being left, because the track list is exchanged further down.
        // After that exchange the devices are set by the number on the other side.
        const int at = forward ? diff.Before : diff.After;
        const TRecordRun &from = forward ? diff.Old : diff.New;
        const TRecordRun &to = forward ? diff.New : diff.Old;
        const TTrackAttributes &attributes = forward ? diff.NewAttributes : diff.OldAttributes;
        TMidiTrackStream &track = *FSong->GetTrack(at);
        if (diff.DataOnly) {
            // The song and its shadow get the same change, here and in the other branch, so that
            // they still agree afterwards.
            ApplyDelta(track.GetEvent(diff.First), diff.Delta, forward);
            ApplyDelta(FShadow[size_t(at)].Run.Records.data() + diff.First, diff.Delta, forward);
            if (track.NameEventIndex() != attributes.NameEvent)
                track.ReplaceRecords(diff.First, 0, TRecordRun(), attributes.NameEvent);
            track.Modified = true;
        } else {
            track.ReplaceRecords(diff.First, int(from.Records.size()), to, attributes.NameEvent);
            Splice(FShadow[size_t(at)], diff.First, int(from.Records.size()), to);
        }
        SetAttributes(track, attributes);
        FShadow[size_t(at)].Attributes = attributes;
    }

    // The list needs rebuilding when a track goes or comes. With four tracks before and after but
    // three kept, the first test catches the replacement that the counts do not show.
    if (step.Kept.size() != size_t(fromCount) || fromCount != toCount) {
        std::vector<std::unique_ptr<TMidiTrackStream>> tracks;
        // Takes the tracks out of the song. The kept ones are moved on to next, so whatever is
        // still non-null in tracks afterwards is what this step removes; it is freed by the clear
        // below, once its outputs are gone.
        FSong->ExchangeTracks(tracks);
        std::vector<std::unique_ptr<TMidiTrackStream>> next(static_cast<size_t>(toCount));
        std::vector<TShadowTrack> shadow(static_cast<size_t>(toCount));
        for (const auto &[j, k] : step.Kept) {
            const int fromIndex = forward ? j : k, toIndex = forward ? k : j;
            next[size_t(toIndex)] = std::move(tracks[size_t(fromIndex)]);
            shadow[size_t(toIndex)] = std::move(FShadow[size_t(fromIndex)]);
        }
        // The outputs of the tracks that go, before the tracks.
        if (FTrackOutputs)
            for (const auto &track : tracks)
                if (track)
                    for (int output; (output = FTrackOutputs->IndexOfTrack(track.get())) != -1;)
                        FTrackOutputs->DeleteOutput(output);
        for (size_t i = 0; i < made.size(); ++i) {
            next[size_t(made[i].Index)] = std::move(madeTracks[i]);
            shadow[size_t(made[i].Index)] = std::move(madeShadows[i]);
        }
        FSong->ExchangeTracks(next);
        FShadow = std::move(shadow);
        next.clear();
        tracks.clear();
        // The tracks that came back get outputs at their numbers, on their devices.
        if (FTrackOutputs && FTrackOutputs->Active())
            for (const TTrackImage &image : made) {
                const int device = image.Attributes.Device >= 0 ? image.Attributes.Device
                                                                : FTrackOutputs->DefaultOutputPort();
                try {
                    FTrackOutputs->InsertOutput(image.Index, FSong->GetTrack(image.Index), device)
                        ->SetMuted(image.Attributes.Muted);
                } catch (...) {
                    // A device that will not open leaves the track silent, as at routing.
                }
            }
    }
    // The devices of the tracks that stayed.
    if (FTrackOutputs && FTrackOutputs->Active())
        for (const TTrackDiff &diff : step.Diffs) {
            const int at = forward ? diff.After : diff.Before;
            const int device = (forward ? diff.NewAttributes : diff.OldAttributes).Device;
            TTrackOutput *output = FTrackOutputs->Items(at);
            // The output is touched only if it plays this very track and the device really
            // differs. A device that cannot be set does not stop the undo, because the records are
            // already changed by now.
            if (device >= 0 && output && output->Track() == FSong->GetTrack(at) && output->PortId() != device) {
                try {
                    output->SetPortId(device);
                } catch (...) {
                }
            }
        }
    const int fromPpqn = FSong->PPQN();
    FSong->SetHeaderBytes(forward ? step.NewHeader : step.OldHeader);
    // Read back from the song rather than copied from the step, so that the shadow holds what the
    // song actually reports.
    FShadowHeader = FSong->HeaderBytes();
    // The takes (the one being recorded too) and the play position are
    // counted in the song's ticks: a change of the resolution taken back or
    // made again takes them along, as the change itself did, so that they
    // keep their places in the music.
    if (const int toPpqn = FSong->PPQN(); toPpqn != fromPpqn) {
        if (FInput)
            FInput->ScaleTakes(fromPpqn, toPpqn);
        if (FPlayer) {
            const int32_t at = FPlayer->Position();
            FPlayer->Iterator().Reset();
            FPlayer->SetPosition(TMidiTrackStream::ScaleTime(at, fromPpqn, toPpqn));
        }
    }
    // The devices as they now are, so that the next edit compares alike.
    for (int i = 0; i < FSong->TrackCount(); ++i) {
        // The real state is taken, not the one the step asked for: if a device could not be
        // opened, the shadow would otherwise claim it, and the next Record could see a change
        // nobody made.
        const TTrackAttributes now = AttributesOf(i);
        FShadow[size_t(i)].Attributes.Device = now.Device;
        FShadow[size_t(i)].Attributes.Muted = now.Muted;
    }
}

// SPDX-License-Identifier: GPL-3.0-or-later
// The song session's commands for the editor windows and dialogs: the note
// editor's stretch of a note's start, the event list's delete, the event
// properties dialog's change and insertion of one event (with the checks of
// what a track can hold), the song properties dialog's signatures, and the
// routing the note editor, the track sheet and the takes window change.
#include "engine/cmpSongSession.h"

#include "engine/cmpMidiInput.h"
#include "engine/cmpTrackOutputs.h"
#include "engine/unitBarPlaces.h"
#include "engine/unitTakeRouting.h"
#include "engine/unitTrackEdits.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <mutex>
#include <string>

namespace {

// A data block's length is stored in 16 bits; a meta block holds its type too.
constexpr int MaxBlockLength = 0xFFFF;

constexpr uint8_t MetaKeySignature = 0x59;

// An entry checked: the event's tick, its data and the block of a system
// exclusive or meta event (the meta type first).
struct TCheckedEntry
{
    int32_t Time = 0;
    TEventData Data;
    std::vector<uint8_t> Block;
};

[[noreturn]] void Refuse(const std::string &message) { throw EQuarvel(message); }

// The event entry describes, or EQuarvel with the message for the user.
// originalStatus is the status the event has now (0 for a new one): a system
// message without a page of its own may stay what it is, not become one.
TCheckedEntry CheckEntry(TMidiData &song, const TSongSession::TEventEntry &entry, uint8_t originalStatus)
{
    // The place must exist: the beat within its bar, the tick within its
    // beat (a place beyond them would run on into later bars unseen).
    const std::optional<int32_t> place = TickOfPlace(&song, entry.Bar, entry.Beat, entry.Tick);
    if (!place) {
        const int32_t bars = BarCountOf(&song);
        if (entry.Bar >= bars)
            Refuse("The bar must lie between 1 and " + std::to_string(bars) + ".");
        const TBarShape shape = BarShapeOf(&song, entry.Bar);
        if (entry.Beat >= shape.Beats)
            Refuse("Bar " + std::to_string(entry.Bar + 1) + " has " + std::to_string(shape.Beats) +
                   " beats: the beat must lie between 1 and " + std::to_string(shape.Beats) + ".");
        Refuse("A beat of bar " + std::to_string(entry.Bar + 1) + " has " + std::to_string(shape.TicksPerBeat) +
               " ticks: the tick must lie between 0 and " + std::to_string(shape.TicksPerBeat - 1) + ".");
    }
    TCheckedEntry checked;
    checked.Time = *place;
    const uint8_t status = entry.Status;
    checked.Data.Status = status;
    std::vector<uint8_t> &block = checked.Block;
    if (status < 0xF0) {
        switch (status & 0xF0) {
        case Midi::NoteOff:
        case Midi::NoteOn:
        case Midi::KeyPressure:
        case Midi::Controller: checked.Data = TEventData(status, entry.Data1, entry.Data2); break;
        case Midi::ProgramChange:
        case Midi::ChannelPressure: checked.Data = TEventData(status, entry.Data1, 0); break;
        case Midi::PitchBend: {
            if (entry.Bend < -8192 || entry.Bend > 8191)
                Refuse("The pitch bend must lie between -8192 and 8191.");
            const int raw = entry.Bend + 8192;
            checked.Data = TEventData(status, uint8_t(raw & 0x7F), uint8_t(raw >> 7));
            break;
        }
        default: break;
        }
    } else if (status == Midi::Sysex || status == Midi::SysexContinuation) {
        block = entry.Bytes;
        if (block.empty())
            Refuse("A system exclusive event needs at least one byte.");
        // A system exclusive message ends with F7; one entered without it
        // gets it.
        if (status == Midi::Sysex && block.back() != 0xF7)
            block.push_back(0xF7);
        if (int(block.size()) > MaxBlockLength)
            Refuse("A system exclusive event holds at most " + std::to_string(MaxBlockLength) + " bytes.");
        // Only the closing F7 may have its top bit set.
        for (size_t i = 0; i < block.size(); ++i)
            if (block[i] > 0x7F && !(i + 1 == block.size() && block[i] == 0xF7))
                Refuse("System exclusive data bytes must lie between 00 and 7F; only the last byte may be F7.");
    } else if (status == Midi::Meta) {
        const int type = entry.MetaType;
        block.push_back(uint8_t(type));
        block.insert(block.end(), entry.Bytes.begin(), entry.Bytes.end());
        if (int(block.size()) > MaxBlockLength)
            Refuse("A meta event holds at most " + std::to_string(MaxBlockLength - 1) + " bytes.");
        if (type == Midi::MetaTempo && (block.size() != 4 || (block[1] | block[2] | block[3]) == 0))
            Refuse("A tempo change holds three bytes: microseconds per quarter note, above 0.");
        if (type == Midi::MetaTimeSignature && (block.size() < 3 || block[1] == 0 || block[2] > 6))
            Refuse("A time signature holds the beats of a bar (1 or more) and the beat unit as a power of two "
                   "(0 to 6), then two optional bytes.");
    } else if (status != originalStatus) {
        // The other system messages go by their status byte ("F1").
        char name[3];
        std::snprintf(name, sizeof name, "%02X", status);
        Refuse(std::string("A system message ") + name + " cannot be stored in a track.");
    }
    return checked;
}

bool IsSoundingNoteOn(const TEventData &d) { return (d.Status & 0xF0) == Midi::NoteOn && d.Data2 != 0; }
bool IsChannelNoteOff(const TEventData &d) { return d.Status < 0xA0 && Midi::IsNoteOff(d); }

} // namespace

void TSongSession::StretchNoteStart(int track, int noteOn, int32_t start)
{
    TMidiPlayer::TSongEdit edit(*FPlayer, "Stretch Note");
    TMidiTrackStream *t = Track(track);
    TTrackEvent *on = t->GetEvent(noteOn);
    TTrackEvent *off = on ? t->Partner(on) : nullptr;
    if (!off)
        throw EQuarvel("Invalid event no");
    const int32_t end = off->Time;
    MoveNote(track, noteOn, std::clamp<int32_t>(start, 0, std::max<int32_t>(0, end - 1)), end, on->Data.Data1);
}

void TSongSession::DeleteNote(int track, int noteOn)
{
    TMidiPlayer::TSongEdit edit(*FPlayer, "Delete Note");
    DeleteEvent(track, noteOn);
}

void TSongSession::DeleteEvents(int track, int first, int last)
{
    TMidiPlayer::TSongEdit edit(*FPlayer, "Delete Events");
    TMidiTrackStream *t = Track(track);
    // The last record, the end of track, always stays.
    last = std::min(last, t->EventCount() - 2);
    first = std::max(first, 0);
    if (first > last)
        return;
    std::vector<bool> remove(size_t(t->EventCount()), false);
    for (int i = first; i <= last; ++i) {
        remove[size_t(i)] = true;
        if (const TTrackEvent *partner = t->Partner(t->GetEvent(i)))
            remove[size_t(t->EventIndex(partner))] = true;
    }
    remove.back() = false;
    t->BeginUpdate();
    try {
        for (int i = t->EventCount() - 1; i >= 0; --i)
            if (remove[size_t(i)])
                t->DeleteEvent(i);
    } catch (...) {
        t->EndUpdate();
        throw;
    }
    t->EndUpdate();
}

int TSongSession::ChangeEvent(int track, int index, const TEventEntry &entry)
{
    TMidiTrackStream *stream = Track(track);
    // The playback timer reads the song's tracks.
    std::lock_guard<TMidiPlayer::TLock> lock(FPlayer->Lock());
    const TTrackEvent *current = stream->GetEvent(index);
    if (!current)
        throw EQuarvel("Invalid event no");
    TCheckedEntry checked = CheckEntry(*FSong, entry, current->Data.Status);
    const int32_t time = checked.Time;
    TEventData &data = checked.Data;

    // Notes stay whole: a note-on that moves or changes its note or channel
    // takes its note-off along (the note keeps its length), and a note-off
    // that ends a note stays one, of that note, not before its note-on. The
    // pairs as they stand (an event added at the end of a track leaves them
    // to the next full link).
    stream->LinkNotes();
    const TTrackEvent old = *stream->GetEvent(index);
    const TTrackEvent *partner = stream->Partner(stream->GetEvent(index));
    int offIndex = -1;
    TEventData offData;
    int32_t offTime = 0;
    if (IsSoundingNoteOn(old.Data) && partner && stream->EventIndex(partner) > index) {
        if (IsSoundingNoteOn(data)) {
            offIndex = stream->EventIndex(partner);
            offData = partner->Data;
            offData.Status = uint8_t((partner->Data.Status & 0xF0) | (data.Status & 0x0F));
            offData.Data1 = data.Data1;
            offTime = int32_t(std::min<int64_t>(int64_t(partner->Time) + time - old.Time,
                                                std::numeric_limits<int32_t>::max()));
        }
    } else if (IsChannelNoteOff(old.Data) && partner) {
        if (!IsChannelNoteOff(data) || data.Data1 != old.Data.Data1 ||
            (data.Status & 0x0F) != (old.Data.Status & 0x0F))
            Refuse("This note-off ends the note that starts at tick " + std::to_string(partner->Time) +
                   ": it stays a note-off of note " + std::to_string(old.Data.Data1) + " on channel " +
                   std::to_string((old.Data.Status & 0x0F) + 1) + ".");
        if (time < partner->Time)
            Refuse("This note-off ends the note that starts at tick " + std::to_string(partner->Time) +
                   ": it cannot come before it.");
    } else if (IsSoundingNoteOn(data) && !IsSoundingNoteOn(old.Data)) {
        Refuse("A note-on needs its note-off: enter new notes in the note editor.");
    }

    TMidiPlayer::TSongEdit edit(*FPlayer, "Change Event");
    const std::vector<uint8_t> &block = checked.Block;
    if (!block.empty())
        data.DataBlock = stream->NewDataBlock(block.data(), uint32_t(block.size()));
    int at = stream->EventIndex(stream->ReplaceEvent(index, time, data, uint32_t(block.size())));
    if (offIndex >= 0) {
        // Each move shifts the records it passes by one.
        const auto shifted = [](int i, int moveFrom, int moveTo) {
            if (moveFrom < i && moveTo >= i)
                return i - 1;
            if (moveFrom > i && moveTo <= i)
                return i + 1;
            return i;
        };
        const int off = shifted(offIndex, index, at);
        const int offTo = stream->EventIndex(stream->ReplaceEvent(off, offTime, offData, 0));
        at = shifted(at, off, offTo);
    }
    return at;
}

int TSongSession::AddEvent(int track, const TEventEntry &entry)
{
    TMidiTrackStream *stream = Track(track);
    std::lock_guard<TMidiPlayer::TLock> lock(FPlayer->Lock());
    TCheckedEntry checked = CheckEntry(*FSong, entry, 0);
    const int32_t time = checked.Time;
    TEventData &data = checked.Data;
    const std::vector<uint8_t> &block = checked.Block;
    const bool note = IsSoundingNoteOn(data) && data.Status < 0xF0;
    const int32_t offTime =
        int32_t(std::min<int64_t>(int64_t(time) + std::max(FSong->PPQN(), 1), std::numeric_limits<int32_t>::max()));

    TMidiPlayer::TSongEdit edit(*FPlayer, "Insert Event");
    if (!block.empty())
        data.DataBlock = stream->NewDataBlock(block.data(), uint32_t(block.size()));
    if (note && (int64_t(stream->EventCount()) + 2) * TMidiTrackStream::RecordSize > stream->Capacity())
        throw EMidiTrackStream("The track has no room for the new event");
    const int at = stream->EventIndex(stream->InsertEvent(time, data, uint32_t(block.size())));
    // The note's end goes after its start: the start keeps its place.
    if (note)
        stream->InsertEvent(offTime, TEventData(uint8_t(Midi::NoteOff | (data.Status & 0x0F)), data.Data1, 0), 0);
    stream->LinkNotes();
    stream->Modified = true;
    return at;
}

void TSongSession::InsertSignature(bool key, int32_t bar, int first, int second)
{
    TMidiPlayer::TSongEdit edit(*FPlayer, key ? "Key Signature" : "Time Signature");
    if (key)
        ::SetKeySignature(*FSong, bar, first, second != 0);
    else
        ::SetTimeSignature(*FSong, bar, first, second);
}

void TSongSession::ChangeSignature(bool key, int32_t tick, int32_t bar, int first, int second)
{
    TMidiPlayer::TSongEdit edit(*FPlayer, key ? "Key Signature" : "Time Signature");
    // Off its old place first: the new bar is counted in the map without it.
    if (tick != 0)
        ::DeleteSignature(*FSong, tick, key ? MetaKeySignature : Midi::MetaTimeSignature);
    InsertSignature(key, bar, first, second);
}

void TSongSession::RemoveSignature(bool key, int32_t tick)
{
    // The first bar keeps its signature.
    if (tick <= 0)
        return;
    TMidiPlayer::TSongEdit edit(*FPlayer, key ? "Delete Key Signature" : "Delete Time Signature");
    ::DeleteSignature(*FSong, tick, key ? MetaKeySignature : Midi::MetaTimeSignature);
}

void TSongSession::SendTrackNote(int track, bool on, uint8_t note, uint8_t velocity)
{
    const TMidiTrackStream *t = FSong->GetTrack(track);
    if (!t || !FTrackOutputs)
        return;
    const int channel = t->Channel;
    // The playback timer sends through the same ports.
    std::lock_guard<TMidiPlayer::TLock> lock(FPlayer->Lock());
    TTrackOutput *output = FTrackOutputs->Items(track);
    if (!output || !output->Port())
        return;
    if (on)
        output->Port()->NoteOn(channel, note, velocity);
    else
        output->Port()->NoteOff(channel, note, velocity);
}

void TSongSession::SetTrackMuted(int track, bool muted)
{
    if (!FTrackOutputs)
        return;
    // The playback timer may be sending on the same port.
    std::lock_guard<TMidiPlayer::TLock> lock(FPlayer->Lock());
    if (TTrackOutput *output = FTrackOutputs->Items(track)) {
        output->SetMuted(muted); // muting releases the notes it has sounding first
        NoteRouting(track);
    }
}

void TSongSession::SetTakeRouted(TMidiTrackStream *take, bool routed)
{
    if (!FTrackOutputs || !FPlayer || !take)
        return;
    if (routed)
        RouteTake(*FPlayer, *FTrackOutputs, take);
    else
        UnrouteTake(*FPlayer, *FTrackOutputs, take);
}

void TSongSession::DeleteTake(int index)
{
    if (!FInput)
        return;
    std::unique_lock<TMidiPlayer::TLock> lock;
    if (FPlayer)
        lock = std::unique_lock<TMidiPlayer::TLock>(FPlayer->Lock());
    TMidiTrackStream *take = FInput->Takes(index);
    if (!take)
        return;
    // No output may outlive its take.
    if (FTrackOutputs && FPlayer)
        UnrouteTake(*FPlayer, *FTrackOutputs, take);
    FInput->DeleteTake(index);
}

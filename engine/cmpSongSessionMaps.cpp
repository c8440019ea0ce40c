// SPDX-License-Identifier: GPL-3.0-or-later
// The session's commands for the tempo and controller maps. Each opens its
// own edit scope, whose caption names the step; the deletions go through
// DeleteEvent inside it, so the step keeps the map's name.
#include "engine/cmpSongSession.h"

#include <algorithm>

namespace {

// The low four bits of a status below F0 are the channel, so masking them off matches the kind on
// all sixteen channels: B3 with kind B0 passes, as does B0 itself.
bool IsChannelMessage(const TTrackEvent &event, uint8_t kind)
{
    return event.Data.Status < 0xF0 && (event.Data.Status & 0xF0) == kind;
}

bool IsTempo(const TMidiTrackStream &track, const TTrackEvent &event)
{
    // A tempo block is the meta type and three data bytes. Checking the length first means callers
    // get only events that hold a complete tempo.
    if (event.Data.Status != Midi::Meta || event.DataLength < 4)
        return false;
    const uint8_t *block = track.BlockData(event.Data.DataBlock);
    return block && block[0] == Midi::MetaTempo;
}

// The event at index of track, which must be of the kind accepted.
template <typename TAccept>
TTrackEvent &EventOfKind(TMidiTrackStream &track, int index, TAccept accept)
{
    // An index out of step with the track may now name another kind of event, so it is tested
    // before anything is changed. The result refers to the track's own record, not a copy.
    TTrackEvent *event = track.GetEvent(index);
    if (!event || !accept(*event))
        throw EQuarvel("Invalid event no");
    return *event;
}

} // namespace

void TSongSession::ChangeTempo(int index, uint32_t microsecondsPerQuarter)
{
    TMidiPlayer::TSongEdit edit(*FPlayer, "Change Tempo");
    TMidiTrackStream &track = *Track(0);
    const TTrackEvent &event =
        EventOfKind(track, index, [&](const TTrackEvent &e) { return IsTempo(track, e); });
    // The tempo has three bytes in the block, so larger values stop at 16777215, and 0 becomes 1
    // because a quarter note must last some time.
    const uint32_t us = std::clamp<uint32_t>(microsecondsPerQuarter, 1, 0xFFFFFF);
    // The high byte goes first: 500000 is 07A120 in hex and is stored as 07 A1 20.
    const uint8_t block[4] = {Midi::MetaTempo, uint8_t(us >> 16), uint8_t(us >> 8), uint8_t(us)};
    TEventData data = event.Data;
    data.DataBlock = track.NewDataBlock(block, 4);
    track.ReplaceEvent(index, event.Time, data, 4);
}

void TSongSession::DeleteTempo(int index)
{
    TMidiPlayer::TSongEdit edit(*FPlayer, "Delete Tempo");
    TMidiTrackStream &track = *Track(0);
    // Called only for its check: it throws before the deletion if the event is not a tempo.
    EventOfKind(track, index, [&](const TTrackEvent &e) { return IsTempo(track, e); });
    DeleteEvent(0, index);
}

void TSongSession::ChangeController(int track, int index, uint8_t value)
{
    TMidiPlayer::TSongEdit edit(*FPlayer, "Change Controller");
    TMidiTrackStream &t = *Track(track);
    const TTrackEvent &event =
        EventOfKind(t, index, [](const TTrackEvent &e) { return IsChannelMessage(e, Midi::Controller); });
    TEventData data = event.Data;
    // Only the low seven bits are kept, so a value above 127 wraps rather than stopping at the
    // top: 200 becomes 72.
    data.Data2 = uint8_t(value & 0x7F);
    t.ReplaceEvent(index, event.Time, data, 0);
}

void TSongSession::DeleteController(int track, int index)
{
    TMidiPlayer::TSongEdit edit(*FPlayer, "Delete Controller");
    TMidiTrackStream &t = *Track(track);
    EventOfKind(t, index, [](const TTrackEvent &e) { return IsChannelMessage(e, Midi::Controller); });
    DeleteEvent(track, index);
}

namespace {

// Data1 holds the low seven bits of the bend plus 8192, Data2 the high seven.
TEventData BendData(uint8_t status, int bend)
{
    // Out-of-range bends stop at the nearest limit. The centre, 0, becomes 8192 and gives the
    // bytes 00 and 40 in hex; 8191 gives 7F and 7F.
    const int raw = std::clamp(bend, -8192, 8191) + 8192;
    return TEventData(status, uint8_t(raw & 0x7F), uint8_t(raw >> 7));
}

} // namespace

void TSongSession::InsertPitchBend(int track, int32_t time, uint8_t channel, int bend)
{
    TMidiPlayer::TSongEdit edit(*FPlayer, "Insert Pitch Bend");
    // Channels count from 0 here; the mask keeps a larger number from spilling into the message
    // kind, so 16 lands on channel 0.
    Track(track)->InsertEvent(time, BendData(uint8_t(Midi::PitchBend | (channel & 0x0F)), bend), 0);
}

void TSongSession::ChangePitchBend(int track, int index, int bend)
{
    TMidiPlayer::TSongEdit edit(*FPlayer, "Change Pitch Bend");
    TMidiTrackStream &t = *Track(track);
    const TTrackEvent &event =
        EventOfKind(t, index, [](const TTrackEvent &e) { return IsChannelMessage(e, Midi::PitchBend); });
    // Passing on the old status keeps the event on its channel, and the old time keeps its tick.
    t.ReplaceEvent(index, event.Time, BendData(event.Data.Status, bend), 0);
}

void TSongSession::DeletePitchBend(int track, int index)
{
    TMidiPlayer::TSongEdit edit(*FPlayer, "Delete Pitch Bend");
    TMidiTrackStream &t = *Track(track);
    EventOfKind(t, index, [](const TTrackEvent &e) { return IsChannelMessage(e, Midi::PitchBend); });
    DeleteEvent(track, index);
}

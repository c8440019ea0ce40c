// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/unitClipboardPayload.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

[[noreturn]] void Invalid()
{
    throw EMidiTrackStream("Invalid clipboard data");
}

uint32_t Little32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool IsEndOfTrack(const TPayloadEvent &event)
{
    return event.Data.Status == Midi::Meta && !event.Block.empty() && event.Block[0] == Midi::MetaEndOfTrack;
}

// Meta events that name or describe a whole track (its number, texts,
// name, instrument, program and device names, channel and port): a track
// holds them once, at its start.
bool DescribesTrack(uint8_t type)
{
    switch (type) {
    case 0x00: // sequence number
    case Midi::MetaText:
    case 0x02: // copyright
    case Midi::MetaTrackName:
    case 0x04: // instrument name
    case 0x08: // program name
    case 0x09: // device name
    case 0x20: // channel prefix
    case Midi::MetaPort:
        return true;
    default:
        return false;
    }
}

// The meta type of a track record, or -1 for other events.
int MetaTypeOf(const TMidiTrackStream &track, const TTrackEvent &event)
{
    if (event.Data.Status != Midi::Meta || event.DataLength < 1)
        return -1;
    const uint8_t *block = track.BlockData(&event);
    return block ? block[0] : -1;
}

// A record at tick 0 that names or describes the track.
bool IsTrackHead(const TMidiTrackStream &track, const TTrackEvent &event)
{
    const int type = MetaTypeOf(track, event);
    return event.Time == 0 && type >= 0 && DescribesTrack(uint8_t(type));
}

// A pasted event that is left out: one that described the copied track at
// its start, unless it lands at the start of a track without one of its kind.
bool LeftOut(const TMidiTrackStream &track, const TPayloadEvent &event, int32_t time)
{
    if (event.Time != 0 || event.Data.Status != Midi::Meta || event.Block.empty() || !DescribesTrack(event.Block[0]))
        return false;
    if (time != 0)
        return true;
    for (int i = 0; i < track.EventCount() && track.GetEvent(i)->Time == 0; ++i)
        if (MetaTypeOf(track, *track.GetEvent(i)) == event.Block[0])
            return true;
    return false;
}

// A note-off whose note-on lies before index first.
bool EndsNoteBegunBefore(const TMidiTrackStream &track, const TTrackEvent &event, int first)
{
    if (event.Data.Status >= 0xF0 || !Midi::IsNoteOff(event.Data))
        return false;
    const TTrackEvent *on = track.Partner(&event);
    return on && track.EventIndex(on) < first;
}

} // namespace

TTrackPayload ReadTrackPayload(const std::vector<uint8_t> &bytes)
{
    constexpr size_t HeaderSize = 8;
    constexpr size_t RecordSize = TMidiTrackStream::RecordSize;
    if (bytes.size() < HeaderSize)
        Invalid();
    const auto count = int32_t(Little32(bytes.data()));
    if (count < 0 || size_t(count) > (bytes.size() - HeaderSize) / RecordSize)
        Invalid();
    TTrackPayload payload;
    payload.StartTime = int32_t(Little32(bytes.data() + 4));
    const size_t blocksStart = HeaderSize + RecordSize * size_t(count);
    payload.Events.reserve(size_t(count));
    for (int32_t i = 0; i < count; ++i) {
        TTrackEvent record;
        std::memcpy(&record, bytes.data() + HeaderSize + RecordSize * size_t(i), RecordSize);
        TPayloadEvent event;
        event.Time = record.Time;
        event.Data.Status = record.Data.Status;
        const uint8_t status = record.Data.Status;
        if (status < 0x80)
            Invalid();
        if (status < 0xF0) {
            // A channel message: its data bytes, no block.
            if (record.DataLength != 0 || record.Data.Data1 >= 0x80 || record.Data.Data2 >= 0x80)
                Invalid();
            event.Data.Data1 = record.Data.Data1;
            event.Data.Data2 = record.Data.Data2;
        } else if (status == Midi::Meta || status == Midi::Sysex || status == Midi::SysexContinuation) {
            // The block lies in the blocks' part of the payload, whole; a
            // meta block holds at least its type.
            const size_t offset = record.Data.DataBlock;
            const size_t length = record.DataLength;
            if ((status == Midi::Meta && length < 1) || offset < blocksStart || offset > bytes.size() ||
                length > bytes.size() - offset)
                Invalid();
            event.Block.assign(bytes.begin() + std::ptrdiff_t(offset), bytes.begin() + std::ptrdiff_t(offset + length));
        } else if (record.DataLength != 0) {
            Invalid();
        }
        payload.Events.push_back(std::move(event));
    }
    // The range's length, when the bytes right after the blocks hold the
    // trailer and nothing else.
    size_t blocksEnd = blocksStart;
    for (int32_t i = 0; i < count; ++i) {
        TTrackEvent record;
        std::memcpy(&record, bytes.data() + HeaderSize + RecordSize * size_t(i), RecordSize);
        if (record.Data.Status >= 0xF0 && Midi::HasDataBlock(record.Data.Status))
            blocksEnd = std::max(blocksEnd, size_t(record.Data.DataBlock) + record.DataLength);
    }
    const size_t trailer = TMidiTrackStream::PayloadTrailerSize;
    if (bytes.size() == blocksEnd + trailer &&
        std::memcmp(bytes.data() + blocksEnd, TMidiTrackStream::PayloadTrailerTag, 4) == 0) {
        const auto length = int32_t(Little32(bytes.data() + blocksEnd + 4));
        if (length >= 0)
            payload.RangeLength = length;
    }
    return payload;
}

int32_t PastedLength(const TTrackPayload &payload)
{
    if (payload.RangeLength >= 0)
        return payload.RangeLength;
    int64_t last = payload.StartTime;
    for (const TPayloadEvent &event : payload.Events)
        last = std::max<int64_t>(last, event.Time);
    return int32_t(std::min<int64_t>(last - payload.StartTime, std::numeric_limits<int32_t>::max()));
}

namespace {

bool IsSysexPacket(uint8_t status)
{
    return status == Midi::Sysex || status == Midi::SysexContinuation;
}

// A packet of a system-exclusive message that the next packet (an F7
// record) must continue: it does not end with F7. A file cannot hold one
// without its continuation, so the track's writer would close it.
bool IsOpenPacket(const uint8_t *block, size_t length)
{
    return length == 0 || block[length - 1] != 0xF7;
}

// Refuses pasted system-exclusive messages that would not read back as
// they were stored once the track is saved: an empty packet, a packet left
// open at the end of the paste, one whose continuation the track's own
// events would come between, and pasted events that would come between an
// open packet of the track and its continuation.
void CheckSysexChains(const TMidiTrackStream &track, const TTrackPayload &payload, const std::vector<int32_t> &times)
{
    // The pasted events in the order they will stand in the track.
    std::vector<size_t> order;
    for (size_t i = 0; i < payload.Events.size(); ++i)
        if (!IsEndOfTrack(payload.Events[i]))
            order.push_back(i);
    const auto earlier = [&times](size_t a, size_t b) { return times[a] < times[b]; };
    if (!std::is_sorted(order.begin(), order.end(), earlier))
        std::stable_sort(order.begin(), order.end(), earlier);
    // The first track record after every record of time (the end of track
    // aside), or nullptr.
    const auto trackEventAfter = [&track](int32_t time) -> const TTrackEvent * {
        if (time == std::numeric_limits<int32_t>::max())
            return nullptr;
        const int index = track.FindEvent(time + 1, false);
        const TTrackEvent *event = track.GetEvent(index);
        if (!event || index == track.EventCount() - 1)
            return nullptr; // the end of track moves behind the pasted events
        return event;
    };
    for (size_t k = 0; k < order.size(); ++k) {
        const TPayloadEvent &event = payload.Events[order[k]];
        if (!IsSysexPacket(event.Data.Status))
            continue;
        if (event.Block.empty())
            Invalid();
        if (!IsOpenPacket(event.Block.data(), event.Block.size()))
            continue;
        if (k + 1 == order.size() || payload.Events[order[k + 1]].Data.Status != Midi::SysexContinuation)
            Invalid();
        const TTrackEvent *between = trackEventAfter(times[order[k]]);
        if (between && between->Time <= times[order[k + 1]])
            Invalid();
    }
    std::vector<int32_t> sorted;
    sorted.reserve(order.size());
    for (size_t i : order)
        sorted.push_back(times[i]);
    for (int i = 0; i + 1 < track.EventCount(); ++i) {
        const TTrackEvent *packet = track.GetEvent(i);
        if (!IsSysexPacket(packet->Data.Status) || !IsOpenPacket(track.BlockData(packet), packet->DataLength))
            continue;
        // A pasted event at or after the packet's time and before its
        // continuation's would stand between them.
        const int32_t next = track.GetEvent(i + 1)->Time;
        const auto first = std::lower_bound(sorted.begin(), sorted.end(), packet->Time);
        if (first != sorted.end() && *first < next)
            Invalid();
    }
}

} // namespace

void PasteInsert(TMidiTrackStream &track, const std::vector<uint8_t> &bytes, int32_t at)
{
    const TTrackPayload payload = ReadTrackPayload(bytes);
    std::vector<int32_t> times;
    times.reserve(payload.Events.size());
    std::vector<bool> skipped;
    skipped.reserve(payload.Events.size());
    int inserted = 0;
    for (const TPayloadEvent &event : payload.Events) {
        const int64_t time = int64_t(at) + (int64_t(event.Time) - payload.StartTime);
        if (time < 0 || time > std::numeric_limits<int32_t>::max())
            Invalid();
        times.push_back(int32_t(time));
        skipped.push_back(IsEndOfTrack(event) || LeftOut(track, event, int32_t(time)));
        inserted += !skipped.back();
    }
    if (inserted == 0)
        return;
    if ((int64_t(track.EventCount()) + inserted) * TMidiTrackStream::RecordSize > track.Capacity())
        throw EMidiTrackStream("The track has no room for the pasted events");
    CheckSysexChains(track, payload, times);
    // All the events go in with one pass through the track.
    std::vector<TMidiTrackStream::TNewEvent> events;
    events.reserve(size_t(inserted));
    for (size_t i = 0; i < payload.Events.size(); ++i) {
        const TPayloadEvent &event = payload.Events[i];
        if (skipped[i])
            continue;
        TEventData data = event.Data;
        uint32_t length = 0;
        if (event.Data.Status == Midi::Meta) {
            length = uint32_t(event.Block.size());
            data.DataBlock = track.NewMetaBlock(event.Block[0], event.Block.data() + 1, length - 1);
        } else if (IsSysexPacket(event.Data.Status)) {
            length = uint32_t(event.Block.size());
            data.DataBlock = track.NewDataBlock(event.Block.data(), length);
        }
        events.push_back({times[i], data, length});
    }
    track.BeginUpdate();
    try {
        track.InsertEvents(std::move(events));
    } catch (...) {
        track.EndUpdate();
        throw;
    }
    // Ending the update pairs the notes again, the pasted ones included.
    track.EndUpdate();
    track.Modified = true;
}

void PasteInsertMakingRoom(TMidiTrackStream &track, const std::vector<uint8_t> &bytes, int32_t at)
{
    const TTrackPayload payload = ReadTrackPayload(bytes);
    const int32_t length = PastedLength(payload);
    const int count = track.EventCount();
    const int first = track.FindEvent(at, false);
    if (length <= 0 || first < 0 || count == 0) {
        PasteInsert(track, bytes, at);
        return;
    }
    std::vector<int32_t> before(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        before[size_t(i)] = track.GetEvent(i)->Time;
    if (int64_t(before.back()) + length > std::numeric_limits<int32_t>::max())
        throw EMidiTrackStream("The pasted events would move the track beyond its last tick");
    // The events from at on move, all by the same distance, except the end
    // of a note begun before at (the note keeps its length) and, pasting at
    // the start, what names and describes the track (it stays the track's).
    std::vector<int32_t> after = before;
    for (int i = first; i < count; ++i) {
        const TTrackEvent &event = *track.GetEvent(i);
        if (EndsNoteBegunBefore(track, event, first) || IsTrackHead(track, event))
            continue;
        after[size_t(i)] += length;
    }
    const bool modified = track.Modified;
    track.RetimeEvents(after);
    try {
        PasteInsert(track, bytes, at);
    } catch (...) {
        track.RetimeEvents(before);
        track.Modified = modified;
        throw;
    }
}

void PasteReplacing(TMidiTrackStream &track, const std::vector<uint8_t> &bytes, int32_t start, int32_t end)
{
    (void)ReadTrackPayload(bytes); // a bad payload is refused before anything is erased
    if (end <= start) {
        PasteInsert(track, bytes, start);
        return;
    }
    const int32_t last = end - 1;
    // What the range holds, to put back if the paste is refused.
    const std::vector<uint8_t> replaced = track.ClipboardPayload(start, last);
    const bool modified = track.Modified;
    track.EraseRange(start, last);
    try {
        PasteInsert(track, bytes, start);
    } catch (...) {
        if (!replaced.empty())
            PasteInsert(track, replaced, start);
        track.Modified = modified;
        throw;
    }
    track.Modified = true;
}

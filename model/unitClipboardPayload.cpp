// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/unitClipboardPayload.h"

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
    return payload;
}

void PasteInsert(TMidiTrackStream &track, const std::vector<uint8_t> &bytes, int32_t at)
{
    const TTrackPayload payload = ReadTrackPayload(bytes);
    std::vector<int32_t> times;
    times.reserve(payload.Events.size());
    int inserted = 0;
    for (const TPayloadEvent &event : payload.Events) {
        const int64_t time = int64_t(at) + (int64_t(event.Time) - payload.StartTime);
        if (time < 0 || time > std::numeric_limits<int32_t>::max())
            Invalid();
        times.push_back(int32_t(time));
        inserted += !IsEndOfTrack(event);
    }
    if (inserted == 0)
        return;
    if ((int64_t(track.EventCount()) + inserted) * TMidiTrackStream::RecordSize > track.Capacity())
        throw EMidiTrackStream("The track has no room for the pasted events");
    track.BeginUpdate();
    try {
        for (size_t i = 0; i < payload.Events.size(); ++i) {
            const TPayloadEvent &event = payload.Events[i];
            if (IsEndOfTrack(event))
                continue;
            if (event.Data.Status == Midi::Meta) {
                track.InsertMetaEvent(times[i], event.Block[0], event.Block.data() + 1, uint32_t(event.Block.size() - 1));
            } else if (!event.Block.empty()) {
                TEventData data = event.Data;
                data.DataBlock = track.NewDataBlock(event.Block.data(), uint32_t(event.Block.size()));
                track.InsertEvent(times[i], data, uint32_t(event.Block.size()));
            } else {
                track.InsertEvent(times[i], event.Data, 0);
            }
        }
    } catch (...) {
        track.EndUpdate();
        throw;
    }
    // Ending the update pairs the notes again, the pasted ones included.
    track.EndUpdate();
    track.Modified = true;
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/unitMidiTrackStream.h"

#include "platform/unitClipboard.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

namespace {

// Reads a track chunk's event bytes without ever going past its end.
class TChunkReader
{
public:
    TChunkReader(const uint8_t *bytes, uint32_t length) : FBytes(bytes), FLength(length) {}

    bool AtEnd() const { return FPos >= FLength; }
    const uint8_t *Here() const { return FBytes + FPos; }
    uint32_t Left() const { return FLength - FPos; }
    void Skip(uint32_t count) { FPos += count; } // count <= Left()
    uint8_t Byte()
    {
        if (FPos >= FLength)
            Truncated();
        return FBytes[FPos++];
    }
    // Variable-length quantity: any number of bytes, 7 bits each. A value
    // too large for any time or length stops growing instead of wrapping, so
    // that the callers' range checks see it.
    uint64_t Vlq()
    {
        uint64_t value = 0;
        uint8_t b;
        do {
            b = Byte();
            if (value < (uint64_t(1) << 40))
                value = (value << 7) | (b & 0x7F);
        } while (b & 0x80);
        return value;
    }
    const uint8_t *Take(uint64_t count)
    {
        if (count > FLength - FPos)
            Truncated();
        const uint8_t *p = FBytes + FPos;
        FPos += count;
        return p;
    }

private:
    [[noreturn]] static void Truncated() { throw EMidiTrackStream("Track data ends in the middle of an event"); }

    const uint8_t *FBytes;
    uint32_t FLength;
    uint32_t FPos = 0;
};

void PutBigEndian32(std::vector<uint8_t> &out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(value >> shift));
}

void PutLittleEndian32(uint8_t *out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = uint8_t(value >> (8 * i));
}

// The stored record's length field is 16 bits; a longer block could not be
// written back without losing bytes, so such a file is refused.
constexpr uint32_t MaxBlockLength = 0xFFFF;

// Pairs each note-off with the latest open note-on of the same note number
// (whatever the channel), record by record in track order. At most MaxOpen
// note-ons of one number wait for their note-off; further ones stay unpaired.
class TNoteLinker
{
public:
    // Gives record index, when it is a note, its partner link; a note-off
    // that ends an open note-on links both. Records must come in order.
    void Feed(TTrackEvent *records, int index)
    {
        const TEventData &d = records[index].Data;
        if (IsNote(d.Status))
            Link(records, index, d.Status, d.Data1, d.Data2);
    }
    static bool IsNote(uint8_t status) { return (status & 0xE0) == 0x80; } // 0x80 to 0x9F
    // Feed for a record known to be a note.
    void Link(TTrackEvent *records, int index, uint8_t status, uint8_t note, uint8_t velocity)
    {
        records[index].PartnerLink = 0;
        if (note >= 128)
            return;
        int &count = FOpenCount[note];
        if ((status & 0xF0) == Midi::NoteOn && velocity != 0) {
            if (count < MaxOpen)
                FOpen[note][count++] = index;
        } else if (count > 0) {
            int on = FOpen[note][--count];
            records[on].PartnerLink = uint32_t(index + 1);
            records[index].PartnerLink = uint32_t(on + 1);
        }
    }

private:
    static constexpr int MaxOpen = 5;
    int FOpen[128][MaxOpen];
    int FOpenCount[128] = {};
};

// What the parse of a chunk carries from event to event.
struct TParseState
{
    int64_t Time = 0;
    int Status = -1;        // running status, -1 for none
    int Program = -1;       // of the first program change, -1 before one
    int ChannelStatus = -1; // of the first channel message, -1 before one
    TNoteLinker Notes;

    // Notes what a channel message tells about the whole track.
    void SeeChannelMessage(uint8_t status, uint8_t data1)
    {
        if (ChannelStatus < 0)
            ChannelStatus = status;
        if (Program < 0 && (status & 0xF0) == Midi::ProgramChange)
            Program = data1;
    }
};

// A record of a channel message: the time, no block, the status and its
// data bytes, no partner.
inline void StoreChannelRecord(TTrackEvent *record, int32_t time, uint8_t status, uint8_t data1, uint8_t data2)
{
    if constexpr (std::endian::native == std::endian::little) {
        // Two overlapping 8-byte stores: Time, DataLength, Status, Data1,
        // then Data1, Data2, Data3, Data4, PartnerLink.
        uint64_t head = uint32_t(time) | uint64_t(status) << 48 | uint64_t(data1) << 56;
        uint64_t tail = uint64_t(data1) | uint64_t(data2) << 8;
        auto *bytes = reinterpret_cast<uint8_t *>(record);
        std::memcpy(bytes, &head, 8);
        std::memcpy(bytes + 7, &tail, 8);
    } else {
        *record = TTrackEvent{time, 0, TEventData(status, data1, data2), 0};
    }
}

// A variable-length quantity of at most four bytes at p: returns the bytes
// it takes, or 0 when it is longer.
inline uint32_t ShortVlq(const uint8_t *p, uint32_t &value)
{
    uint32_t v = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        v = v << 7 | (p[i] & 0x7F);
        if (!(p[i] & 0x80)) {
            value = v;
            return i + 1;
        }
    }
    return 0;
}

// Bytes a channel message takes at most on the short path: a delta of up to
// four bytes, a status byte and two data bytes.
constexpr uint32_t ChannelEventBytes = 7;

// The short path of the parse: stores the channel messages that come next,
// as long as each has a delta of at most four bytes and a time within the
// 32-bit range and the chunk holds ChannelEventBytes more bytes, into
// records[count] onwards but not beyond limit. Returns the new count, with p
// at the first byte it did not take; any other event is left to the checked
// reader, which reads it (or refuses it) just as if it had read every event.
int ReadChannelRun(const uint8_t *&p, const uint8_t *end, TParseState &state, TTrackEvent *records, int count, int limit)
{
    if (end - p < ptrdiff_t(ChannelEventBytes))
        return count;
    const uint8_t *last = end - ChannelEventBytes; // the last start with room for any short event
    const uint8_t *q = p;
    int64_t time = state.Time;
    int status = state.Status;
    while (count < limit && q <= last) {
        uint32_t delta;
        uint32_t deltaBytes = ShortVlq(q, delta);
        if (deltaBytes == 0)
            break;
        int64_t at = time + delta;
        if (at > INT32_MAX)
            break;
        const uint8_t *e = q + deltaBytes;
        uint8_t b = *e++;
        uint8_t eventStatus;
        if (b & 0x80) {
            if (b >= 0xF0)
                break;
            eventStatus = b;
            b = *e++;
        } else {
            if (status < 0)
                break;
            eventStatus = uint8_t(status);
        }
        uint8_t data2 = 0;
        if (Midi::DataBytes(eventStatus) == 2)
            data2 = *e++;
        StoreChannelRecord(records + count, int32_t(at), eventStatus, b, data2);
        if (TNoteLinker::IsNote(eventStatus))
            state.Notes.Link(records, count, eventStatus, b, data2);
        state.SeeChannelMessage(eventStatus, b);
        ++count;
        time = at;
        status = eventStatus;
        q = e;
    }
    p = q;
    state.Time = time;
    state.Status = status;
    return count;
}

} // namespace

// Bytes for maxEvents records, limited to what a signed 32-bit size holds.
static int32_t CapacityBytes(int64_t maxEvents)
{
    constexpr int64_t largest = INT32_MAX / TMidiTrackStream::RecordSize;
    return int32_t(std::clamp<int64_t>(maxEvents, 0, largest) * TMidiTrackStream::RecordSize);
}

TMidiTrackStream::TMidiTrackStream(int maxEvents)
    : TVirtualMemoryStream(CapacityBytes(maxEvents), 0, rsDeferred)
{
}

TMidiTrackStream::~TMidiTrackStream() = default; // data blocks are owned by FBlocks

// ---------------------------------------------------------------- blocks

uint32_t TMidiTrackStream::NewDataBlock(const uint8_t *bytes, uint32_t length)
{
    if (length == 0)
        return 0;
    std::unique_ptr<uint8_t[]> block(new uint8_t[length]);
    if (bytes)
        std::memcpy(block.get(), bytes, length);
    else
        std::memset(block.get(), 0, length);
    if (!FFreeBlocks.empty()) {
        uint32_t handle = FFreeBlocks.back();
        FFreeBlocks.pop_back();
        FBlocks[handle - 1] = std::move(block);
        return handle;
    }
    FBlocks.push_back(std::move(block));
    return uint32_t(FBlocks.size());
}

uint8_t *TMidiTrackStream::BlockData(uint32_t handle) const
{
    if (handle == 0 || handle > FBlocks.size())
        return nullptr;
    return FBlocks[handle - 1].get();
}

uint32_t TMidiTrackStream::NewMetaBlock(uint8_t metaType, const uint8_t *data, uint32_t length)
{
    uint32_t handle = NewDataBlock(nullptr, length + 1);
    uint8_t *block = BlockData(handle);
    block[0] = metaType;
    if (length)
        std::memcpy(block + 1, data, length);
    return handle;
}

void TMidiTrackStream::ReleaseBlock(uint32_t handle)
{
    if (handle == 0 || handle > FBlocks.size() || !FBlocks[handle - 1])
        return;
    FBlocks[handle - 1].reset();
    FFreeBlocks.push_back(handle);
}

// ---------------------------------------------------------------- records

PTrackEvent TMidiTrackStream::GetEvent(int index) const
{
    if (index < 0 || index >= FEventCount)
        return nullptr;
    return Records() + index;
}

int TMidiTrackStream::EventIndex(const TTrackEvent *event) const { return int(event - Records()); }

PTrackEvent TMidiTrackStream::Partner(const TTrackEvent *event) const
{
    if (!event || event->PartnerLink == 0)
        return nullptr;
    return GetEvent(int(event->PartnerLink) - 1);
}

void TMidiTrackStream::SetPartner(TTrackEvent *event, const TTrackEvent *partner) const
{
    event->PartnerLink = partner ? uint32_t(EventIndex(partner) + 1) : 0;
}

void TMidiTrackStream::EnsureRoom(int records)
{
    int64_t needed = int64_t(records) * RecordSize;
    if (needed > GetSize())
        SetSize(needed);
}

int TMidiTrackStream::FindEvent(int32_t time, bool last) const
{
    if (FEventCount == 0)
        return -1;
    const TTrackEvent *r = Records();
    int lo = 0, hi = FEventCount - 1, mid = 0;
    while (lo <= hi) {
        mid = lo + (hi - lo) / 2;
        if (time > r[mid].Time)
            lo = mid + 1;
        else if (time < r[mid].Time)
            hi = mid - 1;
        else
            break;
    }
    int i = mid;
    while (r[i].Time < time)
        if (++i >= FEventCount)
            return -1;
    if (r[i].Time != time)
        return i;
    if (last)
        while (i < FEventCount - 1 && r[i + 1].Time == time)
            ++i;
    else
        while (i > 0 && r[i - 1].Time == time)
            --i;
    return i;
}

static bool IsEndOfTrack(const TMidiTrackStream &track, const TTrackEvent *e)
{
    if (e->Data.Status != Midi::Meta || e->DataLength == 0)
        return false;
    const uint8_t *block = track.BlockData(e);
    return block && block[0] == Midi::MetaEndOfTrack;
}

PTrackEvent TMidiTrackStream::InsertEvent(int32_t time, const TEventData &data, uint32_t dataLength)
{
    // Room first: a track that is full must stay exactly as it was.
    EnsureRoom(FEventCount + 1);
    if (FEventCount > 0) {
        TTrackEvent *final = Records() + FEventCount - 1;
        if (IsEndOfTrack(*this, final) && final->Time < time)
            final->Time = time;
    }
    int p = 0;
    if (FEventCount > 0) {
        p = FindEvent(time, true);
        if (p == -1)
            throw EMidiTrackStream("System error inserting event");
        if (p < FEventCount - 1 && Records()[p].Time == time)
            ++p;
    }
    TTrackEvent *r = Records();
    std::memmove(r + p + 1, r + p, size_t(FEventCount - p) * RecordSize);
    r[p].Time = time;
    r[p].DataLength = uint16_t(dataLength);
    r[p].Data = data;
    r[p].PartnerLink = 0;
    int oldCount = FEventCount++;
    if (FNameEvent >= p)
        ++FNameEvent;
    if (p < oldCount - 1 && FUpdateCount == 0)
        LinkNotes();
    Modified = true;
    SetPosition(int64_t(FEventCount) * RecordSize);
    return r + p;
}

PTrackEvent TMidiTrackStream::InsertMetaEvent(int32_t time, uint8_t metaType, const uint8_t *data, uint32_t length)
{
    TEventData event;
    event.Status = Midi::Meta;
    event.DataBlock = NewMetaBlock(metaType, data, length);
    try {
        return InsertEvent(time, event, length + 1);
    } catch (...) {
        ReleaseBlock(event.DataBlock);
        throw;
    }
}

void TMidiTrackStream::InsertEvents(std::vector<TNewEvent> events)
{
    if (events.empty())
        return;
    const int added = int(events.size());
    try {
        EnsureRoom(FEventCount + added);
    } catch (...) {
        for (const TNewEvent &event : events)
            if (Midi::HasDataBlock(event.Data.Status))
                ReleaseBlock(event.Data.DataBlock);
        throw;
    }
    const auto earlier = [](const TNewEvent &a, const TNewEvent &b) { return a.Time < b.Time; };
    if (!std::is_sorted(events.begin(), events.end(), earlier))
        std::stable_sort(events.begin(), events.end(), earlier);
    TTrackEvent *r = Records();
    const int oldCount = FEventCount;
    int write = oldCount + added - 1;
    // The end of track stays last, at the latest of the new times.
    int old = oldCount - 1;
    if (oldCount > 0 && IsEndOfTrack(*this, &r[old])) {
        TTrackEvent end = r[old];
        end.Time = std::max(end.Time, events.back().Time);
        r[write--] = end;
        --old;
    }
    // From the back: an old record goes after a new one only when it is
    // later; at equal times the new ones follow the old ones.
    int nameEvent = FNameEvent;
    // A track without a name takes one among the new events as a file read
    // would: the first track name, else the first text.
    int newName = -1, newText = -1;
    for (int next = added - 1; next >= 0;) {
        if (old >= 0 && r[old].Time > events[size_t(next)].Time) {
            if (old == FNameEvent)
                nameEvent = write;
            r[write--] = r[old--];
        } else {
            const TNewEvent &event = events[size_t(next--)];
            if (FNameEvent < 0 && event.Data.Status == Midi::Meta && event.DataLength > 0) {
                const uint8_t *block = BlockData(event.Data.DataBlock);
                if (block && block[0] == Midi::MetaTrackName)
                    newName = write;
                else if (block && block[0] == Midi::MetaText)
                    newText = write;
            }
            r[write--] = TTrackEvent{event.Time, uint16_t(event.DataLength), event.Data, 0};
        }
    }
    FNameEvent = FNameEvent >= 0 ? nameEvent : newName >= 0 ? newName : newText;
    FEventCount = oldCount + added;
    // The moved records' partner links are indices: they are made again.
    if (FUpdateCount == 0)
        LinkNotes();
    Modified = true;
    SetPosition(int64_t(FEventCount) * RecordSize);
}

TRecordRun TMidiTrackStream::CopyRecords(int first, int count) const
{
    TRecordRun run;
    if (first < 0 || count <= 0 || first + count > FEventCount)
        return run;
    const TTrackEvent *r = Records();
    run.Records.assign(r + first, r + first + count);
    for (int i = 0; i < count; ++i) {
        TTrackEvent &e = run.Records[size_t(i)];
        if (e.PartnerLink != 0)
            e.PartnerLink = uint32_t(int64_t(e.PartnerLink) - 1 - (first + i));
        if (CarriesBlock(e)) {
            const uint8_t *block = BlockData(e.Data.DataBlock);
            e.Data.DataBlock = uint32_t(run.Blocks.size());
            run.Blocks.emplace_back(block ? reinterpret_cast<const char *>(block) : "", block ? e.DataLength : 0);
        }
    }
    return run;
}

void TMidiTrackStream::ReplaceRecords(int first, int count, const TRecordRun &run, int nameEvent)
{
    if (first < 0 || count < 0 || first + count > FEventCount)
        throw EMidiTrackStream("Invalid event no");
    const int added = int(run.Records.size());
    const int delta = added - count;
    if (delta > 0)
        EnsureRoom(FEventCount + delta);
    // The new blocks before anything changes, so that a failure leaves the track as it was.
    std::vector<uint32_t> handles;
    try {
        for (const TTrackEvent &e : run.Records)
            if (CarriesBlock(e)) {
                const std::string &bytes = run.Blocks.at(e.Data.DataBlock);
                handles.push_back(NewDataBlock(reinterpret_cast<const uint8_t *>(bytes.data()), e.DataLength));
            }
    } catch (...) {
        for (uint32_t handle : handles)
            ReleaseBlock(handle);
        throw;
    }
    TTrackEvent *r = Records();
    for (int i = first; i < first + count; ++i)
        if (CarriesBlock(r[i]))
            ReleaseBlock(r[i].Data.DataBlock);
    std::memmove(r + first + added, r + first + count, size_t(FEventCount - first - count) * RecordSize);
    FEventCount += delta;
    size_t nextHandle = 0;
    for (int i = 0; i < added; ++i) {
        TTrackEvent e = run.Records[size_t(i)];
        if (e.PartnerLink != 0)
            e.PartnerLink = uint32_t(int64_t(first + i) + int32_t(e.PartnerLink) + 1);
        if (CarriesBlock(e))
            e.Data.DataBlock = handles[nextHandle++];
        r[first + i] = e;
    }
    if (delta != 0)
        for (int i = first + added; i < FEventCount; ++i)
            if (r[i].PartnerLink != 0)
                r[i].PartnerLink = uint32_t(int64_t(r[i].PartnerLink) + delta);
    FNameEvent = nameEvent;
    Modified = true;
    SetPosition(int64_t(FEventCount) * RecordSize);
}

void TMidiTrackStream::DeleteEvent(int index)
{
    TTrackEvent *e = GetEvent(index);
    if (!e)
        throw EQuarvel("Invalid event no");
    if (Midi::HasDataBlock(e->Data.Status))
        ReleaseBlock(e->Data.DataBlock);
    std::memmove(e, e + 1, size_t(FEventCount - index - 1) * RecordSize);
    Modified = true;
    --FEventCount;
    if (FNameEvent == index)
        FNameEvent = -1;
    else if (FNameEvent > index)
        --FNameEvent;
    if (FUpdateCount == 0)
        LinkNotes();
}

PTrackEvent TMidiTrackStream::ReplaceEvent(int index, int32_t time, const TEventData &data, uint32_t dataLength)
{
    TTrackEvent *e = GetEvent(index);
    const bool newBlock = Midi::HasDataBlock(data.Status) && !(e && Midi::HasDataBlock(e->Data.Status) &&
                                                                data.DataBlock == e->Data.DataBlock);
    if (!e) {
        if (newBlock)
            ReleaseBlock(data.DataBlock);
        throw EQuarvel("Invalid event no");
    }
    TTrackEvent *r = Records();
    const TTrackEvent old = *e;
    TTrackEvent replaced = old;
    replaced.Time = time;
    replaced.Data = data;
    replaced.DataLength = uint16_t(dataLength);
    replaced.PartnerLink = 0;

    // Where the record goes among the others: after every record of its time,
    // but before a final end of track of that time; an end of track itself
    // goes after every record at or before its time and must end the track.
    const int others = FEventCount - 1;
    auto otherAt = [&](int i) -> const TTrackEvent & { return r[i < index ? i : i + 1]; };
    const bool isEnd = IsEndOfTrack(*this, &replaced);
    const bool wasFinalEnd = index == FEventCount - 1 && IsEndOfTrack(*this, &old);
    int p = 0;
    while (p < others && otherAt(p).Time <= time)
        ++p;
    // An event that keeps its time keeps its place among the events of that
    // time.
    if (time == old.Time && !isEnd && !wasFinalEnd)
        p = index;
    bool extendEnd = false;
    if (isEnd || wasFinalEnd) {
        if (p < others || !isEnd) {
            if (newBlock)
                ReleaseBlock(data.DataBlock);
            throw EMidiTrackStream("The end of track must stay the last event of the track");
        }
    } else if (others > 0 && p == others && IsEndOfTrack(*this, &otherAt(others - 1))) {
        // Not after the track's end: the end moves on to this time instead.
        --p;
        extendEnd = true;
    }

    if (Midi::HasDataBlock(old.Data.Status) && (newBlock || !Midi::HasDataBlock(data.Status)))
        ReleaseBlock(old.Data.DataBlock);
    if (p >= index)
        std::memmove(r + index, r + index + 1, size_t(p - index) * RecordSize);
    else
        std::memmove(r + p + 1, r + p, size_t(index - p) * RecordSize);
    r[p] = replaced;
    if (extendEnd && r[FEventCount - 1].Time < time)
        r[FEventCount - 1].Time = time;

    // The name record keeps its index in step with the moves.
    if (FNameEvent == index) {
        const uint8_t *block = replaced.Data.Status == Midi::Meta ? BlockData(replaced.Data.DataBlock) : nullptr;
        FNameEvent = block && replaced.DataLength > 0 && block[0] == Midi::MetaTrackName ? p : -1;
    }
    else if (FNameEvent > index && FNameEvent <= p)
        --FNameEvent;
    else if (FNameEvent < index && FNameEvent >= p)
        ++FNameEvent;
    Modified = true;
    if (FUpdateCount == 0)
        LinkNotes();
    return r + p;
}

int32_t TMidiTrackStream::ScaleTime(int32_t time, int32_t from, int32_t to)
{
    if (from <= 0 || to <= 0 || from == to)
        return time;
    const int64_t product = int64_t(time) * to;
    const int64_t half = from / 2;
    const int64_t scaled = product >= 0 ? (product + half) / from : (product - half) / from;
    return int32_t(std::clamp<int64_t>(scaled, INT32_MIN, INT32_MAX));
}

void TMidiTrackStream::ScaleTimes(int32_t from, int32_t to)
{
    if (from <= 0 || to <= 0 || from == to || FEventCount == 0)
        return;
    // The pairs as the track holds them now (an insert at the end leaves
    // them to the next full link).
    LinkNotes();
    TTrackEvent *r = Records();
    std::vector<int32_t> times(static_cast<size_t>(FEventCount));
    for (int i = 0; i < FEventCount; ++i)
        times[size_t(i)] = ScaleTime(r[i].Time, from, to);
    // Rounding can bring a short note's off onto its on: it sounds one tick.
    bool lengthened = false;
    for (int i = 0; i < FEventCount; ++i) {
        const TEventData &d = r[i].Data;
        const TTrackEvent *off = Partner(&r[i]);
        if ((d.Status & 0xF0) != Midi::NoteOn || d.Status >= 0xF0 || d.Data2 == 0 || !off)
            continue;
        const size_t on = size_t(i), o = size_t(EventIndex(off));
        if (o > on && off->Time > r[i].Time && times[o] <= times[on] && times[on] < INT32_MAX) {
            times[o] = times[on] + 1;
            lengthened = true;
        }
    }
    // The end of track never comes before another record.
    const int last = FEventCount - 1;
    if (IsEndOfTrack(*this, &r[last]))
        for (int i = 0; i < last; ++i)
            times[size_t(last)] = std::max(times[size_t(last)], times[size_t(i)]);
    for (int i = 0; i < FEventCount; ++i)
        r[i].Time = times[size_t(i)];
    if (lengthened) {
        // A lengthened note-off may have passed records of the ticks it
        // moved over: back into time order, equal times keeping their order.
        std::vector<int> order(static_cast<size_t>(FEventCount));
        for (int i = 0; i < FEventCount; ++i)
            order[size_t(i)] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&](int a, int b) { return times[size_t(a)] < times[size_t(b)]; });
        const std::vector<TTrackEvent> copy(r, r + FEventCount);
        int nameEvent = -1;
        for (int i = 0; i < FEventCount; ++i) {
            r[i] = copy[size_t(order[size_t(i)])];
            if (order[size_t(i)] == FNameEvent)
                nameEvent = i;
        }
        FNameEvent = nameEvent;
    }
    Modified = true;
    LinkNotes();
}

void TMidiTrackStream::RetimeEvents(const std::vector<int32_t> &newTimes)
{
    if (FEventCount == 0 || newTimes.size() != size_t(FEventCount))
        return;
    std::vector<int32_t> times = newTimes;
    TTrackEvent *r = Records();
    const int last = FEventCount - 1;
    if (IsEndOfTrack(*this, &r[last])) {
        int32_t latest = times[size_t(last)];
        for (int i = 0; i < last; ++i)
            latest = std::max(latest, times[size_t(i)]);
        times[size_t(last)] = latest;
    }
    bool ordered = true;
    for (int i = 0; i < FEventCount; ++i) {
        times[size_t(i)] = std::max(times[size_t(i)], 0);
        r[i].Time = times[size_t(i)];
        ordered = ordered && (i == 0 || times[size_t(i - 1)] <= times[size_t(i)]);
    }
    if (!ordered) {
        // Time and old index together: unique keys, so a plain sort keeps
        // the order of equal times.
        std::vector<uint64_t> keys(static_cast<size_t>(FEventCount));
        for (int i = 0; i < FEventCount; ++i)
            keys[size_t(i)] = uint64_t(uint32_t(times[size_t(i)])) << 32 | uint32_t(i);
        std::sort(keys.begin(), keys.end());
        const std::vector<TTrackEvent> copy(r, r + FEventCount);
        int nameEvent = -1;
        for (int i = 0; i < FEventCount; ++i) {
            const int from = int(uint32_t(keys[size_t(i)]));
            r[i] = copy[size_t(from)];
            if (from == FNameEvent)
                nameEvent = i;
        }
        FNameEvent = nameEvent;
    }
    Modified = true;
    LinkNotes();
}

void TMidiTrackStream::InitNewTrack()
{
    InsertMetaEvent(0, Midi::MetaEndOfTrack, nullptr, 0);
    InsertMetaEvent(0, Midi::MetaPort, nullptr, 0);
    FNameEvent = EventIndex(InsertMetaEvent(0, Midi::MetaTrackName, nullptr, 0));
}

void TMidiTrackStream::EndUpdate()
{
    if (FUpdateCount > 0 && --FUpdateCount == 0)
        LinkNotes();
}

void TMidiTrackStream::LinkNotes()
{
    TNoteLinker notes;
    TTrackEvent *r = Records();
    for (int i = 0; i < FEventCount; ++i)
        notes.Feed(r, i);
}

TEventRange TMidiTrackStream::GetRange(int32_t startTime, int32_t endTime) const
{
    TEventRange range;
    range.First = FindEvent(startTime, false);
    if (range.First == -1)
        return range;
    int last = FindEvent(endTime, true);
    if (last == -1) {
        last = FEventCount - 2;
    } else {
        if (Records()[last].Time > endTime)
            --last;
        if (last >= FEventCount - 1)
            --last;
    }
    range.Last = last;
    range.NonEmpty = last >= range.First;
    return range;
}

void TMidiTrackStream::EraseRange(int32_t startTime, int32_t endTime)
{
    TEventRange range = GetRange(startTime, endTime);
    if (!range.NonEmpty)
        return;
    std::vector<bool> remove(size_t(FEventCount), false);
    TTrackEvent *r = Records();
    for (int i = range.First; i <= range.Last; ++i) {
        const TTrackEvent *partner = Partner(&r[i]);
        uint8_t kind = r[i].Data.Status & 0xF0;
        if (kind == Midi::NoteOn && r[i].Data.Status < 0xF0 && partner && partner->Time > endTime) {
            remove[size_t(EventIndex(partner))] = true;
        } else if (Midi::IsNoteOff(r[i].Data) && r[i].Data.Status < 0xF0 && partner && partner->Time < startTime) {
            continue;
        }
        remove[size_t(i)] = true;
    }
    remove[size_t(FEventCount - 1)] = false; // the final record always stays
    int kept = 0;
    int nameEvent = -1;
    for (int i = 0; i < FEventCount; ++i) {
        if (remove[size_t(i)]) {
            if (Midi::HasDataBlock(r[i].Data.Status))
                ReleaseBlock(r[i].Data.DataBlock);
            continue;
        }
        if (i == FNameEvent)
            nameEvent = kept;
        if (kept != i)
            r[kept] = r[i];
        ++kept;
    }
    FEventCount = kept;
    FNameEvent = nameEvent;
    LinkNotes();
    Modified = true;
    SetPosition(int64_t(FEventCount) * RecordSize);
}

void TMidiTrackStream::EraseAll()
{
    TTrackEvent *r = Records();
    int kept = 0;
    int nameEvent = -1;
    for (int i = 0; i < FEventCount; ++i) {
        if (r[i].Data.Status != Midi::Meta) {
            if (Midi::HasDataBlock(r[i].Data.Status))
                ReleaseBlock(r[i].Data.DataBlock);
            continue;
        }
        if (i == FNameEvent)
            nameEvent = kept;
        r[kept++] = r[i];
    }
    FEventCount = kept;
    FNameEvent = nameEvent;
    Modified = true;
    SetPosition(int64_t(FEventCount) * RecordSize);
}

// ---------------------------------------------------------------- attributes

std::string TMidiTrackStream::GetName() const
{
    const TTrackEvent *e = NameEvent();
    if (!e || e->DataLength == 0)
        return std::string();
    const char *text = reinterpret_cast<const char *>(BlockData(e));
    if (!text)
        return std::string();
    size_t length = size_t(e->DataLength - 1);
    return std::string(text + 1, strnlen(text + 1, length));
}

void TMidiTrackStream::SetName(const std::string &name)
{
    std::string text = name.substr(0, MaxBlockLength - 1);
    const auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
    const auto length = uint32_t(text.size());
    TTrackEvent *e = NameEvent();
    if (e) {
        if (Midi::HasDataBlock(e->Data.Status))
            ReleaseBlock(e->Data.DataBlock);
        e->Data.Status = Midi::Meta;
        e->Data.DataBlock = NewMetaBlock(Midi::MetaTrackName, bytes, length);
        e->DataLength = uint16_t(length + 1);
        Modified = true;
    } else {
        FNameEvent = EventIndex(InsertMetaEvent(0, Midi::MetaTrackName, bytes, length));
    }
}

void TMidiTrackStream::SetChannel(uint8_t channel)
{
    if (channel == Channel)
        return;
    Channel = channel;
    TTrackEvent *r = Records();
    for (int i = 0; i < FEventCount; ++i)
        if (r[i].Data.Status < 0xF0)
            r[i].Data.Status = uint8_t((r[i].Data.Status & 0xF0) | (channel & 0x0F));
    Modified = true;
}

void TMidiTrackStream::SetPatch(uint8_t program)
{
    if (program == Patch)
        return;
    Patch = program;
    bool found = false;
    TTrackEvent *r = Records();
    for (int i = 0; i < FEventCount; ++i) {
        uint8_t status = r[i].Data.Status;
        if (status >= 0xF0)
            continue;
        uint8_t kind = status & 0xF0;
        if (kind == Midi::NoteOn || kind == Midi::NoteOff)
            break;
        if (kind == Midi::ProgramChange) {
            r[i].Data.Data1 = program;
            found = true;
        }
    }
    if (found)
        Modified = true;
    else
        InsertEvent(0, TEventData(uint8_t(Midi::ProgramChange | (Channel & 0x0F)), program, 0), 0);
}

// ---------------------------------------------------------------- chunks

void TMidiTrackStream::LoadFromStream(TStream &source)
{
    char id[4] = {};
    if (source.Read(id, 4) != 4 || std::memcmp(id, "MTrk", 4) != 0)
        throw EMidiTrackStream("Invalid track start ID");
    uint32_t length = 0;
    source.ReadBuffer(&length, 4);
    length = SwapLong(length);
    // Never allocate for bytes the source cannot hold.
    if (int64_t(length) > source.Size() - source.Position())
        throw EReadError();
    // A song read into memory is parsed where it lies; other sources are
    // copied first (into a buffer that is not zero-filled: every byte is read).
    std::unique_ptr<uint8_t[]> copy;
    const uint8_t *bytes;
    if (auto *memory = dynamic_cast<TCustomMemoryStream *>(&source)) {
        bytes = memory->Memory() + memory->Position();
        memory->Seek(length, soCurrent);
    } else {
        copy.reset(new uint8_t[length]);
        source.ReadBuffer(copy.get(), length);
        bytes = copy.get();
    }

    // Every event takes at least two bytes (a delta and one more), so this
    // bounds the records the chunk gives, the end of track the reader may
    // add included. A track from a file has room for all of them and for
    // editing on top, so that no valid file is too large to open.
    int64_t mostEvents = int64_t(length) / 2 + 1;
    SetCapacity(CapacityBytes(mostEvents + DefaultMaxEvents));
    ParseChunk(bytes, length, mostEvents);
    SetPosition(int64_t(FEventCount) * RecordSize);
}

// Parses a chunk's events once, straight into the records, and links the
// note pairs on the way. The store is sized for the most events the chunk
// can hold, its pages backed ahead of the parse in large steps, and cut back
// to the records found at the end. Channel messages, nearly every event of a
// song, take a short path; everything else, and every event near the end of
// the chunk, goes through the checked reader.
void TMidiTrackStream::ParseChunk(const uint8_t *bytes, uint32_t length, int64_t mostEvents)
{
    constexpr int64_t PrefaultStep = 256 * 1024;
    constexpr int64_t PrefaultSlack = 16 * 1024;
    TChunkReader in(bytes, length);
    SetSize(std::min<int64_t>(mostEvents * RecordSize, Capacity()));
    TTrackEvent *records = Records();
    int room = int(GetSize() / RecordSize);
    int64_t prefaulted = 0; // bytes backed in bulk so far
    int nextCheck = 0;      // the record count at which room and backing are seen to
    TParseState state;
    bool pendingSysex = false;
    bool endOfTrack = false;
    int count = 0;
    try {
        while (!in.AtEnd()) {
            if (count == nextCheck) {
                if (count == room) { // only when the capacity was cut at the 32-bit limit
                    EnsureRoom(count + 1);
                    records = Records();
                    room = int(GetSize() / RecordSize);
                }
                if (int64_t(count) * RecordSize >= prefaulted) {
                    // A step at a time, but not far beyond the records the
                    // rest of the chunk gives at the rate seen so far: pages
                    // backed past the last record are only given back.
                    int64_t to = prefaulted + PrefaultStep;
                    if (count > 0) {
                        double consumed = double(length - in.Left());
                        auto expected = int64_t(double(count) * RecordSize * length / consumed);
                        to = std::clamp(expected + PrefaultSlack, prefaulted + PrefaultSlack, to);
                    }
                    Prefault(prefaulted, to);
                    prefaulted = to;
                }
                nextCheck = int(std::min<int64_t>(room, (prefaulted + RecordSize - 1) / RecordSize));
            }
            if (!pendingSysex) {
                const uint8_t *p = in.Here();
                count = ReadChannelRun(p, bytes + length, state, records, count, nextCheck);
                in.Skip(uint32_t(p - in.Here()));
                if (in.AtEnd() || count == nextCheck)
                    continue;
            }
            // Any other event, and every event near the end of the chunk.
            state.Time += int64_t(in.Vlq());
            if (state.Time > INT32_MAX)
                throw EMidiTrackStream("Event time out of range");
            uint8_t b = in.Byte();
            if (pendingSysex && b != Midi::SysexContinuation)
                throw EMidiTrackStream("Error in Sysex");
            uint8_t eventStatus;
            bool explicitStatus = b & 0x80;
            if (explicitStatus) {
                eventStatus = b;
            } else {
                if (state.Status < 0)
                    throw EMidiTrackStream("Error in Running Status");
                eventStatus = uint8_t(state.Status);
            }
            TEventData data;
            data.Status = eventStatus;
            uint32_t dataLength = 0;
            if (eventStatus < 0xF0) {
                data.Data1 = explicitStatus ? in.Byte() : b;
                if (explicitStatus)
                    state.Status = eventStatus;
                if (Midi::DataBytes(eventStatus) == 2)
                    data.Data2 = in.Byte();
                state.SeeChannelMessage(eventStatus, data.Data1);
            } else if (eventStatus == Midi::Sysex || eventStatus == Midi::SysexContinuation) {
                uint64_t n = in.Vlq();
                const uint8_t *block = in.Take(n);
                if (n > MaxBlockLength)
                    throw EMidiTrackStream("System exclusive event too long");
                pendingSysex = n == 0 || block[n - 1] != 0xF7;
                dataLength = uint32_t(n);
                data.DataBlock = NewDataBlock(block, dataLength);
            } else if (eventStatus == Midi::Meta) {
                uint8_t type = in.Byte();
                uint64_t n = in.Vlq();
                const uint8_t *block = in.Take(n);
                if (n >= MaxBlockLength)
                    throw EMidiTrackStream("Meta event too long");
                dataLength = uint32_t(n) + 1;
                if (type == Midi::MetaEndOfTrack)
                    endOfTrack = true;
                data.DataBlock = NewMetaBlock(type, block, uint32_t(n));
                if (type == Midi::MetaTrackName || (type == Midi::MetaText && FNameEvent < 0))
                    FNameEvent = count;
            }
            records[count] = TTrackEvent{int32_t(state.Time), uint16_t(dataLength), data, 0};
            state.Notes.Feed(records, count);
            ++count;
        }
        // The continuation an unfinished system exclusive block waits for must
        // come within the chunk, like any event after it would have to.
        if (pendingSysex)
            throw EMidiTrackStream("Error in Sysex");
        if (!endOfTrack) {
            EnsureRoom(count + 1);
            TEventData end;
            end.Status = Midi::Meta;
            end.DataBlock = NewMetaBlock(Midi::MetaEndOfTrack, nullptr, 0);
            Records()[count] = TTrackEvent{int32_t(state.Time), 1, end, 0};
            ++count;
            Modified = true;
        }
    } catch (...) {
        FEventCount = count;
        throw;
    }
    FEventCount = count;
    if (state.ChannelStatus >= 0)
        Channel = uint8_t(state.ChannelStatus & 0x0F);
    if (state.Program >= 0)
        Patch = uint8_t(state.Program);
    // Give back what the estimate backed beyond the records.
    SetSize(int64_t(count) * RecordSize);
}

namespace {

// A raw cursor into a byte buffer: saving a long song writes millions of
// small fields. Need(count) of the writer comes first; these check nothing.
class TByteCursor
{
public:
    void Byte(uint8_t b) { FBytes[FUsed++] = b; }
    void Vlq(uint32_t value)
    {
        uint8_t groups[5];
        int n = 0;
        do {
            groups[n++] = value & 0x7F;
            value >>= 7;
        } while (value != 0);
        while (n > 1)
            Byte(groups[--n] | 0x80);
        Byte(groups[0]);
    }
    void Bytes(const uint8_t *bytes, size_t count)
    {
        std::memcpy(FBytes.data() + FUsed, bytes, count);
        FUsed += count;
    }

protected:
    explicit TByteCursor(size_t size) : FBytes(size) {}
    std::vector<uint8_t> FBytes;
    size_t FUsed = 0;
};

// Encodes records into a growing byte buffer.
class TEventWriter : public TByteCursor
{
public:
    explicit TEventWriter(size_t expected) : TByteCursor(std::max<size_t>(expected, 64)) {}

    void Need(size_t count)
    {
        if (FUsed + count > FBytes.size())
            FBytes.resize(std::max(FBytes.size() * 2, FUsed + count));
    }
    std::vector<uint8_t> Finish()
    {
        FBytes.resize(FUsed);
        return std::move(FBytes);
    }
};

// Counts the bytes an encoding takes, writing none.
class TEncodedSize
{
public:
    void Need(size_t) {}
    void Byte(uint8_t) { ++FCount; }
    void Vlq(uint32_t value)
    {
        do {
            ++FCount;
            value >>= 7;
        } while (value != 0);
    }
    void Bytes(const uint8_t *, size_t count) { FCount += count; }
    int64_t Count() const { return FCount; }

private:
    int64_t FCount = 0;
};

// Encodes into a block of its own that goes to a sink whenever it is full:
// a large track is written without ever being held whole in memory.
class TBlockWriter : public TByteCursor
{
public:
    static constexpr size_t BlockSize = 128 * 1024;
    explicit TBlockWriter(const TMidiTrackStream::TChunkSink &sink) : TByteCursor(BlockSize), FSink(sink) {}

    void Need(size_t count)
    {
        if (FUsed + count <= FBytes.size())
            return;
        Flush();
        if (count > FBytes.size())
            FBytes.resize(count);
    }
    // Hands what is left to the sink; false when the sink refused a block.
    bool Flush()
    {
        if (FUsed > 0 && FOk)
            FOk = FSink(FBytes.data(), FUsed);
        FUsed = 0;
        return FOk;
    }

private:
    const TMidiTrackStream::TChunkSink &FSink;
    bool FOk = true;
};

constexpr size_t MaxVlqBytes = 5;
// Delta 0, then an F7 packet of one byte, F7: ends a system exclusive message.
constexpr uint8_t ClosingPacket[] = {0x00, Midi::SysexContinuation, 0x01, 0xF7};

} // namespace

std::vector<uint8_t> TMidiTrackStream::EncodeEvents() const
{
    // Most records are channel messages of at most 1 + 3 bytes.
    TEventWriter out(size_t(FEventCount) * 4);
    Encode(out);
    return out.Finish();
}

// The one encoding of the records, whatever it goes to: a buffer, a count of
// its bytes, or blocks for a sink.
template <typename TOut> void TMidiTrackStream::Encode(TOut &out) const
{
    int64_t previous = 0;
    int status = -1;
    // A system exclusive message whose last packet does not end with F7 is
    // continued by the next F7 record. An edit can remove or separate that
    // continuation; a reader refuses such a file, so the message is closed
    // here with an F7 packet of its own.
    bool pendingSysex = false;
    const TTrackEvent *r = Records();
    for (int i = 0; i < FEventCount; ++i) {
        const TTrackEvent &e = r[i];
        uint8_t s = e.Data.Status;
        // Records are in time order; a negative time only at the start.
        int64_t delta = std::max<int64_t>(int64_t(e.Time) - previous, 0);
        previous = std::max<int64_t>(previous, e.Time);
        out.Need(MaxVlqBytes + 4 + MaxVlqBytes + 4);
        if (pendingSysex && s != Midi::SysexContinuation) {
            if (delta == 0) {
                out.Bytes(ClosingPacket, sizeof ClosingPacket);
            } else {
                out.Vlq(uint32_t(delta));
                out.Bytes(ClosingPacket + 1, sizeof ClosingPacket - 1);
                delta = 0;
            }
            pendingSysex = false;
            out.Need(MaxVlqBytes + 4);
        }
        out.Vlq(uint32_t(delta));
        const uint8_t *block = e.DataLength > 0 ? BlockData(e.Data.DataBlock) : nullptr;
        if (s < 0xF0) {
            // A data byte with its top bit set (only a malformed file has one)
            // would read back as a status byte after a running status.
            if (s != status || (e.Data.Data1 & 0x80)) {
                out.Byte(s);
                status = s;
            }
            out.Byte(e.Data.Data1);
            if (Midi::DataBytes(s) == 2)
                out.Byte(e.Data.Data2);
        } else if (s == Midi::Meta) {
            uint32_t n = block ? e.DataLength - 1u : 0u;
            out.Byte(s);
            out.Byte(block ? block[0] : 0);
            out.Vlq(n);
            out.Need(n);
            if (n)
                out.Bytes(block + 1, n);
            status = -1;
        } else if (s == Midi::Sysex || s == Midi::SysexContinuation) {
            uint32_t n = block ? e.DataLength : 0u;
            out.Byte(s);
            out.Vlq(n);
            out.Need(n);
            if (n)
                out.Bytes(block, n);
            pendingSysex = n == 0 || block[n - 1] != 0xF7;
            status = -1;
        } else {
            // Other system messages are read as a bare status byte, so they
            // are written as one: a length after them would be read back as
            // the next event's delta time.
            out.Byte(s);
            status = -1;
        }
    }
    if (pendingSysex) { // a track whose end of track an edit removed
        out.Need(sizeof ClosingPacket);
        out.Bytes(ClosingPacket, sizeof ClosingPacket);
    }
}

int64_t TMidiTrackStream::ChunkSize() const
{
    TEncodedSize size;
    Encode(size);
    return 8 + size.Count();
}

bool TMidiTrackStream::WriteChunk(int64_t chunkSize, const TChunkSink &sink) const
{
    const auto length = uint32_t(chunkSize - 8);
    TBlockWriter out(sink);
    out.Need(8);
    const uint8_t id[4] = {'M', 'T', 'r', 'k'};
    out.Bytes(id, 4);
    for (int shift = 24; shift >= 0; shift -= 8)
        out.Byte(uint8_t(length >> shift));
    Encode(out);
    return out.Flush();
}

void TMidiTrackStream::SaveToStream(TStream &target)
{
    std::vector<uint8_t> events = EncodeEvents();
    std::vector<uint8_t> header = {'M', 'T', 'r', 'k'};
    PutBigEndian32(header, uint32_t(events.size()));
    target.WriteBuffer(header.data(), int64_t(header.size()));
    target.WriteBuffer(events.data(), int64_t(events.size()));
    SetPosition(int64_t(FEventCount) * RecordSize);
}

// ---------------------------------------------------------------- clipboard

// Payload, little-endian: N (4), start time (4), N records of 15 bytes, then
// the data blocks of the records that have one, back to back. The records are
// the range's events without the note-offs of notes begun before the range,
// then the note-offs after the range that end notes begun inside it (by time).
// A record's data field holds the offset of its block inside the payload.
std::vector<uint8_t> TMidiTrackStream::ClipboardPayload(int32_t startTime, int32_t endTime) const
{
    TEventRange range = GetRange(startTime, endTime);
    if (!range.NonEmpty)
        return {};
    const TTrackEvent *r = Records();
    std::vector<int> copied;
    std::vector<int> lateNoteOffs;
    for (int i = range.First; i <= range.Last; ++i) {
        const TTrackEvent *partner = Partner(&r[i]);
        uint8_t status = r[i].Data.Status;
        if (status < 0xF0 && (status & 0xF0) == Midi::NoteOn && partner && partner->Time > endTime)
            lateNoteOffs.push_back(EventIndex(partner));
        else if (status < 0xF0 && Midi::IsNoteOff(r[i].Data) && partner && partner->Time < startTime)
            continue;
        copied.push_back(i);
    }
    std::stable_sort(lateNoteOffs.begin(), lateNoteOffs.end(), [r](int a, int b) {
        return r[a].Time != r[b].Time ? r[a].Time < r[b].Time : a < b;
    });
    size_t blocks = 0;
    for (int i : copied)
        blocks += r[i].DataLength;
    size_t n = copied.size() + lateNoteOffs.size();
    // After the blocks, a trailer records the length of the copied range
    // (for Paste Insert, which makes that much room): the tag "RLEN", then
    // the length in ticks. Readers that know only the records and blocks
    // never look past the blocks.
    std::vector<uint8_t> payload(8 + RecordSize * n + blocks + PayloadTrailerSize);
    PutLittleEndian32(payload.data(), uint32_t(n));
    PutLittleEndian32(payload.data() + 4, uint32_t(startTime));
    uint8_t *slot = payload.data() + 8;
    size_t blockOffset = 8 + RecordSize * n;
    for (int i : copied) {
        TTrackEvent copy = r[i];
        // Every event with a block gets an offset, an empty block too: a
        // track handle is never passed off as one.
        if (copy.DataLength > 0 || (copy.Data.Status >= 0xF0 && Midi::HasDataBlock(copy.Data.Status))) {
            const uint8_t *block = copy.DataLength > 0 ? BlockData(copy.Data.DataBlock) : nullptr;
            if (block)
                std::memcpy(payload.data() + blockOffset, block, copy.DataLength);
            copy.Data.DataBlock = uint32_t(blockOffset);
            blockOffset += copy.DataLength;
        }
        std::memcpy(slot, &copy, RecordSize);
        slot += RecordSize;
    }
    for (int i : lateNoteOffs) {
        std::memcpy(slot, &r[i], RecordSize);
        slot += RecordSize;
    }
    uint8_t *trailer = payload.data() + payload.size() - PayloadTrailerSize;
    std::memcpy(trailer, PayloadTrailerTag, 4);
    const int64_t length = std::clamp<int64_t>(int64_t(endTime) - startTime + 1, 0, INT32_MAX);
    PutLittleEndian32(trailer + 4, uint32_t(length));
    return payload;
}

void TMidiTrackStream::CopyToClipboard(int32_t startTime, int32_t endTime)
{
    std::vector<uint8_t> payload = ClipboardPayload(startTime, endTime);
    if (!payload.empty())
        Clipboard().SetData(ClipboardFormat, payload);
}

void TMidiTrackStream::CutRange(int32_t startTime, int32_t endTime)
{
    CopyToClipboard(startTime, endTime);
    EraseRange(startTime, endTime);
}

void TMidiTrackStream::DeleteRange(int32_t startTime, int32_t endTime) { CutRange(startTime, endTime); }

void TMidiTrackStream::PasteFromClipboard()
{
    if (Clipboard().HasFormat(ClipboardFormat))
        Clipboard().Beep();
}

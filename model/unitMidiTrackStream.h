// SPDX-License-Identifier: GPL-3.0-or-later
// One track of a song: its events as fixed-size records in time order inside
// a virtual memory stream, plus the track's derived attributes (name,
// channel, program, bank) and a changed flag.
//
// Threads: the store takes no locks. Song tracks are edited on the user
// interface thread under the player's lock; the playback timer, and the MIDI
// input thread while recording (track 0, for the tempo map), only read, under
// that lock. A take being recorded belongs to the input thread until it is filed.
#pragma once

#include "model/unitMidiGlobals.h"
#include "model/unitVirtualMemory.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class EMidiTrackStream : public EQuarvel
{
public:
    using EQuarvel::EQuarvel;
};

#pragma pack(push, 1)
// One stored event, exactly 15 bytes.
struct TTrackEvent
{
    int32_t Time;        // absolute ticks from the start of the song
    uint16_t DataLength; // length of the data block (meta: includes the type byte); 0 without block
    TEventData Data;
    // The partner note of a paired note-on/note-off: its record index + 1, or
    // 0 for none. Use TMidiTrackStream::Partner to follow it.
    uint32_t PartnerLink;
};
#pragma pack(pop)
static_assert(sizeof(TTrackEvent) == 15, "TTrackEvent must be 15 packed bytes");

using PTrackEvent = TTrackEvent *;

// Result of GetRange: events first..last (inclusive) lie in the time range.
struct TEventRange
{
    int First = 0;
    int Last = -1;
    bool NonEmpty = false;
};

// A run of records held apart from any track, as the undo of edits keeps
// them: each record's PartnerLink is the distance to its partner (partner
// index - own index, as uint32_t; 0 for none), and the DataBlock of a record
// with a data block indexes Blocks, which holds the block's bytes by value.
// Runs compare and restore exactly whatever block handles the track uses.
struct TRecordRun
{
    std::vector<TTrackEvent> Records;
    std::vector<std::string> Blocks;
    size_t Bytes() const
    {
        size_t bytes = Records.capacity() * sizeof(TTrackEvent) + Blocks.capacity() * sizeof(std::string);
        for (const std::string &block : Blocks)
            bytes += block.capacity() > 15 ? block.capacity() : 0;
        return bytes;
    }
};

class TMidiTrackStream : public TVirtualMemoryStream
{
public:
    static constexpr int RecordSize = 15;
    static constexpr int DefaultMaxEvents = 100000;
    // Name of the clipboard format of a copied track range.
    static constexpr const char *ClipboardFormat = "QuarvelMidiTrackData";
    // The trailer after a payload's blocks: a 4-byte tag, then the copied
    // range's length in ticks (little-endian, signed 32 bits).
    static constexpr const char *PayloadTrailerTag = "RLEN";
    static constexpr size_t PayloadTrailerSize = 8;

    // A new track or take holds up to maxEvents records. Its records start on
    // the heap and move into their own reserved region once they outgrow a
    // small block (see TVirtualMemoryStream): callers fetch records again
    // after every insertion.
    explicit TMidiTrackStream(int maxEvents = DefaultMaxEvents);
    ~TMidiTrackStream() override;

    // Port meta, name meta and end of track, all at time 0.
    void InitNewTrack();

    // Reads one "MTrk" chunk from source into this empty track. The track's
    // capacity becomes the most events the chunk can hold plus
    // DefaultMaxEvents for editing. Raises EMidiTrackStream for a malformed
    // chunk, including event times beyond the signed 32-bit tick range.
    void LoadFromStream(TStream &source);
    // Appends one "MTrk" chunk holding every record of the track.
    void SaveToStream(TStream &target);
    // The same chunk in two steps, for a writer that places several tracks
    // at once (each thread its own track): its size in bytes, header
    // included, then its bytes (chunkSize being that size) handed to sink
    // in order, a block at a time (sink returns false to stop: WriteChunk
    // then returns false).
    using TChunkSink = std::function<bool(const uint8_t *bytes, size_t count)>;
    int64_t ChunkSize() const;
    bool WriteChunk(int64_t chunkSize, const TChunkSink &sink) const;

    int EventCount() const { return FEventCount; }
    // Record index, or nullptr when index is outside 0..EventCount-1.
    PTrackEvent GetEvent(int index) const;
    int EventIndex(const TTrackEvent *event) const;
    // Index of the first record at or after time (the first or last of a run
    // of equal times), or -1 when every record is earlier.
    int FindEvent(int32_t time, bool last) const;

    // Stores a record after every record of the same time but before the end
    // of track. For events with a data block, data.DataBlock must be a handle
    // from NewDataBlock of this track; the record takes it over.
    PTrackEvent InsertEvent(int32_t time, const TEventData &data, uint32_t dataLength);
    PTrackEvent InsertMetaEvent(int32_t time, uint8_t metaType, const uint8_t *data, uint32_t length);
    // One event for InsertEvents, as InsertEvent takes it.
    struct TNewEvent
    {
        int32_t Time;
        TEventData Data;
        uint32_t DataLength;
    };
    // Inserts every event in one pass through the track, each where
    // InsertEvent would put it had they been inserted one by one in the
    // given order (after every record of its time, before the end of track,
    // which moves on to the last of them). Their data blocks are taken over.
    // A track without room for all of them stays as it was (EVirtualMemory)
    // and their blocks are freed. A track without a name takes one from them as reading a file would.
    void InsertEvents(std::vector<TNewEvent> events);
    void DeleteEvent(int index);
    // Gives record index a new time and new data and, when the time changed,
    // moves it to where an insert at that time would put it (a record that
    // keeps its time keeps its place), so the track stays in time order and
    // note pairs are linked again; the end of track moves on when the record
    // goes beyond it. data.DataBlock of an event with a block is either the
    // record's own block (kept) or a new handle from NewDataBlock of this
    // track, which the record takes over (the old block is freed). An end of
    // track must remain the last record; otherwise EMidiTrackStream is
    // raised and the track is unchanged (a new block passed in is freed).
    // Returns the record at its new place.
    PTrackEvent ReplaceEvent(int index, int32_t time, const TEventData &data, uint32_t dataLength);

    TEventRange GetRange(int32_t startTime, int32_t endTime) const;
    void EraseRange(int32_t startTime, int32_t endTime);
    void EraseAll();
    void LinkNotes();
    // A tick measured at resolution from, measured at resolution to: the
    // nearest tick (halves away from zero), kept within 32 bits.
    static int32_t ScaleTime(int32_t time, int32_t from, int32_t to);
    // Gives every record its time measured at resolution to instead of from
    // (ScaleTime), as a change of the song's resolution needs. The records
    // keep their order, a note that lasted a tick or more still lasts at
    // least one (its note-off comes after its note-on) and the end of track
    // stays last, at or after every other record.
    void ScaleTimes(int32_t from, int32_t to);
    // Gives every record the time times[i] (one per record, 0..2147483647),
    // then puts the records back into time order, those of equal new times
    // keeping their order; the end of track stays last, at or after every
    // other record. Note pairs are linked again and the track is marked
    // modified. Callers keep a note's off after its on themselves.
    void RetimeEvents(const std::vector<int32_t> &times);
    void BeginUpdate() { ++FUpdateCount; }
    void EndUpdate();

    std::string GetName() const;
    void SetName(const std::string &name);
    void SetChannel(uint8_t channel);
    void SetPatch(uint8_t program);

    // The partner note of a record, or nullptr.
    PTrackEvent Partner(const TTrackEvent *event) const;
    void SetPartner(TTrackEvent *event, const TTrackEvent *partner) const;
    // The record of the track's name, or nullptr.
    PTrackEvent NameEvent() const { return GetEvent(FNameEvent); }

    // Data blocks of system exclusive and meta events.
    uint32_t NewDataBlock(const uint8_t *bytes, uint32_t length);
    // A meta event's block: the type byte, then length bytes of data.
    uint32_t NewMetaBlock(uint8_t metaType, const uint8_t *data, uint32_t length);
    uint8_t *BlockData(uint32_t handle) const;
    uint8_t *BlockData(const TTrackEvent *event) const { return BlockData(event->Data.DataBlock); }

    // Clipboard (payload layout: see CopyToClipboard in the source).
    void CopyToClipboard(int32_t startTime, int32_t endTime);
    void CutRange(int32_t startTime, int32_t endTime);
    void DeleteRange(int32_t startTime, int32_t endTime);
    void PasteFromClipboard();
    // The bytes CopyToClipboard would place on the clipboard; empty for an empty range.
    std::vector<uint8_t> ClipboardPayload(int32_t startTime, int32_t endTime) const;

    uint8_t Patch = 0;
    uint8_t Bank = 0;
    uint8_t Channel = 0;
    bool Modified = false;
    std::string PatchName;
    int32_t OutputPort = 0;

    int UpdateCount() const { return FUpdateCount; }

    // Whether a record carries a data block (a handle of this track).
    static bool CarriesBlock(const TTrackEvent &event)
    {
        return event.DataLength > 0 && Midi::HasDataBlock(event.Data.Status);
    }
    // Records first..first+count-1 as a run (see TRecordRun).
    TRecordRun CopyRecords(int first, int count) const;
    // Records first..first+count-1 give way to the records of run, whose
    // blocks the track copies; the later records move and keep their
    // partners. nameEvent becomes the index of the name record (-1 for
    // none). Restores a state the track was in: no records are linked again.
    // Raises EVirtualMemory (the track unchanged) when the track has no room.
    void ReplaceRecords(int first, int count, const TRecordRun &run, int nameEvent);
    int NameEventIndex() const { return FNameEvent; }

private:
    TTrackEvent *Records() const { return reinterpret_cast<TTrackEvent *>(FMemory); }
    void EnsureRoom(int records);
    void ReleaseBlock(uint32_t handle);
    void ParseChunk(const uint8_t *bytes, uint32_t length, int64_t mostEvents);
    std::vector<uint8_t> EncodeEvents() const;
    template <typename TOut> void Encode(TOut &out) const;

    int FEventCount = 0;
    int FNameEvent = -1; // index of the name event, -1 for none
    int FUpdateCount = 0;
    std::vector<std::unique_ptr<uint8_t[]>> FBlocks;
    std::vector<uint32_t> FFreeBlocks;
};

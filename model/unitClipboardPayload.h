// SPDX-License-Identifier: GPL-3.0-or-later
// Reading back the clipboard payload of a copied track range (the bytes
// TMidiTrackStream::ClipboardPayload makes), for Paste Insert. The payload
// comes from outside the program's control (any program can put bytes under
// the format's name), so every count, offset and length is checked against
// the payload before anything is used.
#pragma once

#include "model/unitMidiTrackStream.h"

#include <cstdint>
#include <vector>

// One event of a payload, with its data block copied out.
struct TPayloadEvent
{
    int32_t Time = 0;   // absolute ticks, as copied
    TEventData Data;    // DataBlock unused
    std::vector<uint8_t> Block;   // sysex bytes, or meta type then data; empty otherwise
};

struct TTrackPayload
{
    int32_t StartTime = 0;   // where the copied range began
    std::vector<TPayloadEvent> Events;   // in payload order
    int32_t RangeLength = -1;   // the copied range's length in ticks; -1 when the payload does not say
};

// How far Paste Insert moves the track's later events: the recorded length
// of the copied range, or for a payload without it the distance from the
// range's start to its last event.
int32_t PastedLength(const TTrackPayload &payload);

// Reads a payload; raises EMidiTrackStream "Invalid clipboard data" when it
// is short, its counts or offsets point outside it, or a record is not an
// event the track store can hold.
TTrackPayload ReadTrackPayload(const std::vector<uint8_t> &bytes);

// Inserts the payload's events into track at time at: each keeps its
// distance from the copied range's start; the end-of-track event of a range
// copied up to the end is not inserted, nor are the meta events at tick 0
// that named or described the copied track (its name, instrument name,
// texts, port...) unless they land at tick 0 of a track without one of
// their kind; note-ons and note-offs are paired again afterwards. Everything is checked before the track changes: raises
// EMidiTrackStream "Invalid clipboard data" for a bad payload or one whose
// events would land outside 0..2147483647 ticks, or "The track has no room
// for the pasted events", and leaves the track as it was. Marks the track modified when anything was inserted.
void PasteInsert(TMidiTrackStream &track, const std::vector<uint8_t> &bytes, int32_t at);

// Paste Insert that makes room first: every event of the track at or after
// at (the end of track too) moves later by PastedLength, except the note-offs
// of notes begun before at (those notes keep their lengths) and the meta
// events at tick 0 that name or describe the track; then the payload is
// inserted at at as PasteInsert does. Refused as PasteInsert is, and with
// "The pasted events would move the track beyond its last tick" when the
// moved events would pass the last tick; the track is then left as it was.
void PasteInsertMakingRoom(TMidiTrackStream &track, const std::vector<uint8_t> &bytes, int32_t at);

// Paste over a range: the events of [start, end) are erased (the ends of the
// notes begun there too), then the payload is inserted at start. An empty
// range (end at or before start) erases nothing. Refused as PasteInsert is;
// the track is then left as it was.
void PasteReplacing(TMidiTrackStream &track, const std::vector<uint8_t> &bytes, int32_t start, int32_t end);

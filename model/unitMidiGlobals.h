// SPDX-License-Identifier: GPL-3.0-or-later
// Vocabulary shared by every part of the program for a single MIDI event:
// the packed event record, status conventions and small arithmetic helpers.
#pragma once

#include <cstdint>
#include <string>

#pragma pack(push, 1)
// One MIDI event, exactly 5 bytes. For channel messages (0x80-0xEF) the four
// bytes after Status are Data1, Data2 and two unused bytes, so that the first
// four bytes read little-endian are the packed short message of the MIDI
// service. For system exclusive (0xF0, 0xF7) and meta events (0xFF) they hold
// DataBlock, a handle of the data block inside the owning track (see
// TMidiTrackStream::BlockData); the block's length travels beside the record.
struct TEventData
{
    uint8_t Status = 0;
    union {
        struct
        {
            uint8_t Data1;
            uint8_t Data2;
            uint8_t Data3;
            uint8_t Data4;
        };
        uint32_t DataBlock;
    };

    TEventData() : DataBlock(0) {}
    TEventData(uint8_t status, uint8_t data1, uint8_t data2) : Status(status), DataBlock(0)
    {
        Data1 = data1;
        Data2 = data2;
    }

    // The packed short message: Status + Data1 * 256 + Data2 * 65536.
    uint32_t ShortMessage() const
    {
        return uint32_t(Status) | uint32_t(Data1) << 8 | uint32_t(Data2) << 16;
    }
    static TEventData FromShortMessage(uint32_t message)
    {
        return TEventData(uint8_t(message), uint8_t(message >> 8), uint8_t(message >> 16));
    }
};
#pragma pack(pop)
static_assert(sizeof(TEventData) == 5, "TEventData must be 5 packed bytes");

namespace Midi {
constexpr uint8_t NoteOff = 0x80;
constexpr uint8_t NoteOn = 0x90;
constexpr uint8_t KeyPressure = 0xA0;
constexpr uint8_t Controller = 0xB0;
constexpr uint8_t ProgramChange = 0xC0;
constexpr uint8_t ChannelPressure = 0xD0;
constexpr uint8_t PitchBend = 0xE0;
constexpr uint8_t Sysex = 0xF0;
constexpr uint8_t SysexContinuation = 0xF7;
constexpr uint8_t Meta = 0xFF;

constexpr uint8_t MetaText = 0x01;
constexpr uint8_t MetaTrackName = 0x03;
constexpr uint8_t MetaPort = 0x21;
constexpr uint8_t MetaEndOfTrack = 0x2F;
constexpr uint8_t MetaTempo = 0x51;
constexpr uint8_t MetaTimeSignature = 0x58;

// Number of data bytes of a channel message, by the high nibble of Status.
inline int DataBytes(uint8_t status)
{
    static constexpr uint8_t table[16] = {0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 2, 1, 1, 2, 0};
    return table[status >> 4];
}
inline bool IsChannelMessage(uint8_t status) { return status >= 0x80 && status < 0xF0; }
// Events that own a data block.
inline bool HasDataBlock(uint8_t status) { return status == Sysex || status == SysexContinuation || status == Meta; }
inline bool IsNoteOn(const TEventData &d) { return (d.Status & 0xF0) == NoteOn && d.Data2 != 0; }
inline bool IsNoteOff(const TEventData &d)
{
    return (d.Status & 0xF0) == NoteOff || ((d.Status & 0xF0) == NoteOn && d.Data2 == 0);
}
} // namespace Midi

// The value with its four bytes reversed (big-endian file fields <-> host).
uint32_t SwapLong(uint32_t value);
inline uint16_t SwapWord(uint16_t value) { return uint16_t(value >> 8 | value << 8); }

// Length of one beat given the length of one quarter note: x * 4 / 2^d.
uint32_t ScaleToBeat(uint32_t x, int d);
// The inverse of ScaleToBeat: x * 2^d / 4.
uint32_t ScaleToQuarter(uint32_t x, int d);
// Beats per minute of a tempo in whole milliseconds per quarter note. A tempo
// below one millisecond (possible in a file) counts as one millisecond.
int TempoToBpm(int msPerQuarter, int d);
// Note name such as "C#5": letter, optional sharp and octave (60 is C5).
std::string NoteName(int note);
// Name of the key of a key signature as a musician writes it: sharpsFlats
// counts sharps (1 to 7) or flats (-1 to -7), minor picks the minor key of
// the signature; "E♭ Maj" or "C♯ Min" (UTF-8) with signs, "Eb Maj"
// or "C# Min" without. A count outside -7..7 gives "?" before the mode.
std::string KeySignatureName(int sharpsFlats, bool minor, bool signs = true);

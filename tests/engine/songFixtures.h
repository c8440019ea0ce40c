// SPDX-License-Identifier: GPL-3.0-or-later
// Small songs built in memory through the song's own editing calls.
#pragma once

#include "model/cmpMidiData.h"

#include <cstdint>
#include <vector>

// A new song of the given resolution with `tracks` new tracks (each holding
// only its port, name and end-of-track meta events at tick 0).
class TTestSong
{
public:
    explicit TTestSong(int ppqn = 480, int tracks = 1)
    {
        Data.New();
        for (int i = 0; i < tracks; ++i)
            Data.AddTrack(i);
        Data.SetPPQN(ppqn);
    }
    TMidiTrackStream &Track(int index) { return *Data.GetTrack(index); }
    // Deletes every event of a track, the end of track included.
    void Clear(int track)
    {
        while (Track(track).EventCount() > 0)
            Track(track).DeleteEvent(0);
    }

    // Tempo meta event: microseconds per quarter note, 3 bytes big-endian.
    void Tempo(int32_t tick, uint32_t microseconds, int track = 0)
    {
        const uint8_t bytes[3] = {uint8_t(microseconds >> 16), uint8_t(microseconds >> 8), uint8_t(microseconds)};
        Track(track).InsertMetaEvent(tick, Midi::MetaTempo, bytes, 3);
    }
    // Time signature meta event: numerator, denominator exponent, clocks, 32nds.
    void Signature(int32_t tick, uint8_t beats, uint8_t exponent, int track = 0)
    {
        const uint8_t bytes[4] = {beats, exponent, 24, 8};
        Track(track).InsertMetaEvent(tick, Midi::MetaTimeSignature, bytes, 4);
    }
    void Meta(int32_t tick, uint8_t type, const std::vector<uint8_t> &bytes, int track = 0)
    {
        Track(track).InsertMetaEvent(tick, type, bytes.data(), uint32_t(bytes.size()));
    }
    void Short(int track, int32_t tick, uint8_t status, uint8_t data1, uint8_t data2 = 0)
    {
        Track(track).InsertEvent(tick, TEventData(status, data1, data2), 0);
    }
    void Sysex(int track, int32_t tick, const std::vector<uint8_t> &bytes)
    {
        TEventData event;
        event.Status = Midi::Sysex;
        event.DataBlock = Track(track).NewDataBlock(bytes.data(), uint32_t(bytes.size()));
        Track(track).InsertEvent(tick, event, uint32_t(bytes.size()));
    }

    TMidiData Data;
};

// SPDX-License-Identifier: GPL-3.0-or-later
// Changing a song's resolution: every event keeps its place in the music,
// rounded to the nearest tick; notes keep their on before their off and at
// least a tick of length; the end of track stays last.
#include "model/cmpMidiData.h"
#include "model/unitResolution.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

TEST(Resolution, ScaledTicksRoundToTheNearest)
{
    struct TCase
    {
        int32_t Tick, From, To, Scaled;
    };
    const TCase cases[] = {
        {960, 480, 240, 480},  {1, 480, 240, 1},   {3, 480, 240, 2},   {2, 480, 960, 4},
        {100, 480, 96, 20},    {102, 480, 96, 20}, {103, 480, 96, 21}, {-3, 480, 240, -2},
        {INT32_MAX, 96, 15360, INT32_MAX}, {INT32_MAX, 15360, 96, 13421773}, {77, 480, 480, 77},
    };
    for (const TCase &c : cases)
        EXPECT_EQ(TMidiTrackStream::ScaleTime(c.Tick, c.From, c.To), c.Scaled)
            << c.Tick << " " << c.From << "->" << c.To;
}

TEST(Resolution, EveryTrackMovesWithTheResolution)
{
    TMidiData song;
    song.New();
    song.SetPPQN(480);
    song.AddTrack(1);
    TMidiTrackStream &track = *song.GetTrack(1);
    track.SetName("Lead");
    // A note of one tick at 1441 between a controller at 1441 and a program
    // change at 1442, then a note of 480 ticks.
    track.InsertEvent(1441, TEventData(0xB0, 7, 90), 0);
    track.InsertEvent(1441, TEventData(0x90, 60, 100), 0);
    track.InsertEvent(1442, TEventData(0x80, 60, 0), 0);
    track.InsertEvent(1442, TEventData(0xC0, 5, 0), 0);
    track.InsertEvent(1920, TEventData(0x90, 62, 100), 0);
    track.InsertEvent(2400, TEventData(0x99, 62, 0), 0);
    song.ClearModified();

    ChangeResolution(song, 240);
    EXPECT_EQ(song.PPQN(), 240);
    EXPECT_TRUE(song.IsModified());
    struct TRecord
    {
        int32_t Time;
        uint8_t Status;
        bool operator==(const TRecord &) const = default;
    };
    std::vector<TRecord> records;
    for (int i = 0; i < track.EventCount(); ++i)
        records.push_back({track.GetEvent(i)->Time, track.GetEvent(i)->Data.Status});
    // 1441 and 1442 both round to 721: the one-tick note keeps a tick, its
    // note-off passing the program change; the end of track follows the last
    // note-off.
    const std::vector<TRecord> expected = {{0, 0xFF}, {0, 0xFF}, {721, 0xB0}, {721, 0x90}, {721, 0xC0},
                                           {722, 0x80}, {960, 0x90}, {1200, 0x99}, {1200, 0xFF}};
    EXPECT_EQ(records, expected);
    const TTrackEvent *on = track.GetEvent(3);
    ASSERT_NE(track.Partner(on), nullptr);
    EXPECT_EQ(track.EventIndex(track.Partner(on)), 5);
    // The name record was not moved: the track still knows it.
    EXPECT_EQ(track.GetName(), "Lead");

    // The same resolution again changes nothing.
    song.ClearModified();
    ChangeResolution(song, 240);
    EXPECT_FALSE(song.IsModified());
}

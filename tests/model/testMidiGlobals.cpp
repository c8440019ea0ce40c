// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/unitMidiGlobals.h"

#include <cstring>
#include <gtest/gtest.h>

// Checks the small conversions for time signatures, tempo, note names and message packing against
// worked values. The tables include inputs a damaged file could carry, such as a huge exponent or
// a tempo of zero, which must give a defined result. Each test stands alone and shares no state.
TEST(MidiGlobals, BeatAndQuarterScaling)
{
    struct Case { uint32_t x; int d; uint32_t beat; uint32_t quarter; };
    for (const Case &c : {Case{180, 3, 90, 360}, Case{180, 1, 360, 90}, Case{180, 2, 180, 180}, Case{90, 3, 45, 180},
                          Case{180, 0, 720, 45}}) {
        // The second argument is a power-of-two exponent. For 180 and 3, the beat is 180 x 4 / 8 =
        // 90 and the quarter 180 x 8 / 4 = 360.
        EXPECT_EQ(ScaleToBeat(c.x, c.d), c.beat) << c.x << "," << c.d;
        EXPECT_EQ(ScaleToQuarter(c.x, c.d), c.quarter) << c.x << "," << c.d;
    }
    // A malformed file can carry a huge denominator exponent: no undefined shift.
    EXPECT_EQ(ScaleToBeat(180, 40), 0u);
    EXPECT_EQ(ScaleToQuarter(180, 40), 0u);
}

TEST(MidiGlobals, TempoToBpmTruncatesAndNeverDividesByZero)
{
    // 60000 / 500 = 120 at exponent 2, doubled at 3. 60000 / 428 is 140.19, cut to 140, and tempo
    // 0 counts as 1.
    EXPECT_EQ(TempoToBpm(500, 2), 120);
    EXPECT_EQ(TempoToBpm(500, 3), 240);
    EXPECT_EQ(TempoToBpm(428, 2), 140);
    EXPECT_EQ(TempoToBpm(600, 2), 100);
    EXPECT_EQ(TempoToBpm(0, 2), 60000);
}

TEST(MidiGlobals, NoteNames)
{
    struct Case { int note; const char *name; };
    for (const Case &c : {Case{0, "C0"}, Case{11, "B0"}, Case{12, "C1"}, Case{60, "C5"}, Case{61, "C#5"},
                          Case{66, "F#5"}, Case{69, "A5"}, Case{70, "A#5"}, Case{127, "G10"}})
        EXPECT_EQ(NoteName(c.note), c.name);
    EXPECT_EQ(NoteName(-1).substr(0, 1), "?");
}

TEST(MidiGlobals, SwapLongAndShortMessagePacking)
{
    EXPECT_EQ(SwapLong(0x12345678u), 0x78563412u);
    TEventData note(0x91, 0x3C, 0x64);
    EXPECT_EQ(note.ShortMessage(), 0x91u + 0x3Cu * 256 + 0x64u * 65536);
    uint32_t firstFour;
    static_assert(sizeof(firstFour) == 4);
    std::memcpy(&firstFour, &note, 4);
    // The fourth byte is Data3, which is not part of a short message, so it is masked off.
    EXPECT_EQ(firstFour & 0xFFFFFF, note.ShortMessage());
    TEventData back = TEventData::FromShortMessage(note.ShortMessage());
    EXPECT_EQ(back.Status, 0x91);
    EXPECT_EQ(back.Data1, 0x3C);
    EXPECT_EQ(back.Data2, 0x64);
    EXPECT_EQ(back.Data3, 0);
}

TEST(MidiGlobals, DataByteCounts)
{
    EXPECT_EQ(Midi::DataBytes(0x80), 2);
    EXPECT_EQ(Midi::DataBytes(0x9F), 2);
    EXPECT_EQ(Midi::DataBytes(0xB3), 2);
    EXPECT_EQ(Midi::DataBytes(0xC0), 1);
    EXPECT_EQ(Midi::DataBytes(0xD5), 1);
    EXPECT_EQ(Midi::DataBytes(0xE0), 2);
}

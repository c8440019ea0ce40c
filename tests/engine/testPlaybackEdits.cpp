// SPDX-License-Identifier: GPL-3.0-or-later
// Editing a song while it plays, against a clock the test moves. The timer
// thread is played by the test: a pass at each moment the player asks for
// (NextWakeUs) and at least every 4 ms. Every message the device receives is
// stamped with the clock, and the keys it holds down are followed.
//
// After an edit, what plays must be the edited song from the play position
// on: each channel's messages are exactly the edited track's events after
// the position, in order, each at its time under the edited tempo map;
// nothing already played comes again, no key is struck while it sounds, a
// note whose note-off the edit removed is released at once, and nothing is
// left sounding when the song has played.
#include "engine/cmpMidiPlayer.h"
#include "engine/cmpMidiPosition.h"
#include "engine/cmpTrackOutputs.h"
#include "model/unitClipboardPayload.h"
#include "outputFixtures.h"
#include "songFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

std::atomic<int64_t> NowUs{0};
int64_t TestClock() { return NowUs.load(); }

constexpr int64_t PassIntervalUs = 4000;
constexpr int Ppqn = 480;

struct TStamped
{
    int64_t Us; // from the start of playback
    uint32_t Message;
};

class PlaybackEdits : public VirtualOutputTest
{
protected:
    void SetUp() override
    {
        VirtualOutputTest::SetUp();
        NowUs = 1000000;
    }
    void TearDown() override
    {
        Player.reset();
        Outputs.SetActive(false);
        VirtualOutputTest::TearDown();
    }

    // Track 1 (channel 0): a note on every quarter, keys 60 to 71 in turn,
    // each lasting 400 ticks. Track 2 (channel 1): a long note every four
    // quarters, 1800 ticks long. Twenty quarters; 500,000 us per quarter.
    void BuildSong()
    {
        Song.Tempo(0, 500000);
        for (int q = 0; q < 20; ++q) {
            Song.Short(1, q * Ppqn, 0x90, uint8_t(60 + q % 12), 100);
            Song.Short(1, q * Ppqn + 400, 0x80, uint8_t(60 + q % 12), 0);
        }
        for (int q = 0; q < 20; q += 4) {
            Song.Short(2, q * Ppqn, 0x91, uint8_t(40 + q), 90);
            Song.Short(2, q * Ppqn + 1800, 0x81, uint8_t(40 + q), 0);
        }
        Song.Track(1).LinkNotes();
        Song.Track(2).LinkNotes();
    }

    void Start()
    {
        Outputs.SetMidiData(&Song.Data);
        Outputs.SetActive(true);
        Player = std::make_unique<TMidiPlayer>();
        Player->SetClock(&TestClock);
        Player->SetTimerResolution(1000000); // the real timer never fires
        Player->SetPostToUi(Queue.Poster());
        Player->SetTrackOutputs(&Outputs);
        Midi->ClearAll();
        StartUs = NowUs;
        LastPassUs = NowUs;
        Player->SetPlay(true);
        Drain();
    }

    // Runs the passes due up to untilUs after the start, or to the end of
    // the song.
    void PlayUntil(int64_t untilUs)
    {
        for (int guard = 0; Player->State() != TMidiPlayer::psStopped; ++guard) {
            ASSERT_LT(guard, 1000000) << "playback does not end";
            const int64_t wake = std::min(Player->NextWakeUs(), LastPassUs + PassIntervalUs);
            if (wake - StartUs > untilUs)
                return;
            NowUs = std::max(NowUs.load(), wake);
            LastPassUs = NowUs;
            Player->TimerWork();
            Drain();
            if (Player->Iterator().Finished() && !SoundingAtEnd) {
                // Everything has been sent; the stop that follows silences
                // whatever is left, so this is where a held note shows.
                SoundingAtEnd = Sounding();
            }
            Queue.ProcessPending();
        }
    }

    // An edit as every editing command of the program makes it.
    void Edit(const std::function<void()> &change)
    {
        {
            TMidiPlayer::TSongEdit edit(*Player);
            change();
        }
        Drain();
        EditAt = Sent.size();
        EditPassUs = LastPassUs - StartUs;
        EditPosition = Player->Position();
        EditTimeUs = Player->Iterator().TimeUs();
    }

    void Drain()
    {
        for (const TVirtualMidiEvent &event : Midi->Received(0)) {
            if (event.Kind != TVirtualMidiEvent::Short)
                continue;
            const uint32_t m = event.Message;
            const int kind = m & 0xF0, key = (m & 0x0F) * 128 + ((m >> 8) & 0x7F);
            if (kind == 0x90 && ((m >> 16) & 0x7F) > 0) {
                if (Down[key] > 0)
                    ++StruckWhileSounding;
                ++Down[key];
            } else if ((kind == 0x80 || kind == 0x90) && Down[key] > 0) {
                --Down[key];
            }
            Sent.push_back({NowUs - StartUs, m});
        }
        Midi->ClearAll();
    }

    int Sounding() const
    {
        int count = 0;
        for (const auto &[key, down] : Down)
            count += down;
        return count;
    }

    // What the device must receive on a channel after the edit: the channel
    // events of the edited track after the play position, each at its time
    // under the edited map, counted from the song time the edit left.
    void ExpectTheEditedSongPlays(int track, int channel)
    {
        SCOPED_TRACE(::testing::Message() << "channel " << channel);
        std::vector<TStamped> expected;
        const TMidiTrackStream &t = Song.Track(track);
        for (int i = 0; i < t.EventCount(); ++i) {
            const TTrackEvent *event = t.GetEvent(i);
            if (event->Time <= EditPosition || event->Data.Status >= 0xF0 || (event->Data.Status & 0x0F) != channel)
                continue;
            TMidiPosition map;
            map.SetMidiData(&Song.Data);
            map.SetPosition(event->Time);
            expected.push_back({EditPassUs + map.TimeUs() - EditTimeUs, event->Data.ShortMessage()});
        }
        std::vector<TStamped> sent;
        for (size_t i = EditAt; i < Sent.size(); ++i)
            if (int(Sent[i].Message & 0x0F) == channel && !(Sent[i].Us == EditPassUs && IsRelease(Sent[i].Message)))
                sent.push_back(Sent[i]);
        ASSERT_EQ(sent.size(), expected.size()) << "events sent after the edit";
        for (size_t i = 0; i < sent.size(); ++i) {
            SCOPED_TRACE(::testing::Message() << "event " << i << " due at " << expected[i].Us << " us");
            EXPECT_EQ(sent[i].Message, expected[i].Message);
            EXPECT_LE(std::llabs(sent[i].Us - expected[i].Us), 1000) << "sent at " << sent[i].Us << " us";
        }
    }
    static bool IsRelease(uint32_t m) { return (m & 0xF0) == 0x80 || ((m & 0xF0) == 0x90 && (m >> 16) == 0); }

    // Keys of a channel sounding now.
    int SoundingOn(int channel) const
    {
        int count = 0;
        for (const auto &[key, down] : Down)
            if (key / 128 == channel)
                count += down;
        return count;
    }

    TTestSong Song{Ppqn, 3};
    TTrackOutputs Outputs;
    TUiQueue Queue;
    std::unique_ptr<TMidiPlayer> Player;
    int64_t StartUs = 0, LastPassUs = 0;
    std::vector<TStamped> Sent;
    std::map<int, int> Down; // channel x 128 + key: note-ons outstanding
    int StruckWhileSounding = 0;
    std::optional<int> SoundingAtEnd;
    size_t EditAt = 0;
    int64_t EditPassUs = 0, EditTimeUs = 0;
    int32_t EditPosition = 0;
};

struct TEditCase
{
    const char *Name;
    int64_t EditAtUs; // when the edit is made, from the start of playback
    std::function<void(TTestSong &)> Change;
    bool Track1Silenced; // nothing of track 1 may sound after the edit
};

void PrintTo(const TEditCase &c, std::ostream *os) { *os << c.Name; }

class PlaybackEditCases : public PlaybackEdits, public ::testing::WithParamInterface<TEditCase>
{
};

int32_t LastTick(TTestSong &song)
{
    int32_t last = 0;
    for (int t = 0; t < song.Data.TrackCount(); ++t)
        last = std::max(last, song.Track(t).GetEvent(song.Track(t).EventCount() - 1)->Time);
    return last;
}

const TEditCase EditCases[] = {
    // Select All, then Delete with track 1 current, 1.1 s in (the note of
    // quarter 2 sounds).
    {"SelectAllDelete", 1100000, [](TTestSong &s) { s.Track(1).EraseRange(0, LastTick(s)); }, true},
    {"EraseAll", 1100000, [](TTestSong &s) { s.Data.EraseTrack(1); }, true},
    // Paste Insert of the first 2 s at 4 s, 4.1 s in (the note of quarter 8
    // sounds).
    {"PasteInsertOfThePlayedStart", 4100000,
     [](TTestSong &s) { PasteInsert(s.Track(1), s.Track(1).ClipboardPayload(0, 2 * 960 - 1), 4 * 960); }, false},
    // The first second of track 1, already played, deleted 1.55 s in (the
    // note of quarter 3 sounds).
    {"DeleteThePlayedFirstSecond", 1550000, [](TTestSong &s) { s.Track(1).EraseRange(0, 959); }, false},
};

TEST_P(PlaybackEditCases, TheEditedSongPlaysOnFromThePosition)
{
    const TEditCase &c = GetParam();
    BuildSong();
    Start();
    PlayUntil(c.EditAtUs);
    ASSERT_GT(SoundingOn(0), 0) << "a note of track 1 sounds when the edit is made";
    Edit([&] { c.Change(Song); });
    if (c.Track1Silenced) {
        EXPECT_EQ(SoundingOn(0), 0) << "the note whose note-off was removed still sounds";
    }
    PlayUntil(INT64_MAX);
    ASSERT_EQ(Player->State(), TMidiPlayer::psStopped);
    ExpectTheEditedSongPlays(1, 0);
    ExpectTheEditedSongPlays(2, 1);
    EXPECT_EQ(StruckWhileSounding, 0);
    ASSERT_TRUE(SoundingAtEnd.has_value());
    EXPECT_EQ(*SoundingAtEnd, 0) << "notes left sounding until the stop";
}

INSTANTIATE_TEST_SUITE_P(Edits, PlaybackEditCases, ::testing::ValuesIn(EditCases),
                         [](const ::testing::TestParamInfo<TEditCase> &info) { return std::string(info.param.Name); });

// Tempo markers already played, deleted from the tempo track: the rest of
// the song plays at the tempo the edited map gives.
TEST_F(PlaybackEdits, DeletingPlayedTempoMarkersRetimesTheRestOfTheSong)
{
    BuildSong();
    Song.Tempo(Ppqn, 250000);     // quarters of 0.25 s from quarter 1 (0.5 s) on
    Song.Tempo(2 * Ppqn, 250000); // a second marker at the same tempo
    Start();
    PlayUntil(1300000); // quarter 4.2
    ASSERT_EQ(Player->Position() / Ppqn, 4);
    Edit([&] { Song.Track(0).EraseRange(Ppqn, 2 * Ppqn); });
    PlayUntil(INT64_MAX);
    ExpectTheEditedSongPlays(1, 0);
    ExpectTheEditedSongPlays(2, 1);
    // Notes of track 1 now half a second apart.
    std::vector<int64_t> onsets;
    for (size_t i = EditAt; i < Sent.size(); ++i)
        if ((Sent[i].Message & 0xFF) == 0x90)
            onsets.push_back(Sent[i].Us);
    ASSERT_GE(onsets.size(), 10u);
    for (size_t i = 1; i < onsets.size(); ++i)
        EXPECT_EQ(onsets[i] - onsets[i - 1], 500000);
    EXPECT_EQ(StruckWhileSounding, 0);
}

// 600 beats at 90 beats a minute (666,667 us per quarter, as a file holds
// it): every beat leaves within a millisecond of its time; the tempo does
// not lose the part of a millisecond per beat that whole milliseconds would.
TEST_F(PlaybackEdits, SixHundredBeatsAtNinetyBeatsAMinuteDoNotDrift)
{
    Song.Tempo(0, 666667);
    for (int q = 0; q < 600; ++q) {
        Song.Short(1, q * Ppqn, 0x90, 60, 100);
        Song.Short(1, q * Ppqn + Ppqn / 2, 0x80, 60, 0);
    }
    Start();
    PlayUntil(INT64_MAX);
    std::vector<int64_t> onsets;
    for (const TStamped &sent : Sent)
        if ((sent.Message & 0xFF) == 0x90)
            onsets.push_back(sent.Us);
    ASSERT_EQ(onsets.size(), 600u);
    for (size_t beat = 0; beat < onsets.size(); ++beat) {
        const int64_t idealUs = int64_t(beat) * 60000000 / 90;
        ASSERT_LE(std::llabs(onsets[beat] - idealUs), 1000) << "beat " << beat;
    }
}

} // namespace

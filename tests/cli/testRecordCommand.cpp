// SPDX-License-Identifier: GPL-3.0-or-later
// quarvel --record: plays a song (or silence) while recording an input into
// a take, and writes the song with the take as its last track. The input is
// the virtual input 0 playing a script, as QUARVEL_MIDI_INPUT would.
#include "cli/unitCommandLine.h"
#include "cli/unitSongRecorder.h"
#include "platform/unitVirtualMidi.h"
#include "tests/model/modelFixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

// One event of a track chunk: delta time (a variable-length quantity), then
// the bytes.
Bytes Ev(uint32_t delta, const Bytes &bytes)
{
    Bytes out{uint8_t(delta & 0x7F)};
    while (delta >>= 7)
        out.insert(out.begin(), uint8_t(0x80 | (delta & 0x7F)));
    return Cat({out, bytes});
}

Bytes TrackName(const std::string &name)
{
    return Cat({Bytes{0xFF, 0x03, uint8_t(name.size())}, Text(name)});
}

const Bytes EndOfTrack{0x00, 0xFF, 0x2F, 0x00};

// Format 1, 180 ticks per quarter: "Control" at 120 bpm in 4/4, then a track
// named name with one quarter note on channel 1 (a song of 500 ms).
Bytes OneNoteSong(const std::string &name)
{
    const Bytes control = TrackChunk(Cat({Ev(0, TrackName("Control")), Ev(0, {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}),
                                          Ev(0, {0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08}), EndOfTrack}));
    const Bytes notes = TrackChunk(Cat({Ev(0, TrackName(name)), Ev(0, {0xC0, 0x00}), Ev(0, {0x90, 60, 100}),
                                        Ev(170, {0x80, 60, 0}), EndOfTrack}));
    return Cat({Header(1, 2, 180), control, notes});
}

// The note events of a track as (tick, status, note).
std::vector<std::array<int, 3>> Notes(const TMidiTrackStream &track)
{
    std::vector<std::array<int, 3>> notes;
    for (int i = 0; i < track.EventCount(); ++i) {
        const TTrackEvent *event = track.GetEvent(i);
        if ((event->Data.Status & 0xE0) == 0x80)
            notes.push_back({event->Time, event->Data.Status, event->Data.Data1});
    }
    return notes;
}

// The script counts its milliseconds from when the input opened, a moment
// after the song began (longer on a loaded machine): the notes of a take are
// where the script puts them, all later by one amount of at most maxLate
// ticks, give or take a tick of rounding.
void ExpectNotesLate(const std::vector<std::array<int, 3>> &notes, const std::vector<std::array<int, 3>> &expected,
                     int maxLate)
{
    ASSERT_EQ(notes.size(), expected.size());
    if (notes.empty())
        return;
    const int late = notes[0][0] - expected[0][0];
    EXPECT_GE(late, 0);
    EXPECT_LE(late, maxLate);
    for (size_t i = 0; i < notes.size(); ++i) {
        EXPECT_EQ(notes[i][1], expected[i][1]) << i;
        EXPECT_EQ(notes[i][2], expected[i][2]) << i;
        EXPECT_NEAR(notes[i][0] - late, expected[i][0], 1) << i;
    }
}

class RecordCommandTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto service = std::make_unique<TVirtualMidiService>(std::string());
        Midi = service.get();
        SetMidiService(std::move(service));
    }
    void TearDown() override { SetMidiService(nullptr); }

    void Script(const std::string &lines)
    {
        const std::string path = Files.Write("script.txt", Bytes(lines.begin(), lines.end()));
        Midi->SetInputFile(path);
    }

    int Run(const std::vector<std::string> &args)
    {
        Out.str({});
        Err.str({});
        return *RunCommandLine(args, Out, Err);
    }

    TVirtualMidiService *Midi = nullptr;
    TempFolder Files;
    std::ostringstream Out, Err;
};

TEST_F(RecordCommandTest, RecordsTheScriptAtItsTicksAfterTheSongsTracks)
{
    // Format 0, 480 ticks per quarter, 500 ms per quarter, one long note.
    const Bytes events = Cat({Ev(0, TrackName("Song")), Ev(0, {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}),
                              Ev(0, {0x91, 40, 90}), Ev(9600, {0x81, 40, 0}), EndOfTrack});
    const std::string song = Files.Write("song.mid", Cat({Header(0, 1, 480), TrackChunk(events)}));
    Script("500 90 3c 64\n250 80 3c 00\n");
    const std::string out = Files.File("take.mid");

    ASSERT_EQ(Run({"--record", out, "--song", song, "--seconds", "1"}), 0) << Err.str();
    EXPECT_EQ(Err.str(), "");

    TMidiData written;
    written.SetFileName(out);
    written.SetActive(true);
    EXPECT_EQ(written.Format(), 1);
    ASSERT_EQ(written.TrackCount(), 2);
    EXPECT_EQ(Notes(*written.GetTrack(0)).front(), (std::array<int, 3>{0, 0x91, 40}));
    const TMidiTrackStream &take = *written.GetTrack(1);
    EXPECT_EQ(take.GetName(), "Take 1");
    ExpectNotesLate(Notes(take), {{480, 0x90, 60}, {720, 0x80, 60}}, 30);

    // The input was echoed to the output the song played on.
    const std::vector<uint32_t> sent = Midi->ReceivedMessages(0);
    EXPECT_NE(std::find(sent.begin(), sent.end(), PackShortMessage(0x90, 60, 100)), sent.end());
}

TEST_F(RecordCommandTest, WithASongAndNoLengthItStopsAtTheSongsEnd)
{
    const std::string song = Files.Write("short.mid", OneNoteSong("Piano")); // 500 ms
    Script("100 91 40 50\n");
    const std::string out = Files.File("short-take.mid");
    ASSERT_EQ(Run({"--record", out, "--song", song, "--port", "2"}), 0) << Err.str();
    TMidiData written;
    written.SetFileName(out);
    written.SetActive(true);
    ASSERT_EQ(written.TrackCount(), 3);
    // 100 ms at 120 beats per minute and 180 ticks per quarter.
    ExpectNotesLate(Notes(*written.GetTrack(2)), {{36, 0x91, 64}}, 11);
    EXPECT_FALSE(Midi->ReceivedMessages(2).empty());
}

TEST_F(RecordCommandTest, WithoutASongItRecordsOverSilence)
{
    Script("250 90 30 40\n");
    const std::string out = Files.File("silence.mid");
    ASSERT_EQ(Run({"--record", out, "--seconds", "1", "--input", "0"}), 0) << Err.str();
    TMidiData written;
    written.SetFileName(out);
    written.SetActive(true);
    ASSERT_EQ(written.TrackCount(), 2);
    EXPECT_EQ(written.PPQN(), 180);
    ExpectNotesLate(Notes(*written.GetTrack(1)), {{90, 0x90, 48}}, 11);
}

TEST_F(RecordCommandTest, ATakeThatFillsUpIsReportedAtOnceAndTheRunFailsNamingTheDroppedMessages)
{
    Script("0 90 3c 64\n0 90 3e 64\n0 90 40 64\n");
    TSongRecorderOptions options;
    options.OutputFile = Files.File("full.mid");
    options.Seconds = 1;
    // Room for the take's three meta events, one note and its note-off.
    options.TakeCapacity = 6;
    std::atomic<bool> interrupted{false};
    EXPECT_EQ(RecordSong(options, interrupted, Err), 1);
    EXPECT_EQ(Err.str(), "The take is full: what is played from now on is not recorded\n"
                         "2 messages were dropped: the take was full\n");
    // What the take holds is written, its note closed where it stopped.
    TMidiData written;
    written.SetFileName(options.OutputFile);
    written.SetActive(true);
    ASSERT_EQ(written.TrackCount(), 2);
    const std::vector<std::array<int, 3>> notes = Notes(*written.GetTrack(1));
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0][1], 0x90);
    EXPECT_EQ(notes[1][1], 0x80);
    EXPECT_EQ(notes[1][2], 60);
}

TEST_F(RecordCommandTest, ErrorsPrintTheMessageAndFail)
{
    const std::string out = Files.File("never.mid");
    EXPECT_EQ(Run({"--record", out, "--song", Files.File("missing.mid"), "--seconds", "0"}), 1);
    EXPECT_FALSE(Err.str().empty());
    EXPECT_EQ(Run({"--record", out, "--input", "5", "--seconds", "0"}), 1);
    EXPECT_EQ(Err.str(), "Unable to open input 5\n");
    Midi->SetOutputFails(1, true);
    EXPECT_EQ(Run({"--record", out, "--port", "1", "--seconds", "0"}), 1);
    EXPECT_EQ(Err.str(), "Unable to open port Virtual Out 2: the device cannot play (no audio output, or the device is "
                         "busy or gone)\n");
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(Run({"--record", Files.File("nofolder/x/y.mid"), "--seconds", "0"}), 1);

    for (const std::vector<std::string> &bad : std::vector<std::vector<std::string>>{
             {"--record"}, {"--record", out, "--seconds"}, {"--record", out, "--input", "-1"},
             {"--record", out, "--volume", "3"}, {"--record", "--song", "x"}})
        EXPECT_EQ(Run(bad), 2) << bad.size();
}

} // namespace

// One bar of count-in at 120 beats per minute in 4/4 (2000 ms) before the
// take starts at tick 0: a note 60 ms early for the first beat is on it,
// one from the count-in's second beat is dropped, and the clicks reach the
// output device on channel 10 but not the take.
TEST_F(RecordCommandTest, CountInAndMetronomeClickBeforeAndDuringTheTake)
{
    Script("500 90 30 64\n10 80 30 00\n1430 90 3c 64\n100 80 3c 00\n");
    const std::string out = Files.File("count-in.mid");
    ASSERT_EQ(Run({"--record", out, "--metronome", "--count-in", "1", "--seconds", "3"}), 0) << Err.str();
    TMidiData written;
    written.SetFileName(out);
    written.SetActive(true);
    ASSERT_EQ(written.TrackCount(), 2);
    // The note-on, 60 ms early, lands on the take's first tick; the note-off
    // 40 ms into the take is tick 14 at 500 ms per quarter and 180 ticks per
    // quarter (later by the moment the input took to open).
    const auto notes = Notes(*written.GetTrack(1));
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0], (std::array<int, 3>{0, 0x90, 60}));
    EXPECT_EQ(notes[1][1], 0x80);
    EXPECT_GE(notes[1][0], 14);
    EXPECT_LE(notes[1][0], 14 + 11);
    const std::vector<uint32_t> sent = Midi->ReceivedMessages(0);
    EXPECT_GE(std::count(sent.begin(), sent.end(), PackShortMessage(0x99, 76, 100)), 2) << "two bars begun";
    EXPECT_GE(std::count(sent.begin(), sent.end(), PackShortMessage(0x99, 77, 70)), 4);
}

// A loop over the first bar (2000 ms at 120 beats per minute), recorded for
// two and a half passes: each pass is a take and a track of its own.
TEST_F(RecordCommandTest, RecordingInALoopWritesOneTakePerPass)
{
    Script("500 90 3c 64\n100 80 3c 00\n2000 90 3e 64\n100 80 3e 00\n");
    const std::string out = Files.File("loop.mid");
    ASSERT_EQ(Run({"--record", out, "--loop", "1", "2", "--seconds", "5"}), 0) << Err.str();
    TMidiData written;
    written.SetFileName(out);
    written.SetActive(true);
    ASSERT_EQ(written.TrackCount(), 4);
    EXPECT_EQ(written.GetTrack(1)->GetName(), "Take 1");
    EXPECT_EQ(written.GetTrack(2)->GetName(), "Take 2");
    EXPECT_EQ(written.GetTrack(3)->GetName(), "Take 3");
    // 500 ms is tick 180 of the first pass; 2600 ms tick 216 of the second.
    ExpectNotesLate(Notes(*written.GetTrack(1)), {{180, 0x90, 60}, {216, 0x80, 60}}, 11);
    ExpectNotesLate(Notes(*written.GetTrack(2)), {{216, 0x90, 62}, {252, 0x80, 62}}, 11);
    EXPECT_TRUE(Notes(*written.GetTrack(3)).empty());
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/unitSongPlayer.h"
#include "platform/unitSoftSynth.h"
#include "tests/engine/outputFixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <thread>
#include <unistd.h>
#include <sstream>

namespace {

// Writes small MIDI files to the temporary folder, plays them with PlaySong on virtual outputs,
// and checks the return value, the error text and the messages a device logged. One test skips
// playback and asks for the failure text directly. The fixture keeps a single path per process, so
// a second WriteSong in a test replaces the first song, and a song has to be played before the
// next is written. The interrupted flag is the only way these tests stop a playback early.
class SongPlayerTest : public VirtualOutputTest
{
protected:
    std::string WriteSong(const std::string &bytes)
    {
        Path = (std::filesystem::temp_directory_path() / ("quarvel-play-" + std::to_string(getpid()) + ".mid")).string();
        // The stream is a temporary, so the file is flushed and closed when this statement ends,
        // before a player opens it.
        std::ofstream(Path, std::ios::binary) << bytes;
        return Path;
    }
    void TearDown() override
    {
        std::filesystem::remove(Path);
        // This override replaces the base fixture's, which therefore has to be called here for its
        // own cleanup to run.
        VirtualOutputTest::TearDown();
    }
    std::string Path;
};

using namespace std::string_literals;

// 96 ticks per quarter at 20 ms per quarter (fast, so the test is short):
// program 10, a note of one quarter, then a controller.
const std::string ShortSong = "MThd\0\0\0\6\0\0\0\1\0\x60"s
                              "MTrk\0\0\0\x1A\0\xFF\x51\3\0\x4E\x20\0\xC2\x0A\0\x92\x40\x64\x60\x82\x40\0\0\xB2\x07\x50\0\xFF\x2F\0"s;

} // namespace

TEST_F(SongPlayerTest, PlaysEveryEventInOrderOnTheChosenDeviceAndEnds)
{
    std::atomic<bool> interrupted{false};
    std::ostringstream err;
    TSongPlayerOptions options{WriteSong(ShortSong), 2, 100};
    EXPECT_EQ(PlaySong(options, interrupted, err), 0);
    EXPECT_EQ(err.str(), "");
    TLines log = Log(2);
    // The track's program is selected when the routing is attached, then the
    // events play.
    TLines expected = {"C2 0A 00", "C2 0A 00", "92 40 64", "82 40 00", "B2 07 50"};
    // An assertion that ends the test, because the next line would read past the end of a log
    // shorter than five lines.
    ASSERT_GE(log.size(), expected.size());
    EXPECT_EQ(TLines(log.begin(), log.begin() + 5), expected);
    EXPECT_EQ(Log(0), TLines{});
}

// The delta 85 EE 00 is 5 * 16384 + 110 * 128 = 96000 ticks, or 1000 quarters of 96. With no tempo
// event a quarter lasts 500 ms, so without the interrupt the note would sound for 500 seconds.
TEST_F(SongPlayerTest, InterruptStopsAtOnceWithNotesReleased)
{
    // A note that lasts 1000 quarters.
    std::string longNote = "MThd\0\0\0\6\0\0\0\1\0\x60"s
                           "MTrk\0\0\0\x0E\0\x90\x3C\x64\x85\xEE\x00\x80\x3C\x00\0\xFF\x2F\0"s;
    std::atomic<bool> interrupted{false};
    std::ostringstream err;
    TSongPlayerOptions options{WriteSong(longNote), 1, 100};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        interrupted = true;
    });
    EXPECT_EQ(PlaySong(options, interrupted, err), 0);
    // The thread holds a reference to the local flag and must be joined before the test returns.
    stopper.join();
    TLines log = Log(1);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "90 3C 64");
    // The search starts after the note-on, so only a release that follows it counts.
    EXPECT_NE(std::find(log.begin() + 1, log.end(), "80 3C 00"), log.end());
}

TEST_F(SongPlayerTest, FailuresPrintTheProgramsMessage)
{
    std::atomic<bool> interrupted{false};
    std::ostringstream err;
    TSongPlayerOptions missingDevice{WriteSong(ShortSong), 9, 100};
    EXPECT_EQ(PlaySong(missingDevice, interrupted, err), 1);
    EXPECT_EQ(err.str(), "Unable to open port 9: there is no such device (see quarvel --list-devices)\n");
    std::ostringstream busy;
    // Outputs are numbered from 0 but named from 1, so failing output 1 is reported as Virtual Out
    // 2.
    Midi->SetOutputFails(1, true);
    TSongPlayerOptions busyDevice{WriteSong(ShortSong), 1, 100};
    EXPECT_EQ(PlaySong(busyDevice, interrupted, busy), 1);
    EXPECT_EQ(busy.str(), "Unable to open port Virtual Out 2: the device cannot play (no audio output, or the "
                          "device is busy or gone)\n");
    std::ostringstream err2;
    // The header chunk declares a length of 2 where a MIDI header has at least 6 bytes.
    TSongPlayerOptions badFile{WriteSong("MThd\0\0\0\2"s), 0, 100};
    EXPECT_EQ(PlaySong(badFile, interrupted, err2), 1);
    EXPECT_EQ(err2.str(), "Invalid MIDI header size\n");
}

// The built-in synthesizer without a soundfont says what is missing.
TEST(OutputFailureText, TheSynthesizerWithoutASoundfontNamesTheMissingSoundfont)
{
    const std::filesystem::path empty =
        std::filesystem::temp_directory_path() / ("quarvel-no-soundfont-" + std::to_string(getpid()));
    std::filesystem::create_directories(empty);
    SetSoundFontFolders({empty.string()});
    const std::string text = OutputFailureText(0, SoftSynthName);
    // The folder list outlives this test, so it is reset before the folder is deleted.
    SetSoundFontFolders({});
    std::filesystem::remove_all(empty);
    // Only the start of the text is compared, leaving the advice after "install one" free to
    // change.
    EXPECT_EQ(text.rfind("Unable to open port Quarvel Synth: no General MIDI soundfont found; install one", 0), 0u)
        << text;
}

// 4/4 at 96 ticks per quarter; the song's last event is at tick 96, in bar 1.
TEST_F(SongPlayerTest, ALoopBeyondTheSongsEndIsRefused)
{
    struct TCase
    {
        const char *From, *To, *Message;
    };
    // A bar is 4 * 96 = 384 ticks. Bar 2 may end a loop, since it closes bar 1 where the song's
    // last event lies, but may not start one. When both places are missing, as with 40 and 50, the
    // start is the one named.
    for (const TCase &c : {TCase{"2", "3", "The song has no place 2:1:0\n"}, TCase{"1", "3", "The song has no place 3:1:0\n"},
                           TCase{"40", "50", "The song has no place 40:1:0\n"}, TCase{"1", "2", ""}}) {
        SCOPED_TRACE(std::string(c.From) + " " + c.To);
        std::atomic<bool> interrupted{true}; // a loop that is accepted stops at once
        std::ostringstream err;
        TSongPlayerOptions options{WriteSong(ShortSong), 1, 100};
        options.Loop = {true, *ParseBarPlace(c.From), *ParseBarPlace(c.To)};
        EXPECT_EQ(PlaySong(options, interrupted, err), *c.Message ? 1 : 0);
        EXPECT_EQ(err.str(), c.Message);
    }
}

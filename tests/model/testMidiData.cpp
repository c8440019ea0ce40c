// SPDX-License-Identifier: GPL-3.0-or-later
#include "modelFixtures.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// Checks how a song is opened, changed and saved, by building MIDI files byte by byte in a
// temporary folder and comparing what comes back. EndTrack and NoteTrack supply the smallest chunk
// and a fuller one, which the cases wrap in headers of their own. OpenError drives each checked
// open and turns its outcome into text, so one comparison covers success and failure alike. Save
// writes to the song's current file name, so the name must be set, or changed by opening a RIFF
// file, before it is called.
Bytes EndTrack() { return TrackChunk({0x00, 0xFF, 0x2F, 0x00}); }

Bytes NoteTrack()
{
    // Channel 1 throughout: name, program 5, a note, a sysex. The delta 0x83 0x60 is 3 x 128 + 96
    // = 480 ticks, and the bytes after it, 0x3C 0x00, reuse status 0x91, so velocity 0 ends the
    // note. Tests compare saved files with these bytes, so the running status must survive too.
    return TrackChunk({0x00, 0xFF, 0x03, 0x04, 'L', 'e', 'a', 'd', 0x00, 0xC1, 0x05, 0x00, 0x91, 0x3C, 0x64, 0x83,
                       0x60, 0x3C, 0x00, 0x00, 0xF0, 0x03, 0x7E, 0x09, 0xF7, 0x00, 0xFF, 0x2F, 0x00});
}

std::string OpenError(TMidiData &song, const std::string &file)
{
    // Closing first lets a test use one song for several files in a row.
    song.SetActive(false);
    song.SetFileName(file);
    try {
        song.SetActive(true);
    } catch (const EQuarvel &e) {
        // Exceptions of other types pass through and fail the test.
        return e.what();
    }
    return "opened";
}

} // namespace

TEST(MidiData, DefaultsAndNewSong)
{
    TMidiData song;
    EXPECT_EQ(song.PPQN(), 180);
    EXPECT_EQ(song.Format(), 1);
    EXPECT_EQ(song.TrackCount(), 0);
    EXPECT_FALSE(song.Active());
    EXPECT_FALSE(song.IsModified());
    song.SetActive(true);
    EXPECT_TRUE(song.Active());
    EXPECT_EQ(song.TrackCount(), 0);
    EXPECT_EQ(song.DisplayName(), "<Untitled>");
    // 180 is already the value, so setting it again does not count as a change; 96 does.
    song.SetPPQN(180);
    EXPECT_FALSE(song.IsModified());
    song.SetPPQN(96);
    EXPECT_TRUE(song.IsModified());
}

TEST(MidiData, AddAndKillTracks)
{
    TMidiData song;
    // The argument is not a number of tracks to append: the first call on an empty song returns
    // true and leaves two tracks, the second returns false and adds one.
    EXPECT_TRUE(song.AddTrack(3));
    EXPECT_EQ(song.TrackCount(), 2);
    EXPECT_FALSE(song.AddTrack(3));
    EXPECT_EQ(song.TrackCount(), 3);
    EXPECT_EQ(song.HeaderTrackCount(), 3);

    song.GetTrack(0)->SetName("Control");
    song.GetTrack(2)->SetName("Last");
    song.ClearModified();
    // Killing a track before the last one puts a fresh three-event track in its place, so the
    // later tracks keep their numbers. Killing the last one, as below, shortens the song from 3 to
    // 2.
    song.KillTrack(0);
    EXPECT_TRUE(song.IsModified());
    EXPECT_EQ(song.TrackCount(), 3);
    EXPECT_EQ(song.GetTrack(0)->EventCount(), 3);
    EXPECT_EQ(song.GetTrack(0)->GetName(), "");
    song.KillTrack(2);
    EXPECT_EQ(song.TrackCount(), 2);
    EXPECT_EQ(song.HeaderTrackCount(), 2);
    EXPECT_EQ(song.GetTrack(2), nullptr);
}

TEST(MidiData, OpenSaveRoundTripKeepsEveryByte)
{
    TempFolder dir;
    // The header carries two bytes beyond the standard six; they must be kept and written back.
    // 0x1E0 is 480 ticks per quarter.
    Bytes file = Cat({Header(1, 2, 0x1E0, {0xAB, 0xCD}), EndTrack(), NoteTrack()});
    std::string path = dir.Write("song.mid", file);
    TMidiData song;
    ASSERT_EQ(OpenError(song, path), "opened");
    EXPECT_EQ(song.TrackCount(), 2);
    EXPECT_EQ(song.PPQN(), 480);
    EXPECT_EQ(song.ExtraHeader(), (Bytes{0xAB, 0xCD}));
    EXPECT_EQ(song.GetTrack(1)->GetName(), "Lead");
    EXPECT_EQ(song.GetTrack(1)->Channel, 1);
    EXPECT_EQ(song.GetTrack(1)->Patch, 5);
    EXPECT_FALSE(song.IsModified());
    EXPECT_EQ(song.DisplayName(), "song.mid");

    song.SetFileName(dir.File("copy.mid"));
    // The song was unmodified up to here, so without this the check after Save could not show that
    // saving clears the flag.
    song.GetTrack(1)->Modified = true;
    song.Save();
    EXPECT_FALSE(song.IsModified());
    EXPECT_EQ(ReadFile(dir.File("copy.mid")), file);
}

TEST(MidiData, HeaderEdgeCases)
{
    TempFolder dir;
    TMidiData song;
    // More chunks than announced: only the announced ones are read and saved.
    ASSERT_EQ(OpenError(song, dir.Write("a.mid", Cat({Header(1, 2, 180), EndTrack(), NoteTrack(), EndTrack()}))),
              "opened");
    EXPECT_EQ(song.TrackCount(), 2);
    song.Save();
    EXPECT_EQ(ReadFile(dir.File("a.mid")), Cat({Header(1, 2, 180), EndTrack(), NoteTrack()}));

    // A time-code division reads as an unsigned number and survives a save.
    ASSERT_EQ(OpenError(song, dir.Write("b.mid", Cat({Header(0, 1, 0xE728), EndTrack()}))), "opened");
    // 231 x 256 + 40 = 59176; read as a signed 16-bit number it would be negative.
    EXPECT_EQ(song.PPQN(), 0xE7 * 256 + 0x28);

    // A format 0 song that got more tracks keeps format 0 with its real track count.
    ASSERT_EQ(OpenError(song, dir.Write("c.mid", Cat({Header(0, 1, 96), NoteTrack()}))), "opened");
    // With one track present this adds just one, a new track of port, name and end of track, which
    // the expected bytes below spell out.
    song.AddTrack(1);
    song.Save();
    EXPECT_EQ(ReadFile(dir.File("c.mid")),
              Cat({Header(0, 2, 96), NoteTrack(), TrackChunk({0x00, 0xFF, 0x21, 0x00, 0x00, 0xFF, 0x03, 0x00, 0x00,
                                                              0xFF, 0x2F, 0x00})}));
}

TEST(MidiData, BadFilesLeaveTheSongClearedAndInactive)
{
    TempFolder dir;
    struct Case { const char *name; Bytes bytes; std::string message; };
    // The extension, not the content, chooses the reader: RIFF data named .mid fails on the file
    // ID, and a plain file named .rmi fails on the RIFF form.
    const Case cases[] = {
        {"id.mid", Cat({Text("MThx"), Be32(6), {0, 1, 0, 1, 0, 96}}), "Invalid MIDI file ID"},
        {"size.mid", Cat({Text("MThd"), Be32(5), {0, 1, 0, 1, 0}}), "Invalid MIDI header size"},
        {"short.mid", Cat({Text("MThd"), Be32(6), {0, 1}}), "Stream read error"},
        {"missing.mid", Cat({Header(1, 3, 96), EndTrack(), EndTrack()}), "Invalid track start ID"},
        {"chunk.mid", Cat({Header(1, 2, 96), EndTrack(), TrackChunk({0x00, 0x90, 0x3C})}),
         "Track data ends in the middle of an event"},
        {"riff.mid", RiffMidi(Cat({Header(0, 1, 96), EndTrack()})), "Invalid MIDI file ID"},
        {"plain.rmi", Cat({Header(0, 1, 96), EndTrack()}), "Unable to descend into RMID"},
        {"nodata.rmi", Cat({Text("RIFF"), Le32(12), Text("RMID"), Text("LIST"), Le32(0)}),
         "Unable to descend into data"},
        {"empty.mid", {}, "Invalid MIDI file ID"},
    };
    for (const Case &c : cases) {
        TMidiData song;
        // Gives the song something to lose, so that the zero track count below does not hold
        // merely because it was empty from the start.
        song.AddTrack(1);
        std::string path = dir.Write(c.name, c.bytes);
        EXPECT_EQ(OpenError(song, path), c.message) << c.name;
        EXPECT_FALSE(song.Active()) << c.name;
        EXPECT_EQ(song.TrackCount(), 0) << c.name;
        EXPECT_FALSE(song.IsModified()) << c.name;
    }
    // These two messages contain the path, which is known only at run time, so they stand outside
    // the table.
    TMidiData song;
    EXPECT_EQ(OpenError(song, dir.File("nothing.mid")), "Unable to open " + dir.File("nothing.mid"));
    EXPECT_EQ(OpenError(song, dir.Path), "Unable to open " + dir.Path + ": not a regular file");
}

// A named pipe named as a song is refused at once instead of waiting for a
// writer, as a plain file and as a RIFF file.
TEST(MidiData, ANamedPipeIsRefusedWithoutWaiting)
{
    TempFolder dir;
    for (const char *name : {"pipe.mid", "pipe.rmi"}) {
        TFifo fifo(dir.File(name));
        TMidiData song;
        EXPECT_EQ(OpenError(song, fifo.Path), "Unable to open " + fifo.Path + ": not a regular file") << name;
        // The right message could also arrive after a wait, so the fixture's flag is checked
        // separately.
        EXPECT_FALSE(fifo.Rescued) << name << ": the open waited for a writer";
        EXPECT_FALSE(song.Active()) << name;
    }
}

TEST(MidiData, RiffFilesOpenAndSaveNextToThemAsMid)
{
    TempFolder dir;
    Bytes smf = Cat({Header(1, 2, 96), EndTrack(), NoteTrack()});
    std::string path = dir.Write("tune.rmi", RiffMidi(smf));
    TMidiData song;
    ASSERT_EQ(OpenError(song, path), "opened");
    EXPECT_EQ(song.TrackCount(), 2);
    // Opening has already replaced the extension, so Save cannot write over the RIFF file.
    EXPECT_EQ(song.FileName(), dir.File("tune.MID"));
    song.Save();
    EXPECT_EQ(ReadFile(dir.File("tune.MID")), smf);
    EXPECT_EQ(ReadFile(path), RiffMidi(smf)); // the RIFF file is untouched

    TempFolder dotted;
    // The folder name has a dot too; just the part after the last dot of the file name may be
    // replaced.
    std::filesystem::create_directory(dotted.File("My.Files"));
    ASSERT_EQ(OpenError(song, dotted.Write("My.Files/tune.riff", RiffMidi(smf))), "opened");
    EXPECT_EQ(song.FileName(), dotted.File("My.Files/tune.MID"));
}

TEST(MidiData, FailedSaveKeepsTheOldFileAndTheModifiedFlags)
{
    TempFolder dir;
    Bytes original = Cat({Header(1, 1, 96), NoteTrack()});
    std::string path = dir.Write("keep.mid", original);
    TMidiData song;
    ASSERT_EQ(OpenError(song, path), "opened");
    // The original is 51 bytes and would fit under the limit below. Fifty events of at least three
    // bytes each push the new file well past 64.
    for (int i = 0; i < 50; ++i)
        song.GetTrack(0)->InsertEvent(i * 10, TEventData(0xB1, 7, uint8_t(i)), 0);

    // A disk that fills up after 64 bytes: the write fails half-way, even for root.
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit tiny = old;
    // Lowering the soft limit alone allows it to be raised again without privileges.
    tiny.rlim_cur = 64;
    // Writing past the limit raises SIGXFSZ, which would end the process by default; ignored, it
    // lets the write return an error instead.
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &tiny);
    EXPECT_THROW(song.Save(), EQuarvel);
    // Limit and handler belong to the whole process, so both are put back before anything else
    // writes a file.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);

    EXPECT_TRUE(song.IsModified());
    EXPECT_EQ(ReadFile(path), original);
    int files = 0; // no temporary file is left behind
    for (auto &entry : std::filesystem::directory_iterator(dir.Path))
        files += entry.is_regular_file();
    EXPECT_EQ(files, 1);

    song.Save(); // and with room on the disk it works
    EXPECT_FALSE(song.IsModified());
    EXPECT_GT(ReadFile(path).size(), original.size());
}

TEST(MidiData, SaveToAMissingFolderFailsCleanly)
{
    TempFolder dir;
    TMidiData song;
    song.AddTrack(1);
    song.SetFileName(dir.File("no/such/folder.mid"));
    // Save does not create missing folders, and the change stays marked as unsaved.
    EXPECT_THROW(song.Save(), EFCreateError);
    EXPECT_TRUE(song.IsModified());
}

// On Linux a backslash is an ordinary character of a file name.
TEST(MidiData, OnlySlashSeparatesFolders)
{
    TMidiData song;
    song.SetFileName("/songs/Rock\\Pop.mid");
    EXPECT_EQ(song.DisplayName(), "Rock\\Pop.mid");

    TempFolder dir;
    Bytes smf = Cat({Header(1, 2, 96), EndTrack(), NoteTrack()});
    std::string rmi = dir.Write("a.b\\tune.rmi", RiffMidi(smf));
    ASSERT_EQ(OpenError(song, rmi), "opened");
    // The backslash does not split the name, so this is one file name with two dots, and the last
    // one starts the extension.
    EXPECT_EQ(song.FileName(), dir.File("a.b\\tune.MID"));
    EXPECT_EQ(song.DisplayName(), "a.b\\tune.MID");
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Recovery files: written beside nothing of the song's own, found only once
// their owner is gone, read back as the song with its own file name, kept
// apart for several songs, removed with their locks.
#include "modelFixtures.h"

#include "model/unitAutosave.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The recovery folder in a folder of the test's own.
class TStateHome
{
public:
    TStateHome()
    {
        const char *old = getenv("XDG_STATE_HOME");
        FHadOld = old != nullptr;
        if (old)
            FOld = old;
        setenv("XDG_STATE_HOME", FFolder.Path.c_str(), 1);
    }
    ~TStateHome()
    {
        if (FHadOld)
            setenv("XDG_STATE_HOME", FOld.c_str(), 1);
        else
            unsetenv("XDG_STATE_HOME");
    }
    std::string Recovery() const { return FFolder.File("quarvel"); }
    std::set<std::string> Files() const
    {
        std::set<std::string> names;
        if (std::filesystem::exists(Recovery()))
            for (const auto &entry : std::filesystem::directory_iterator(Recovery()))
                names.insert(entry.path().filename().string());
        return names;
    }

private:
    TempFolder FFolder;
    std::string FOld;
    bool FHadOld = false;
};

Bytes SmallSong() { return Cat({Header(1, 1, 96), TrackChunk({0x00, 0x90, 0x3C, 0x64, 0x60, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00})}); }

Bytes SongBytes(TMidiData &song)
{
    TMemoryStream stream;
    song.SaveToStream(stream);
    return stream.Bytes();
}

// Opens file and adds a controller at tick, so that the song differs from
// its file.
void OpenAndEdit(TMidiData &song, const std::string &file, int32_t tick)
{
    song.SetFileName(file);
    song.SetActive(true);
    song.GetTrack(0)->InsertEvent(tick, TEventData(0xB0, 7, 100), 0);
}

ino_t Inode(const std::string &file)
{
    struct stat st = {};
    ::stat(file.c_str(), &st);
    return st.st_ino;
}

} // namespace

TEST(Autosave, TheSongGoesToARecoveryFileThatIsOfferedOnlyOnceItsOwnerIsGone)
{
    TempFolder dir;
    TStateHome state;
    const std::string path = dir.Write("song.mid", SmallSong());
    TMidiData song;
    OpenAndEdit(song, path, 10);
    const int64_t before = int64_t(std::time(nullptr));
    std::string recoveryFile;
    {
        TAutosave autosave;
        ASSERT_TRUE(autosave.Write(song));
        autosave.Wait();
        EXPECT_EQ(autosave.LastError(), "");
        recoveryFile = autosave.FileName();
        EXPECT_EQ(recoveryFile.rfind(state.Recovery() + "/autosave-", 0), 0u) << recoveryFile;
        EXPECT_TRUE(std::filesystem::exists(recoveryFile));
        // The song's own file is not touched, and the song stays unsaved.
        EXPECT_EQ(ReadFile(path), SmallSong());
        EXPECT_TRUE(song.IsModified());
        // The program that writes it still runs.
        EXPECT_TRUE(FindRecoveryFiles().empty());
    } // the program ends without removing it (a crash, a signal)

    std::vector<TRecoveryFile> found = FindRecoveryFiles();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].FileName(), recoveryFile);
    EXPECT_EQ(found[0].SongPath(), path);
    EXPECT_GE(found[0].SavedAt(), before);
    EXPECT_LE(found[0].SavedAt(), int64_t(std::time(nullptr)));
    // While one start offers it, no other does.
    EXPECT_TRUE(FindRecoveryFiles().empty());

    TMidiData recovered;
    found[0].LoadInto(recovered);
    EXPECT_EQ(SongBytes(recovered), SongBytes(song));
    EXPECT_EQ(recovered.FileName(), path);
    EXPECT_TRUE(recovered.IsModified());
    found[0].Discard();
    EXPECT_TRUE(state.Files().empty());
}

TEST(Autosave, SeveralSongsKeepRecoveryFilesOfTheirOwnUntilSavedOrClosed)
{
    TempFolder dir;
    TStateHome state;
    TMidiData first, second, untitled;
    OpenAndEdit(first, dir.Write("first.mid", SmallSong()), 10);
    OpenAndEdit(second, dir.Write("second.mid", SmallSong()), 20);
    untitled.New();
    untitled.AddTrack(0);
    {
        TAutosave a, b, c, removed;
        a.WriteNow(first);
        b.WriteNow(second);
        c.WriteNow(untitled);
        removed.WriteNow(second);
        EXPECT_EQ(std::set<std::string>({a.FileName(), b.FileName(), c.FileName(), removed.FileName()}).size(), 4u);
        // A save or a clean close removes the file and its lock.
        const std::string gone = removed.FileName();
        removed.Remove();
        EXPECT_EQ(removed.FileName(), "");
        EXPECT_FALSE(std::filesystem::exists(gone));
        EXPECT_FALSE(std::filesystem::exists(gone + ".lock"));
        EXPECT_EQ(state.Files().size(), 6u); // three files, three locks
    }
    std::vector<TRecoveryFile> found = FindRecoveryFiles();
    ASSERT_EQ(found.size(), 3u);
    std::set<std::string> songs;
    for (TRecoveryFile &file : found) {
        songs.insert(file.SongPath());
        TMidiData song;
        file.LoadInto(song);
        TMidiData &original = file.SongPath().empty() ? untitled : file.SongPath() == first.FileName() ? first : second;
        EXPECT_EQ(SongBytes(song), SongBytes(original)) << file.SongPath();
    }
    EXPECT_EQ(songs, (std::set<std::string>{"", first.FileName(), second.FileName()}));
}

TEST(Autosave, AnUnchangedSongIsNotWrittenAgainAndAChangedOneReplacesTheFileWhole)
{
    TempFolder dir;
    TStateHome state;
    TMidiData song;
    OpenAndEdit(song, dir.Write("song.mid", SmallSong()), 10);
    TAutosave autosave;
    autosave.WriteNow(song);
    const std::string file = autosave.FileName();
    const ino_t first = Inode(file);
    ASSERT_TRUE(autosave.Write(song));
    autosave.Wait();
    EXPECT_EQ(Inode(file), first);

    // A new file renamed over the old one: never a half-written file.
    song.GetTrack(0)->InsertEvent(30, TEventData(0xB0, 10, 64), 0);
    ASSERT_TRUE(autosave.Write(song));
    autosave.Wait();
    EXPECT_EQ(autosave.FileName(), file);
    EXPECT_NE(Inode(file), first);
    EXPECT_EQ(state.Files(), (std::set<std::string>{file.substr(file.rfind('/') + 1),
                                                    file.substr(file.rfind('/') + 1) + ".lock"}));
}

TEST(Autosave, AnAdoptedRecoveryFileIsWrittenAgainAndRemovedByItsNewOwner)
{
    TempFolder dir;
    TStateHome state;
    TMidiData song;
    OpenAndEdit(song, dir.Write("song.mid", SmallSong()), 10);
    {
        TAutosave crashed;
        crashed.WriteNow(song);
    }
    std::vector<TRecoveryFile> found = FindRecoveryFiles();
    ASSERT_EQ(found.size(), 1u);
    const std::string file = found[0].FileName();
    TMidiData recovered;
    found[0].LoadInto(recovered);
    TAutosave autosave;
    autosave.Adopt(std::move(found[0]));
    EXPECT_EQ(autosave.FileName(), file);
    // Still owned: not offered again.
    EXPECT_TRUE(FindRecoveryFiles().empty());
    recovered.GetTrack(0)->InsertEvent(40, TEventData(0xB0, 10, 1), 0);
    autosave.WriteNow(recovered);
    EXPECT_EQ(autosave.FileName(), file);
    EXPECT_EQ(state.Files().size(), 2u);
    autosave.Remove();
    EXPECT_TRUE(state.Files().empty());
}

TEST(Autosave, LeftoverLocksGoAndFilesThatCannotBeReadAreSetAsideAndTold)
{
    TStateHome state;
    TMidiData song;
    song.New();
    song.AddTrack(0);
    std::string damagedHeader;
    {
        TAutosave autosave, overwritten;
        autosave.WriteNow(song);
        overwritten.WriteNow(song);
        damagedHeader = overwritten.FileName();
    }
    ASSERT_EQ(state.Files().size(), 4u);
    // The first 8 bytes of one overwritten.
    {
        Bytes bytes = ReadFile(damagedHeader);
        std::fill(bytes.begin(), bytes.begin() + 8, uint8_t('x'));
        TempFolder scratch;
        std::filesystem::remove(damagedHeader);
        std::filesystem::copy_file(scratch.Write("w", bytes), damagedHeader);
    }
    const Bytes damagedBytes = ReadFile(damagedHeader);
    TempFolder scratch;
    // A lock without its file, a file that is no recovery file, one cut
    // short, the unfinished write of a program that is gone.
    scratch.Write("x", {});
    std::filesystem::copy_file(scratch.File("x"), state.Recovery() + "/autosave-AAAAAA.lock");
    scratch.Write("y", Text("not a song"));
    std::filesystem::copy_file(scratch.File("y"), state.Recovery() + "/autosave-BBBBBB");
    scratch.Write("z", Text("QVAUTO01"));
    std::filesystem::copy_file(scratch.File("z"), state.Recovery() + "/autosave-CCCCCC");
    std::filesystem::copy_file(scratch.File("y"), state.Recovery() + "/autosave-EEEEEE.new");
    std::vector<std::string> damaged;
    std::vector<TRecoveryFile> found = FindRecoveryFiles(&damaged);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].SongPath(), "");
    EXPECT_FALSE(std::filesystem::exists(state.Recovery() + "/autosave-AAAAAA.lock"));
    EXPECT_FALSE(std::filesystem::exists(state.Recovery() + "/autosave-EEEEEE.new"));
    // Each unreadable file is kept under another name and named to the caller.
    const std::string name = damagedHeader.substr(damagedHeader.rfind('/') + 1);
    std::vector<std::string> expected{state.Recovery() + "/damaged-autosave-BBBBBB",
                                      state.Recovery() + "/damaged-autosave-CCCCCC",
                                      state.Recovery() + "/damaged-" + name};
    std::sort(damaged.begin(), damaged.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(damaged, expected);
    EXPECT_EQ(ReadFile(state.Recovery() + "/damaged-" + name), damagedBytes);
    EXPECT_EQ(ReadFile(state.Recovery() + "/damaged-autosave-BBBBBB"), Text("not a song"));
    EXPECT_FALSE(std::filesystem::exists(damagedHeader));
    EXPECT_FALSE(std::filesystem::exists(damagedHeader + ".lock"));
    found.clear();
    // Not offered, nor told, again.
    damaged.clear();
    EXPECT_EQ(FindRecoveryFiles(&damaged).size(), 1u);
    EXPECT_TRUE(damaged.empty());
}

// Recovery files hold unsaved work: nobody else may read them, whatever the
// user's umask.
TEST(Autosave, RecoveryFilesAreReadableByTheirOwnerAlone)
{
    TStateHome state;
    TMidiData song;
    song.New();
    song.AddTrack(0);
    const mode_t umask = ::umask(022);
    TAutosave autosave;
    autosave.WriteNow(song);
    song.GetTrack(0)->InsertEvent(10, TEventData(0xB0, 7, 1), 0);
    ASSERT_TRUE(autosave.Write(song));
    autosave.Wait();
    ::umask(umask);
    ASSERT_EQ(autosave.LastError(), "");
    for (const std::string &file : {autosave.FileName(), autosave.FileName() + ".lock"}) {
        struct stat st = {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
    }
}

// The recovery folder replaced by a link to another folder while the
// program runs: the next autosave still goes to the folder it opened.
TEST(Autosave, AFolderReplacedByALinkIsNotWrittenThrough)
{
    TStateHome state;
    TempFolder elsewhere;
    TMidiData song;
    song.New();
    song.AddTrack(0);
    TAutosave autosave;
    autosave.WriteNow(song);
    const std::string name = autosave.FileName().substr(autosave.FileName().rfind('/') + 1);
    const std::string moved = state.Recovery() + "-moved";
    std::filesystem::rename(state.Recovery(), moved);
    std::filesystem::create_directory_symlink(elsewhere.Path, state.Recovery());

    song.GetTrack(0)->InsertEvent(10, TEventData(0xB0, 7, 1), 0);
    autosave.WriteNow(song);
    song.GetTrack(0)->InsertEvent(20, TEventData(0xB0, 7, 2), 0);
    ASSERT_TRUE(autosave.Write(song));
    autosave.Wait();
    EXPECT_EQ(autosave.LastError(), "");
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.Path));
    // The folder opened first holds the song as last written.
    const Bytes written = ReadFile(moved + "/" + name);
    const Bytes song2 = SongBytes(song);
    ASSERT_GE(written.size(), song2.size());
    EXPECT_TRUE(std::equal(song2.begin(), song2.end(), written.end() - std::ptrdiff_t(song2.size())));
    autosave.Remove();
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.Path));
    EXPECT_TRUE(std::filesystem::is_empty(moved));
    std::filesystem::remove(state.Recovery());
}

// A song named by a relative path is kept under its absolute path: the next
// start, in another folder, must find the same file.
TEST(Autosave, TheSongsPathIsKeptAbsolute)
{
    TempFolder dir;
    TStateHome state;
    dir.Write("song.mid", SmallSong());
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path);
    TMidiData song;
    OpenAndEdit(song, "song.mid", 10);
    {
        TAutosave crashed;
        crashed.WriteNow(song);
    }
    std::filesystem::current_path(before);
    std::vector<TRecoveryFile> found = FindRecoveryFiles();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].SongPath(), dir.File("song.mid"));
    TMidiData recovered;
    found[0].LoadInto(recovered);
    EXPECT_EQ(recovered.FileName(), dir.File("song.mid"));
}

// Whoever edits the song counts its changes: while the count stands, the
// song is not taken again (taking it costs as much as writing it), and a
// new count writes what the song holds now.
TEST(Autosave, ASongWhoseChangeCountStandsIsNotTakenAgain)
{
    TempFolder dir;
    TStateHome state;
    TMidiData song;
    OpenAndEdit(song, dir.Write("song.mid", SmallSong()), 10);
    TAutosave autosave;
    ASSERT_TRUE(autosave.Write(song, 1));
    autosave.Wait();
    const std::string file = autosave.FileName();
    const ino_t first = Inode(file);
    // A change the count does not show (nor the number of events): the song
    // is not looked at.
    song.GetTrack(0)->GetEvent(0)->Data.Data2 = 1;
    ASSERT_TRUE(autosave.Write(song, 1));
    autosave.Wait();
    EXPECT_EQ(Inode(file), first);
    ASSERT_TRUE(autosave.Write(song, 2));
    autosave.Wait();
    EXPECT_NE(Inode(file), first);
    const ino_t second = Inode(file);
    // Events added or taken away show even without a new count.
    song.GetTrack(0)->InsertEvent(30, TEventData(0xB0, 10, 64), 0);
    ASSERT_TRUE(autosave.Write(song, 2));
    autosave.Wait();
    EXPECT_NE(Inode(file), second);
    std::vector<TRecoveryFile> none = FindRecoveryFiles();
    EXPECT_TRUE(none.empty());
    autosave.Remove();
}

// A RIFF song is named after its Standard MIDI File (".MID"); where that is
// another song's file, Save must ask for a name instead of writing over it.
// Recovered from its recovery file, the song still asks. A recovery file of
// the first form, which does not know the RIFF file, is still read.
TEST(Autosave, ARecoveredRiffSongStillAsksForANameBeforeReplacingAnotherFile)
{
    TempFolder dir;
    TStateHome state;
    const std::string other = dir.Write("tune.MID", SmallSong());
    const std::string rmi = dir.Write("tune.rmi", RiffMidi(SmallSong()));
    TMidiData song;
    OpenAndEdit(song, rmi, 10);
    ASSERT_EQ(song.FileName(), other);
    ASSERT_TRUE(song.SaveNeedsNewName());
    {
        TAutosave crashed;
        crashed.WriteNow(song);
    }
    std::vector<TRecoveryFile> found = FindRecoveryFiles();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].SongPath(), other);
    TMidiData recovered;
    found[0].LoadInto(recovered);
    EXPECT_EQ(recovered.FileName(), other);
    EXPECT_EQ(SongBytes(recovered), SongBytes(song));
    EXPECT_TRUE(recovered.IsModified());
    EXPECT_TRUE(recovered.SaveNeedsNewName());
    found[0].Discard();

    // "QVAUTO01", the song's path, the time, the song.
    Bytes first = Text("QVAUTO01");
    for (int i = 0; i < 4; ++i)
        first.push_back(uint8_t(other.size() >> (8 * i)));
    first.insert(first.end(), other.begin(), other.end());
    for (int i = 0; i < 8; ++i)
        first.push_back(uint8_t(i == 0 ? 100 : 0));
    first = Cat({first, SmallSong()});
    TempFolder scratch;
    std::filesystem::create_directories(state.Recovery());
    std::filesystem::copy_file(scratch.Write("old", first), state.Recovery() + "/autosave-DDDDDD");
    found = FindRecoveryFiles();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].SongPath(), other);
    EXPECT_EQ(found[0].SavedAt(), 100);
    TMidiData old;
    found[0].LoadInto(old);
    EXPECT_EQ(old.FileName(), other);
    EXPECT_EQ(old.TrackCount(), 1);
    EXPECT_TRUE(old.IsModified());
}

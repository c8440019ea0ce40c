// Saving respects the user's files: links, permissions, read-only files,
// hard links, size limits, long names and folders that take no new file.
#include "modelFixtures.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

Bytes SmallSong() { return Cat({Header(1, 1, 96), TrackChunk({0x00, 0x90, 0x3C, 0x64, 0x60, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00})}); }

// Opens file, adds a controller so that the song differs from the file.
void OpenAndEdit(TMidiData &song, const std::string &file)
{
    song.SetFileName(file);
    song.SetActive(true);
    song.GetTrack(0)->InsertEvent(10, TEventData(0xB0, 7, 100), 0);
}

int FilesIn(const std::string &folder)
{
    int files = 0;
    for (auto &entry : std::filesystem::directory_iterator(folder))
        files += entry.is_regular_file() || entry.is_symlink();
    return files;
}

mode_t Mode(const std::string &file)
{
    struct stat st;
    stat(file.c_str(), &st);
    return st.st_mode & 07777;
}

} // namespace

TEST(SafeSave, SavingThroughALinkReplacesItsTargetAndKeepsTheLink)
{
    TempFolder dir;
    std::filesystem::create_directory(dir.File("real"));
    std::string target = dir.Write("real/song.mid", SmallSong());
    std::filesystem::create_symlink("real/song.mid", dir.File("link.mid"));
    TMidiData song;
    OpenAndEdit(song, dir.File("link.mid"));
    song.Save();
    EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link.mid")));
    EXPECT_GT(ReadFile(target).size(), SmallSong().size());
    EXPECT_EQ(FilesIn(dir.File("real")), 1); // no temporary file left beside the target
}

TEST(SafeSave, TheNewFileKeepsThePermissionBits)
{
    TempFolder dir;
    std::string path = dir.Write("song.mid", SmallSong());
    chmod(path.c_str(), 0640);
    TMidiData song;
    OpenAndEdit(song, path);
    song.Save();
    EXPECT_EQ(Mode(path), 0640u);
    EXPECT_GT(ReadFile(path).size(), SmallSong().size());
}

TEST(SafeSave, AReadOnlyFileIsNotReplaced)
{
    TempFolder dir;
    std::string path = dir.Write("song.mid", SmallSong());
    chmod(path.c_str(), 0444);
    TMidiData song;
    OpenAndEdit(song, path);
    try {
        song.Save();
        FAIL() << "saved over a read-only file";
    } catch (const EFCreateError &e) {
        EXPECT_EQ(std::string(e.what()), "Unable to create " + path);
    }
    EXPECT_EQ(ReadFile(path), SmallSong());
    EXPECT_EQ(Mode(path), 0444u);
    EXPECT_TRUE(song.IsModified());
    EXPECT_EQ(FilesIn(dir.Path), 1);
}

TEST(SafeSave, AHardLinkedFileIsWrittenInPlaceSoThatEveryNameSeesTheSave)
{
    TempFolder dir;
    std::string path = dir.Write("song.mid", SmallSong());
    std::filesystem::create_hard_link(path, dir.File("other.mid"));
    TMidiData song;
    OpenAndEdit(song, path);
    song.Save();
    EXPECT_GT(ReadFile(path).size(), SmallSong().size());
    EXPECT_EQ(ReadFile(dir.File("other.mid")), ReadFile(path));
    EXPECT_EQ(std::filesystem::hard_link_count(path), 2u);
}

// Without SIGXFSZ ignored: before the mend this killed the test program.
TEST(SafeSave, AFileSizeLimitFailsTheSaveAndTheProgramCarriesOn)
{
    TempFolder dir;
    std::string path = dir.Write("song.mid", SmallSong());
    TMidiData song;
    OpenAndEdit(song, path);
    for (int i = 0; i < 100; ++i)
        song.GetTrack(0)->InsertEvent(i, TEventData(0xB0, 7, 1), 0);
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit tiny = old;
    tiny.rlim_cur = 100;
    setrlimit(RLIMIT_FSIZE, &tiny);
    std::string message;
    try {
        song.Save();
    } catch (const EQuarvel &e) {
        message = e.what();
    }
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(message, "Stream write error");
    EXPECT_EQ(ReadFile(path), SmallSong());
    EXPECT_EQ(FilesIn(dir.Path), 1);
    EXPECT_TRUE(song.IsModified());
}

TEST(SafeSave, ANameNearTheLengthLimitSaves)
{
    TempFolder dir;
    std::string name = std::string(251, 'n') + ".mid"; // 255 bytes, the most a name may have
    TMidiData song;
    song.AddTrack(1);
    song.SetFileName(dir.File(name));
    song.Save();
    EXPECT_FALSE(song.IsModified());
    EXPECT_EQ(FilesIn(dir.Path), 1);
}

// In a folder that takes no new file the save writes the file itself. The
// system lets root create files anywhere, so root runs the save as "nobody".
TEST(SafeSave, AFolderWithoutRoomForANewFileIsSavedInPlace)
{
    TempFolder dir;
    chmod(dir.Path.c_str(), 0755);
    std::string path = dir.Write("song.mid", SmallSong());
    chmod(path.c_str(), 0666);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(3);
        if (geteuid() != 0)
            chmod(dir.Path.c_str(), 0555);
        try {
            TMidiData song;
            OpenAndEdit(song, path);
            song.Save();
            _exit(song.IsModified() ? 4 : 0);
        } catch (...) {
            _exit(5);
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    chmod(dir.Path.c_str(), 0700);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    TMidiData back;
    back.SetFileName(path);
    back.SetActive(true);
    EXPECT_EQ(back.GetTrack(0)->EventCount(), 4);
    EXPECT_EQ(FilesIn(dir.Path), 1);
}

TEST(SafeSave, ARenamedRiffSongAsksForANameWhenTheMidFileExists)
{
    TempFolder dir;
    Bytes smf = SmallSong();
    std::string rmi = dir.Write("tune.rmi", RiffMidi(smf));
    TMidiData song;
    song.SetFileName(rmi);
    song.SetActive(true);
    EXPECT_EQ(song.FileName(), dir.File("tune.MID"));
    EXPECT_FALSE(song.SaveNeedsNewName()); // nothing of that name yet

    Bytes unrelated = Cat({Header(0, 1, 480), TrackChunk({0x00, 0xFF, 0x2F, 0x00})});
    dir.Write("tune.MID", unrelated);
    EXPECT_TRUE(song.SaveNeedsNewName());
    song.SetFileName(dir.File("tune.MID")); // the user chose the name
    EXPECT_FALSE(song.SaveNeedsNewName());

    song.SetFileName(rmi);
    song.SetActive(false);
    song.SetActive(true);
    EXPECT_TRUE(song.SaveNeedsNewName());
    std::filesystem::remove(dir.File("tune.MID"));
    song.Save();
    EXPECT_EQ(ReadFile(dir.File("tune.MID")), smf);
    EXPECT_FALSE(song.SaveNeedsNewName()); // after the save that file is the song's own
}

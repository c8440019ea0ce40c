// SPDX-License-Identifier: GPL-3.0-or-later
// Saving respects the user's files: links, permissions, read-only files,
// hard links, size limits, long names and folders that take no new file.
#include "modelFixtures.h"

#include "model/unitSaveRecovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <cstddef>
#include <functional>
#include <system_error>
#include <iostream>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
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

// The recovery folder of the saves in a folder of the test's own.
class TStateHome
{
public:
    TStateHome()
    {
        const char *old = getenv("XDG_STATE_HOME");
        if (old)
            FOld = old;
        FHadOld = old != nullptr;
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

private:
    TempFolder FFolder;
    std::string FOld;
    bool FHadOld = false;
};

// A song of about size bytes: many controller events on track 1.
Bytes LargeSong(size_t size, uint8_t value)
{
    Bytes events;
    events.reserve(size + 16);
    while (events.size() < size) {
        events.insert(events.end(), {0x01, 0xB0, 0x07, value});
    }
    events.insert(events.end(), {0x00, 0xFF, 0x2F, 0x00});
    return Cat({Header(1, 1, 96), TrackChunk(events)});
}

// Runs body in a child process and kills it (SIGKILL) delayUs microseconds
// after the child says it has begun (one byte on the pipe); true when the
// kill came before the child ended.
bool KillPartWay(const std::function<void(int signal)> &body, int delayUs)
{
    int ready[2];
    if (pipe(ready) != 0)
        return false;
    pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        body(ready[1]);
        _exit(0);
    }
    close(ready[1]);
    char byte = 0;
    const bool began = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    if (began && delayUs > 0)
        usleep(useconds_t(delayUs));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFSIGNALED(status);
}

// The whole file in one read (the fixtures' reader goes byte by byte).
Bytes Contents(const std::string &path)
{
    Bytes bytes(std::filesystem::file_size(path));
    std::ifstream(path, std::ios::binary).read(reinterpret_cast<char *>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}

std::vector<std::string> NamesIn(const std::string &folder)
{
    std::vector<std::string> names;
    for (auto &entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The system's words for an error number.
std::string Reason(int error) { return std::generic_category().message(error); }

// Runs body in a child process and hands back what it wrote to its pipe;
// the child's exit code in status. Exit code 77 means the child could not
// set itself up (the test is skipped then).
std::string InChild(const std::function<std::string()> &body, int &status)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        const std::string said = body();
        (void)!write(pipeEnds[1], said.data(), said.size());
        _exit(0);
    }
    close(pipeEnds[1]);
    std::string said;
    char block[512];
    for (ssize_t n; (n = read(pipeEnds[0], block, sizeof block)) > 0;)
        said.append(block, size_t(n));
    close(pipeEnds[0]);
    int raw = 0;
    waitpid(child, &raw, 0);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return said;
}

// The message a song's save ends with, or "saved".
std::string SaveMessage(TMidiData &song)
{
    try {
        song.Save();
        return "saved";
    } catch (const std::exception &e) {
        return e.what();
    }
}

// Mounts a file system of the given size on folder, seen only by this
// process and its children; false where that is not allowed.
bool MountSmallDisk(const std::string &folder, const std::string &size)
{
    return unshare(CLONE_NEWNS) == 0 && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size + ",mode=0700").c_str()) == 0;
}

// From here on this process may not remove files: unlink and unlinkat fail
// with EPERM. False where the filter cannot be installed.
bool ForbidRemovingFiles()
{
#if defined(__NR_unlink) && defined(__NR_unlinkat)
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_unlink, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_unlinkat, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
    };
    struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#else
    return false;
#endif
}

} // namespace

// A save killed while it writes the new song leaves nothing beside the
// song: the temporary file has no name until it is complete.
TEST(SafeSave, ASaveKilledPartWayLeavesNoTemporaryFile)
{
    TempFolder dir;
    const Bytes old = LargeSong(1 << 20, 1);
    const Bytes fresh = LargeSong(2 << 20, 2);
    const std::string path = dir.Write("song.mid", old);
    const bool killed = KillPartWay(
        [&](int signal) {
            TSafeFileStream stream(path);
            stream.WriteBuffer(fresh.data(), int64_t(fresh.size() / 2));
            (void)!write(signal, "w", 1);
            pause(); // killed here, half-way through the song
        },
        0);
    ASSERT_TRUE(killed);
    EXPECT_EQ(NamesIn(dir.Path), std::vector<std::string>{"song.mid"});
    EXPECT_EQ(ReadFile(path), old);
}

// Named temporary files of this song's older than a minute are what killed
// saves left; a save removes them, and leaves younger ones (a save that may
// still run) and other songs' alone.
TEST(SafeSave, ASaveRemovesItsSongsLeftoversOlderThanAMinute)
{
    TempFolder dir;
    const std::string path = dir.Write("song.mid", SmallSong());
    const std::string other = dir.Write("other.mid", SmallSong());
    const std::string ownPrefix = TSafeFileStream::TemporaryPrefix(path);
    const std::string otherPrefix = TSafeFileStream::TemporaryPrefix(other);
    ASSERT_NE(ownPrefix, otherPrefix);
    ASSERT_EQ(ownPrefix.rfind(dir.Path + "/.quarvel-", 0), 0u);
    struct TLeftover
    {
        std::string Name;
        int AgeSeconds;
        bool Stays;
    };
    const std::vector<TLeftover> leftovers{
        {ownPrefix + "Ab12Cd", 120, false},
        {ownPrefix + "Zz99yy", 10, true},
        {otherPrefix + "Ab12Cd", 120, true},
        {ownPrefix + "Ab12Cde", 120, true}, // not the pattern
    };
    for (const TLeftover &l : leftovers) {
        std::ofstream(l.Name) << "partial";
        struct timespec times[2];
        clock_gettime(CLOCK_REALTIME, &times[0]);
        times[0].tv_sec -= l.AgeSeconds;
        times[1] = times[0];
        ASSERT_EQ(utimensat(AT_FDCWD, l.Name.c_str(), times, 0), 0);
    }
    TMidiData song;
    OpenAndEdit(song, path);
    song.Save();
    for (const TLeftover &l : leftovers)
        EXPECT_EQ(std::filesystem::exists(l.Name), l.Stays) << l.Name;
    EXPECT_GT(ReadFile(path).size(), SmallSong().size());
}

// A hard-linked song is written in place. Killed at any moment of that, the
// save leaves the old song or the new one, or else a recovery copy of the
// old one; a save that completes leaves no copy.
TEST(SafeSave, AnInPlaceSaveKilledAtAnyMomentLeavesTheSongRecoverable)
{
    TempFolder dir;
    TStateHome state;
    const Bytes old = LargeSong(4 << 20, 1);
    const Bytes fresh = LargeSong(5 << 20, 2);
    const std::string path = dir.Write("song.mid", old);
    std::filesystem::create_hard_link(path, dir.File("link.mid"));
    const auto save = [&](int signal) {
        TSafeFileStream stream(path);
        stream.WriteBuffer(fresh.data(), int64_t(fresh.size()));
        (void)!write(signal, "c", 1);
        stream.Commit();
    };

    // How long the commit takes when it runs to the end.
    std::chrono::microseconds whole{};
    {
        TSafeFileStream stream(path);
        ASSERT_TRUE(stream.InPlace());
        stream.WriteBuffer(fresh.data(), int64_t(fresh.size()));
        const auto begin = std::chrono::steady_clock::now();
        stream.Commit();
        whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begin);
    }
    ASSERT_EQ(Contents(path), fresh);
    ASSERT_TRUE(!std::filesystem::exists(state.Recovery()) || std::filesystem::is_empty(state.Recovery()));

    int damaged = 0;
    const int kills = 40;
    for (int i = 0; i < kills; ++i) {
        std::ofstream(path, std::ios::binary | std::ios::in).write(reinterpret_cast<const char *>(old.data()), std::streamsize(old.size()));
        std::filesystem::resize_file(path, old.size());
        ASSERT_EQ(Contents(path), old);
        KillPartWay(save, int(whole.count() * i / kills));
        const Bytes now = Contents(path);
        const std::vector<TInterruptedSave> copies = FindInterruptedSaves();
        if (now != old && now != fresh) {
            ++damaged;
            ASSERT_EQ(copies.size(), 1u) << "a damaged song without a copy after kill " << i;
            EXPECT_EQ(copies[0].Target, path);
            RestoreInterruptedSave(copies[0]);
            EXPECT_EQ(Contents(path), old);
            continue;
        }
        for (const TInterruptedSave &copy : copies)
            DiscardInterruptedSave(copy);
    }
    std::cout << "commit " << whole.count() << " us; " << damaged << " of " << kills << " kills landed while the song was overwritten\n";
    EXPECT_TRUE(FindInterruptedSaves().empty());
    EXPECT_EQ(std::filesystem::hard_link_count(path), 2u);
    EXPECT_EQ(NamesIn(dir.Path), (std::vector<std::string>{"link.mid", "song.mid"}));
}

// A copy whose save still runs is not offered; one left by a killed save is,
// and restoring it puts the old song back and removes the copy.
TEST(SafeSave, ARecoveryCopyIsOfferedOnlyOnceItsSaveHasStopped)
{
    TempFolder dir;
    TStateHome state;
    const std::string path = dir.Write("song.mid", Text("damaged"));
    {
        TRecoveryCopy copy(path, SmallSong(), Text("the new song"));
        EXPECT_TRUE(FindInterruptedSaves().empty());
        struct stat st;
        ASSERT_EQ(stat(state.Recovery().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    } // the save stops without removing the copy
    std::vector<TInterruptedSave> copies = FindInterruptedSaves();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].Target, path);
    RestoreInterruptedSave(copies[0]);
    EXPECT_EQ(ReadFile(path), SmallSong());
    EXPECT_TRUE(FindInterruptedSaves().empty());
    EXPECT_TRUE(std::filesystem::is_empty(state.Recovery()));
}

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
        EXPECT_EQ(std::string(e.what()), "Unable to create " + path + ": " + Reason(EACCES));
    }
    EXPECT_EQ(ReadFile(path), SmallSong());
    EXPECT_EQ(Mode(path), 0444u);
    EXPECT_TRUE(song.IsModified());
    EXPECT_EQ(FilesIn(dir.Path), 1);
}

TEST(SafeSave, AHardLinkedFileIsWrittenInPlaceSoThatEveryNameSeesTheSave)
{
    TempFolder dir;
    TStateHome state;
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
    EXPECT_EQ(message, "Stream write error on " + path + ": " + Reason(EFBIG));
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
    TStateHome state;
    chmod(dir.Path.c_str(), 0755);
    std::filesystem::create_directory(dir.File("state"));
    chmod(dir.File("state").c_str(), 0777);
    std::string path = dir.Write("song.mid", SmallSong());
    chmod(path.c_str(), 0666);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(3);
        // The recovery copy of the in-place save goes where nobody may write.
        setenv("XDG_STATE_HOME", (dir.Path + "/state").c_str(), 1);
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

namespace {

// A song large enough to be saved on several threads: tracks of notes with
// and without running status, controllers, a data byte with its top bit set,
// a system exclusive message continued by F7 packets and one left open at
// the end of a track, and text events.
void BuildLargeSong(TMidiData &song)
{
    song.New();
    song.SetPPQN(480);
    for (int t = 0; t < 5; ++t) {
        song.AddTrack(t);
        TMidiTrackStream *track = song.GetTrack(t);
        track->BeginUpdate();
        int time = 0;
        for (int i = 0; i < 60000; ++i) {
            time += (i * 13 + t) % 700;
            const auto channel = uint8_t(t);
            switch (i % 9) {
            case 7:
                track->InsertEvent(time, TEventData(uint8_t(0xB0 | channel), uint8_t(i % 128), uint8_t(i % 100)), 0);
                break;
            case 8:
                if (i % 900 == 8) {
                    const uint8_t part[3] = {0x43, 0x10, uint8_t(i % 128)};
                    TEventData sysex;
                    sysex.Status = Midi::Sysex;
                    sysex.DataBlock = track->NewDataBlock(part, 3);
                    track->InsertEvent(time, sysex, 3);
                    const uint8_t end[2] = {0x7E, 0xF7};
                    TEventData continuation;
                    continuation.Status = Midi::SysexContinuation;
                    continuation.DataBlock = track->NewDataBlock(end, 2);
                    track->InsertEvent(time + 1, continuation, 2);
                } else if (i % 900 == 17) {
                    const std::string text = "mark " + std::to_string(i);
                    track->InsertMetaEvent(time, Midi::MetaText, reinterpret_cast<const uint8_t *>(text.data()),
                                           uint32_t(text.size()));
                } else {
                    track->InsertEvent(time, TEventData(uint8_t(0xC0 | channel), uint8_t(0x80 | i), 0), 0);
                }
                break;
            default:
                track->InsertEvent(time, TEventData(uint8_t((i % 2 ? 0x90 : 0x80) | channel), uint8_t(40 + i % 50), 70),
                                   0);
            }
        }
        if (t == 3) { // an open system exclusive message at the very end
            const uint8_t part[2] = {0x41, 0x10};
            TEventData sysex;
            sysex.Status = Midi::Sysex;
            sysex.DataBlock = track->NewDataBlock(part, 2);
            track->InsertEvent(time + 5, sysex, 2);
            track->DeleteEvent(track->EventCount() - 1); // the end of track
        }
        track->EndUpdate();
    }
}

} // namespace

// A large song is encoded on several threads straight into its file; the
// file holds exactly the bytes the one-thread writer gives.
TEST(SafeSave, ALargeSongSavedOnSeveralThreadsIsByteForByteTheOneThreadSave)
{
    TempFolder dir;
    TMidiData song;
    BuildLargeSong(song);
    TMemoryStream expected;
    song.SaveToStream(expected);
    song.SetFileName(dir.File("large.mid"));
    song.Save();
    const Bytes saved = Contents(dir.File("large.mid"));
    ASSERT_GT(saved.size(), size_t(1 << 20));
    EXPECT_TRUE(saved == expected.Bytes());
    EXPECT_FALSE(song.IsModified());
    EXPECT_EQ(FilesIn(dir.Path), 1);
}

// The same file size limit stops a large song's save before anything is
// written: the old file stays, nothing is left beside it.
TEST(SafeSave, AFileSizeLimitFailsALargeSongsSaveAndKeepsTheOldFile)
{
    TempFolder dir;
    const std::string path = dir.Write("song.mid", SmallSong());
    TMidiData song;
    BuildLargeSong(song);
    song.SetFileName(path);
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit limit = old;
    limit.rlim_cur = 1 << 20;
    setrlimit(RLIMIT_FSIZE, &limit);
    std::string message;
    try {
        song.Save();
    } catch (const EQuarvel &e) {
        message = e.what();
    }
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(message, "Stream write error on " + path + ": " + Reason(EFBIG));
    EXPECT_EQ(ReadFile(path), SmallSong());
    EXPECT_EQ(FilesIn(dir.Path), 1);
}

// A save written in place that is stopped after the new bytes are synced but
// before its recovery copy is removed (here: the copy cannot be removed, as
// after a kill at that moment) leaves a stale copy. The next start removes
// it without a word when the song holds exactly what that save wrote, and
// offers it back only when the song holds something else. The copy is the
// user's alone, whatever the umask.
TEST(SafeSave, ACopyLeftByAnInPlaceSaveThatWroteTheSongWholeIsNotOffered)
{
    TempFolder dir;
    TStateHome state;
    const Bytes old = LargeSong(1 << 20, 1);
    const Bytes fresh = LargeSong(1 << 20, 2);
    for (const bool damagedLater : {false, true}) {
        SCOPED_TRACE(damagedLater ? "song changed since" : "song as the save left it");
        const std::string path = dir.Write("song.mid", old);
        std::filesystem::remove(dir.File("link.mid"));
        std::filesystem::create_hard_link(path, dir.File("link.mid"));
        int status = 0;
        const std::string said = InChild(
            [&] {
                umask(0);
                if (!ForbidRemovingFiles())
                    _exit(77);
                try {
                    TSafeFileStream stream(path);
                    stream.WriteBuffer(fresh.data(), int64_t(fresh.size()));
                    stream.Commit();
                    return std::string("saved");
                } catch (const std::exception &e) {
                    return std::string(e.what());
                }
            },
            status);
        if (status == 77)
            GTEST_SKIP() << "no seccomp filter here";
        ASSERT_EQ(said, "saved");
        ASSERT_EQ(Contents(path), fresh);
        const std::vector<std::string> copies = NamesIn(state.Recovery());
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(copies[0].rfind("interrupted-save-", 0), 0u) << copies[0];
        EXPECT_EQ(Mode(state.Recovery() + "/" + copies[0]), 0600u);
        if (damagedLater)
            std::filesystem::resize_file(path, fresh.size() / 2);

        const std::vector<TInterruptedSave> offered = FindInterruptedSaves();
        if (!damagedLater) {
            EXPECT_TRUE(offered.empty());
            EXPECT_TRUE(std::filesystem::is_empty(state.Recovery()));
            EXPECT_EQ(Contents(path), fresh);
            continue;
        }
        ASSERT_EQ(offered.size(), 1u);
        RestoreInterruptedSave(offered[0]);
        EXPECT_EQ(Contents(path), old);
        EXPECT_EQ(Contents(dir.File("link.mid")), old);
        EXPECT_TRUE(std::filesystem::is_empty(state.Recovery()));
    }
}

// A save that runs out of room names the file it could not write and the
// system's reason: the song's own file when its disk is full, the recovery
// copy when the recovery folder's disk is full (the song's folder is fine
// then). Nothing is left behind, and the song is as it was.
TEST(SafeSave, AFullDiskIsReportedWithTheFileAndTheReason)
{
    TempFolder dir;
    TStateHome state;
    const std::string stateHome = std::filesystem::path(state.Recovery()).parent_path().string();
    std::filesystem::create_directory(dir.File("small"));
    const std::string linked = dir.Write("linked.mid", LargeSong(1 << 20, 1));
    std::filesystem::create_hard_link(linked, dir.File("other.mid"));
    struct TCase
    {
        const char *Name;
        std::string Disk;     // the folder given a small disk
        std::string Song;     // the file saved
        bool Large;           // a song large enough to be written on several threads
        std::string Expected; // the message, up to a copy's random name
    };
    const std::string full = Reason(ENOSPC);
    const std::vector<TCase> cases{
        {"full song disk", dir.File("small"), dir.File("small/song.mid"), false,
         "Stream write error on " + dir.File("small/song.mid") + ": " + full},
        {"full song disk, several threads", dir.File("small"), dir.File("small/large.mid"), true,
         "Stream write error on " + dir.File("small/large.mid") + ": " + full},
        {"full recovery disk", stateHome, linked, false,
         "Unable to create " + state.Recovery() + "/incomplete-save-XXXXXX: " + full},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        int status = 0;
        const std::string said = InChild(
            [&] {
                if (!MountSmallDisk(c.Disk, "256k"))
                    _exit(77);
                TMidiData song;
                if (c.Large) {
                    BuildLargeSong(song);
                } else {
                    song.SetFileName(dir.Write("in.mid", LargeSong(512 << 10, 3)));
                    song.SetActive(true);
                }
                song.SetFileName(c.Song);
                std::string message = SaveMessage(song);
                // What the failed save left on the small disk.
                const std::string kept = c.Disk == stateHome ? state.Recovery() : c.Disk;
                if (std::filesystem::exists(kept))
                    for (const std::string &name : NamesIn(kept))
                        message += " [left: " + name + "]";
                return message;
            },
            status);
        if (status == 77)
            GTEST_SKIP() << "no small disk can be mounted here";
        ASSERT_EQ(status, 0);
        std::string shown = said;
        const std::string::size_type random = c.Expected.find("XXXXXX");
        if (random != std::string::npos && shown.size() >= random + 6)
            shown.replace(random, 6, "XXXXXX");
        EXPECT_EQ(shown, c.Expected) << said;
    }
    EXPECT_EQ(Contents(linked), LargeSong(1 << 20, 1));
    EXPECT_EQ(std::filesystem::hard_link_count(linked), 2u);
}

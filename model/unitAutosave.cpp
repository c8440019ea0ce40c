// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/unitAutosave.h"

#include "model/cmpMidiData.h"
#include "model/unitExceptions.h"
#include "model/unitSaveRecovery.h"
#include "model/unitStreams.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr char Magic[8] = {'Q', 'V', 'A', 'U', 'T', 'O', '0', '2'};
// The first form, without the RIFF path.
constexpr char FirstMagic[8] = {'Q', 'V', 'A', 'U', 'T', 'O', '0', '1'};
constexpr char FilePrefix[] = "autosave-";
constexpr char LockSuffix[] = ".lock";
// A write under way, renamed over the recovery file once complete.
constexpr char NewSuffix[] = ".new";
// A recovery file that could not be read, kept for the user.
constexpr char DamagedPrefix[] = "damaged-";
constexpr size_t NameLength = sizeof FilePrefix - 1 + 6;

// The song's bytes gathered in memory, growing as they come.
class TByteSink : public TStream
{
public:
    int64_t Read(void *, int64_t) override { return 0; }
    int64_t Write(const void *buffer, int64_t count) override
    {
        const auto *bytes = static_cast<const uint8_t *>(buffer);
        Bytes.insert(Bytes.end(), bytes, bytes + count);
        return count;
    }
    int64_t Seek(int64_t, TSeekOrigin) override { return int64_t(Bytes.size()); }
    std::vector<uint8_t> Bytes;
};

// A file opened relative to the recovery folder, read as a stream.
class THandleStream : public TFileStream
{
public:
    explicit THandleStream(int handle) { FHandle = handle; }
};

void PutLittleEndian(std::vector<uint8_t> &out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}

uint64_t GetLittleEndian(const uint8_t *bytes, int count)
{
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = value << 8 | bytes[i];
    return value;
}

// A path of the header: its length (32-bit little-endian), then its bytes.
bool ReadPath(TStream &file, std::string &path)
{
    uint8_t length[4];
    if (file.Read(length, 4) != 4)
        return false;
    const uint64_t count = GetLittleEndian(length, 4);
    if (count > 65536)
        return false;
    path.resize(size_t(count));
    return file.Read(path.data(), int64_t(count)) == int64_t(count);
}

// The header of an open recovery file, which is left positioned at the
// song; false when the file is no recovery file.
bool ReadHeader(TStream &file, std::string &songPath, int64_t &savedAt, std::string &renamedFrom)
{
    uint8_t magic[8];
    if (file.Read(magic, 8) != 8)
        return false;
    const bool first = std::memcmp(magic, FirstMagic, 8) == 0;
    if (!first && std::memcmp(magic, Magic, 8) != 0)
        return false;
    uint8_t time[8];
    if (!ReadPath(file, songPath) || file.Read(time, 8) != 8)
        return false;
    savedAt = int64_t(GetLittleEndian(time, 8));
    renamedFrom.clear();
    return first || ReadPath(file, renamedFrom);
}

// Whether name is that of a recovery file: the prefix and six characters.
bool RecoveryFileName(const std::string &name)
{
    return name.size() == NameLength && name.compare(0, sizeof FilePrefix - 1, FilePrefix) == 0;
}

// The recovery file name ends in suffix, or "" when name is no such name.
std::string NameBefore(const std::string &name, const char *suffix)
{
    const size_t length = std::strlen(suffix);
    if (name.size() != NameLength + length || name.compare(NameLength, std::string::npos, suffix) != 0)
        return {};
    std::string base = name.substr(0, NameLength);
    return RecoveryFileName(base) ? base : std::string();
}

bool Exists(int folder, const std::string &name)
{
    struct stat st;
    return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Opens and locks the lock file name in folder (made when missing); -1 when
// another program holds it. The lock holds only while the name still leads
// to the file that was locked: a lock file removed meanwhile by its finder is
// no lock.
int LockFile(int folder, const std::string &name, bool create)
{
    const int handle =
        ::openat(folder, name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600);
    if (handle < 0)
        return -1;
    struct stat locked, named;
    if (::flock(handle, LOCK_EX | LOCK_NB) != 0 || ::fstat(handle, &locked) != 0 ||
        ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || locked.st_ino != named.st_ino ||
        locked.st_dev != named.st_dev) {
        ::close(handle);
        return -1;
    }
    return handle;
}

std::string Reason(const std::string &what, int error)
{
    return what + ": " + std::strerror(error);
}

// Writes all of bytes; false with errno set otherwise.
bool WriteAll(int handle, const uint8_t *bytes, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(handle, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        bytes += n;
        size -= size_t(n);
    }
    return true;
}

// A song's path as the recovery file keeps it: absolute, so that it names
// the same file whichever folder the next start runs in.
std::string AbsolutePath(const std::string &path)
{
    if (path.empty() || path.front() == '/')
        return path;
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.lexically_normal().string();
}

// What the song looks like from outside, cheaply: a change that escaped the
// change count almost always adds or removes events.
uint64_t Shape(const TMidiData &song)
{
    uint64_t shape = uint64_t(song.TrackCount()) * 0x9E3779B97F4A7C15ull ^ uint64_t(song.PPQN());
    for (int t = 0; t < song.TrackCount(); ++t)
        shape = (shape ^ uint64_t(song.GetTrack(t)->EventCount())) * 0x100000001B3ull;
    return shape;
}

} // namespace

// The recovery folder, opened once; closed when its last user goes.
struct TRecoveryFolder
{
    // nullptr when there is no recovery folder, or the one there is not a
    // folder of this user's own that nobody else may enter.
    static std::shared_ptr<TRecoveryFolder> Open()
    {
        const std::string path = RecoveryFolder();
        if (path.empty())
            return nullptr;
        const int handle = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (handle < 0)
            return nullptr;
        struct stat st;
        if (::fstat(handle, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
            ::close(handle);
            return nullptr;
        }
        auto folder = std::make_shared<TRecoveryFolder>();
        folder->Handle = handle;
        folder->Path = path;
        return folder;
    }
    ~TRecoveryFolder()
    {
        if (Handle >= 0)
            ::close(Handle);
    }
    std::string File(const std::string &name) const { return Path + "/" + name; }

    int Handle = -1;
    std::string Path;
};

// ---------------------------------------------------------------- TRecoveryFile

TRecoveryFile::TRecoveryFile(TRecoveryFile &&other) noexcept
    : FFolder(std::move(other.FFolder)), FName(std::move(other.FName)), FFileName(std::move(other.FFileName)),
      FSongPath(std::move(other.FSongPath)), FRenamedFrom(std::move(other.FRenamedFrom)), FSavedAt(other.FSavedAt),
      FLock(std::exchange(other.FLock, -1))
{
}

TRecoveryFile &TRecoveryFile::operator=(TRecoveryFile &&other) noexcept
{
    if (this != &other) {
        if (FLock >= 0)
            ::close(FLock);
        FFolder = std::move(other.FFolder);
        FName = std::move(other.FName);
        FFileName = std::move(other.FFileName);
        FSongPath = std::move(other.FSongPath);
        FRenamedFrom = std::move(other.FRenamedFrom);
        FSavedAt = other.FSavedAt;
        FLock = std::exchange(other.FLock, -1);
    }
    return *this;
}

TRecoveryFile::~TRecoveryFile()
{
    if (FLock >= 0)
        ::close(FLock);
}

void TRecoveryFile::LoadInto(TMidiData &song) const
{
    song.SetActive(false);
    if (!FFolder)
        throw EFOpenError("Unable to open " + FFileName);
    const int handle = ::openat(FFolder->Handle, FName.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (handle < 0)
        throw EFOpenError(Reason("Unable to open " + FFileName, errno));
    THandleStream file(handle);
    std::string songPath, renamedFrom;
    int64_t savedAt = 0;
    if (!ReadHeader(file, songPath, savedAt, renamedFrom))
        throw EReadError();
    TFileImageStream image(file);
    song.LoadFromStream(image);
    // A relative path was relative to the folder of a program long gone.
    if (!songPath.empty() && songPath.front() != '/')
        songPath.clear();
    song.SetFileName(songPath);
    if (!songPath.empty())
        song.SetRenamedFrom(renamedFrom);
    song.MarkModified();
}

void TRecoveryFile::Discard()
{
    if (FName.empty() || !FFolder)
        return;
    ::unlinkat(FFolder->Handle, FName.c_str(), 0);
    ::unlinkat(FFolder->Handle, (FName + LockSuffix).c_str(), 0);
    FName.clear();
    FFileName.clear();
    if (FLock >= 0)
        ::close(FLock);
    FLock = -1;
}

namespace {

// Renames a recovery file that cannot be read to "damaged-" and its name (a
// number added where that is taken); its new name, or "" when it stays.
std::string SetAside(int folder, const std::string &name)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string aside =
            DamagedPrefix + name + (attempt == 0 ? std::string() : "-" + std::to_string(attempt));
        if (Exists(folder, aside))
            continue;
        if (::renameat(folder, name.c_str(), folder, aside.c_str()) == 0)
            return aside;
        return {};
    }
    return {};
}

} // namespace

std::vector<TRecoveryFile> FindRecoveryFiles(std::vector<std::string> *damaged)
{
    std::vector<TRecoveryFile> found;
    const std::shared_ptr<TRecoveryFolder> folder = TRecoveryFolder::Open();
    if (!folder)
        return found;
    const int dir = folder->Handle;
    std::vector<std::string> files, locks, unfinished;
    const int listing = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (DIR *directory = listing >= 0 ? ::fdopendir(listing) : nullptr) {
        while (const dirent *entry = ::readdir(directory)) {
            const std::string name = entry->d_name;
            if (RecoveryFileName(name))
                files.push_back(name);
            else if (std::string base = NameBefore(name, LockSuffix); !base.empty())
                locks.push_back(base);
            else if (std::string base = NameBefore(name, NewSuffix); !base.empty())
                unfinished.push_back(base);
        }
        ::closedir(directory);
    } else if (listing >= 0) {
        ::close(listing);
    }
    // A write whose program is gone (no lock held on its name) never ends.
    for (const std::string &name : unfinished) {
        const int handle = LockFile(dir, name + LockSuffix, false);
        if (handle < 0 && Exists(dir, name + LockSuffix))
            continue; // still being written
        ::unlinkat(dir, (name + NewSuffix).c_str(), 0);
        if (handle >= 0)
            ::close(handle);
    }
    for (const std::string &name : files) {
        TRecoveryFile file;
        file.FFolder = folder;
        file.FName = name;
        file.FFileName = folder->File(name);
        file.FLock = LockFile(dir, name + LockSuffix, true);
        if (file.FLock < 0)
            continue; // its program is still running
        const int handle = ::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (handle < 0)
            continue; // discarded meanwhile, or no file of ours
        struct stat st;
        if (::fstat(handle, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(handle);
            continue;
        }
        bool readable = false;
        try {
            THandleStream stream(handle);
            readable = ReadHeader(stream, file.FSongPath, file.FSavedAt, file.FRenamedFrom);
        } catch (const EQuarvel &) {
        }
        if (readable) {
            found.push_back(std::move(file));
            continue;
        }
        // Told once and kept for the user, but not offered again.
        const std::string aside = SetAside(dir, name);
        if (!aside.empty()) {
            ::unlinkat(dir, (name + LockSuffix).c_str(), 0);
            if (damaged)
                damaged->push_back(folder->File(aside));
        }
    }
    // A lock file whose recovery file is gone belongs to an autosave that
    // ended between the two removals, or never wrote.
    for (const std::string &name : locks) {
        if (std::find(files.begin(), files.end(), name) != files.end())
            continue;
        const int handle = LockFile(dir, name + LockSuffix, false);
        if (handle < 0)
            continue;
        struct stat st;
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
            ::unlinkat(dir, (name + LockSuffix).c_str(), 0);
        ::close(handle);
    }
    std::sort(found.begin(), found.end(), [](const TRecoveryFile &a, const TRecoveryFile &b) {
        return a.SavedAt() != b.SavedAt() ? a.SavedAt() < b.SavedAt() : a.FileName() < b.FileName();
    });
    return found;
}

// ---------------------------------------------------------------- TAutosave

struct TAutosave::TJob
{
    std::string SongPath;
    std::string RenamedFrom;
    int64_t SavedAt = 0;
    std::optional<uint64_t> Generation;
    uint64_t Shape = 0;
    std::vector<uint8_t> Song;
};

struct TAutosave::TState
{
    std::atomic<bool> Busy{false};
    // Set on the owner's thread while no write runs.
    std::shared_ptr<TRecoveryFolder> Folder;
    std::string Name;
    int Lock = -1;
    // What the recovery file holds, to leave an unchanged song unwritten.
    bool Written = false;
    size_t Hash = 0;
    std::string SongPath;
    std::string RenamedFrom;
    std::optional<uint64_t> Generation;
    uint64_t Shape = 0;
    std::function<void()> WriteEnded;
    mutable std::mutex Mutex; // guards Error
    std::string Error;
};

TAutosave::TAutosave() : FState(std::make_unique<TState>()) {}

TAutosave::~TAutosave()
{
    Wait();
    if (FState->Lock >= 0)
        ::close(FState->Lock);
}

void TAutosave::Wait()
{
    if (FWorker.joinable())
        FWorker.join();
}

// A recovery file of this autosave's own: a new name and its lock.
void TAutosave::Claim()
{
    if (FState->Lock >= 0)
        return;
    if (!FState->Folder)
        FState->Folder = TRecoveryFolder::Open();
    if (!FState->Folder) {
        const std::string path = RecoveryFolder();
        throw EFCreateError(path.empty() ? std::string("Unable to create the recovery folder")
                                         : "Unable to use the recovery folder " + path);
    }
    const int dir = FState->Folder->Handle;
    static constexpr char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    std::mt19937 random(device());
    std::uniform_int_distribution<size_t> pick(0, sizeof Letters - 2);
    int error = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = FilePrefix;
        for (int i = 0; i < 6; ++i)
            name += Letters[pick(random)];
        const std::string lock = name + LockSuffix;
        const int made = ::openat(dir, lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (made < 0) {
            error = errno;
            if (error == EEXIST)
                continue;
            break;
        }
        ::close(made);
        // Locked at once; a start that removed the new lock file as left
        // over in between makes this try again under another name, and so
        // does a recovery file of that name whose lock had gone.
        const int handle = LockFile(dir, lock, false);
        if (handle < 0)
            continue;
        if (Exists(dir, name)) {
            ::close(handle);
            continue;
        }
        FState->Lock = handle;
        FState->Name = name;
        FState->Written = false;
        return;
    }
    throw EFCreateError(Reason("Unable to create a file in " + FState->Folder->Path, error ? error : EEXIST));
}

bool TAutosave::Unchanged(const TMidiData &song, uint64_t generation) const
{
    const TState &state = *FState;
    return state.Lock >= 0 && state.Written && state.Generation == generation && state.Shape == Shape(song) &&
           state.SongPath == AbsolutePath(song.FileName()) && state.RenamedFrom == song.RenamedFrom() &&
           Exists(state.Folder->Handle, state.Name);
}

std::unique_ptr<TAutosave::TJob> TAutosave::TakeSong(TMidiData &song, std::optional<uint64_t> generation)
{
    auto job = std::make_unique<TJob>();
    job->SongPath = AbsolutePath(song.FileName());
    job->RenamedFrom = song.RenamedFrom();
    job->SavedAt = int64_t(std::time(nullptr));
    job->Generation = generation;
    job->Shape = Shape(song);
    TByteSink sink;
    size_t events = 0;
    for (int t = 0; t < song.TrackCount(); ++t)
        events += size_t(song.GetTrack(t)->EventCount());
    // Most events take 3 to 4 bytes in the file.
    sink.Bytes.reserve(events * 4 + 4096);
    song.SaveToStream(sink);
    job->Song = std::move(sink.Bytes);
    return job;
}

void TAutosave::Run(TState &state, TJob &job)
{
    const size_t hash = std::hash<std::string_view>()(
        std::string_view(reinterpret_cast<const char *>(job.Song.data()), job.Song.size()));
    const int dir = state.Folder->Handle;
    const auto noted = [&] {
        state.Written = true;
        state.Hash = hash;
        state.SongPath = job.SongPath;
        state.RenamedFrom = job.RenamedFrom;
        state.Generation = job.Generation;
        state.Shape = job.Shape;
    };
    if (state.Written && hash == state.Hash && job.SongPath == state.SongPath &&
        job.RenamedFrom == state.RenamedFrom && Exists(dir, state.Name)) {
        noted();
        return;
    }
    std::vector<uint8_t> head(Magic, Magic + 8);
    PutLittleEndian(head, job.SongPath.size(), 4);
    head.insert(head.end(), job.SongPath.begin(), job.SongPath.end());
    PutLittleEndian(head, uint64_t(job.SavedAt), 8);
    PutLittleEndian(head, job.RenamedFrom.size(), 4);
    head.insert(head.end(), job.RenamedFrom.begin(), job.RenamedFrom.end());

    // Written whole under a name of its own, then renamed over the old
    // file: a write stopped part-way leaves the last one as it was.
    const std::string temporary = state.Name + NewSuffix;
    const std::string target = state.Folder->File(state.Name);
    ::unlinkat(dir, temporary.c_str(), 0);
    const int handle =
        ::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (handle < 0)
        throw EFCreateError(Reason("Unable to create " + target, errno));
    const bool written = WriteAll(handle, head.data(), head.size()) &&
                         WriteAll(handle, job.Song.data(), job.Song.size()) && ::fsync(handle) == 0;
    const int error = errno;
    const bool closed = ::close(handle) == 0;
    if (!written || !closed || ::renameat(dir, temporary.c_str(), dir, state.Name.c_str()) != 0) {
        const int cause = !written ? error : errno;
        ::unlinkat(dir, temporary.c_str(), 0);
        throw EFCreateError(Reason("Unable to write " + target, cause));
    }
    ::fsync(dir);
    noted();
}

bool TAutosave::Write(TMidiData &song, std::optional<uint64_t> generation)
{
    if (FState->Busy)
        return false;
    Wait();
    if (generation && Unchanged(song, *generation))
        return true;
    Claim();
    std::shared_ptr<TJob> job = TakeSong(song, generation);
    FState->Busy = true;
    FState->WriteEnded = OnWriteEnded;
    TState *state = FState.get();
    FWorker = std::thread([state, job] {
        std::string error;
        try {
            Run(*state, *job);
        } catch (const std::exception &e) {
            error = e.what();
        } catch (...) {
            error = "Unable to write the recovery file";
        }
        {
            std::lock_guard<std::mutex> lock(state->Mutex);
            state->Error = error;
        }
        state->Busy = false;
        if (state->WriteEnded)
            state->WriteEnded();
    });
    return true;
}

void TAutosave::WriteNow(TMidiData &song)
{
    Wait();
    Claim();
    std::unique_ptr<TJob> job = TakeSong(song, std::nullopt);
    Run(*FState, *job);
}

void TAutosave::Remove()
{
    Wait();
    if (FState->Lock < 0)
        return;
    const int dir = FState->Folder->Handle;
    ::unlinkat(dir, FState->Name.c_str(), 0);
    ::unlinkat(dir, (FState->Name + LockSuffix).c_str(), 0);
    ::close(FState->Lock);
    FState->Lock = -1;
    FState->Name.clear();
    FState->Written = false;
}

void TAutosave::Adopt(TRecoveryFile &&file)
{
    Remove();
    if (file.FLock < 0 || !file.FFolder)
        return;
    FState->Folder = std::move(file.FFolder);
    FState->Name = std::move(file.FName);
    FState->Lock = std::exchange(file.FLock, -1);
    FState->Written = false;
}

std::string TAutosave::FileName() const
{
    return FState->Lock >= 0 ? FState->Folder->File(FState->Name) : std::string();
}

std::string TAutosave::LastError() const
{
    std::lock_guard<std::mutex> lock(FState->Mutex);
    return FState->Error;
}

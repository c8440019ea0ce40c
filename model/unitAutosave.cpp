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
#include <functional>
#include <mutex>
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

// Opens and locks the lock file of a recovery file (made when missing);
// -1 when another program holds it. The lock holds only while the name still
// leads to the file that was locked: a lock file removed meanwhile by its
// finder is no lock.
int LockFile(const std::string &path, bool create)
{
    const int handle = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600);
    if (handle < 0)
        return -1;
    struct stat locked, named;
    if (::flock(handle, LOCK_EX | LOCK_NB) != 0 || ::fstat(handle, &locked) != 0 ||
        ::stat(path.c_str(), &named) != 0 || locked.st_ino != named.st_ino || locked.st_dev != named.st_dev) {
        ::close(handle);
        return -1;
    }
    return handle;
}

} // namespace

// ---------------------------------------------------------------- TRecoveryFile

TRecoveryFile::TRecoveryFile(TRecoveryFile &&other) noexcept
    : FFileName(std::move(other.FFileName)), FSongPath(std::move(other.FSongPath)),
      FRenamedFrom(std::move(other.FRenamedFrom)), FSavedAt(other.FSavedAt),
      FLock(std::exchange(other.FLock, -1))
{
}

TRecoveryFile &TRecoveryFile::operator=(TRecoveryFile &&other) noexcept
{
    if (this != &other) {
        if (FLock >= 0)
            ::close(FLock);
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
    TFileStream file(FFileName, TFileStream::fmOpenRead);
    std::string songPath, renamedFrom;
    int64_t savedAt = 0;
    if (!ReadHeader(file, songPath, savedAt, renamedFrom))
        throw EReadError();
    TFileImageStream image(file);
    song.LoadFromStream(image);
    song.SetFileName(songPath);
    song.SetRenamedFrom(renamedFrom);
    song.MarkModified();
}

void TRecoveryFile::Discard()
{
    if (FFileName.empty())
        return;
    ::unlink(FFileName.c_str());
    ::unlink((FFileName + LockSuffix).c_str());
    FFileName.clear();
    if (FLock >= 0)
        ::close(FLock);
    FLock = -1;
}

std::vector<TRecoveryFile> FindRecoveryFiles()
{
    std::vector<TRecoveryFile> found;
    const std::string folder = RecoveryFolder();
    if (folder.empty())
        return found;
    std::vector<std::string> files, locks;
    if (DIR *directory = ::opendir(folder.c_str())) {
        while (const dirent *entry = ::readdir(directory)) {
            const std::string name = entry->d_name;
            if (RecoveryFileName(name))
                files.push_back(name);
            else if (name.size() == NameLength + sizeof LockSuffix - 1 && name.compare(NameLength, std::string::npos, LockSuffix) == 0 &&
                     RecoveryFileName(name.substr(0, NameLength)))
                locks.push_back(name.substr(0, NameLength));
        }
        ::closedir(directory);
    }
    for (const std::string &name : files) {
        TRecoveryFile file;
        file.FFileName = folder + "/" + name;
        file.FLock = LockFile(file.FFileName + LockSuffix, true);
        if (file.FLock < 0)
            continue; // its program is still running
        struct stat st;
        const int handle = ::open(file.FFileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (handle < 0)
            continue; // discarded meanwhile
        const bool regular = ::fstat(handle, &st) == 0 && S_ISREG(st.st_mode);
        ::close(handle);
        if (!regular)
            continue;
        try {
            TFileStream stream(file.FFileName, TFileStream::fmOpenRead);
            if (ReadHeader(stream, file.FSongPath, file.FSavedAt, file.FRenamedFrom))
                found.push_back(std::move(file));
        } catch (const EQuarvel &) {
        }
    }
    // A lock file whose recovery file is gone belongs to an autosave that
    // ended between the two removals, or never wrote.
    for (const std::string &name : locks) {
        const std::string file = folder + "/" + name;
        if (std::find(files.begin(), files.end(), name) != files.end())
            continue;
        const int handle = LockFile(file + LockSuffix, false);
        if (handle < 0)
            continue;
        struct stat st;
        if (::lstat(file.c_str(), &st) != 0 && errno == ENOENT)
            ::unlink((file + LockSuffix).c_str());
        ::close(handle);
    }
    std::sort(found.begin(), found.end(),
                     [](const TRecoveryFile &a, const TRecoveryFile &b) {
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
    std::vector<uint8_t> Song;
};

struct TAutosave::TState
{
    std::atomic<bool> Busy{false};
    // Set on the owner's thread while no write runs.
    std::string FileName;
    int Lock = -1;
    // What the recovery file holds, to leave an unchanged song unwritten.
    bool Written = false;
    size_t Hash = 0;
    std::string SongPath;
    std::string RenamedFrom;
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
    const std::string folder = RecoveryFolder();
    if (folder.empty())
        throw EFCreateError("Unable to create the recovery folder");
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string pattern = folder + "/" + FilePrefix + "XXXXXX" + LockSuffix;
        const int made = ::mkostemps(pattern.data(), int(sizeof LockSuffix - 1), O_CLOEXEC);
        if (made < 0)
            break;
        ::close(made);
        // Locked at once; a start that removed the new lock file as left
        // over in between makes this try again under another name.
        const int handle = LockFile(pattern, false);
        if (handle < 0)
            continue;
        FState->Lock = handle;
        FState->FileName = pattern.substr(0, pattern.size() - (sizeof LockSuffix - 1));
        FState->Written = false;
        return;
    }
    throw EFCreateError("Unable to create a file in " + folder);
}

std::unique_ptr<TAutosave::TJob> TAutosave::TakeSong(TMidiData &song)
{
    auto job = std::make_unique<TJob>();
    job->SongPath = song.FileName();
    job->RenamedFrom = song.RenamedFrom();
    job->SavedAt = int64_t(std::time(nullptr));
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
    if (state.Written && hash == state.Hash && job.SongPath == state.SongPath &&
        job.RenamedFrom == state.RenamedFrom && ::access(state.FileName.c_str(), F_OK) == 0)
        return;
    std::vector<uint8_t> head(Magic, Magic + 8);
    PutLittleEndian(head, job.SongPath.size(), 4);
    head.insert(head.end(), job.SongPath.begin(), job.SongPath.end());
    PutLittleEndian(head, uint64_t(job.SavedAt), 8);
    PutLittleEndian(head, job.RenamedFrom.size(), 4);
    head.insert(head.end(), job.RenamedFrom.begin(), job.RenamedFrom.end());
    TSafeFileStream file(state.FileName);
    file.WriteBuffer(head.data(), int64_t(head.size()));
    file.WriteBuffer(job.Song.data(), int64_t(job.Song.size()));
    file.Commit();
    state.Written = true;
    state.Hash = hash;
    state.SongPath = job.SongPath;
    state.RenamedFrom = job.RenamedFrom;
}

bool TAutosave::Write(TMidiData &song)
{
    if (FState->Busy)
        return false;
    Wait();
    Claim();
    std::shared_ptr<TJob> job = TakeSong(song);
    FState->Busy = true;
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
    });
    return true;
}

void TAutosave::WriteNow(TMidiData &song)
{
    Wait();
    Claim();
    std::unique_ptr<TJob> job = TakeSong(song);
    Run(*FState, *job);
}

void TAutosave::Remove()
{
    Wait();
    if (FState->Lock < 0)
        return;
    ::unlink(FState->FileName.c_str());
    ::unlink((FState->FileName + LockSuffix).c_str());
    ::close(FState->Lock);
    FState->Lock = -1;
    FState->FileName.clear();
    FState->Written = false;
}

void TAutosave::Adopt(TRecoveryFile &&file)
{
    Remove();
    if (file.FLock < 0)
        return;
    FState->FileName = std::move(file.FFileName);
    FState->Lock = std::exchange(file.FLock, -1);
    FState->Written = false;
}

std::string TAutosave::FileName() const
{
    return FState->Lock >= 0 ? FState->FileName : std::string();
}

std::string TAutosave::LastError() const
{
    std::lock_guard<std::mutex> lock(FState->Mutex);
    return FState->Error;
}

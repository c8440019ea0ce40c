// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/unitSaveRecovery.h"

#include "model/unitExceptions.h"
#include "model/unitStreams.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char Magic[8] = {'Q', 'V', 'S', 'A', 'V', 'E', '0', '2'};
// The first form, without the new bytes' length and hash.
constexpr char FirstMagic[8] = {'Q', 'V', 'S', 'A', 'V', 'E', '0', '1'};
constexpr char CopyPrefix[] = "interrupted-save-";
// A copy still being written: renamed to CopyPrefix once it is complete.
constexpr char IncompletePrefix[] = "incomplete-save-";

// A folder of this user's own that nobody else may enter; one of the right
// owner with wider permissions is narrowed.
bool OwnPrivateFolder(const std::string &path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    return (st.st_mode & 077) == 0 || ::chmod(path.c_str(), 0700) == 0;
}

// Moves all size bytes through transfer (read or write), going on after
// interruptions and short transfers; false on an error or an early end.
template <typename Transfer>
bool TransferAll(Transfer transfer, uint8_t *bytes, size_t size)
{
    while (size > 0) {
        const ssize_t n = transfer(bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= size_t(n);
    }
    return true;
}

bool WriteAllBytes(int handle, const void *data, size_t size)
{
    return TransferAll([handle](const uint8_t *bytes, size_t n) { return ::write(handle, bytes, n); },
                       static_cast<uint8_t *>(const_cast<void *>(data)), size);
}

bool ReadAllBytes(int handle, void *data, size_t size)
{
    return TransferAll([handle](uint8_t *bytes, size_t n) { return ::read(handle, bytes, n); },
                       static_cast<uint8_t *>(data), size);
}

uint64_t LittleEndian(const uint8_t *bytes, int count)
{
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = value << 8 | bytes[i];
    return value;
}

void PutLittleEndian(std::vector<uint8_t> &out, uint64_t value, int count)
{
    for (int i = 0; i < count; ++i, value >>= 8)
        out.push_back(uint8_t(value));
}

constexpr uint64_t HashStart = 0xcbf29ce484222325ull;

// FNV-1a, 64 bits, going on from hash.
uint64_t Hash(uint64_t hash, const uint8_t *bytes, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        hash = (hash ^ bytes[i]) * 0x100000001b3ull;
    return hash;
}

// What a copy's header says.
struct TCopyHeader
{
    std::string Target;
    bool KnowsNewBytes = false; // the first form does not
    uint64_t NewSize = 0;
    uint64_t NewHash = 0;
};

// The header of an open copy, which is left positioned at the old bytes;
// false when the file is no copy.
bool ReadHeader(int handle, TCopyHeader &header)
{
    char magic[8];
    uint8_t length[4];
    if (!ReadAllBytes(handle, magic, 8) || !ReadAllBytes(handle, length, 4))
        return false;
    header.KnowsNewBytes = std::memcmp(magic, Magic, 8) == 0;
    if (!header.KnowsNewBytes && std::memcmp(magic, FirstMagic, 8) != 0)
        return false;
    const uint64_t size = LittleEndian(length, 4);
    if (size == 0 || size > 65536)
        return false;
    header.Target.resize(size);
    if (!ReadAllBytes(handle, header.Target.data(), size))
        return false;
    if (!header.KnowsNewBytes)
        return true;
    uint8_t print[16];
    if (!ReadAllBytes(handle, print, 16))
        return false;
    header.NewSize = LittleEndian(print, 8);
    header.NewHash = LittleEndian(print + 8, 8);
    return true;
}

// True when the file target holds exactly size bytes of that hash.
bool Holds(const std::string &target, uint64_t size, uint64_t hash)
{
    const int handle = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (handle < 0)
        return false;
    struct stat st;
    bool same = ::fstat(handle, &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) == size;
    uint64_t found = HashStart;
    std::vector<uint8_t> block(1 << 16);
    for (uint64_t left = size; same && left > 0;) {
        const size_t n = size_t(std::min<uint64_t>(left, block.size()));
        same = ReadAllBytes(handle, block.data(), n);
        found = Hash(found, block.data(), n);
        left -= n;
    }
    ::close(handle);
    return same && found == hash;
}

} // namespace

std::string RecoveryFolder()
{
    std::string state;
    if (const char *configured = std::getenv("XDG_STATE_HOME"); configured && configured[0] == '/') {
        state = configured;
    } else {
        const char *home = std::getenv("HOME");
        if (!home || home[0] != '/')
            return {};
        state = std::string(home) + "/.local/state";
    }
    // Every missing folder on the way is made for this user alone.
    for (std::string::size_type slash = state.find('/', 1); slash != std::string::npos; slash = state.find('/', slash + 1))
        ::mkdir(state.substr(0, slash).c_str(), 0700);
    ::mkdir(state.c_str(), 0700);
    const std::string folder = state + "/quarvel";
    ::mkdir(folder.c_str(), 0700);
    return OwnPrivateFolder(folder) ? folder : std::string();
}

TRecoveryCopy::TRecoveryCopy(const std::string &target, const std::vector<uint8_t> &oldBytes,
                             const std::vector<uint8_t> &newBytes)
{
    const std::string folder = RecoveryFolder();
    if (folder.empty())
        throw EFCreateError("Unable to create the recovery copy of " + target + ": no recovery folder of this user's own");
    if (target.empty() || target.size() > 65536)
        throw EFCreateError("Unable to create the recovery copy of " + target + ": " + SystemReason(ENAMETOOLONG));
    std::vector<uint8_t> header(Magic, Magic + 8);
    PutLittleEndian(header, target.size(), 4);
    header.insert(header.end(), target.begin(), target.end());
    PutLittleEndian(header, newBytes.size(), 8);
    PutLittleEndian(header, Hash(HashStart, newBytes.data(), newBytes.size()), 8);

    std::string pattern = folder + "/" + IncompletePrefix + "XXXXXX";
    FHandle = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (FHandle < 0)
        throw EFCreateError("Unable to create " + folder + "/" + IncompletePrefix + "XXXXXX: " + SystemReason(errno));
    FFileName = pattern;
    const auto fail = [this](int error) {
        const std::string message = "Unable to create " + FFileName + ": " + SystemReason(error);
        Remove();
        throw EFCreateError(message);
    };
    const std::string complete = folder + "/" + CopyPrefix + pattern.substr(pattern.size() - 6);
    const uint64_t size = header.size() + oldBytes.size();
    // The copy counts against the file size limit and the disk space as the
    // new bytes do: checked and claimed before a byte of it is written.
    if (!FitsFileSizeLimit(size))
        fail(EFBIG);
    // The song's old bytes are for this user's eyes only.
    if (::fchmod(FHandle, 0600) != 0)
        fail(errno);
    if (::fallocate(FHandle, 0, 0, off_t(size)) != 0 && errno != EOPNOTSUPP)
        fail(errno);
    // Locked first, so that no start offers the copy while this save runs.
    if (::flock(FHandle, LOCK_EX) != 0 || !WriteAllBytes(FHandle, header.data(), header.size()) ||
        !WriteAllBytes(FHandle, oldBytes.data(), oldBytes.size()) || ::fsync(FHandle) != 0)
        fail(errno ? errno : EIO);
    // Only a whole copy carries the name that is offered back; that name
    // must last as well as the bytes.
    if (::rename(FFileName.c_str(), complete.c_str()) != 0)
        fail(errno);
    FFileName = complete;
    const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0 || ::fsync(directory) != 0) {
        const int error = errno;
        if (directory >= 0)
            ::close(directory);
        fail(error);
    }
    ::close(directory);
}

TRecoveryCopy::~TRecoveryCopy()
{
    if (FHandle >= 0)
        ::close(FHandle);
}

void TRecoveryCopy::Remove()
{
    if (!FFileName.empty())
        ::unlink(FFileName.c_str());
    FFileName.clear();
    if (FHandle >= 0)
        ::close(FHandle);
    FHandle = -1;
}

std::vector<TInterruptedSave> FindInterruptedSaves()
{
    std::vector<TInterruptedSave> saves;
    const std::string folder = RecoveryFolder();
    if (folder.empty())
        return saves;
    DIR *directory = ::opendir(folder.c_str());
    if (!directory)
        return saves;
    while (const dirent *entry = ::readdir(directory)) {
        const std::string name = entry->d_name;
        const bool complete = name.rfind(CopyPrefix, 0) == 0;
        if (!complete && name.rfind(IncompletePrefix, 0) != 0)
            continue;
        const std::string file = folder + "/" + name;
        const int handle = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (handle < 0)
            continue;
        struct stat st;
        TCopyHeader header;
        // A copy whose save still runs is locked.
        if (::fstat(handle, &st) == 0 && S_ISREG(st.st_mode) && ::flock(handle, LOCK_EX | LOCK_NB) == 0) {
            if (!complete)
                ::unlink(file.c_str()); // killed before it wrote a byte of the song
            else if (ReadHeader(handle, header)) {
                if (header.KnowsNewBytes && Holds(header.Target, header.NewSize, header.NewHash))
                    ::unlink(file.c_str()); // killed after the song was written whole
                else
                    saves.push_back({file, header.Target});
            }
        }
        ::close(handle);
    }
    ::closedir(directory);
    return saves;
}

void RestoreInterruptedSave(const TInterruptedSave &save)
{
    const int handle = ::open(save.CopyFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (handle < 0)
        throw EFOpenError("Unable to open " + save.CopyFile);
    TCopyHeader header;
    std::vector<uint8_t> bytes;
    struct stat st;
    bool ok = ::fstat(handle, &st) == 0 && S_ISREG(st.st_mode) && ReadHeader(handle, header) &&
              header.Target == save.Target;
    if (ok) {
        const off_t at = ::lseek(handle, 0, SEEK_CUR);
        bytes.resize(size_t(st.st_size - at));
        ok = at >= 0 && ReadAllBytes(handle, bytes.data(), bytes.size());
    }
    ::close(handle);
    if (!ok)
        throw EFOpenError("Unable to open " + save.CopyFile);
    TSafeFileStream stream(save.Target);
    stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    stream.Commit();
    DiscardInterruptedSave(save);
}

void DiscardInterruptedSave(const TInterruptedSave &save)
{
    ::unlink(save.CopyFile.c_str());
}

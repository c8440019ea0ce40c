// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/unitSaveRecovery.h"

#include "model/unitExceptions.h"
#include "model/unitStreams.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char Magic[8] = {'Q', 'V', 'S', 'A', 'V', 'E', '0', '1'};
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

// The song's path from an open copy, which is left positioned at the old
// bytes; false when the file is no copy.
bool ReadHeader(int handle, std::string &target)
{
    char magic[8];
    uint8_t length[4];
    if (!ReadAllBytes(handle, magic, 8) || std::memcmp(magic, Magic, 8) != 0 || !ReadAllBytes(handle, length, 4))
        return false;
    const uint32_t size = uint32_t(length[0]) | uint32_t(length[1]) << 8 | uint32_t(length[2]) << 16 |
                          uint32_t(length[3]) << 24;
    if (size == 0 || size > 65536)
        return false;
    target.resize(size);
    return ReadAllBytes(handle, target.data(), size);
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

TRecoveryCopy::TRecoveryCopy(const std::string &target, const std::vector<uint8_t> &oldBytes)
{
    const std::string folder = RecoveryFolder();
    if (folder.empty() || target.empty() || target.size() > 65536)
        throw EFCreateError("Unable to create " + target);
    std::string pattern = folder + "/" + IncompletePrefix + "XXXXXX";
    FHandle = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (FHandle < 0)
        throw EFCreateError("Unable to create " + target);
    FFileName = pattern;
    const std::string complete = folder + "/" + CopyPrefix + pattern.substr(pattern.size() - 6);
    const uint32_t size = uint32_t(target.size());
    const uint8_t length[4] = {uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24)};
    // Locked first, so that no start offers the copy while this save runs.
    bool ok = ::flock(FHandle, LOCK_EX) == 0 && WriteAllBytes(FHandle, Magic, 8) && WriteAllBytes(FHandle, length, 4) &&
              WriteAllBytes(FHandle, target.data(), target.size()) &&
              WriteAllBytes(FHandle, oldBytes.data(), oldBytes.size()) && ::fsync(FHandle) == 0;
    // Only a whole copy carries the name that is offered back; that name
    // must last as well as the bytes.
    if (ok && ::rename(FFileName.c_str(), complete.c_str()) == 0)
        FFileName = complete;
    else
        ok = false;
    if (ok) {
        const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ok = directory >= 0 && ::fsync(directory) == 0;
        if (directory >= 0)
            ::close(directory);
    }
    if (!ok) {
        Remove();
        throw EFCreateError("Unable to create " + target);
    }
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
        std::string target;
        // A copy whose save still runs is locked.
        if (::fstat(handle, &st) == 0 && S_ISREG(st.st_mode) && ::flock(handle, LOCK_EX | LOCK_NB) == 0) {
            if (!complete)
                ::unlink(file.c_str()); // killed before it wrote a byte of the song
            else if (ReadHeader(handle, target))
                saves.push_back({file, target});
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
    std::string target;
    std::vector<uint8_t> bytes;
    struct stat st;
    bool ok = ::fstat(handle, &st) == 0 && S_ISREG(st.st_mode) && ReadHeader(handle, target) && target == save.Target;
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

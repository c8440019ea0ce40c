// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/unitStreams.h"

#include "model/unitExceptions.h"
#include "model/unitSaveRecovery.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <memory>
#include <mutex>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

int64_t TStream::Size()
{
    int64_t position = Seek(0, soCurrent);
    int64_t size = Seek(0, soEnd);
    Seek(position, soBeginning);
    return size;
}

void TStream::ReadBuffer(void *buffer, int64_t count)
{
    if (count != 0 && Read(buffer, count) != count)
        throw EReadError();
}

void TStream::WriteBuffer(const void *buffer, int64_t count)
{
    if (count != 0 && Write(buffer, count) != count)
        RaiseWriteError();
}

void TStream::RaiseWriteError() const { throw EWriteError(); }

std::string NotRegularFileMessage(const std::string &fileName)
{
    return "Unable to open " + fileName + ": not a regular file";
}

bool ExistsButNotRegular(const std::string &fileName)
{
    struct stat st;
    return ::stat(fileName.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

bool FitsFileSizeLimit(uint64_t bytes)
{
    struct rlimit limit;
    return ::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || bytes <= limit.rlim_cur;
}

int64_t TCustomMemoryStream::Read(void *buffer, int64_t count)
{
    if (count <= 0 || FPosition >= FSize)
        return 0;
    int64_t n = std::min(count, FSize - FPosition);
    std::memcpy(buffer, FMemory + FPosition, size_t(n));
    FPosition += n;
    return n;
}

int64_t TCustomMemoryStream::Seek(int64_t offset, TSeekOrigin origin)
{
    switch (origin) {
    case soBeginning: FPosition = offset; break;
    case soCurrent: FPosition += offset; break;
    case soEnd: FPosition = FSize + offset; break;
    }
    if (FPosition < 0)
        FPosition = 0;
    return FPosition;
}

TMemoryStream::TMemoryStream(std::vector<uint8_t> bytes) : FBytes(std::move(bytes))
{
    SetPointer(FBytes.data(), int64_t(FBytes.size()));
}

void TMemoryStream::SetSize(int64_t size)
{
    FBytes.resize(size_t(size));
    SetPointer(FBytes.data(), size);
    FPosition = std::min(FPosition, size);
}

int64_t TCustomMemoryStream::Write(const void *buffer, int64_t count)
{
    if (count <= 0)
        return 0;
    if (FPosition + count > FSize)
        SetSize(FPosition + count);
    std::memcpy(FMemory + FPosition, buffer, size_t(count));
    FPosition += count;
    return count;
}

TFileStream::TFileStream(const std::string &fileName, TMode mode) : FFileName(fileName)
{
    // Only a regular file is read: opening a named pipe waits for a writer
    // for ever, and a device may do worse. The name is looked at first, and
    // the open itself does not wait either, in case the name is swapped for
    // a pipe between the look and the open; the open file is looked at again.
    const std::string notRegular = NotRegularFileMessage(fileName);
    struct stat st;
    if (mode != fmCreate && ::stat(fileName.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw EFOpenError(notRegular);
    switch (mode) {
    case fmOpenRead: FHandle = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); break;
    case fmOpenReadWrite: FHandle = ::open(fileName.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); break;
    case fmCreate: FHandle = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); break;
    }
    if (FHandle < 0) {
        if (mode == fmCreate)
            throw EFCreateError("Unable to create " + fileName + ": " + SystemReason(errno));
        throw EFOpenError("Unable to open " + fileName);
    }
    if (mode != fmCreate) {
        if (::fstat(FHandle, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(FHandle);
            FHandle = -1;
            throw EFOpenError(notRegular);
        }
        ::fcntl(FHandle, F_SETFL, ::fcntl(FHandle, F_GETFL) & ~O_NONBLOCK);
    }
}

TFileStream::~TFileStream()
{
    if (FHandle >= 0)
        ::close(FHandle);
}

// Repeats a read or write system call until count bytes are moved, the end
// is reached or an error other than an interruption occurs.
template <typename Buffer, typename Call> static int64_t Transfer(Buffer *buffer, int64_t count, Call call)
{
    int64_t total = 0;
    while (total < count) {
        ssize_t n = call(buffer + total, size_t(count - total));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        total += n;
    }
    return total;
}

int64_t TFileStream::Read(void *buffer, int64_t count)
{
    return Transfer(static_cast<uint8_t *>(buffer), count,
                    [this](uint8_t *p, size_t n) { return ::read(FHandle, p, n); });
}

int64_t TFileStream::Write(const void *buffer, int64_t count)
{
    const int64_t written = Transfer(static_cast<const uint8_t *>(buffer), count,
                                     [this](const uint8_t *p, size_t n) { return ::write(FHandle, p, n); });
    if (written < count)
        FError = errno;
    return written;
}

void TFileStream::RaiseWriteError() const { throw EWriteError(FFileName, SystemReason(FError ? FError : EIO)); }

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin)
{
    static constexpr int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    off_t position = ::lseek(FHandle, off_t(offset), whence[origin]);
    return position < 0 ? 0 : int64_t(position);
}

namespace {

// Files from this size on are mapped rather than read.
constexpr int64_t LargeFileImage = 1 << 20;

// The file images mapped at the moment, for the bus-error handler. A file
// cut short while it is mapped raises SIGBUS at the first read of a page past
// its new end; the handler puts a page of zeros there, notes the loss and
// lets the read go on. Only what a signal handler may do happens there:
// atomic reads and writes, mmap and sigaction.
struct TImageSlot
{
    std::atomic<uintptr_t> Start{0};
    std::atomic<uintptr_t> End{0};
    std::atomic<bool> Cut{false};
    bool Taken = false; // under ImagesMutex
};
constexpr int ImageSlots = 32;
TImageSlot Images[ImageSlots];
std::mutex ImagesMutex;
int ImagesMapped = 0;                // under ImagesMutex: the handler is installed while it is above 0
struct sigaction PreviousBusAction;  // what the handler stands in for
std::atomic<uintptr_t> ImagePageSize{4096};

void OnBusError(int signal, siginfo_t *info, void *context)
{
    const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
    const uintptr_t page = ImagePageSize.load();
    for (TImageSlot &slot : Images) {
        const uintptr_t start = slot.Start.load(), end = slot.End.load();
        if (start == 0 || address < start || address >= end)
            continue;
        void *lost = reinterpret_cast<void *>(address & ~(page - 1));
        if (::mmap(lost, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
            slot.Cut = true;
            return;
        }
    }
    // Not an image's page: whatever would have happened without this handler.
    if ((PreviousBusAction.sa_flags & SA_SIGINFO) && PreviousBusAction.sa_sigaction) {
        PreviousBusAction.sa_sigaction(signal, info, context);
        return;
    }
    if (!(PreviousBusAction.sa_flags & SA_SIGINFO) && PreviousBusAction.sa_handler != SIG_DFL &&
        PreviousBusAction.sa_handler != SIG_IGN) {
        PreviousBusAction.sa_handler(signal);
        return;
    }
    struct sigaction standard = {};
    standard.sa_handler = SIG_DFL;
    ::sigaction(SIGBUS, &standard, nullptr); // the fault comes again on return and ends the program
}

// A slot for an image about to be mapped, the handler installed with the
// first; -1 when every slot is taken (the file is then read instead).
int TakeImageSlot()
{
    std::lock_guard lock(ImagesMutex);
    for (int i = 0; i < ImageSlots; ++i) {
        if (Images[i].Taken)
            continue;
        if (ImagesMapped++ == 0) {
            ImagePageSize = uintptr_t(::sysconf(_SC_PAGESIZE));
            struct sigaction action = {};
            action.sa_sigaction = OnBusError;
            action.sa_flags = SA_SIGINFO;
            sigemptyset(&action.sa_mask);
            ::sigaction(SIGBUS, &action, &PreviousBusAction);
        }
        Images[i].Taken = true;
        Images[i].Cut = false;
        return i;
    }
    return -1;
}

void ReleaseImageSlot(int slot)
{
    std::lock_guard lock(ImagesMutex);
    Images[slot].Start = 0;
    Images[slot].End = 0;
    Images[slot].Taken = false;
    if (--ImagesMapped == 0)
        ::sigaction(SIGBUS, &PreviousBusAction, nullptr);
}

} // namespace

TFileImageStream::TFileImageStream(TFileStream &file)
{
    const int64_t position = file.Position();
    const int64_t size = std::max<int64_t>(file.Size() - position, 0);
    if (uint64_t(size) > SIZE_MAX / 2)
        throw std::bad_alloc();
    if (size >= LargeFileImage && (FSlot = TakeImageSlot()) >= 0) {
        // A mapping starts on a page: the bytes before the position in that
        // page come along and are skipped.
        const int64_t page = ::sysconf(_SC_PAGESIZE);
        const int64_t skipped = position % page;
        FMapped = size_t(size + skipped);
        // Read-only and populated at once: the file's cached pages are
        // mapped in one call, and nothing is copied.
        void *mapping = ::mmap(nullptr, FMapped, PROT_READ, MAP_PRIVATE | MAP_POPULATE, file.Handle(), position - skipped);
        if (mapping != MAP_FAILED) {
            FMapping = static_cast<uint8_t *>(mapping);
            Images[FSlot].Start = reinterpret_cast<uintptr_t>(FMapping);
            Images[FSlot].End = reinterpret_cast<uintptr_t>(FMapping) + FMapped;
            SetPointer(FMapping + skipped, size);
            file.Seek(size, soCurrent);
            return;
        }
        // A file that cannot be mapped is read.
        FMapped = 0;
        ReleaseImageSlot(FSlot);
        FSlot = -1;
    }
    uint8_t *memory = size > 0 ? new uint8_t[size_t(size)] : nullptr; // not zero-filled: the read fills every byte
    SetPointer(memory, size);
    try {
        file.ReadBuffer(memory, size);
    } catch (...) {
        Release(); // the destructor does not run for a stream that was never made
        throw;
    }
}

TFileImageStream::~TFileImageStream() { Release(); }

void TFileImageStream::Release()
{
    if (FMapping) {
        ::munmap(FMapping, FMapped);
        ReleaseImageSlot(FSlot);
    } else {
        delete[] FMemory;
    }
    FMemory = nullptr;
    FMapping = nullptr;
    FMapped = 0;
    FSlot = -1;
}

bool TFileImageStream::Intact() const { return FSlot < 0 || !Images[FSlot].Cut.load(); }

int64_t TFileImageStream::Write(const void *, int64_t) { return 0; }

void TFileImageStream::SetSize(int64_t size)
{
    if (size > FSize)
        throw EWriteError();
    FSize = std::max<int64_t>(size, 0);
    FPosition = std::min(FPosition, FSize);
}

namespace {

std::string FolderOf(const std::string &path)
{
    std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Follows symbolic links (a dangling one too: saving then creates its
// target) so that a save replaces the file the link points to.
std::string ResolveLinks(std::string path)
{
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        std::vector<char> target(size_t(st.st_size > 0 ? st.st_size : 255) + 1);
        ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n <= 0 || size_t(n) >= target.size())
            return path;
        std::string link(target.data(), size_t(n));
        path = link[0] == '/' ? link : FolderOf(path) + link;
    }
    return path;
}

bool WriteAll(int handle, const std::vector<uint8_t> &bytes)
{
    return Transfer(bytes.data(), int64_t(bytes.size()), [handle](const uint8_t *p, size_t n) {
               return ::write(handle, p, n);
           }) == int64_t(bytes.size());
}

} // namespace

TSafeFileStream::TSafeFileStream(const std::string &fileName)
    : FFileName(fileName), FTarget(ResolveLinks(fileName))
{
    // A file made read-only is the user's word that it must not change,
    // even for a user (root) whom the system would let write it.
    struct stat old;
    bool exists = ::stat(FTarget.c_str(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode))
        CannotCreate("not a regular file");
    if (exists && ::access(FTarget.c_str(), W_OK) != 0)
        CannotCreate(errno);
    if (exists && (old.st_mode & 0222) == 0)
        CannotCreate(EACCES);
    // A rename would leave the other hard links with the old contents.
    if (exists && old.st_nlink > 1)
        return;
    if (!CreateTemporary(exists ? &old : nullptr) && !exists)
        CannotCreate(errno);
}

TSafeFileStream::~TSafeFileStream() { RemoveTemporary(); }

void TSafeFileStream::CannotCreate(int error) const { CannotCreate(SystemReason(error)); }

void TSafeFileStream::CannotCreate(const std::string &reason) const
{
    throw EFCreateError("Unable to create " + FFileName + ": " + reason);
}

void TSafeFileStream::RaiseWriteError() const
{
    const int error = FError;
    throw EWriteError(FFileName, SystemReason(error ? error : EIO));
}

std::string TSafeFileStream::TemporaryPrefix(const std::string &target)
{
    // Short, so that a name fits beside a file whose name is near the
    // limit; the hash (FNV-1a) tells one song's files from another's.
    const std::string::size_type slash = target.rfind('/');
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : name)
        hash = (hash ^ c) * 0x100000001b3ull;
    static const char Hex[] = "0123456789abcdef";
    std::string digits(16, '0');
    for (int i = 15; i >= 0; --i, hash >>= 4)
        digits[size_t(i)] = Hex[hash & 0xF];
    return FolderOf(target) + ".quarvel-" + digits + "-";
}

// A save killed between naming its temporary file and the rename, or on a
// file system without unnamed files, leaves a named temporary file. One of
// this song's older than a minute belongs to no save still running.
void TSafeFileStream::RemoveLeftovers() const
{
    const std::string prefix = TemporaryPrefix(FTarget);
    const std::string folder = FolderOf(FTarget);
    const std::string start = prefix.substr(folder.size());
    DIR *directory = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!directory)
        return;
    const time_t now = ::time(nullptr);
    while (const dirent *entry = ::readdir(directory)) {
        const std::string name = entry->d_name;
        if (name.size() != start.size() + 6 || name.compare(0, start.size(), start) != 0)
            continue;
        struct stat st;
        if (::fstatat(::dirfd(directory), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == ::geteuid() && st.st_mtime < now - 60)
            ::unlinkat(::dirfd(directory), name.c_str(), 0);
    }
    ::closedir(directory);
}

// A new file beside the target for the bytes. False when the folder takes
// no new file.
bool TSafeFileStream::CreateTemporary(const struct stat *old)
{
    RemoveLeftovers();
    const std::string folder = FolderOf(FTarget);
    FHandle = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    FUnnamed = FHandle >= 0;
    if (!FUnnamed) {
        std::string pattern = TemporaryPrefix(FTarget) + "XXXXXX";
        FHandle = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (FHandle < 0)
            return false;
        FTempName = pattern;
    }
    // Keep the permission bits of the file being replaced; a new file gets
    // the usual ones for the user's umask.
    if (old) {
        ::fchmod(FHandle, old->st_mode & 07777);
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(FHandle, 0666 & ~mask);
    }
    return true;
}

bool TSafeFileStream::NameTemporary()
{
    static const char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    const std::string procName = "/proc/self/fd/" + std::to_string(FHandle);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = TemporaryPrefix(FTarget);
        for (int i = 0; i < 6; ++i)
            name += Letters[random() % (sizeof Letters - 1)];
        int linked = ::linkat(AT_FDCWD, procName.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
        if (linked != 0 && errno == ENOENT) // no /proc: the file itself (needs the right to)
            linked = ::linkat(FHandle, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
        if (linked == 0) {
            FTempName = name;
            FUnnamed = false;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

void TSafeFileStream::RemoveTemporary()
{
    if (FHandle >= 0)
        ::close(FHandle);
    FHandle = -1;
    if (!FTempName.empty())
        ::unlink(FTempName.c_str());
    FTempName.clear();
    FUnnamed = false;
}

int64_t TSafeFileStream::Read(void *buffer, int64_t count)
{
    if (InPlace())
        return FBuffer.Read(buffer, count);
    return Transfer(static_cast<uint8_t *>(buffer), count,
                    [this](uint8_t *p, size_t n) { return ::read(FHandle, p, n); });
}

int64_t TSafeFileStream::Write(const void *buffer, int64_t count)
{
    if (InPlace())
        return FBuffer.Write(buffer, count);
    if (!FitsFileSizeLimit(uint64_t(FWritten + count))) {
        FError = EFBIG;
        return 0;
    }
    int64_t n = Transfer(static_cast<const uint8_t *>(buffer), count,
                         [this](const uint8_t *p, size_t n) { return ::write(FHandle, p, n); });
    if (n < count)
        FError = errno;
    FWritten += n;
    return n;
}

bool TSafeFileStream::ClaimSize(int64_t size)
{
    if (InPlace())
        return false;
    if (!FitsFileSizeLimit(uint64_t(size))) {
        FError = EFBIG;
        return false;
    }
    FWritten = size;
    return true;
}

bool TSafeFileStream::WriteAt(const void *buffer, int64_t count, int64_t offset)
{
    if (InPlace() || offset + count > FWritten)
        return false;
    const auto *start = static_cast<const uint8_t *>(buffer);
    if (Transfer(start, count, [this, start, offset](const uint8_t *p, size_t n) {
            return ::pwrite(FHandle, p, n, off_t(offset + (p - start)));
        }) == count)
        return true;
    FError = errno;
    return false;
}

int64_t TSafeFileStream::Seek(int64_t offset, TSeekOrigin origin)
{
    if (InPlace())
        return FBuffer.Seek(offset, origin);
    static constexpr int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    off_t position = ::lseek(FHandle, off_t(offset), whence[origin]);
    return position < 0 ? 0 : int64_t(position);
}

void TSafeFileStream::Commit()
{
    if (InPlace()) {
        WriteInPlace();
        return;
    }
    // The unnamed file gets its name only once its bytes are on the disk:
    // the moment between naming and renaming is all a kill can leave.
    bool ok = ::fsync(FHandle) == 0 && (!FUnnamed || NameTemporary());
    int error = ok ? 0 : errno;
    if (::close(FHandle) != 0 && ok) {
        ok = false;
        error = errno;
    }
    FHandle = -1;
    if (ok && ::rename(FTempName.c_str(), FTarget.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        RemoveTemporary();
        CannotCreate(error);
    }
    FTempName.clear();
}

// The fallback where no temporary file can be made: the whole song is in
// memory already, so only this final write can fail. The disk space is
// claimed before the first byte changes, so that a full disk or a size limit
// leaves the old file as it was.
void TSafeFileStream::WriteInPlace()
{
    const std::vector<uint8_t> &bytes = FBuffer.Bytes();
    if (!FitsFileSizeLimit(bytes.size()))
        throw EWriteError(FFileName, SystemReason(EFBIG));
    int handle = ::open(FTarget.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (handle < 0)
        CannotCreate(errno);
    struct stat st;
    if (::fstat(handle, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(handle);
        CannotCreate("not a regular file");
    }
    // The old bytes, kept in a recovery copy until the new ones are safe: a
    // save killed while it overwrites them leaves the song recoverable. The
    // copy notes what the new bytes will be, so that a save killed after
    // they were all written is not undone.
    std::vector<uint8_t> old(size_t(st.st_size));
    if (::pread(handle, old.data(), old.size(), 0) != ssize_t(old.size())) {
        ::close(handle);
        throw EReadError();
    }
    std::unique_ptr<TRecoveryCopy> copy;
    try {
        copy = std::make_unique<TRecoveryCopy>(FTarget, old, bytes);
    } catch (...) {
        ::close(handle);
        throw;
    }
    int claimed = bytes.empty() ? 0 : ::fallocate(handle, 0, 0, off_t(bytes.size()));
    if (claimed != 0 && errno != EOPNOTSUPP) {
        const int error = errno;
        ::close(handle);
        copy->Remove();
        throw EWriteError(FFileName, SystemReason(error));
    }
    bool ok = WriteAll(handle, bytes) && ::ftruncate(handle, off_t(bytes.size())) == 0 && ::fsync(handle) == 0;
    int error = ok ? 0 : errno;
    if (!ok) {
        // The old bytes go back; only if that fails too does the copy stay
        // for the next start to offer.
        ::lseek(handle, 0, SEEK_SET);
        if (WriteAll(handle, old) && ::ftruncate(handle, off_t(old.size())) == 0 && ::fsync(handle) == 0)
            copy->Remove();
    }
    if (::close(handle) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok)
        throw EWriteError(FFileName, SystemReason(error ? error : EIO));
    copy->Remove();
}

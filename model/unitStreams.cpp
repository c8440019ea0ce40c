#include "model/unitStreams.h"

#include "model/unitExceptions.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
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
        throw EWriteError();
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

TFileStream::TFileStream(const std::string &fileName, TMode mode)
{
    switch (mode) {
    case fmOpenRead: FHandle = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC); break;
    case fmOpenReadWrite: FHandle = ::open(fileName.c_str(), O_RDWR | O_CLOEXEC); break;
    case fmCreate: FHandle = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); break;
    }
    if (FHandle < 0) {
        if (mode == fmCreate)
            throw EFCreateError("Unable to create " + fileName);
        throw EFOpenError("Unable to open " + fileName);
    }
    // A folder opens for reading but is no song file.
    struct stat st;
    if (fstat(FHandle, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(FHandle);
        FHandle = -1;
        throw EFOpenError("Unable to open " + fileName);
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
    return Transfer(static_cast<const uint8_t *>(buffer), count,
                    [this](const uint8_t *p, size_t n) { return ::write(FHandle, p, n); });
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin)
{
    static constexpr int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    off_t position = ::lseek(FHandle, off_t(offset), whence[origin]);
    return position < 0 ? 0 : int64_t(position);
}

// Files from this size on are read into memory aligned for huge pages.
static constexpr int64_t LargeFileImage = 1 << 20;
static constexpr size_t HugePageSize = 2 << 20;

TFileImageStream::TFileImageStream(TFileStream &file)
{
    int64_t size = std::max<int64_t>(file.Size() - file.Position(), 0);
    if (uint64_t(size) > SIZE_MAX / 2)
        throw std::bad_alloc();
    uint8_t *memory = nullptr;
    if (size >= LargeFileImage) {
        // Whole huge pages on a huge-page boundary: reserve one page more,
        // then give back what lies before and after the aligned part.
        size_t bytes = (size_t(size) + HugePageSize - 1) / HugePageSize * HugePageSize;
        void *region = ::mmap(nullptr, bytes + HugePageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (region == MAP_FAILED)
            throw std::bad_alloc();
        auto start = reinterpret_cast<uintptr_t>(region);
        uintptr_t aligned = (start + HugePageSize - 1) & ~uintptr_t(HugePageSize - 1);
        if (aligned > start)
            ::munmap(region, aligned - start);
        if (start + HugePageSize > aligned)
            ::munmap(reinterpret_cast<void *>(aligned + bytes), start + HugePageSize - aligned);
        memory = reinterpret_cast<uint8_t *>(aligned);
        ::madvise(memory, bytes, MADV_HUGEPAGE); // only a hint: small pages serve as well
        FMapped = bytes;
    } else if (size > 0) {
        memory = new uint8_t[size_t(size)]; // not zero-filled: the read fills every byte
    }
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
    if (FMapped)
        ::munmap(FMemory, FMapped);
    else
        delete[] FMemory;
    FMemory = nullptr;
    FMapped = 0;
}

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

// A write past the file size limit (ulimit -f) would kill the program with
// SIGXFSZ in the middle of the save; refuse it before anything is written.
bool FitsFileSizeLimit(size_t bytes)
{
    struct rlimit limit;
    return ::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || bytes <= limit.rlim_cur;
}

} // namespace

TSafeFileStream::TSafeFileStream(const std::string &fileName)
    : FFileName(fileName), FTarget(ResolveLinks(fileName))
{
    // A file made read-only is the user's word that it must not change,
    // even for a user (root) whom the system would let write it.
    struct stat old;
    bool exists = ::stat(FTarget.c_str(), &old) == 0;
    if (exists && (!S_ISREG(old.st_mode) || ::access(FTarget.c_str(), W_OK) != 0 || (old.st_mode & 0222) == 0))
        CannotCreate();
    // A rename would leave the other hard links with the old contents.
    if (exists && old.st_nlink > 1)
        return;
    if (!CreateTemporary(exists ? &old : nullptr) && !exists)
        CannotCreate();
}

TSafeFileStream::~TSafeFileStream() { RemoveTemporary(); }

void TSafeFileStream::CannotCreate() const { throw EFCreateError("Unable to create " + FFileName); }

// A new file beside the target for the bytes. False when the folder takes
// no new file.
bool TSafeFileStream::CreateTemporary(const struct stat *old)
{
    // Short, so that it fits beside a file whose name is near the limit.
    std::string pattern = FolderOf(FTarget) + ".quarvel-XXXXXX";
    FHandle = ::mkstemp(pattern.data());
    if (FHandle < 0)
        return false;
    FTempName = pattern;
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

void TSafeFileStream::RemoveTemporary()
{
    if (FHandle >= 0)
        ::close(FHandle);
    FHandle = -1;
    if (!FTempName.empty())
        ::unlink(FTempName.c_str());
    FTempName.clear();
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
    if (!FitsFileSizeLimit(size_t(FWritten + count)))
        return 0;
    int64_t n = Transfer(static_cast<const uint8_t *>(buffer), count,
                         [this](const uint8_t *p, size_t n) { return ::write(FHandle, p, n); });
    FWritten += n;
    return n;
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
    bool ok = ::fsync(FHandle) == 0;
    ok = ::close(FHandle) == 0 && ok;
    FHandle = -1;
    if (!ok || ::rename(FTempName.c_str(), FTarget.c_str()) != 0) {
        RemoveTemporary();
        CannotCreate();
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
        throw EWriteError();
    int handle = ::open(FTarget.c_str(), O_WRONLY | O_CLOEXEC);
    if (handle < 0)
        CannotCreate();
    int claimed = bytes.empty() ? 0 : ::fallocate(handle, 0, 0, off_t(bytes.size()));
    if (claimed != 0 && errno != EOPNOTSUPP) {
        ::close(handle);
        throw EWriteError();
    }
    bool ok = WriteAll(handle, bytes) && ::ftruncate(handle, off_t(bytes.size())) == 0 && ::fsync(handle) == 0;
    ok = ::close(handle) == 0 && ok;
    if (!ok)
        throw EWriteError();
}

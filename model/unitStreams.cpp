#include "model/unitStreams.h"

#include "model/unitExceptions.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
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

TSafeFileStream::TSafeFileStream(const std::string &fileName) : FFileName(fileName)
{
    std::string::size_type slash = fileName.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
    std::vector<char> pattern;
    std::string temp = folder + "." + name + ".XXXXXX";
    pattern.assign(temp.begin(), temp.end());
    pattern.push_back('\0');
    FHandle = ::mkstemp(pattern.data());
    if (FHandle < 0)
        throw EFCreateError("Unable to create " + fileName);
    FTempName = pattern.data();
    // Keep the permissions of the file being replaced; a new file gets the
    // usual ones for the user's umask.
    struct stat st;
    if (::stat(fileName.c_str(), &st) == 0) {
        ::fchmod(FHandle, st.st_mode & 07777);
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(FHandle, 0666 & ~mask);
    }
}

TSafeFileStream::~TSafeFileStream()
{
    if (!FTempName.empty()) {
        ::close(FHandle);
        FHandle = -1;
        ::unlink(FTempName.c_str());
    }
}

void TSafeFileStream::Commit()
{
    bool ok = ::fsync(FHandle) == 0;
    ok = ::close(FHandle) == 0 && ok;
    FHandle = -1;
    if (!ok || ::rename(FTempName.c_str(), FFileName.c_str()) != 0) {
        ::unlink(FTempName.c_str());
        FTempName.clear();
        throw EFCreateError("Unable to create " + FFileName);
    }
    FTempName.clear();
}

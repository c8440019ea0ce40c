// SPDX-License-Identifier: GPL-3.0-or-later
// Byte streams the model reads and writes files through: an abstract stream
// with checked whole-buffer reads and writes, memory streams and file streams.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

enum TSeekOrigin { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TStream
{
public:
    virtual ~TStream() = default;
    // Reads at most count bytes; returns how many were read (0 at the end or on error).
    virtual int64_t Read(void *buffer, int64_t count) = 0;
    // Writes at most count bytes; returns how many were written.
    virtual int64_t Write(const void *buffer, int64_t count) = 0;
    // Moves the position; returns the new position.
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

    int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(int64_t position) { Seek(position, soBeginning); }
    int64_t Size();

    // Reads exactly count bytes or raises EReadError ("Stream read error").
    void ReadBuffer(void *buffer, int64_t count);
    // Writes exactly count bytes or raises EWriteError.
    void WriteBuffer(const void *buffer, int64_t count);
    // Raises the EWriteError of a write that fell short; a file's stream
    // names its file and the system's reason.
    [[noreturn]] virtual void RaiseWriteError() const;
};

// A stream over a block of memory owned elsewhere; reads and seeks stay
// within Size.
class TCustomMemoryStream : public TStream
{
public:
    int64_t Read(void *buffer, int64_t count) override;
    // Grows the stream through SetSize when the bytes do not fit.
    int64_t Write(const void *buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    virtual void SetSize(int64_t size) = 0;
    uint8_t *Memory() const { return FMemory; }
    int64_t GetSize() const { return FSize; }

protected:
    void SetPointer(uint8_t *memory, int64_t size)
    {
        FMemory = memory;
        FSize = size;
    }
    uint8_t *FMemory = nullptr;
    int64_t FSize = 0;
    int64_t FPosition = 0;
};

// A growable in-memory stream.
class TMemoryStream : public TCustomMemoryStream
{
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::vector<uint8_t> bytes);
    void SetSize(int64_t size) override;
    const std::vector<uint8_t> &Bytes() const { return FBytes; }

private:
    std::vector<uint8_t> FBytes;
};

// A stream over an operating-system file.
class TFileStream : public TStream
{
public:
    enum TMode { fmOpenRead, fmOpenReadWrite, fmCreate };
    // Raises EFOpenError "Unable to open <name>" or EFCreateError "Unable to create <name>".
    TFileStream(const std::string &fileName, TMode mode);
    ~TFileStream() override;
    TFileStream(const TFileStream &) = delete;
    TFileStream &operator=(const TFileStream &) = delete;

    int64_t Read(void *buffer, int64_t count) override;
    int64_t Write(const void *buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;

    // The open file's descriptor, owned by the stream.
    int Handle() const { return FHandle; }
    [[noreturn]] void RaiseWriteError() const override;

protected:
    TFileStream() = default;
    int FHandle = -1;
    std::string FFileName;
    int FError = 0; // of the last write that fell short
};

// "Unable to open <name>: not a regular file": a name that is a folder, a
// named pipe or a device is refused with it before it is opened for reading
// (a pipe's open would wait for a writer).
std::string NotRegularFileMessage(const std::string &fileName);
// True when the name exists and is not a regular file (its links followed).
bool ExistsButNotRegular(const std::string &fileName);
// False when a file of that many bytes would pass the file size limit
// (ulimit -f), where a write would fail with EFBIG or the program be ended
// with SIGXFSZ.
bool FitsFileSizeLimit(uint64_t bytes);

// The bytes of a whole file, for readers that parse them where they lie. A
// small file is read in one call into memory of its own. A large file is
// mapped: its bytes are read straight from the system's file cache, with no
// fresh memory to clear and fill first. Should the file be cut short by
// another program while it is mapped, the bytes lost read as zeros instead
// of ending the program with a bus error, and Intact turns false: a reader
// checks it once it is done with the bytes.
// Read-only: writing past the end raises EWriteError.
class TFileImageStream : public TCustomMemoryStream
{
public:
    // The rest of file, from its current position to its end. Raises
    // EReadError when the bytes cannot all be read and std::bad_alloc when
    // there is no memory for them.
    explicit TFileImageStream(TFileStream &file);
    ~TFileImageStream() override;
    TFileImageStream(const TFileImageStream &) = delete;
    TFileImageStream &operator=(const TFileImageStream &) = delete;

    // Writes nothing: the image is only read (WriteBuffer raises EWriteError).
    int64_t Write(const void *buffer, int64_t count) override;
    void SetSize(int64_t size) override;
    // False when the mapped file lost bytes while they were being read.
    bool Intact() const;

private:
    void Release();

    uint8_t *FMapping = nullptr; // the mapping that holds a large file, nullptr for the heap
    size_t FMapped = 0;          // its bytes
    int FSlot = -1;              // its place in the table of mapped images
};

// Writes a file so that the old file is never lost. What is written goes to
// a temporary file beside the file, and Commit puts it in place of the old
// one in one step (a rename). The temporary file has no name until Commit
// (O_TMPFILE), so a save killed part-way leaves nothing behind; where the
// file system cannot do that it is named TemporaryPrefix + 6 characters, and
// every save removes such files of the same song's that are older than a
// minute (left by a save that was killed). A symbolic link is followed: its
// target is replaced and the link stays a link. The new file keeps the old
// one's permission bits. Where the folder takes no new file but the file
// itself may be written, and for a file with several hard links (which a
// rename would split), the bytes are kept in memory and Commit writes the
// file in place, keeping a recovery copy of the old bytes until the new
// ones are synced (unitSaveRecovery). Without Commit nothing on disk changes
// and no temporary file is left.
class TSafeFileStream : public TStream
{
public:
    // Raises EFCreateError "Unable to create <name>: <reason>" when the file
    // exists but may not be written (no write permission, or no write bit at
    // all), or when neither a new file nor the file itself can be written.
    explicit TSafeFileStream(const std::string &fileName);
    ~TSafeFileStream() override;
    TSafeFileStream(const TSafeFileStream &) = delete;
    TSafeFileStream &operator=(const TSafeFileStream &) = delete;

    int64_t Read(void *buffer, int64_t count) override;
    // Writes nothing (returns 0) past the file size limit (ulimit -f), where
    // the system would end the program with SIGXFSZ.
    int64_t Write(const void *buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;

    // For a writer that knows where each part of the file goes, and writes
    // the parts from several threads at once (not for a file written in
    // place): ClaimSize says how long the whole file will be (false past the
    // file size limit, nothing written then), WriteAt writes one part at
    // its offset (false when not all of it could be written). Any thread.
    bool ClaimSize(int64_t size);
    bool WriteAt(const void *buffer, int64_t count, int64_t offset);

    // Puts the bytes written in place of the file; raises EFCreateError
    // "Unable to create <name>: <reason>" or EWriteError on failure, leaving
    // the old file as it was and no temporary file behind.
    void Commit();
    [[noreturn]] void RaiseWriteError() const override;
    // The file Commit replaces: the name given with its links resolved.
    const std::string &Target() const { return FTarget; }
    // True when the file is written in place (see above).
    bool InPlace() const { return FHandle < 0; }
    // The start of the names of the named temporary files of a save of
    // target, its folder included: ".quarvel-", 16 hexadecimal digits of a
    // hash of the file's name, "-".
    static std::string TemporaryPrefix(const std::string &target);

private:
    [[noreturn]] void CannotCreate(int error) const;
    [[noreturn]] void CannotCreate(const std::string &reason) const;
    bool CreateTemporary(const struct stat *old);
    void RemoveTemporary();
    void WriteInPlace();
    // Gives the unnamed temporary file a name of the temporary pattern.
    bool NameTemporary();
    void RemoveLeftovers() const;

    std::string FFileName;
    std::string FTarget;
    std::string FTempName;
    int FHandle = -1;       // the temporary file, -1 when written in place
    bool FUnnamed = false;  // the temporary file has no name yet (O_TMPFILE)
    int64_t FWritten = 0;   // bytes in the temporary file
    std::atomic<int> FError{0}; // of the last write that fell short (WriteAt runs on several threads)
    TMemoryStream FBuffer;  // the bytes when written in place
};

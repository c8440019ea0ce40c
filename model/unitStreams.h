// Byte streams the model reads and writes files through: an abstract stream
// with checked whole-buffer reads and writes, memory streams and file streams.
#pragma once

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

protected:
    TFileStream() = default;
    int FHandle = -1;
};

// Writes a file so that the old file is never lost: everything goes to a
// temporary file in the same folder, and Commit puts it in place of the old
// one in one step. Without Commit the temporary file is removed and the old
// file stays as it was.
class TSafeFileStream : public TFileStream
{
public:
    // Raises EFCreateError "Unable to create <name>" when the folder is not writable.
    explicit TSafeFileStream(const std::string &fileName);
    ~TSafeFileStream() override;
    // Flushes to disk and replaces the target; raises EFCreateError on failure.
    void Commit();

private:
    std::string FFileName;
    std::string FTempName;
};

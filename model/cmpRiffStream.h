// SPDX-License-Identifier: GPL-3.0-or-later
// A stream over a RIFF file (chunks of a four-character id, a 32-bit
// little-endian size and the data, padded to even length) that can descend
// into nested chunks, so that a reader sees an inner chunk's contents as an
// ordinary byte stream. Used to read RIFF-wrapped MIDI files.
#pragma once

#include "model/unitStreams.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Search flags of Descend.
enum : uint32_t {
    RiffFindChunk = 0x10, // a chunk with the given id
    RiffFindRiff = 0x20,  // a "RIFF" chunk (of the given form type)
    RiffFindList = 0x40,  // a "LIST" chunk (of the given form type)
};

// File modes of TRiffStream, with the values of the usual stream modes.
enum : uint32_t {
    rfmCreate = 0xFFFF,
    rfmOpenRead = 0x0000,
    rfmOpenWrite = 0x0001,
    rfmOpenReadWrite = 0x0002,
    rfmShareExclusive = 0x0010,
    rfmShareDenyWrite = 0x0020,
    rfmShareDenyRead = 0x0030,
    rfmShareDenyNone = 0x0040,
};

struct TRiffChunkDescriptor
{
    uint32_t ChunkId = 0;
    uint32_t Size = 0;
    uint32_t FormType = 0;
    uint32_t DataOffset = 0;
    uint32_t Flags = 0;
};

// One chunk that has been descended into.
class TRiffChunkInfo
{
public:
    // Raises EQuarvel "RIFF Chunk ID must be four characters long" unless id
    // has four characters or none.
    explicit TRiffChunkInfo(const std::string &id);

    std::string Name;
    TRiffChunkDescriptor Chunk;
};

uint32_t FourCC(const char *id);

// Reads go through a buffer: walking a file of many small chunks costs no
// system call per chunk.
class TRiffStream : public TStream
{
public:
    // Raises EFOpenError "Unable to open <name>" or EFCreateError "Unable to create <name>".
    TRiffStream(const std::string &fileName, uint32_t mode);
    // Over a stream opened elsewhere (read-only mode flags).
    explicit TRiffStream(std::unique_ptr<TStream> file);
    ~TRiffStream() override;

    int64_t Read(void *buffer, int64_t count) override;
    int64_t Write(const void *buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;

    // Finds the next matching chunk (inside the current one, if any) and
    // positions the stream at its data. Raises EQuarvel "Unable to descend
    // into <id>" when there is none.
    void Descend(const std::string &id, uint32_t flags);

    const std::vector<std::unique_ptr<TRiffChunkInfo>> &Path() const { return FPath; }
    // Facility flags the file was opened with.
    uint32_t OpenFlags() const { return FOpenFlags; }

private:
    bool FindChunk(TRiffChunkDescriptor &wanted, uint32_t flags);

    static constexpr int64_t BufferSize = 64 * 1024;

    std::unique_ptr<TStream> FFile;
    // The stream's position, and the bytes of the file from FBufferStart
    // that the buffer holds (FBufferLength of them).
    int64_t FPosition = 0;
    std::vector<uint8_t> FBuffer;
    int64_t FBufferStart = 0;
    int64_t FBufferLength = 0;
    std::vector<std::unique_ptr<TRiffChunkInfo>> FPath;
    uint32_t FOpenFlags = 0;
};

class TRiffFileStream : public TRiffStream
{
public:
    using TRiffStream::TRiffStream;
};

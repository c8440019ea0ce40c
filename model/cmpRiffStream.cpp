// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/cmpRiffStream.h"

#include "model/unitExceptions.h"

#include <algorithm>
#include <cstring>

// Presents a RIFF file as a buffered byte stream and moves it into nested chunks by their
// four-character ids. Descend builds a chunk record, has the search walk sibling chunk headers,
// and on success appends the record to the path, whose last entry bounds the next search. Reading,
// writing and seeking share one logical position, kept apart from the underlying file's own, so
// the file is repositioned before it is read or written. A search does not look inside chunks it
// skips, so nested data is reached one level at a time, as with RMID and then data for a song.
uint32_t FourCC(const char *id)
{
    return uint32_t(uint8_t(id[0])) | uint32_t(uint8_t(id[1])) << 8 | uint32_t(uint8_t(id[2])) << 16 |
           uint32_t(uint8_t(id[3])) << 24;
}

static std::string FourCCText(uint32_t code)
{
    std::string text(4, '\0');
    for (int i = 0; i < 4; ++i)
        text[size_t(i)] = char(code >> (8 * i));
    return text;
}

static const uint32_t RiffId = FourCC("RIFF");
static const uint32_t ListId = FourCC("LIST");

// The id goes into ChunkId even when it names a form: for RMID, FindChunk compares it with the
// form type of each RIFF chunk. An empty id leaves ChunkId at 0, which a RIFF or LIST search takes
// as any form.
TRiffChunkInfo::TRiffChunkInfo(const std::string &id) : Name(id)
{
    if (!id.empty() && id.size() != 4)
        throw EQuarvel("RIFF Chunk ID must be four characters long");
    if (id.empty())
        return;
    if (id == "LIST" || id == "RIFF")
        Chunk.FormType = FourCC(id.c_str());
    else
        Chunk.ChunkId = FourCC(id.c_str());
}

// Access and sharing flags of the file facility, derived from the stream mode.
static uint32_t FacilityFlags(uint32_t mode)
{
    constexpr uint32_t Create = 0x1000;
    // rfmCreate is 0xFFFF and has all the access and sharing bits set, so it must be recognised
    // before single bits are tested.
    if (mode == rfmCreate)
        return Create;
    uint32_t flags = 0;
    if (mode & 0x1)
        flags = 0x1;
    else if (mode & 0x2)
        flags = 0x2;
    if (mode & 0x40)
        flags |= 0x40;
    else if ((mode & 0x30) == 0x30)
        flags |= 0x30;
    else if (mode & 0x10)
        flags |= 0x10;
    else if (mode & 0x20)
        flags |= 0x20;
    return flags;
}

TRiffStream::TRiffStream(const std::string &fileName, uint32_t mode) : FOpenFlags(FacilityFlags(mode))
{
    // Sharing modes have no counterpart on this platform; only the access
    // part decides how the file is opened.
    TFileStream::TMode fileMode = TFileStream::fmOpenRead;
    if (FOpenFlags & 0x1000)
        fileMode = TFileStream::fmCreate;
    else if (FOpenFlags & 0x3)
        fileMode = TFileStream::fmOpenReadWrite;
    FFile = std::make_unique<TFileStream>(fileName, fileMode);
}

TRiffStream::TRiffStream(std::unique_ptr<TStream> file) : FFile(std::move(file))
{
    // The stream handed over may already stand past its start; reading goes on from there.
    FPosition = FFile->Position();
}

TRiffStream::~TRiffStream() = default;

// Small reads are served from the buffer, refilled as needed; a read as
// large as the buffer goes straight to the file.
int64_t TRiffStream::Read(void *buffer, int64_t count)
{
    auto *out = static_cast<uint8_t *>(buffer);
    int64_t done = 0;
    while (done < count) {
        // Negative after a seek back to before the buffered bytes, which also forces a refill. A
        // read may straddle the end: with 65536 bytes buffered from 0, 8 bytes at 65530 take 6
        // from the buffer and 2 after a refill.
        const int64_t offset = FPosition - FBufferStart;
        if (offset >= 0 && offset < FBufferLength) {
            const int64_t n = std::min(count - done, FBufferLength - offset);
            std::memcpy(out + done, FBuffer.data() + offset, size_t(n));
            done += n;
            FPosition += n;
            continue;
        }
        FFile->SetPosition(FPosition);
        if (count - done >= BufferSize) {
            const int64_t n = FFile->Read(out + done, count - done);
            if (n <= 0)
                break;
            done += n;
            FPosition += n;
            continue;
        }
        FBuffer.resize(size_t(BufferSize));
        FBufferStart = FPosition;
        FBufferLength = std::max<int64_t>(FFile->Read(FBuffer.data(), BufferSize), 0);
        if (FBufferLength == 0)
            break;
    }
    return done;
}

int64_t TRiffStream::Write(const void *buffer, int64_t count)
{
    FBufferLength = 0; // what the buffer holds may be overwritten
    FFile->SetPosition(FPosition);
    const int64_t n = FFile->Write(buffer, count);
    FPosition += std::max<int64_t>(n, 0);
    return n;
}

int64_t TRiffStream::Seek(int64_t offset, TSeekOrigin origin)
{
    int64_t target = offset;
    if (origin == soCurrent)
        target = FPosition + offset;
    else if (origin == soEnd)
        target = FFile->Seek(0, soEnd) + offset;
    // A place before the start of the file is refused, as the file does.
    if (target < 0)
        return 0;
    FPosition = target;
    return FPosition;
}

// Walks the chunks from the current position, within the parent's data when
// there is a parent, and stops at the data of the first one that matches.
bool TRiffStream::FindChunk(TRiffChunkDescriptor &wanted, uint32_t flags)
{
    int64_t end = Size();
    if (!FPath.empty()) {
        const TRiffChunkDescriptor &parent = FPath.back()->Chunk;
        // Size counts from DataOffset, form type included: a RIFF chunk at 0 with size 100 has its
        // data at 8 and ends at 108. The smaller value wins, so a size reaching past the file
        // cannot extend the walk.
        end = std::min<int64_t>(end, int64_t(parent.DataOffset) + parent.Size);
    }
    int64_t position = Position();
    while (position + 8 <= end) {
        uint8_t header[8];
        SetPosition(position);
        if (Read(header, 8) != 8)
            return false;
        uint32_t id = FourCC(reinterpret_cast<char *>(header));
        uint32_t size = uint32_t(header[4]) | uint32_t(header[5]) << 8 | uint32_t(header[6]) << 16 |
                        uint32_t(header[7]) << 24;
        int64_t data = position + 8;
        bool isForm = id == RiffId || id == ListId;
        uint32_t formType = 0;
        if (isForm) {
            uint8_t form[4];
            if (data + 4 > end || Read(form, 4) != 4)
                return false;
            formType = FourCC(reinterpret_cast<char *>(form));
        }
        bool match;
        if (flags & RiffFindRiff)
            match = id == RiffId && (wanted.ChunkId == 0 || formType == wanted.ChunkId);
        else if (flags & RiffFindList)
            match = id == ListId && (wanted.ChunkId == 0 || formType == wanted.ChunkId);
        else if (flags & RiffFindChunk)
            match = id == wanted.ChunkId;
        else
            match = true;
        if (match) {
            // The search key is overwritten by what was found: after a search for RMID, ChunkId
            // holds RIFF and FormType holds RMID.
            wanted.ChunkId = id;
            wanted.Size = size;
            wanted.FormType = formType;
            wanted.DataOffset = uint32_t(data);
            // Skipping the form type puts the stream on the first nested chunk header, where the
            // next Descend starts.
            SetPosition(isForm ? data + 4 : data);
            return true;
        }
        // Odd-sized data is followed by a pad byte: data at 20 with size 5 puts the next header at
        // 26.
        position = data + int64_t(size) + (size & 1);
    }
    return false;
}

void TRiffStream::Descend(const std::string &id, uint32_t flags)
{
    auto info = std::make_unique<TRiffChunkInfo>(id);
    int64_t start = Position();
    if (!FindChunk(info->Chunk, flags)) {
        // The failed search has moved the stream; the caller gets it back where it was, with the
        // path unchanged.
        SetPosition(start);
        throw EQuarvel("Unable to descend into " + id);
    }
    info->Name = FourCCText(info->Chunk.FormType);
    FPath.push_back(std::move(info));
}

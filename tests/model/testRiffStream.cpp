// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/cmpRiffStream.h"
#include "modelFixtures.h"

#include <gtest/gtest.h>

// Checks reading RIFF files: descending into forms and chunks, the errors on the way, the mapping
// of open modes and the buffer between reader and file. Descend steps from the RIFF form to a
// chunk inside it, and Path grows by one entry for each level entered. Inputs are built from chunk
// pieces or a byte pattern, then written to a temporary folder or given straight to a TRiffStream
// as a memory stream. The last two tests compare buffered results with the bytes underneath.
TEST(RiffStream, DescendsIntoFormAndDataChunk)
{
    TempFolder dir;
    Bytes smf = Cat({Header(0, 1, 96), TrackChunk({0x00, 0xFF, 0x2F, 0x00})});
    // A chunk before the data chunk is skipped, including its pad byte.
    Bytes form = Cat({Text("RMID"), Text("INFO"), Le32(3), {1, 2, 3, 0}, Text("data"), Le32(uint32_t(smf.size())), smf});
    std::string path = dir.Write("a.rmi", Cat({Text("RIFF"), Le32(uint32_t(form.size())), form}));
    TRiffFileStream s(path, rfmOpenRead | rfmShareDenyWrite);
    EXPECT_EQ(s.OpenFlags(), 0x20u);
    s.Descend("RMID", RiffFindRiff);
    s.Descend("data", RiffFindChunk);
    char id[4];
    ASSERT_EQ(s.Read(id, 4), 4);
    EXPECT_EQ(std::string(id, 4), "MThd");
    ASSERT_EQ(s.Path().size(), 2u);
    EXPECT_EQ(s.Path()[0]->Name, "RMID");
    // A plain chunk has no form type, so its path entry carries four zero characters as its name
    // instead of "data".
    EXPECT_EQ(s.Path()[1]->Name, std::string(4, '\0'));
    EXPECT_EQ(s.Path()[1]->Chunk.Size, smf.size());
}

TEST(RiffStream, Errors)
{
    TempFolder dir;
    // The form size 12 is RMID, INFO and INFO's size field, four bytes each, so the search meets
    // the form's end without a data chunk.
    std::string noData = dir.Write("b.rmi", Cat({Text("RIFF"), Le32(12), Text("RMID"), Text("INFO"), Le32(0)}));
    TRiffFileStream s(noData, rfmOpenRead);
    s.Descend("RMID", RiffFindRiff);
    try {
        s.Descend("data", RiffFindChunk);
        FAIL();
    } catch (const EQuarvel &e) {
        EXPECT_STREQ(e.what(), "Unable to descend into data");
    }
    EXPECT_EQ(s.Path().size(), 1u);

    try {
        TRiffChunkInfo info("ABC");
        FAIL();
    } catch (const EQuarvel &e) {
        EXPECT_STREQ(e.what(), "RIFF Chunk ID must be four characters long");
    }
    TRiffChunkInfo empty("");
    EXPECT_EQ(empty.Chunk.ChunkId, 0u);
    EXPECT_EQ(empty.Chunk.FormType, 0u);
    TRiffChunkInfo list("LIST");
    // A four-letter name goes into the form type, even LIST; the chunk id stays 0.
    EXPECT_EQ(list.Chunk.FormType, FourCC("LIST"));
    EXPECT_EQ(list.Chunk.ChunkId, 0u);

    try {
        TRiffFileStream missing(dir.File("none.rmi"), rfmOpenRead);
        FAIL();
    } catch (const EFOpenError &e) {
        EXPECT_EQ(std::string(e.what()), "Unable to open " + dir.File("none.rmi"));
    }
}

TEST(RiffStream, FileModesMapToFacilityFlags)
{
    TempFolder dir;
    std::string path = dir.Write("c.riff", {});
    struct Case { uint32_t mode; uint32_t flags; };
    // The smaller modes in this table come out unchanged, while 0xFFFF turns into 0x1000 alone
    // instead of passing its bits on.
    for (const Case &c : {Case{0x0000, 0x00}, Case{0x0001, 0x01}, Case{0x0002, 0x02}, Case{0x0040, 0x40},
                          Case{0x0030, 0x30}, Case{0x0010, 0x10}, Case{0x0022, 0x22}, Case{0xFFFF, 0x1000}})
        EXPECT_EQ(TRiffFileStream(path, c.mode).OpenFlags(), c.flags) << std::hex << c.mode;
}

TEST(RiffStream, TruncatedChunkHeadersFailCleanly)
{
    TempFolder dir;
    // The header promises 100 bytes but only two follow, so not even the four-letter form type can
    // be read.
    std::string path = dir.Write("d.rmi", Cat({Text("RIFF"), Le32(100), Text("RM")}));
    TRiffFileStream s(path, rfmOpenRead);
    EXPECT_THROW(s.Descend("RMID", RiffFindRiff), EQuarvel);
}

namespace {
// A memory stream that counts the reads and seeks that reach it, as a file
// would count system calls.
class TCountingStream : public TMemoryStream
{
public:
    explicit TCountingStream(std::vector<uint8_t> bytes) : TMemoryStream(std::move(bytes)) {}
    int64_t Read(void *buffer, int64_t count) override
    {
        ++Calls;
        return TMemoryStream::Read(buffer, count);
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override
    {
        ++Calls;
        return TMemoryStream::Seek(offset, origin);
    }
    int Calls = 0;
};

// A RIFF form of many empty chunks, then the data chunk with a song.
Bytes ManyEmptyChunks(int chunks, const Bytes &smf)
{
    Bytes form = Text("RMID");
    const Bytes empty = Cat({Text("JUNK"), Le32(0)});
    // Appends in place; building the form with Cat on each round would copy all earlier chunks
    // again.
    for (int i = 0; i < chunks; ++i)
        form.insert(form.end(), empty.begin(), empty.end());
    form = Cat({form, Text("data"), Le32(uint32_t(smf.size())), smf});
    return Cat({Text("RIFF"), Le32(uint32_t(form.size())), form});
}
} // namespace

TEST(RiffStream, ManyEmptyChunksAreWalkedThroughTheBuffer)
{
    Bytes smf = Cat({Header(0, 1, 96), TrackChunk({0x00, 0xFF, 0x2F, 0x00})});
    auto owned = std::make_unique<TCountingStream>(ManyEmptyChunks(100000, smf));
    // Taken before ownership moves into the stream; the counter stays readable through it as long
    // as s lives.
    TCountingStream &file = *owned;
    TRiffStream s(std::move(owned));
    s.Descend("RMID", RiffFindRiff);
    s.Descend("data", RiffFindChunk);
    // 800,000 bytes of chunk headers: a few dozen buffer fills, not two
    // calls per chunk.
    EXPECT_LT(file.Calls, 100);
    Bytes read(smf.size());
    ASSERT_EQ(s.Read(read.data(), int64_t(read.size())), int64_t(smf.size()));
    EXPECT_EQ(read, smf);
    EXPECT_EQ(s.Read(read.data(), 1), 0);
}

TEST(RiffStream, BufferedReadsAndSeeksGiveTheFileAsItStands)
{
    Bytes bytes(300000);
    // i * 7 alone repeats every 256 bytes; the slow i / 251 makes data from a place 65536 bytes
    // off differ by 5 or 6, so a stale or misplaced buffer shows.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 7 + i / 251);
    TRiffStream s(std::make_unique<TMemoryStream>(bytes));
    struct TStep
    {
        int64_t Seek;      // -1: read on from where the last read ended
        int64_t Count;
    };
    const TStep steps[] = {{0, 10}, {-1, 70000}, {65530, 12}, {-1, 200000}, {5, 3}, {299990, 50}, {131072, 65536}};
    for (const TStep &step : steps) {
        SCOPED_TRACE(::testing::Message() << step.Seek << " " << step.Count);
        if (step.Seek >= 0)
            EXPECT_EQ(s.Seek(step.Seek, soBeginning), step.Seek);
        const int64_t from = s.Position();
        Bytes read(size_t(step.Count));
        // Near the end the read is cut short: 50 bytes wanted at 299990 give 10.
        const int64_t expected = std::min<int64_t>(step.Count, int64_t(bytes.size()) - from);
        ASSERT_EQ(s.Read(read.data(), step.Count), expected);
        EXPECT_TRUE(std::equal(read.begin(), read.begin() + expected, bytes.begin() + from));
        // Position means the reader's place, not how far the buffer has read ahead.
        EXPECT_EQ(s.Position(), from + expected);
    }
    EXPECT_EQ(s.Seek(-10, soEnd), int64_t(bytes.size()) - 10);
    EXPECT_EQ(s.Seek(-4, soCurrent), int64_t(bytes.size()) - 14);
    EXPECT_EQ(s.Size(), int64_t(bytes.size()));
    // Asking for the size must not move the place: 300000 - 10 - 4 = 299986.
    EXPECT_EQ(s.Position(), int64_t(bytes.size()) - 14);
}

#include "model/cmpRiffStream.h"
#include "modelFixtures.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(s.Path()[1]->Name, std::string(4, '\0'));
    EXPECT_EQ(s.Path()[1]->Chunk.Size, smf.size());
}

TEST(RiffStream, Errors)
{
    TempFolder dir;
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
    for (const Case &c : {Case{0x0000, 0x00}, Case{0x0001, 0x01}, Case{0x0002, 0x02}, Case{0x0040, 0x40},
                          Case{0x0030, 0x30}, Case{0x0010, 0x10}, Case{0x0022, 0x22}, Case{0xFFFF, 0x1000}})
        EXPECT_EQ(TRiffFileStream(path, c.mode).OpenFlags(), c.flags) << std::hex << c.mode;
}

TEST(RiffStream, TruncatedChunkHeadersFailCleanly)
{
    TempFolder dir;
    std::string path = dir.Write("d.rmi", Cat({Text("RIFF"), Le32(100), Text("RM")}));
    TRiffFileStream s(path, rfmOpenRead);
    EXPECT_THROW(s.Descend("RMID", RiffFindRiff), EQuarvel);
}

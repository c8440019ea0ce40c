#include "model/unitVirtualMemory.h"

#include <cstring>
#include <gtest/gtest.h>

TEST(VirtualMemoryStream, GrowsInStepsOfAtLeast1024WithoutMoving)
{
    TVirtualMemoryStream s(1500000, 0);
    EXPECT_EQ(s.GetSize(), 0);
    uint8_t *start = s.Memory();
    s.SetSize(15);
    EXPECT_EQ(s.GetSize(), 1024);
    s.SetSize(1030);
    EXPECT_EQ(s.GetSize(), 2048);
    s.SetSize(s.Capacity());
    EXPECT_EQ(s.GetSize(), 1500000);
    EXPECT_EQ(s.Memory(), start);
    s.Memory()[1499999] = 7; // the whole region is backed now
    EXPECT_EQ(s.Memory()[1499999], 7);
}

TEST(VirtualMemoryStream, LastStepIsClippedAtCapacity)
{
    TVirtualMemoryStream s(1500000, 1500000 - 500);
    s.SetSize(1500000 - 10);
    EXPECT_EQ(s.GetSize(), 1500000);
}

TEST(VirtualMemoryStream, SizeAboveCapacityIsRefusedAndChangesNothing)
{
    TVirtualMemoryStream s(4096, 100);
    try {
        s.SetSize(4097);
        FAIL() << "no exception";
    } catch (const EVirtualMemory &e) {
        EXPECT_STREQ(e.what(), "Size exceeds capacity");
    }
    EXPECT_EQ(s.GetSize(), 100);
}

TEST(VirtualMemoryStream, WriteGrowsAndNewBytesReadAsZero)
{
    TVirtualMemoryStream s(1500000, 0);
    uint8_t data[15];
    for (int i = 0; i < 15; ++i)
        data[i] = uint8_t(i + 1);
    EXPECT_EQ(s.Write(data, 15), 15);
    EXPECT_EQ(s.GetSize(), 1024);
    EXPECT_EQ(s.Position(), 15);
    for (int i = 15; i < 1024; ++i)
        ASSERT_EQ(s.Memory()[i], 0) << i;
    s.SetPosition(0);
    uint8_t back[15];
    EXPECT_EQ(s.Read(back, 15), 15);
    EXPECT_EQ(0, std::memcmp(back, data, 15));
}

TEST(VirtualMemoryStream, ShrinkKeepsLowerBytesAndRegrowsWithZeros)
{
    TVirtualMemoryStream s(100000, 0);
    s.SetSize(20000);
    std::memset(s.Memory(), 0xAB, 20000);
    s.SetSize(100);
    EXPECT_EQ(s.GetSize(), 100);
    EXPECT_EQ(s.Memory()[99], 0xAB);
    s.SetSize(20000);
    EXPECT_EQ(s.Memory()[99], 0xAB);
    EXPECT_EQ(s.Memory()[100], 0);
    EXPECT_EQ(s.Memory()[19999], 0);
}

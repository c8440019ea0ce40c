// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/unitVirtualMemory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>

// Checks a byte stream whose memory may grow up to a fixed capacity. Sizes are asked for through
// SetSize or Write and may come out larger than asked; a reserved stream keeps its address while
// it grows, and a deferred one may move once, when it leaves the heap. The tests also cover
// refused sizes, zeroed new bytes and the release of address space after a failed construction.
TEST(VirtualMemoryStream, GrowsInStepsOfAtLeast1024WithoutMoving)
{
    TVirtualMemoryStream s(1500000, 0);
    EXPECT_EQ(s.GetSize(), 0);
    uint8_t *start = s.Memory();
    s.SetSize(15);
    EXPECT_EQ(s.GetSize(), 1024);
    // Six bytes past the 1024 there are, so a whole step is added: 2048.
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
    // From 1499500 a full step would end at 1500524, past the capacity.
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
    // The position counts the bytes written, not the size the stream grew to.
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
    // Shrinking is exact, with no rounding up to a step.
    s.SetSize(100);
    EXPECT_EQ(s.GetSize(), 100);
    EXPECT_EQ(s.Memory()[99], 0xAB);
    s.SetSize(20000);
    EXPECT_EQ(s.Memory()[99], 0xAB);
    // Byte 100 shares a memory page with the kept byte 99, so giving back whole pages alone would
    // leave 0xAB here.
    EXPECT_EQ(s.Memory()[100], 0);
    EXPECT_EQ(s.Memory()[19999], 0);
}

namespace {
// Address space of this process in bytes, from the VmSize line, which counts in kB; 0 if the file
// cannot be opened.
size_t VirtualSize()
{
    FILE *status = fopen("/proc/self/status", "r");
    char line[256];
    size_t kb = 0;
    while (status && fgets(line, sizeof line, status))
        if (std::strncmp(line, "VmSize:", 7) == 0)
            kb = std::strtoul(line + 7, nullptr, 10);
    if (status)
        fclose(status);
    return kb * 1024;
}
} // namespace

// A stream that cannot be made releases what it reserved.
TEST(VirtualMemoryStream, FailedCreationReservesNothing)
{
    constexpr int32_t Capacity = 1 << 30;
    size_t before = VirtualSize();
    for (int i = 0; i < 64; ++i)
        EXPECT_THROW(TVirtualMemoryStream(Capacity, Capacity + 1), EVirtualMemory);
    // The bound is one capacity, so even a single leaked reservation fails the test.
    EXPECT_LT(VirtualSize(), before + size_t(Capacity)); // 64 leaked gigabytes otherwise
}

TEST(VirtualMemoryStream, DeferredStreamStaysOnTheHeapUntilItOutgrowsIt)
{
    TVirtualMemoryStream s(1500000, 0, TVirtualMemoryStream::rsDeferred);
    s.SetSize(15);
    EXPECT_EQ(s.GetSize(), 1024);
    EXPECT_FALSE(s.Reserved());
    std::memset(s.Memory(), 0x5A, 1024);
    s.SetSize(TVirtualMemoryStream::CompactLimit + 1);
    EXPECT_TRUE(s.Reserved());
    EXPECT_EQ(s.Memory()[1023], 0x5A);
    EXPECT_EQ(s.Memory()[1024], 0);
    // Taken only now, since leaving the heap may have changed the address.
    uint8_t *start = s.Memory();
    s.SetSize(s.Capacity());
    EXPECT_EQ(s.Memory(), start); // reserved: it never moves again
    EXPECT_THROW(s.SetSize(s.Capacity() + 1), EVirtualMemory);
}

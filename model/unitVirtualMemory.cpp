// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/unitVirtualMemory.h"

#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

static size_t PageSize()
{
    static const size_t size = size_t(sysconf(_SC_PAGESIZE));
    return size;
}

static size_t RoundUpToPage(int64_t bytes)
{
    size_t page = PageSize();
    return (size_t(bytes) + page - 1) / page * page;
}

[[noreturn]] static void RefusedBySystem() { throw EVirtualMemory("Unable to reserve memory"); }

TVirtualMemoryStream::TVirtualMemoryStream(int32_t capacity, int32_t initialSize, TReservation reservation)
    : FCapacity(capacity < 0 ? 0 : capacity)
{
    if (initialSize > FCapacity)
        throw EVirtualMemory("Size exceeds capacity");
    if (reservation == rsNow)
        Reserve();
    if (initialSize > 0) {
        try {
            if (Reserved())
                Back(0, initialSize);
            else
                ResizeHeap(initialSize);
        } catch (...) {
            // The destructor does not run for a stream that was never made.
            if (Reserved())
                ::munmap(FMemory, FReserved);
            else
                std::free(FMemory);
            throw;
        }
        FSize = initialSize;
    }
}

TVirtualMemoryStream::~TVirtualMemoryStream()
{
    if (Reserved())
        ::munmap(FMemory, FReserved);
    else
        std::free(FMemory);
}

void TVirtualMemoryStream::SetCapacity(int32_t capacity)
{
    if (!Reserved() && capacity >= FSize)
        FCapacity = capacity;
}

// Reserves the whole capacity as address space without memory behind it and
// moves the bytes of the heap block there.
void TVirtualMemoryStream::Reserve()
{
    size_t bytes = RoundUpToPage(FCapacity);
    if (bytes == 0)
        return;
    void *region = ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (region == MAP_FAILED)
        RefusedBySystem();
    auto *memory = static_cast<uint8_t *>(region);
    if (FSize > 0) {
        if (::mprotect(memory, RoundUpToPage(FSize), PROT_READ | PROT_WRITE) != 0) {
            ::munmap(region, bytes);
            RefusedBySystem();
        }
        std::memcpy(memory, FMemory, size_t(FSize));
    }
    std::free(FMemory);
    FMemory = memory;
    FReserved = bytes;
}

// Makes the pages covering [from, to) readable and writable. Pages that were
// never backed read as zero.
void TVirtualMemoryStream::Back(int64_t from, int64_t to)
{
    size_t first = size_t(from) / PageSize() * PageSize();
    size_t last = RoundUpToPage(to);
    if (last > first && ::mprotect(FMemory + first, last - first, PROT_READ | PROT_WRITE) != 0)
        RefusedBySystem();
}

// Gives back the whole pages above the new size and clears the rest of the
// page that still holds live bytes, so that growing again reads zeros there.
void TVirtualMemoryStream::Unback(int64_t from, int64_t to)
{
    size_t firstWhole = RoundUpToPage(from);
    size_t last = RoundUpToPage(to);
    size_t clearEnd = std::min<size_t>(firstWhole, size_t(to));
    if (clearEnd > size_t(from))
        std::memset(FMemory + from, 0, clearEnd - size_t(from));
    if (last > firstWhole) {
        ::madvise(FMemory + firstWhole, last - firstWhole, MADV_DONTNEED);
        ::mprotect(FMemory + firstWhole, last - firstWhole, PROT_NONE);
    }
}

// The heap block holds exactly the stream's bytes; new bytes read as zero.
void TVirtualMemoryStream::ResizeHeap(int64_t newSize)
{
    if (newSize == 0) {
        std::free(FMemory);
        FMemory = nullptr;
        return;
    }
    auto *memory = static_cast<uint8_t *>(std::realloc(FMemory, size_t(newSize)));
    if (!memory)
        RefusedBySystem();
    if (newSize > FSize)
        std::memset(memory + FSize, 0, size_t(newSize - FSize));
    FMemory = memory;
}

void TVirtualMemoryStream::Prefault(int64_t from, int64_t to)
{
    if (!Reserved() || to <= from)
        return;
    size_t first = size_t(from) / PageSize() * PageSize();
    size_t last = RoundUpToPage(std::min<int64_t>(to, FSize));
    if (last > first)
        ::madvise(FMemory + first, last - first, MADV_POPULATE_WRITE); // older kernels refuse: pages then fault as usual
}

void TVirtualMemoryStream::SetSize(int64_t newSize)
{
    int64_t old = FSize;
    if (newSize == old)
        return;
    if (newSize > FCapacity)
        throw EVirtualMemory("Size exceeds capacity");
    if (newSize > old) {
        int64_t step = newSize - old;
        if (step < FGrowBy)
            step = FGrowBy;
        if (old + step > FCapacity)
            step = FCapacity - old;
        if (!Reserved() && old + step > CompactLimit)
            Reserve();
        if (Reserved())
            Back(old, old + step);
        else
            ResizeHeap(old + step);
        FSize = old + step;
    } else {
        int64_t size = newSize < 0 ? 0 : newSize;
        if (Reserved())
            Unback(size, old);
        else
            ResizeHeap(size);
        FSize = size;
        if (FPosition > FSize)
            FPosition = FSize;
    }
}

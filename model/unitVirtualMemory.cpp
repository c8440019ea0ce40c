#include "model/unitVirtualMemory.h"

#include <cstring>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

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

TVirtualMemoryStream::TVirtualMemoryStream(int32_t capacity, int32_t initialSize)
    : FCapacity(capacity < 0 ? 0 : capacity)
{
    FReserved = RoundUpToPage(FCapacity);
    if (FReserved > 0) {
        void *region = ::mmap(nullptr, FReserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (region == MAP_FAILED)
            throw std::bad_alloc();
        FMemory = static_cast<uint8_t *>(region);
    }
    if (initialSize > FCapacity)
        throw EVirtualMemory("Size exceeds capacity");
    if (initialSize > 0) {
        Back(0, initialSize);
        FSize = initialSize;
    }
}

TVirtualMemoryStream::~TVirtualMemoryStream()
{
    if (FMemory)
        ::munmap(FMemory, FReserved);
}

// Makes the pages covering [from, to) readable and writable. Pages that were
// never backed read as zero.
void TVirtualMemoryStream::Back(int64_t from, int64_t to)
{
    size_t first = size_t(from) / PageSize() * PageSize();
    size_t last = RoundUpToPage(to);
    if (last > first && ::mprotect(FMemory + first, last - first, PROT_READ | PROT_WRITE) != 0)
        throw std::bad_alloc();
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
        Back(old, old + step);
        FSize = old + step;
    } else {
        Unback(newSize < 0 ? 0 : newSize, old);
        FSize = newSize < 0 ? 0 : newSize;
        if (FPosition > FSize)
            FPosition = FSize;
    }
}

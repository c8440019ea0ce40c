// A byte stream over one reserved region of address space whose start never
// moves: growing backs more of the region instead of reallocating, so
// references into the stream stay valid while it lives.
#pragma once

#include "model/unitExceptions.h"
#include "model/unitStreams.h"

class EVirtualMemory : public EQuarvel
{
public:
    using EQuarvel::EQuarvel;
};

class TVirtualMemoryStream : public TCustomMemoryStream
{
public:
    // Reserves capacity bytes (not yet backed) and backs the first initialSize.
    TVirtualMemoryStream(int32_t capacity, int32_t initialSize);
    ~TVirtualMemoryStream() override;
    TVirtualMemoryStream(const TVirtualMemoryStream &) = delete;
    TVirtualMemoryStream &operator=(const TVirtualMemoryStream &) = delete;

    // Grows by at least GrowBy bytes (clipped at Capacity) or shrinks exactly.
    // Raises EVirtualMemory "Size exceeds capacity" above Capacity.
    void SetSize(int64_t newSize) override;

    int32_t Capacity() const { return FCapacity; }
    int32_t GrowBy() const { return FGrowBy; }

private:
    void Back(int64_t from, int64_t to);
    void Unback(int64_t from, int64_t to);

    int32_t FCapacity;
    int32_t FGrowBy = 1024;
    size_t FReserved = 0;
};

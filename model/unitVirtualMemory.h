// SPDX-License-Identifier: GPL-3.0-or-later
// A byte stream over one reserved region of address space whose start never
// moves: growing backs more of the region instead of reallocating, so
// references into the stream stay valid while it lives.
//
// A stream created with deferred reservation keeps its first bytes (up to
// CompactLimit) in a small heap block and reserves its region only when it
// grows beyond that. Such a stream may move while it is small: the track
// store uses it so that thousands of short tracks share the heap instead of
// each holding its own mapping and pages, and its callers fetch records again
// after every insertion anyway.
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
    enum TReservation {
        rsNow,      // the whole capacity is reserved at creation; the memory never moves
        rsDeferred, // heap block up to CompactLimit bytes, then the reserved region
    };
    // Largest size a deferred stream keeps on the heap.
    static constexpr int32_t CompactLimit = 64 * 1024;

    // Reserves capacity bytes (not yet backed) and backs the first initialSize.
    // Raises EVirtualMemory "Size exceeds capacity" when initialSize is above
    // capacity and "Unable to reserve memory" when the system refuses the
    // region or its backing; nothing is left reserved then.
    TVirtualMemoryStream(int32_t capacity, int32_t initialSize, TReservation reservation = rsNow);
    ~TVirtualMemoryStream() override;
    TVirtualMemoryStream(const TVirtualMemoryStream &) = delete;
    TVirtualMemoryStream &operator=(const TVirtualMemoryStream &) = delete;

    // Grows by at least GrowBy bytes (clipped at Capacity) or shrinks exactly.
    // Raises EVirtualMemory "Size exceeds capacity" above Capacity, "Unable to
    // reserve memory" when the system refuses memory; the stream is then
    // unchanged.
    void SetSize(int64_t newSize) override;

    int32_t Capacity() const { return FCapacity; }
    int32_t GrowBy() const { return FGrowBy; }
    // True once the stream lives in its own reserved region.
    bool Reserved() const { return FReserved > 0; }

protected:
    // Changes the capacity of a deferred stream that has not reserved its
    // region yet; ignored otherwise.
    void SetCapacity(int32_t capacity);
    // Asks the system to back the pages of [from, to) now, in one call, so
    // that filling them does not fault page by page. Only a hint.
    void Prefault(int64_t from, int64_t to);

private:
    void Reserve();
    void Back(int64_t from, int64_t to);
    void Unback(int64_t from, int64_t to);
    void ResizeHeap(int64_t newSize);

    int32_t FCapacity;
    int32_t FGrowBy = 1024;
    size_t FReserved = 0; // bytes of the reserved region, 0 while on the heap
};

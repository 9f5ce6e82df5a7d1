/*
 * Replaces the global operator new and delete so that the process keeps a running total of live
 * heap bytes and its high-water mark. Each form of new ends in noteAllocation and each form of
 * delete in release, so the total rises and falls by matching amounts. HeapWatch takes the live
 * total as its start and later reports how far the peak rose above it.
 */
#include "HeapAccounting.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long long> gHeapNow{0};
std::atomic<long long> gHeapPeak{0};

// Counts the block's usable size, not the requested one: noteRelease can ask malloc for the same
// number, so no size has to be stored. Null passes through uncounted.
void *noteAllocation(void *p) {
    if (p) {
        const long long now = gHeapNow.fetch_add(static_cast<long long>(malloc_usable_size(p))) +
                              static_cast<long long>(malloc_usable_size(p));
        long long peak = gHeapPeak.load();
        // A failed exchange reloads peak, so the loop ends once this total is stored or another
        // thread has recorded one at least as high.
        while (now > peak && !gHeapPeak.compare_exchange_weak(peak, now)) {
        }
    }
    return p;
}

void noteRelease(void *p) {
    if (p) {
        gHeapNow.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
    }
}

void *allocate(std::size_t n) {
    void *p = noteAllocation(std::malloc(n ? n : 1));
    if (!p) {
        throw std::bad_alloc();
    }
    return p;
}

void *allocateAligned(std::size_t n, std::align_val_t a) {
    void *p = nullptr;
    // posix_memalign rejects alignments smaller than a pointer.
    const std::size_t align = std::max(static_cast<std::size_t>(a), sizeof(void *));
    if (posix_memalign(&p, align, n ? n : 1) != 0) {
        throw std::bad_alloc();
    }
    return noteAllocation(p);
}

void release(void *p) {
    // The size must be read before free gives the block back.
    noteRelease(p);
    std::free(p);
}

}  // namespace

void *operator new(std::size_t n) {
    return allocate(n);
}
void *operator new[](std::size_t n) {
    return allocate(n);
}
void *operator new(std::size_t n, const std::nothrow_t &) noexcept {
    return noteAllocation(std::malloc(n ? n : 1));
}
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept {
    return noteAllocation(std::malloc(n ? n : 1));
}
void *operator new(std::size_t n, std::align_val_t a) {
    return allocateAligned(n, a);
}
void *operator new[](std::size_t n, std::align_val_t a) {
    return allocateAligned(n, a);
}
void operator delete(void *p) noexcept {
    release(p);
}
void operator delete[](void *p) noexcept {
    release(p);
}
void operator delete(void *p, std::size_t) noexcept {
    release(p);
}
void operator delete[](void *p, std::size_t) noexcept {
    release(p);
}
void operator delete(void *p, const std::nothrow_t &) noexcept {
    release(p);
}
void operator delete[](void *p, const std::nothrow_t &) noexcept {
    release(p);
}
void operator delete(void *p, std::align_val_t) noexcept {
    release(p);
}
void operator delete[](void *p, std::align_val_t) noexcept {
    release(p);
}
void operator delete(void *p, std::size_t, std::align_val_t) noexcept {
    release(p);
}
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept {
    release(p);
}

namespace orvane::bench {

HeapWatch::HeapWatch() : start_(gHeapNow.load()) {
    // Restarts the one shared peak, so watches must not overlap: a later one resets the mark an
    // earlier one still reads.
    gHeapPeak.store(start_);
}

long long HeapWatch::peakBytes() const {
    return gHeapPeak.load() - start_;
}

}  // namespace orvane::bench

#pragma once

// Heap accounting for the benchmarks: linking HeapAccounting.cpp replaces the global operator
// new and delete so that every C++ allocation is counted.

namespace orvane::bench {

// Heap bytes allocated on top of what was live at construction, at the high-water mark since.
class HeapWatch {
public:
    HeapWatch();
    long long peakBytes() const;

private:
    long long start_;
};

}  // namespace orvane::bench

#pragma once

#include <functional>

namespace orvane {

// Worker count for a request: `threads` when positive, otherwise usableCpuCount() (the CPUs of
// the affinity mask, so `taskset` is honoured, within the CPU quota), at least 1.
int resolveThreadCount(int threads);

// Splits slices [0, sizeZ) into at most `threads` contiguous slabs of near-equal size and runs
// work(z0, z1, slab) for each, slab 0 on the calling thread and the others on their own
// std::threads; returns when all are done. An exception thrown by any slab is rethrown here
// (the first one, after every slab has finished). threads <= 0 means resolveThreadCount(0).
void forEachSlab(int sizeZ, int threads, const std::function<void(int z0, int z1, int slab)> &work);

}  // namespace orvane

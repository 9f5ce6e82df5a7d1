#pragma once

#include <cstdint>

#include "Affinity.h"
#include "FuzzyConnectedness.h"

namespace orvane::detail {

// The propagation with affinity tables, shared by a thread team per level. The working map lives
// in `word`, the memory of the result: each voxel's affinity-table code in the low 16 bits, its
// value in the high bits. Exactly one of intInput / huInput is set; the result is left in place
// as int values (floatResult false) or as float values (true). Seeds must hold one voxel inside
// the volume at least. Does not validate its arguments.
struct SweepBuffers {
    const int *intInput = nullptr;
    const float *huInput = nullptr;
    void *result = nullptr;  // voxels of 4 bytes
    bool floatResult = false;
    // When set (float results only): reachedLabel where the value is >= 1, else 0; the count of
    // such voxels goes to *reached.
    unsigned char *reachedMask = nullptr;
    unsigned char reachedLabel = 255;
    std::int64_t *reached = nullptr;
};

void sweepLevels(const SweepBuffers &buffers, const ConnectivityParams &p,
                 const AffinityTable &table, const int *seeds, int seedCount, int threads,
                 const ConnectivityProgress &progress);

// The same sweep with every affinity computed (DirectAffinity), on one thread, for parameters
// no table covers.
void sweepDirect(const SweepBuffers &buffers, const ConnectivityParams &p, const int *seeds,
                 int seedCount, const ConnectivityProgress &progress);

}  // namespace orvane::detail

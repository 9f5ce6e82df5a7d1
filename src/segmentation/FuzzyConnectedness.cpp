/*
 * Checks the parameters of a connectivity computation and passes it to one of two sweeps: one that
 * uses a precomputed affinity table, or the direct one when the table does not support sigma and
 * mean. The two entry points differ in their buffers, ints in and out or CT floats to a float map,
 * and meet in propagate through SweepBuffers. Validation has to run first, because the later index
 * arithmetic is done in plain int.
 */
#include "FuzzyConnectedness.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "LevelSweep.h"
#include "UsableCpus.h"

namespace orvane {
namespace {

void validate(const void *input, const ConnectivityParams &p, const void *output) {
    if (p.sigma == 0) {
        throw std::invalid_argument("computeFuzzyConnectedness: sigma must not be 0");
    }
    if (p.dimX <= 0 || p.dimY <= 0 || p.dimZ <= 0) {
        throw std::invalid_argument("computeFuzzyConnectedness: dimensions must be positive, got " +
                                    std::to_string(p.dimX) + " x " + std::to_string(p.dimY) +
                                    " x " + std::to_string(p.dimZ));
    }
    // The slice is checked before it is multiplied by dimZ, so the 64-bit product cannot overflow.
    // 2048 x 2048 x 512 is 2147483648 voxels, one more than INT_MAX, and is refused.
    const std::int64_t slice = static_cast<std::int64_t>(p.dimX) * p.dimY;
    if (slice > INT_MAX || slice * p.dimZ > INT_MAX) {
        throw std::invalid_argument("computeFuzzyConnectedness: " + std::to_string(p.dimX) + " x " +
                                    std::to_string(p.dimY) + " x " + std::to_string(p.dimZ) +
                                    " voxels do not fit a signed 32-bit index");
    }
    for (double s : p.spacing) {
        // The negated comparison also catches NaN.
        if (!(s > 0.0) || !std::isfinite(s)) {
            throw std::invalid_argument(
                "computeFuzzyConnectedness: spacing must be positive and finite");
        }
    }
    if (p.lowestLevel > kConnectivityTop) {
        throw std::invalid_argument("computeFuzzyConnectedness: lowest level above " +
                                    std::to_string(kConnectivityTop));
    }
    if (!input || !output) {
        throw std::invalid_argument("computeFuzzyConnectedness: null input or output");
    }
}

// Null seeds, a count of 0 or less, or seeds that all lie outside the volume give false. The int
// product relies on validate having passed.
bool anySeedInside(const ConnectivityParams &p, const int *seeds, int seedCount) {
    const int voxels = p.dimX * p.dimY * p.dimZ;
    return seeds && std::any_of(seeds, seeds + std::max(seedCount, 0),
                                [voxels](int s) { return s >= 0 && s < voxels; });
}

void propagate(const detail::SweepBuffers &buffers, const ConnectivityParams &p, const int *seeds,
               int seedCount, const ConnectivityProgress &progress) {
    if (!AffinityTable::supports(p.sigma, p.mean)) {
        detail::sweepDirect(buffers, p, seeds, seedCount, progress);
        return;
    }
    const AffinityTable table(p.spacing, p.sigma, p.mean);
    detail::sweepLevels(buffers, p, table, seeds, seedCount, connectivityThreads(p.threads),
                        progress);
}

}  // namespace

int connectivityThreads(int requested) {
    // A request of 0 or less means as many threads as there are usable CPUs; both cases are capped
    // at kMaxConnectivityThreads.
    return std::min(requested > 0 ? requested : usableCpuCount(), kMaxConnectivityThreads);
}

void computeFuzzyConnectedness(const int *input, const ConnectivityParams &p, const int *seeds,
                               int seedCount, int *output, const ConnectivityProgress &progress) {
    validate(input, p, output);
    if (!anySeedInside(p, seeds, seedCount)) {
        // The output stays as the caller left it, so it must have been cleared beforehand.
        return;  // nothing to propagate from
    }
    detail::SweepBuffers buffers;
    buffers.intInput = input;
    buffers.result = output;
    propagate(buffers, p, seeds, seedCount, progress);
}

void computeFuzzyConnectednessMap(const float *hu, const ConnectivityParams &p, const int *seeds,
                                  int seedCount, float *map, const ConnectivityProgress &progress,
                                  ReachedVoxels *reached) {
    validate(hu, p, map);
    const std::size_t voxels = static_cast<std::size_t>(p.dimX) * p.dimY * p.dimZ;
    if (!anySeedInside(p, seeds, seedCount)) {
        // Unlike the int output, the float map may start as arbitrary memory, so it is zeroed
        // here, and the mask and count are reset to match.
        std::fill(map, map + voxels, 0.0f);
        if (reached) {
            if (reached->mask) {
                std::fill(reached->mask, reached->mask + voxels, static_cast<unsigned char>(0));
            }
            reached->count = 0;
        }
        return;
    }
    // The direct sweep reads the CT values while it writes the map: it gets a copy of them.
    std::vector<float> values;
    if (hu == map && !AffinityTable::supports(p.sigma, p.mean)) {
        values.assign(hu, hu + voxels);
        // values is declared outside this block because hu points into it until propagate returns.
        hu = values.data();
    }
    detail::SweepBuffers buffers;
    buffers.huInput = hu;
    buffers.result = map;
    buffers.floatResult = true;
    if (reached) {
        // The mask may be null while the count is still wanted; the direct sweep tests the two
        // pointers separately.
        buffers.reachedMask = reached->mask;
        buffers.reachedLabel = reached->label;
        buffers.reached = &reached->count;
    }
    propagate(buffers, p, seeds, seedCount, progress);
}

}  // namespace orvane

#pragma once

#include <functional>

#include "Affinity.h"

namespace orvane {

// The top connectivity level: seeds hold it, and affinities are on the same scale.
constexpr int kConnectivityTop = 10000;

struct ConnectivityParams {
    int dimX = 0, dimY = 0, dimZ = 0;     // voxels
    double spacing[3] = {1.0, 1.0, 1.0};  // mm, positive and finite
    int sigma = 50;                       // HU, must be != 0
    int mean = -870;                      // HU
    int threads = 0;  // 0 = choose from the hardware, 1 = single-threaded path
};

// Called from the calling thread only, with the current level L (10000 .. 0), often enough for a
// GUI to pump events every 20-50 ms (e.g. every few thousand expanded voxels and at level changes),
// never when there are no seeds. The caller throttles by wall time itself.
using ConnectivityProgress = std::function<void(int level)>;

// Max-min fuzzy connectedness over the 26-neighbourhood: each voxel gets the strength of its
// strongest chain of neighbours from any seed, the strength of a chain being its weakest
// affinity() link; seeds get 10000, voxels no chain reaches 0.
//
// input: dimX*dimY*dimZ ints (HU truncated toward zero), x fastest, linear index
// x + dimX * (y + dimY * z). output: same size, cleared to 0 by the caller; it holds working
// data during the call and on return each voxel holds 0..10000. Seeds are linear indices; seeds
// outside the volume are ignored; duplicates change nothing. The map does not depend on the
// thread count.
//
// Progress: called with non-increasing levels, at every level change, about every 4096 voxels
// the calling thread expands, and once with 0 when done. Exceptions it throws propagate (after
// the worker threads have stopped; the output then holds a partial map).
//
// Threads: 0 uses std::thread::hardware_concurrency(); levels with little work run on the calling
// thread. sigma with |sigma| above about 1500 HU (or |mean| near 2^24) takes a slower,
// single-threaded path.
//
// Throws std::invalid_argument for sigma == 0, for dims <= 0, when the voxel count does not fit a
// signed 32-bit index, for spacings that are not positive and finite, and for a null input or
// output; all before touching either buffer. std::bad_alloc propagates (partial map).
void computeFuzzyConnectedness(const int *input, const ConnectivityParams &p, const int *seeds,
                               int seedCount, int *output,
                               const ConnectivityProgress &progress = {});

}  // namespace orvane

#pragma once

#include <climits>
#include <cstdint>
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
    int threads = 0;                      // 0 = connectivityThreads(0), 1 = single-threaded path
    // Levels below this one are not propagated: a voxel whose connectivity is lower gets 0, the
    // others their exact value. 1 (or less) computes the whole map; a caller that reads only
    // high values (the trachea search) saves the propagation through the rest of the volume.
    int lowestLevel = 1;
};

constexpr int kMaxConnectivityThreads = 256;

// The threads a propagation uses: `requested` when > 0, else the CPUs this process may use
// (usableCpuCount(): its affinity mask and CPU quota); at most kMaxConnectivityThreads.
int connectivityThreads(int requested);

// A CT value (HU) truncated toward zero, as the propagation's integer input holds it. Values
// beyond int saturate; NaN counts as INT_MIN.
inline int truncatedHU(float hu) {
    if (hu >= 2147483648.0f) {
        return INT_MAX;
    }
    if (hu >= -2147483648.0f) {
        return static_cast<int>(hu);
    }
    return INT_MIN;
}

// Called from the calling thread only, with the current level L (10000 .. 0), often enough for a
// GUI to pump events every 20-50 ms (e.g. every few thousand expanded voxels and at level changes),
// never when there are no seeds. The caller throttles by wall time itself.
using ConnectivityProgress = std::function<void(int level)>;

// Max-min fuzzy connectedness over the 26-neighbourhood: each voxel gets the strength of its
// strongest chain of neighbours from any seed, the strength of a chain being its weakest
// affinity() link; seeds get 10000, voxels no chain reaches 0. The map does not depend on the
// thread count.
//
// input: dimX*dimY*dimZ ints (HU truncated toward zero), x fastest, linear index
// x + dimX * (y + dimY * z). output: same size, cleared to 0 by the caller; during the call it
// holds working data (do not read it from the progress callback), on return each voxel holds
// 0..10000. Seeds are linear indices; seeds outside the volume are ignored; duplicates change
// nothing. Without a seed inside the volume neither buffer is touched.
//
// progress: called with non-increasing levels at every level change, about every 4096 voxels the
// calling thread expands, and once with 0 at the end; never without seeds. An exception it
// throws stops the run and propagates once the worker threads are idle; the output then holds a
// partial map (each voxel 0..10000, at most its final value).
//
// threads: see connectivityThreads(). The team is started only for volumes or levels with enough
// work; small rounds run on the calling thread, and waiting threads yield their CPU after a few
// microseconds and sleep after 200, so a loaded machine slows the run no more than it slows one
// thread. For sigma beyond about +-1500 HU (or a mean near +-2^24) no lookup table fits and a
// slower single-threaded path computes each affinity.
//
// Memory beyond the two buffers: 4 bytes per queued raise (in 512-byte chunks, recycled as
// levels empty), 240 KB of level heads per thread, affinity tables of a few KB. The output's
// memory is the working map (code and value per voxel), so nothing of the volume's size is
// allocated.
//
// Throws std::invalid_argument for sigma == 0, for a lowest level above 10000, for dims <= 0,
// when the voxel count does not fit a signed 32-bit index, for spacings that are not positive
// and finite, and for a null input or output, all before touching either buffer. std::bad_alloc
// propagates (output as above).
void computeFuzzyConnectedness(const int *input, const ConnectivityParams &p, const int *seeds,
                               int seedCount, int *output,
                               const ConnectivityProgress &progress = {});

// Optional outputs of computeFuzzyConnectednessMap's last pass over the map.
struct ReachedVoxels {
    unsigned char *mask = nullptr;  // when set: label where the connectivity is >= 1, else 0
    unsigned char label = 255;
    std::int64_t count = 0;  // voxels with connectivity >= 1
};

// The same from the CT volume itself: hu holds float HU values, taken as truncatedHU() of each,
// and map (any content on entry) receives the connectivity 0..10000 as float. During the call
// map's memory holds the working data, so no other buffer of the volume's size is needed. The
// map equals the int overload's on the truncated values. Without a seed inside the volume map is
// all zero. When `reached` is given, its mask (if set, one byte per voxel) and count are filled
// in the same pass. map may be hu itself: the map then takes the CT values' memory (the values
// are lost, also when an exception leaves after the checks). Throws as the int overload.
void computeFuzzyConnectednessMap(const float *hu, const ConnectivityParams &p, const int *seeds,
                                  int seedCount, float *map,
                                  const ConnectivityProgress &progress = {},
                                  ReachedVoxels *reached = nullptr);

}  // namespace orvane

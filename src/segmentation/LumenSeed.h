#pragma once

#include <vector>

#include "ImageTypes.h"

namespace orvane {

// A trachea seed moves this far at most (mm, at least two voxels along each axis).
constexpr double kLumenSeedReachMm = 8.0;
// Voxels below this value (HU) are the lumen a seed may move through.
constexpr float kLumenHU = -800.0f;

// Moves each seed (linear indices into ct) to a representative voxel of its lumen: among the
// voxels below kLumenHU connected to it through face neighbours within kLumenSeedReachMm, the
// one whose links to its six face neighbours (affinity() with mean and sigma) add up to the most
// (none on the volume's border); on ties the nearest to the seed, then the first in x-fastest
// order. A seed at or
// above kLumenHU stays. A voxel whose value lies far from its neighbours' (a -1024 voxel among
// -950 ones, a streak) links weakly to all of them: a map grown from it alone holds nothing but
// the seed above the trachea search's thresholds.
std::vector<int> moveToLumen(const CtImage *ct, const std::vector<int> &seeds, int mean,
                             int sigma);

}  // namespace orvane

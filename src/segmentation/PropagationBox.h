#pragma once

#include <cstdint>
#include <vector>

#include "FuzzyConnectedness.h"
#include "ImageTypes.h"

namespace orvane {

// The first box of propagateInBox: this far (mm) around the seeds along each axis.
constexpr double kFirstBoxReachMm = 40.0;

// The propagation of a map that holds only values at or above params.lowestLevel, on a box of
// the CT volume: from a box around the seeds, run again while a reached voxel lies on one of its
// faces inside the volume, that face moved to the volume's edge (an airway tree reaches far
// along the axis it leaves a box by: a few runs). No chain at or above
// the lowest level leaves the last box, so the map there equals the map of the whole volume,
// which is 0 outside it. Returns the map on the box: its buffered region the box, its largest
// possible region the CT's grid (start 0), the CT's geometry. Beside the CT volume it holds the
// box's map alone (the box's CT values are copied into the map's memory),
// and the propagation's queues.
//
// params: the CT's dims and the run's parameters, lowestLevel above 1 (below, every voxel may be
// reached: use the whole volume). seeds: linear indices into the CT; those outside it are
// ignored, at least one must lie inside. progress: as computeFuzzyConnectednessMap calls it,
// from the top again for every box. reached, when set, gets the voxels of connectivity >= 1.
// Throws std::invalid_argument for a lowest level of 1 or less, no seed inside the volume, or
// params that do not fit the CT; the propagation's exceptions propagate.
CtImage::Pointer propagateInBox(const CtImage *ct, const ConnectivityParams &params,
                                const std::vector<int> &seeds, const ConnectivityProgress &progress,
                                std::int64_t *reached = nullptr);

}  // namespace orvane

#pragma once

#include <cstdint>

#include "ImageTypes.h"

namespace orvane {

// Paints the 6 x 6 square brush, offsets -3..+2 on both axes of the view's plane, around
// voxel `centre` of an axial (1), coronal (2) or sagittal (3) view. Adding writes 255 and
// returns how many voxels were 0 before; erasing writes 0 and returns how many were 255. 128
// (trachea) voxels are overwritten but not counted in the result; when tracheaOverwritten is
// given, their number is added to it. Brush voxels outside the volume are skipped.
std::int64_t paintBrush(MaskImage *mask, int orientation, const VoxelIndex &centre, bool add,
                        std::int64_t *tracheaOverwritten = nullptr);

}  // namespace orvane

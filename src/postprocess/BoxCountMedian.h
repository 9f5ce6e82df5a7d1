#pragma once

#include "ImageTypes.h"

namespace orvane {

// Median of the (2r+1)^3 box around every voxel of a mask, voxel for voxel the output of
// itk::MedianImageFilter with radius (r, r, r), its border included (ITK reads past an edge as
// the edge voxel). The mask holds the labels 0, 128 and 255, so the median is decided by how
// many box voxels hold 0 and how many hold at most 128: O(1) work per voxel whatever r.
//   radius:  voxels along each axis, 0..kMaxMaskFilterRadius (0 copies the mask).
//   threads: worker threads over slabs of slices; 0 = every CPU the process may use.
// Other values than 0, 128 and 255 are read as their class (1..128 as 128, 129..254 as 255):
// which voxels come out non-zero is exact for any mask, the value itself for the three labels.
// Returns a new mask with the input's geometry. Throws std::invalid_argument for a radius out
// of range or a mask not wholly buffered; std::bad_alloc when memory runs out. Extra memory:
// about 4 bytes per voxel of one slice per thread.
MaskImage::Pointer boxCountMedian(const MaskImage &mask, int radius, int threads = 0);

}  // namespace orvane

#pragma once

#include <atomic>

#include "ImageTypes.h"

namespace orvane {

// The mask on a grid `factor` times coarser on every axis: each voxel of the result stands for
// a block of factor^3 voxels (fewer at the far borders), is non-zero when at least half of the
// block's voxels are, and then holds the block's most frequent label (128 trachea or 255
// lung; lung on a tie). Spacing grows by the factor, and the origin moves to the centre of the
// first block, along the mask's direction; so a surface of the result lies where the mask's
// does, and isolated noise voxels vanish. Runs on `threads` threads (0: all usable). When `stop`
// is given and becomes true, the pass ends early and throws OperationCancelled.
// factor must be at least 1 (std::invalid_argument otherwise); memory shortage throws
// std::bad_alloc.
MaskImage::Pointer shrinkMask(const MaskImage &mask, int factor, int threads = 0,
                              const std::atomic<bool> *stop = nullptr);

}  // namespace orvane

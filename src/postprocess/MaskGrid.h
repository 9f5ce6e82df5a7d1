#pragma once

#include <cstddef>

#include "ImageTypes.h"

namespace orvane {

// Largest radius the fast mask filters take (the filter dialogs' maximum).
constexpr int kMaxMaskFilterRadius = 10;

// Size of a mask's voxel buffer, x fastest.
struct MaskGrid {
    int nx = 0, ny = 0, nz = 0;
    std::size_t plane() const { return std::size_t(nx) * std::size_t(ny); }
    std::size_t voxels() const { return plane() * std::size_t(nz); }
};

// The grid of `mask` for a filter of `radius`. Throws std::invalid_argument when radius is
// outside 0..kMaxMaskFilterRadius, when the buffered region is not the whole image (the filters
// read the buffer as the volume) or when a side exceeds INT_MAX voxels.
MaskGrid checkedMaskGrid(const MaskImage &mask, int radius);

// A new mask with the geometry (region, spacing, origin, direction) of `mask`; its voxels are
// allocated but not initialised.
MaskImage::Pointer newMaskLike(const MaskImage &mask);

// A copy of `mask`: its geometry and its voxels.
MaskImage::Pointer maskCopy(const MaskImage &mask);

}  // namespace orvane

/*
 * Turns a mask's buffered region into three int side lengths once it is known that filters can
 * index the buffer as the volume, and makes further masks of the same geometry, with or without
 * the voxels.
 */
#include "MaskGrid.h"

#include <climits>
#include <cstring>
#include <stdexcept>
#include <string>

namespace orvane {

MaskGrid checkedMaskGrid(const MaskImage &mask, int radius) {
    if (radius < 0 || radius > kMaxMaskFilterRadius) {
        throw std::invalid_argument("mask filter radius " + std::to_string(radius) +
                                    " outside 0.." + std::to_string(kMaxMaskFilterRadius));
    }
    const auto region = mask.GetBufferedRegion();
    if (region != mask.GetLargestPossibleRegion()) {
        throw std::invalid_argument("mask filter needs the whole mask in memory");
    }
    MaskGrid grid;
    // Lets the loop fill the named fields by axis number; a side is narrowed to int only after its
    // range check.
    int *sides[3] = {&grid.nx, &grid.ny, &grid.nz};
    for (unsigned d = 0; d < 3; ++d) {
        if (region.GetSize(d) > itk::SizeValueType(INT_MAX)) {
            throw std::invalid_argument("mask too large for the mask filters");
        }
        *sides[d] = int(region.GetSize(d));
    }
    return grid;
}

MaskImage::Pointer newMaskLike(const MaskImage &mask) {
    auto out = MaskImage::New();
    out->CopyInformation(&mask);
    out->SetRegions(mask.GetLargestPossibleRegion());
    // With false the voxels are left unset, so the caller must write every one of them.
    out->Allocate(false);
    return out;
}

MaskImage::Pointer maskCopy(const MaskImage &mask) {
    MaskImage::Pointer out = newMaskLike(mask);
    // A mask voxel is one byte, so the pixel count is also the byte count.
    std::memcpy(out->GetBufferPointer(), mask.GetBufferPointer(),
                mask.GetLargestPossibleRegion().GetNumberOfPixels());
    return out;
}

}  // namespace orvane

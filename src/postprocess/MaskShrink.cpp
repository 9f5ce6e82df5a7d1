/*
 * Reduces a mask by letting the voxels of each block vote on one coarse voxel. The geometry is
 * worked out first, so that coarse voxels sit at the centres of their blocks; then slabs of coarse
 * slices are filled in parallel, a row of blocks at a time. Each slab has its own tallies and
 * writes its own slices, so the threads share only the input and the stop flag.
 */
#include "MaskShrink.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "OperationCancelled.h"
#include "SlabThreads.h"

namespace orvane {

MaskImage::Pointer shrinkMask(const MaskImage &mask, int factor, int threads,
                              const std::atomic<bool> *stop) {
    if (factor < 1) {
        throw std::invalid_argument("shrinkMask: the factor must be at least 1");
    }
    const auto size = mask.GetBufferedRegion().GetSize();
    const std::size_t f = static_cast<std::size_t>(factor);
    MaskImage::SizeType coarse;
    MaskImage::SpacingType spacing;
    MaskImage::PointType origin = mask.GetOrigin();
    itk::Vector<double, 3> shift;
    for (unsigned i = 0; i < 3; ++i) {
        // Rounds up so that a partial block at the far border gets a voxel: 10 voxels at factor 4
        // give (10 + 3) / 4 = 3, the last block being 2 wide.
        coarse[i] = (size[i] + f - 1) / f;
        spacing[i] = mask.GetSpacing()[i] * factor;
        // Distance from the centre of the first voxel to that of the first block: at factor 4 and
        // 1 mm spacing it is 1.5 mm, midway between voxels 0 and 3.
        shift[i] = mask.GetSpacing()[i] * (factor - 1) / 2.0;
    }
    // The shift is along the grid's axes, so the direction matrix must turn it into physical space
    // before it is added to the origin.
    const itk::Vector<double, 3> offset = mask.GetDirection() * shift;
    for (unsigned i = 0; i < 3; ++i) {
        origin[i] += offset[i];
    }
    auto result = MaskImage::New();
    result->SetRegions(MaskImage::RegionType(coarse));
    result->SetSpacing(spacing);
    result->SetOrigin(origin);
    result->SetDirection(mask.GetDirection());
    result->Allocate();

    const unsigned char *v = mask.GetBufferPointer();
    unsigned char *out = result->GetBufferPointer();
    const std::size_t nx = size[0], ny = size[1], nz = size[2];
    const std::size_t cx = coarse[0], cy = coarse[1];
    forEachSlab(static_cast<int>(coarse[2]), threads, [&](int z0, int z1, int) {
        // Per coarse column of one coarse row: voxels, lung and trachea voxels of its block.
        std::vector<unsigned> voxels(cx), lung(cx), trachea(cx);
        for (std::size_t bz = std::size_t(z0); bz < std::size_t(z1); ++bz) {
            // Checked once per coarse slice, so a stop takes effect after at most one more slice
            // in each slab.
            if (stop && stop->load(std::memory_order_relaxed)) {
                throw OperationCancelled();
            }
            for (std::size_t by = 0; by < cy; ++by) {
                std::fill(voxels.begin(), voxels.end(), 0u);
                std::fill(lung.begin(), lung.end(), 0u);
                std::fill(trachea.begin(), trachea.end(), 0u);
                for (std::size_t z = bz * f; z < std::min(nz, bz * f + f); ++z) {
                    for (std::size_t y = by * f; y < std::min(ny, by * f + f); ++y) {
                        const unsigned char *row = v + (z * ny + y) * nx;
                        for (std::size_t b = 0; b < cx; ++b) {
                            for (std::size_t x = b * f; x < std::min(nx, b * f + f); ++x) {
                                // Counted rather than taken as factor^3, because blocks cut off by
                                // the border hold fewer voxels and their majority must follow
                                // that.
                                ++voxels[b];
                                lung[b] += row[x] == 255;
                                // Any label other than 0 and 255 counts here and can come out as
                                // 128.
                                trachea[b] += row[x] != 0 && row[x] != 255;
                            }
                        }
                    }
                }
                unsigned char *line = out + (bz * cy + by) * cx;
                for (std::size_t b = 0; b < cx; ++b) {
                    const unsigned inside = lung[b] + trachea[b];
                    // Of 8 voxels, 3 inside give 0, as 6 < 8; 4 inside pass, and if they are 2 and
                    // 2 the tie goes to 255.
                    line[b] = 2 * inside < voxels[b] ? 0 : trachea[b] > lung[b] ? 128 : 255;
                }
            }
        }
    });
    return result;
}

}  // namespace orvane

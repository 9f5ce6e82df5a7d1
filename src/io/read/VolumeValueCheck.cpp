/*
 * Tests an image once it has been read, first the geometry and then the voxels. Both functions
 * return nothing when the image passes and leave through refuse otherwise. The comparisons made
 * here are negated "within the limit" tests, because a NaN fails every ordered comparison and so
 * is refused along with values that are too large.
 */
#include "VolumeValueCheck.h"

#include <cmath>

#include "formats/HeaderCheckSupport.h"

namespace orvane {

using check::refuse;

void checkGeometry(const std::string &path, const CtImage *image) {
    for (unsigned i = 0; i < 3; ++i) {
        check::requireFinite(path, "voxel spacing", image->GetSpacing()[i]);
        check::requireFinite(path, "origin", image->GetOrigin()[i]);
        for (unsigned j = 0; j < 3; ++j) {
            check::requireFinite(path, "orientation", image->GetDirection()[i][j]);
        }
        check::requirePlausibleSpacing(path, "voxel spacing", image->GetSpacing()[i]);
        check::requirePlausiblePosition(path, "origin", image->GetOrigin()[i]);
    }
    double d[9];
    for (unsigned i = 0; i < 9; ++i) {
        d[i] = image->GetDirection()[i / 3][i % 3];
    }
    if (!(std::abs(check::determinant(d)) > 1e-6)) {
        refuse(path, "its orientation (direction) is flat: its determinant is 0");
    }
}

void checkVoxelValues(const std::string &path, const CtImage *image) {
    const float *v = image->GetBufferPointer();
    const std::size_t n = image->GetBufferedRegion().GetNumberOfPixels();
    constexpr float kLimit = 1e9f;
    // Going block by block keeps the inner loop free of exits, which suits vectorising, while a
    // bad voxel still ends the scan at its own block. That block is then searched again for the
    // first one.
    constexpr std::size_t kBlock = 1 << 16;
    for (std::size_t start = 0; start < n; start += kBlock) {
        const std::size_t end = std::min(n, start + kBlock);
        bool bad = false;
        for (std::size_t i = start; i < end; ++i) {
            bad |= !(std::fabs(v[i]) <= kLimit);
        }
        if (!bad) {
            continue;
        }
        for (std::size_t i = start; i < end; ++i) {
            if (!(std::fabs(v[i]) <= kLimit)) {
                const auto size = image->GetBufferedRegion().GetSize();
                // x runs fastest: with slices of 512 x 512, i = 263173 gives x = 5, y = 514 % 512
                // = 2 and z = 1.
                const std::size_t x = i % size[0], y = i / size[0] % size[1],
                                  z = i / size[0] / size[1];
                refuse(path, std::string("the voxel (") + std::to_string(x) + ", " +
                                 std::to_string(y) + ", " + std::to_string(z) + ") is " +
                                 (std::isnan(v[i])   ? "not a number (NaN)"
                                  : std::isinf(v[i]) ? "infinite"
                                                     : "beyond +-1e9") +
                                 "; only finite values are read");
            }
        }
    }
}

}  // namespace orvane

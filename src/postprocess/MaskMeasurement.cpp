/*
 * Converts voxel counts to millilitres and counts the voxels of one label slice by slice, so that
 * progress can be reported between slices.
 */
#include "MaskMeasurement.h"

#include <cmath>
#include <limits>

#include <algorithm>

namespace orvane {

float voxelsToMillilitres(std::int64_t voxels, const CtImage::SpacingType &spacing) {
    const double cubicMm = static_cast<double>(voxels) * spacing[0] * spacing[1] * spacing[2];
    // Beyond float's range the figure is infinite (a cast would be undefined).
    if (!(std::fabs(cubicMm) <= std::numeric_limits<float>::max())) {
        return std::isnan(cubicMm) ? NAN : std::copysign(INFINITY, cubicMm);
    }
    return static_cast<float>(cubicMm) / 1000.0f;
}

std::int64_t countLabel(const MaskImage *mask, unsigned char label,
                        const std::function<void(int percent)> &progress) {
    const auto size = mask->GetBufferedRegion().GetSize();
    const std::size_t slice = size[0] * size[1];
    const unsigned char *p = mask->GetBufferPointer();
    std::int64_t count = 0;
    for (std::size_t z = 0; z < size[2]; ++z, p += slice) {
        count += std::count(p, p + slice, label);
        if (progress) {
            // Multiplying before dividing keeps the integer percentage useful: three slices report
            // 33, 66 and 100.
            progress(static_cast<int>(100 * (z + 1) / size[2]));
        }
    }
    return count;
}

}  // namespace orvane

#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "ImageTypes.h"

namespace orvane {

// The usual figures of quantitative lung CT (inspiratory scans) over a set of lung voxels:
//  - millilitres: voxels x the voxel's volume;
//  - meanHu: the mean of their HU values (mean lung density);
//  - pd15: the 15th percentile of their HU values, each value rounded down to a whole HU:
//    the smallest whole HU h with at least 15 % of the voxels at or below h (nearest rank);
//  - laa950, laa910: the share of the voxels below -950 HU and below -910 HU (low attenuation
//    areas), in per cent.
// With no voxel every figure is 0.
struct LungFigures {
    std::int64_t voxels = 0;
    double millilitres = 0;
    double meanHu = 0;
    int pd15 = 0;
    double laa950 = 0;
    double laa910 = 0;
};

// Whole-HU bins of the lung histogram the report plots.
constexpr int kHistogramLowHu = -1024;
constexpr int kHistogramHighHu = -200;

struct LungDensityReport {
    LungFigures right, left, both;
    // Voxels of each lung (right, left) per whole HU from kHistogramLowHu to kHistogramHighHu.
    std::array<std::vector<std::int64_t>, 2> histogram;
};

// The figures of the right (label 1) and left (label 2) lungs of `labels` and of both, from the
// CT values on the same grid; the trachea (3) is not lung. One threaded pass over the volume.
LungDensityReport lungDensity(const CtImage *ct, const ByteImage *labels, int threads = 0);
// The same from whole-HU values on the labels' grid (x fastest).
LungDensityReport lungDensity(const std::int16_t *hu, const ByteImage *labels, int threads = 0);

// The CT's values in 16 bits when every one is a whole HU in range (as on most scans), for the
// figures after the CT's memory has gone to another use; no values otherwise.
struct WholeHu {
    std::unique_ptr<std::int16_t[]> values;
    explicit operator bool() const { return values != nullptr; }
};
WholeHu wholeHuValues(const CtImage *ct, int threads = 0);

}  // namespace orvane

#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core/types.hpp>

#include "ImageTypes.h"

namespace orvane {

struct AutomaticSeedResult {
    bool found = false;
    int x = 0, y = 0, z = 0;        // seed voxel, relative to the start of the volume
    int linearIndex = 0;            // x + dimX * (y + dimY * z), ready for appendSeed
    float value = 0.0f;             // value at the seed in the cleared slice copy
    int bonePixels = 0;             // non-zero pixels of the median-filtered bone mask
    int hullVertices = 0;           // vertices of the rib-cage hull (0 without bone)
    int fillX = 0, fillY = 0;       // pixel the region growing started from
    std::int64_t filledPixels = 0;  // pixels of the grown area; the rest of the copy is cleared
};

// Finds one seed in the lungs in the middle axial slice z0 = dimZ / 2 of ct: outlines the convex
// hull of the bone (500..3000 HU), grows the area inside the outline, sets a copy of the slice to 0
// outside that area and takes the darkest voxel of the copy (the first in x-fastest order on ties).
// ct itself is never modified, so repeated calls give the same seed. found is false for a null or
// empty volume, or when the linear index does not fit in an int. ITK and OpenCV exceptions
// propagate.
AutomaticSeedResult findAutomaticSeed(const CtImage *ct);

// The pixel the region growing starts from, for a hull given as its vertices in hull order: the
// slice centre (dimX / 2, dimY / 2) when there is no hull or the centre is strictly inside it,
// otherwise the rounded centroid of the hull polygon, or the rounded mean of its vertices when
// the polygon has no area.
cv::Point chooseFillPoint(const std::vector<cv::Point> &hull, int dimX, int dimY);

}  // namespace orvane

#pragma once

#include <cstdint>
#include <vector>

namespace orvane {

// Tissue of the body is above this value (HU); air outside the body and in the lungs below.
constexpr float kBodyThresholdHU = -500.0f;

// The body in one axial slice (dimX x dimY floats in HU, x fastest): the largest 8-connected
// region of pixels above thresholdHU (the first in x-fastest order on equal sizes), with its
// holes filled, so that the lungs and airways it encloses belong to it. Returns dimX * dimY
// bytes, 255 inside the body and 0 elsewhere; all 0 when no pixel lies above the threshold.
// Throws std::invalid_argument for a null slice or a size <= 0.
std::vector<unsigned char> bodyRegion(const float *slice, int dimX, int dimY,
                                      float thresholdHU = kBodyThresholdHU);

}  // namespace orvane

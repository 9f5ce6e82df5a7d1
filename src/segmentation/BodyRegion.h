#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core/mat.hpp>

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

// The pixels of a slice that its border reaches through edge neighbours without crossing a wall
// (walls: dimY x dimX, CV_8U, non-zero on the walls). Returns dimX * dimY bytes, x fastest: 1 where
// reached, 0 on the walls and in what they enclose.
std::vector<unsigned char> reachedFromBorder(const cv::Mat &walls);

}  // namespace orvane

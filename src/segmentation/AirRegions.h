#pragma once

#include <cstdint>
#include <vector>

namespace orvane {

// Air-filled lung and airway are below this value (HU).
constexpr float kAirThresholdHU = -400.0f;

struct AirRegion {
    int label = 0;             // in AirRegions::labels, from 1
    std::int64_t pixels = 0;   // area in pixels
    int deepX = 0, deepY = 0;  // the pixel farthest from any pixel outside the region
    float depth = 0.0f;        // its distance to the nearest such pixel, in pixels
};

struct AirRegions {
    int dimX = 0, dimY = 0;
    std::vector<int> labels;         // dimX * dimY, x fastest: 0 outside air, else the region
    std::vector<AirRegion> regions;  // those of at least minPixels, largest first

    int labelAt(int x, int y) const { return labels[static_cast<std::size_t>(y) * dimX + x]; }
};

// The 8-connected regions of pixels below thresholdHU in one axial slice (dimX x dimY floats in
// HU, x fastest). Regions of at least minPixels pixels are listed, largest first (on equal
// areas, the one met first in x-fastest order), each with its deepest pixel by the Euclidean
// distance transform (pixels outside the slice count as outside the region; on equal depths the
// first in x-fastest order). Throws std::invalid_argument for a null slice or a size <= 0.
AirRegions findAirRegions(const float *slice, int dimX, int dimY, std::int64_t minPixels,
                          float thresholdHU = kAirThresholdHU);

}  // namespace orvane

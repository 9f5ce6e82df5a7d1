#pragma once

#include <string>
#include <vector>

#include "ImageTypes.h"

namespace orvane {

// The CT values truncated toward zero, x fastest: the input of the connectivity propagation.
// Throws std::invalid_argument when the voxel count does not fit a signed 32-bit index, and
// std::bad_alloc when the copy does not fit in memory.
std::vector<int> integerCopy(const CtImage *ct);

// The connectivity values as a float image on the CT volume's grid (start 0, its spacing,
// origin and direction).
CtImage::Pointer connectivityImage(const CtImage *ct, const std::vector<int> &connectivity);

// "x y z: value" for a seed's linear index, value taken from the integer copy.
std::string seedLine(int seed, int dimX, int dimY, const std::vector<int> &input);

}  // namespace orvane

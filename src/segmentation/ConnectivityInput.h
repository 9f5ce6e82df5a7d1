#pragma once

#include <string>

#include "ImageTypes.h"

namespace orvane {

// A float image on the CT volume's grid (start 0, its size, spacing, origin and direction),
// allocated but not filled: the connectivity map's memory.
CtImage::Pointer mapOnGrid(const CtImage *ct);

// "x y z: value" for a seed's linear index, value the CT value truncated toward zero, as the
// propagation reads it. Throws std::out_of_range for a seed outside the volume.
std::string seedLine(int seed, const CtImage *ct);

}  // namespace orvane

#pragma once

#include "ImageTypes.h"

namespace orvane {

// Whether an object found in the airways is air inside the body: no object voxel (value > 1)
// lies on the in-plane border of its axial slice (the x and y faces of the volume; the neck end
// may cut the trachea), and at most half of them lie outside the body (bodyRegion) of their
// slice of ct. Air around the patient fails one test or the other. Throws std::invalid_argument
// when the images are missing or differ in size.
bool objectInsideBody(const MaskImage *object, const CtImage *ct);

}  // namespace orvane

#pragma once

#include "ImageTypes.h"

namespace orvane {

// Slices of the object that objectInsideBody looks at for the air around the body.
constexpr std::size_t kSampledObjectSlices = 32;

// Whether an object found in the airways is air inside the body: no object voxel (value > 1)
// lies on the in-plane border of its axial slice (the x and y faces of the volume; the neck end
// may cut the trachea), and at most half of them lie in the air around the body, the pixels
// of ct at or below kBodyThresholdHU that the slice's border reaches through edge neighbours,
// over up to kSampledObjectSlices slices spread evenly over those holding the object. Air
// around the patient fails one test or the other. The object may hold a box of the CT's grid
// (its buffered region; see TracheaObjects). Throws std::invalid_argument when the images are
// missing or differ in size.
bool objectInsideBody(const MaskImage *object, const CtImage *ct);

}  // namespace orvane

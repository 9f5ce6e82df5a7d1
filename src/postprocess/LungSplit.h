#pragma once

#include <string>

#include "ImageTypes.h"

namespace orvane {

// Labels of the split lung field.
constexpr unsigned char kLabelRightLung = 1;
constexpr unsigned char kLabelLeftLung = 2;
constexpr unsigned char kLabelTrachea = 3;

struct LungSides {
    // On the mask's grid: 1 right lung, 2 left lung (patient sides, from the volume's direction),
    // 3 trachea (the mask's 128), 0 elsewhere.
    ByteImage::Pointer labels;
    int sides = 0;     // lungs found: 2, 1 (one lung only) or 0 (no lung voxel)
    std::string note;  // says so when one lung or none was found; empty for two
};

// Splits the lung field (the mask's 255 voxels) into the right and the left lung. Where the
// lungs touch (at the anterior or posterior junction, or through unmarked airways), they are
// cut along the narrowest neck between two large parts: on a grid of about 3 mm, the lung is
// eroded by its distance map until it falls into two parts of comparable size (the smaller at
// least a fifth of the larger), and these grow back in order of depth, so that the cut lies
// where the field is thinnest. Full-resolution voxels take their block's side. A field that
// never falls apart is one lung, named by the side of the volume's centre it lies on.
LungSides splitLungs(const MaskImage *mask, int threads = 0);

}  // namespace orvane

#pragma once

// The stage after the voxels are read: the geometry and the values the reader made.

#include <string>

#include "ImageTypes.h"

namespace orvane {

// Refuses (VolumeReadError naming path) a spacing, origin or direction that is not a finite
// number, an implausible spacing or position, and a direction that does not span the space.
void checkGeometry(const std::string &path, const CtImage *image);

// Refuses (VolumeReadError naming path and the first such voxel) a volume holding a voxel that
// is not a finite number or lies beyond +-1e9, far outside any CT value, which no later step
// could use (an integer copy of it is undefined).
void checkVoxelValues(const std::string &path, const CtImage *image);

}  // namespace orvane

#pragma once

#include <memory>
#include <string>

#include "ImageTypes.h"

namespace orvane {

// One int per voxel, x fastest. Allocated without zeroing: a zeroed vector of a whole volume
// costs more than the propagation, so the buffers are filled (first touched) on ITK's threads.
class VoxelBuffer {
public:
    explicit VoxelBuffer(std::size_t n) : values(new int[n]), count(n) {}

    int *data() { return values.get(); }
    const int *data() const { return values.get(); }
    std::size_t size() const { return count; }
    int operator[](std::size_t i) const { return values[i]; }

private:
    std::unique_ptr<int[]> values;
    std::size_t count;
};

// The CT values truncated toward zero (truncatedHU()): the input of the int propagation. Throws
// std::invalid_argument when the voxel count does not fit a signed 32-bit index, and
// std::bad_alloc when the copy does not fit in memory.
VoxelBuffer integerCopy(const CtImage *ct);

// A float image on the CT volume's grid (start 0, its size, spacing, origin and direction),
// allocated but not filled: the connectivity map's memory.
CtImage::Pointer mapOnGrid(const CtImage *ct);

// "x y z: value" for a seed's linear index, value the CT value truncated toward zero, as the
// integer copy holds it. Throws std::out_of_range for a seed outside the volume.
std::string seedLine(int seed, const CtImage *ct);

}  // namespace orvane

#pragma once

#include <itkImage.h>
#include <itkImageFileReader.h>

namespace orvane {

// CT volume in Hounsfield units, index (x, y, z) with x fastest.
using CtImage = itk::Image<float, 3>;
// 8-bit volumes: the display volume (0..255 grey) and the mask (0, 128 trachea, 255 lung).
using ByteImage = itk::Image<unsigned char, 3>;
using MaskImage = ByteImage;
using DisplayImage = ByteImage;
using CtReader = itk::ImageFileReader<CtImage>;

// A voxel position (x, y, z); may lie outside a volume until checked.
struct VoxelIndex {
    int x, y, z;
};

}  // namespace orvane

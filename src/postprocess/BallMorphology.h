#pragma once

#include <itkBinaryBallStructuringElement.h>

#include "ImageTypes.h"

namespace orvane {

// ITK's itk::BinaryBallStructuringElement of radius (r, r, r), read from ITK itself: the offsets
// d with |d|^2 <= ballSquaredRadius(r), which is r^2 + r. Throws std::logic_error if ITK's
// element were not such a ball, std::invalid_argument for r outside 0..kMaxMaskFilterRadius.
int ballSquaredRadius(int radius);

// ITK's ball element of radius (r, r, r), as the ITK filters take it.
using ItkBall = itk::BinaryBallStructuringElement<float, 3>;
ItkBall itkBall(int radius);

// itk::BinaryDilateImageFilter with a ball of radius (r, r, r) and the default values
// (foreground 255, background 0), voxel for voxel: every voxel within the ball of a voxel
// holding 255 becomes 255, every other keeps its value (0 stays 0, 128 stays 128); voxels
// outside the volume are background.
// itk::BinaryErodeImageFilter likewise: a voxel holding 255 becomes 0 when its ball holds a
// voxel of the volume that is not 255 (0 or 128); voxels outside the volume count as 255, so
// the border does not erode; every other voxel keeps its value.
// Both decide "within the ball" by squared distances to the nearest (non-)foreground voxel,
// computed separably along z, y and x with 8-bit minima capped just above the ball: O(r) per
// voxel, vectorised along x.
//   radius:  0..kMaxMaskFilterRadius (0 copies the mask).
//   threads: worker threads over slabs of slices; 0 = every CPU the process may use.
// Return a new mask with the input's geometry. Throw std::invalid_argument for a radius out of
// range or a mask not wholly buffered; std::bad_alloc when memory runs out. Extra memory: two
// 8-bit slices per thread.
MaskImage::Pointer ballDilate(const MaskImage &mask, int radius, int threads = 0);
MaskImage::Pointer ballErode(const MaskImage &mask, int radius, int threads = 0);

}  // namespace orvane

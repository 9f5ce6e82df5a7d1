#pragma once

#include "ImageTypes.h"

namespace orvane {

// itk::DiscreteGaussianImageFilter<MaskImage, CtImage> with variance `variance` (mm^2) on all
// three axes and the library's defaults (image spacing used, maximum error 0.01, kernel width at
// most 32, zero-flux Neumann border), bit for bit: the same kernels, taken from
// itk::GaussianOperator, applied along z, then y, then x, each sum formed in double in ITK's
// order and rounded to float between passes; rows and columns out of reach of every non-zero
// voxel are zeros without a sum (ITK's sums are +0.0 there too). Slabs of slices run on
// `threads` workers (0 = every CPU the process may use) with one float slice of scratch each,
// no intermediate volume.
// Throws std::invalid_argument for a negative or non-finite variance or a mask not wholly
// buffered; std::bad_alloc when memory runs out.
CtImage::Pointer gaussianSmoothMask(const MaskImage &mask, double variance, int threads = 0);

// The commit of gaussianSmoothMask: 255 where the smoothed value lies in 1.0 .. 10000.0, else 0,
// without the float volume. Same failures.
MaskImage::Pointer gaussianCommittedMask(const MaskImage &mask, double variance, int threads = 0);

}  // namespace orvane

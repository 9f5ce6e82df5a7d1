#pragma once

#include <cstdint>

#include "ImageTypes.h"

namespace orvane {

struct HoleFillingSettings {
    int radius = 2;             // voxels along each axis, 0..kMaxMaskFilterRadius
    int majorityThreshold = 2;  // votes beyond half the box needed for a birth, >= 0
    int maximumIterations = 5;  // >= 0; 0 returns a copy of the mask
    int threads = 0;            // worker threads over slabs of slices; 0 = every CPU available
};

struct HoleFillingResult {
    MaskImage::Pointer mask;
    int iterations = 0;              // passes run
    std::int64_t pixelsChanged = 0;  // births over all passes
};

// itk::VotingBinaryIterativeHoleFillingImageFilter with background 0 and foreground 255, voxel
// for voxel. One pass: a voxel holding 0 becomes 255 when at least (n - 1) / 2 +
// majorityThreshold voxels of its n = (2r+1)^3 box (clamped at the border, as ITK's zero-flux
// Neumann boundary does) hold 255; every other non-zero voxel becomes 255, so 128 ends as 255
// and counts as a vote from the second pass on. Passes repeat on the previous output until
// maximumIterations, or stop after the first pass without a birth. The votes are running box
// sums (O(1) per voxel whatever r); a pass only recomputes slices within r of a slice that
// changed in the pass before. Returns a new mask with the input's geometry, the passes run and
// the births. Throws std::invalid_argument for settings out of range or a mask not wholly
// buffered; std::bad_alloc when memory runs out. Extra memory: one mask plus about 2 bytes per
// voxel of one slice per thread.
HoleFillingResult votingHoleFilling(const MaskImage &mask, const HoleFillingSettings &settings);

// The mask of votingHoleFilling with the given radius and threads, ITK's settings otherwise
// those above (majority 2, at most 5 passes).
MaskImage::Pointer votingHoleFilling(const MaskImage &mask, int radius, int threads = 0);

}  // namespace orvane

#pragma once

#include <vector>

#include "ImageTypes.h"
#include "SeedList.h"

namespace orvane::test {

struct LumenSeed {
    VoxelIndex at;
    const char *kind;  // "centre", "darkest", "brightest", "edge"
};

// The trachea's lumen above the carina, as a user sees it: in the top slice the air region
// (below -800 HU) inside the body nearest the middle column, then slice by slice down the region
// that overlaps it most, until the region grows to twice its area at the top (the carina, or a
// lung) or vanishes. Seeds in every step-th slice: the region's deepest voxel, its darkest and
// brightest voxels and one on its edge.
std::vector<LumenSeed> lumenSeeds(const CtImage *ct, int step);

// The trachea run of the window from one clicked seed, on an empty mask.
struct TracheaFromSeed {
    bool found = false;  // false: NoTracheaFound
    double ml = 0;       // the trachea's volume
    int threshold = 0;
    const char *rule = "";  // "drop", "fallback" or "end": what set the threshold
    MaskImage::Pointer mask;
    CtImage::Pointer map;
};
TracheaFromSeed tracheaFromSeed(const CtImage *ct, const VoxelIndex &seed);

}  // namespace orvane::test

#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core/types.hpp>

#include "ImageTypes.h"
#include "LungSeedFilter.h"

namespace orvane {

// A bone hull covering less than this fraction of the slice is no rib cage: a few bone pixels
// of a coarse scan, or the spine alone (a chest's rib cage covers a third of its slice).
constexpr double kMinRibCageFraction = 0.02;
// Air regions of the cleared slice at least this large (mm^2) get a seed of their own: lungs,
// not the oesophagus or a bronchus.
constexpr double kMinLungRegionAreaMm2 = 500.0;
// At most this many seeds besides the first.
constexpr int kMaxRegionSeeds = 4;

struct SeedPoint {
    int x = 0, y = 0, z = 0;  // voxel, relative to the start of the volume
    int linearIndex = 0;      // x + dimX * (y + dimY * z), ready for appendSeed
    float value = 0.0f;       // CT value (HU)
};

// A candidate that got no seed, and why.
struct DroppedSeed {
    SeedPoint seed;
    SeedVerdict verdict;
};

struct AutomaticSeedResult {
    bool found = false;
    std::string failure;           // why nothing was found, when found is false
    int x = 0, y = 0, z = 0;       // the first seed used (seeds[0]); while nothing is found,
                                   // the darkest voxel of the cleared slice
    int linearIndex = 0;           // its x + dimX * (y + dimY * z)
    float value = 0.0f;            // its value
    std::vector<SeedPoint> seeds;  // every seed in the order used: the first, then the others
    std::vector<DroppedSeed> dropped;  // candidates that lie outside the lungs
    bool ribCage = false;          // cleared outside the rib-cage hull; else outside the body
    int bonePixels = 0;            // non-zero pixels of the median-filtered bone mask
    int hullVertices = 0;          // vertices of the bone hull (0 without bone)
    double hullArea = 0.0;         // area of the hull polygon in pixels
    int fillX = -1, fillY = -1;    // pixel the rib-cage fill started from (-1 without rib cage)
    std::int64_t keptPixels = 0;   // pixels inside the rib cage or body; the rest is cleared
};

// Finds seeds in the lungs in the middle axial slice z0 = dimZ / 2 of ct, in a copy of that slice:
//  - The rib cage: the convex hull of the bone (500..3000 HU, 3 x 3 median), outlined and grown
//    from inside. With at least three bone pixels and a hull covering at least
//    kMinRibCageFraction of the slice, the copy is set to 0 outside the grown area. Otherwise
//    (no rib cage) it is set to 0 outside the body (bodyRegion), so that no seed lies in the air
//    around it.
//  - The first candidate is the darkest voxel of the cleared copy (the first in x-fastest order
//    on ties); it must be below kAirThresholdHU, else nothing is found.
//  - Then one candidate deep inside each other air region (findAirRegions) of the cleared copy
//    of at least kMinLungRegionAreaMm2 (by the in-plane spacing), largest first, at most
//    2 * kMaxRegionSeeds: the darkest pixel of the region in the 3 x 3 around its deepest pixel.
//    A lung that the first seed's region does not reach grows from its own seed; where the
//    regions connect in the volume, the extra seeds lie in what the first one reaches and change
//    no mask.
//  - Every candidate is judged by LungSeedJudge on the CT volume as it is; only those in lung
//    are seeds, in order (the darkest voxel stays the first seed when it is one), at most
//    1 + kMaxRegionSeeds; the others are listed in dropped. No candidate in lung is a failure.
// ct itself is never modified, so repeated calls give the same seeds. found is false, with the
// reason in failure, for a null or empty volume, a slice without body or air, or a seed whose
// linear index does not fit in an int. ITK and OpenCV exceptions propagate.
AutomaticSeedResult findAutomaticSeed(const CtImage *ct);

// The pixel the region growing starts from, for a hull given as its vertices in hull order: the
// slice centre (dimX / 2, dimY / 2) when there is no hull or the centre is strictly inside it,
// otherwise the rounded centroid of the hull polygon, or the rounded mean of its vertices when
// the polygon has no area.
cv::Point chooseFillPoint(const std::vector<cv::Point> &hull, int dimX, int dimY);

}  // namespace orvane

#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "AirComponent.h"
#include "ImageTypes.h"

namespace orvane {

struct SeedPoint;

// What a seed candidate of the middle slice is.
enum class SeedVerdict {
    Lung,             // air enclosed by the body whose 3-D region stays inside the image
    OutsideBody,      // its air region of the slice touches the slice's border or lies mostly
                      // outside the body: the air around the patient, under a couch or table
    ReachesBorder,    // its 3-D air region reaches the in-plane border in another slice
    GasBelowTheLungs  // its 3-D air region spans less than half the height of the largest
                      // lung region: gas below the diaphragm (stomach, bowel)
};

const char *seedVerdictText(SeedVerdict verdict);

// Judges seed candidates of slice z of ct (all of them in that slice, each below
// kAirThresholdHU). A candidate is lung when its air region of the slice (8-connected, below
// kAirThresholdHU) does not touch the slice's border and lies at least half inside the body
// (bodyRegion); when its 3-D air region (face neighbours, below kAirThresholdHU) does not reach
// the in-plane border of the volume; and when that 3-D region spans at least half of the slices
// of the largest 3-D region among the candidates passing the first two tests.
class LungSeedJudge {
public:
    // At most this many regions are traced ahead, the largest.
    static constexpr std::size_t kMaxTracedAhead = 5;

    // The slice's air regions and body; the 3-D regions of the largest enclosed air regions of at
    // least tracedPixels pixels are traced now (the costly part, which a caller may run ahead on a
    // thread of its own), the others when a candidate lies in them.
    LungSeedJudge(const CtImage *ct, int z, std::int64_t tracedPixels);

    // One verdict per candidate, in order.
    std::vector<SeedVerdict> judge(const std::vector<SeedPoint> &candidates);

private:
    bool enclosed(int label) const;

    int z_;
    cv::Mat labels_, stats_;
    std::vector<std::int64_t> inBody_;  // per label, its pixels inside the body
    AirComponentTracer tracer_;
};

// LungSeedJudge(ct, z, ...).judge(candidates) with nothing traced ahead.
std::vector<SeedVerdict> judgeLungSeeds(const CtImage *ct, int z,
                                        const std::vector<SeedPoint> &candidates);

}  // namespace orvane

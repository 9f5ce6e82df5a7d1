/*
 * Decides for each seed candidate of one axial slice whether it sits in lung air or in some other
 * air. The constructor labels the slice's air regions, counts how much of each lies in the body
 * and can trace the largest enclosed ones in 3-D before the candidates are known. Judging applies
 * the slice test first, then the 3-D region's contact with the border, and last compares heights
 * with the largest region left. Labels, statistics and tracer persist between the two steps.
 */
#include "LungSeedFilter.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "AirComponent.h"
#include "AirRegions.h"
#include "AutomaticSeed.h"
#include "BodyRegion.h"

namespace orvane {

const char *seedVerdictText(SeedVerdict verdict) {
    switch (verdict) {
        case SeedVerdict::Lung:
            return "lung";
        case SeedVerdict::OutsideBody:
            return "air outside the body";
        case SeedVerdict::ReachesBorder:
            return "air that reaches the edge of the image";
        case SeedVerdict::GasBelowTheLungs:
            return "gas below the lungs";
    }
    return "?";
}

LungSeedJudge::LungSeedJudge(const CtImage *ct, int z, std::int64_t tracedPixels)
    : z_(z), tracer_(ct) {
    const auto size = ct->GetBufferedRegion().GetSize();
    const int dimX = static_cast<int>(size[0]);
    const int dimY = static_cast<int>(size[1]);
    const float *slice = ct->GetBufferPointer() + static_cast<std::size_t>(dimX) * dimY * z;

    // The air regions of the slice as it is: the air around the body is one region with the
    // border, however a couch or the hull of the bones cut it.
    const cv::Mat values(dimY, dimX, CV_32F, const_cast<float *>(slice));
    cv::Mat air, centroids;
    cv::compare(values, kAirThresholdHU, air, cv::CMP_LT);
    // Label 0 is the background, here the pixels that are not air, so the air regions start at
    // label 1.
    const int count = cv::connectedComponentsWithStats(air, labels_, stats_, centroids, 8, CV_32S);
    const std::vector<unsigned char> body = bodyRegion(slice, dimX, dimY);
    inBody_.assign(static_cast<std::size_t>(count), 0);
    // The first pixel of each label in row order, -1 until one is met. It later serves as the
    // start voxel of the region's trace.
    std::vector<std::pair<int, int>> first(static_cast<std::size_t>(count), {-1, -1});
    for (int y = 0; y < dimY; ++y) {
        const int *row = labels_.ptr<int>(y);
        const unsigned char *b = body.data() + static_cast<std::size_t>(y) * dimX;
        for (int x = 0; x < dimX; ++x) {
            inBody_[row[x]] += b[x] != 0;
            if (first[row[x]].first < 0) {
                first[row[x]] = {x, y};
            }
        }
    }
    // The largest enclosed regions, as many as there may be seeds.
    std::vector<int> ahead;
    for (int label = 1; label < count; ++label) {
        // With tracedPixels at the int64 maximum no region qualifies and nothing is traced ahead.
        if (stats_.at<int>(label, cv::CC_STAT_AREA) >= tracedPixels && enclosed(label)) {
            ahead.push_back(label);
        }
    }
    const auto larger = [this](int a, int b) {
        return stats_.at<int>(a, cv::CC_STAT_AREA) > stats_.at<int>(b, cv::CC_STAT_AREA);
    };
    std::sort(ahead.begin(), ahead.end(), larger);
    // The list is sorted largest first, so cutting its tail drops the smallest regions; the
    // minimum keeps a short list from being padded.
    ahead.resize(std::min<std::size_t>(ahead.size(), kMaxTracedAhead));
    std::vector<AirComponentTracer::Voxel> starts;
    for (const int label : ahead) {
        starts.push_back({first[label].first, first[label].second, z});
    }
    tracer_.traceAll(starts);
}

// Needs only the region's statistics. right and bottom lie one past its last pixel, so right ==
// cols means that it touches the last column. Of 101 pixels, 50 in the body fail (100 < 101) and
// 51 pass.
bool LungSeedJudge::enclosed(int label) const {
    const int left = stats_.at<int>(label, cv::CC_STAT_LEFT);
    const int top = stats_.at<int>(label, cv::CC_STAT_TOP);
    const int right = left + stats_.at<int>(label, cv::CC_STAT_WIDTH);
    const int bottom = top + stats_.at<int>(label, cv::CC_STAT_HEIGHT);
    const std::int64_t area = stats_.at<int>(label, cv::CC_STAT_AREA);
    return label != 0 && left > 0 && top > 0 && right < labels_.cols && bottom < labels_.rows &&
           2 * inBody_[label] >= area;
}

std::vector<SeedVerdict> LungSeedJudge::judge(const std::vector<SeedPoint> &candidates) {
    std::vector<SeedVerdict> verdicts(candidates.size(), SeedVerdict::Lung);
    // Sized once up front, so that the pointer largest stays valid while later elements are filled
    // in.
    std::vector<AirComponent> components(candidates.size());
    const AirComponent *largest = nullptr;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const SeedPoint &c = candidates[i];
        if (!enclosed(labels_.at<int>(c.y, c.x))) {
            verdicts[i] = SeedVerdict::OutsideBody;
            continue;
        }
        components[i] = tracer_.componentAt(c.x, c.y, z_);
        // An empty trace is ruled out here too, so the height comparison below never uses the
        // slice range of a region without voxels.
        if (components[i].reachesBorder || components[i].voxels == 0) {
            verdicts[i] = SeedVerdict::ReachesBorder;
            continue;
        }
        if (!largest || components[i].voxels > largest->voxels) {
            largest = &components[i];
        }
    }
    if (!largest) {
        return verdicts;
    }
    const int height = largest->zMax - largest->zMin + 1;
    // A second pass is needed because the largest region is known only after all candidates have
    // been traced.
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (verdicts[i] != SeedVerdict::Lung) {
            continue;
        }
        const AirComponent &c = components[i];
        // Only slices shared with the largest region count, and the result is zero or negative
        // when there are none. If the largest spans slices 100 to 299, its height is 200: a region
        // over 80 to 190 shares 91 and is rejected, one over 80 to 199 shares 100 and stays.
        const int overlap = std::min(c.zMax, largest->zMax) - std::max(c.zMin, largest->zMin) + 1;
        if (2 * overlap < height) {
            verdicts[i] = SeedVerdict::GasBelowTheLungs;
        }
    }
    return verdicts;
}

std::vector<SeedVerdict> judgeLungSeeds(const CtImage *ct, int z,
                                        const std::vector<SeedPoint> &candidates) {
    if (candidates.empty()) {
        return {};
    }
    return LungSeedJudge(ct, z, std::numeric_limits<std::int64_t>::max()).judge(candidates);
}

}  // namespace orvane

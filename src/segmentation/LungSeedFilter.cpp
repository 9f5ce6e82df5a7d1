#include "LungSeedFilter.h"

#include <algorithm>
#include <cstdint>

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

std::vector<SeedVerdict> judgeLungSeeds(const CtImage *ct, int z,
                                        const std::vector<SeedPoint> &candidates) {
    std::vector<SeedVerdict> verdicts(candidates.size(), SeedVerdict::Lung);
    if (candidates.empty()) {
        return verdicts;
    }
    const auto size = ct->GetBufferedRegion().GetSize();
    const int dimX = static_cast<int>(size[0]);
    const int dimY = static_cast<int>(size[1]);
    const float *slice = ct->GetBufferPointer() + static_cast<std::size_t>(dimX) * dimY * z;

    // The air regions of the slice as it is: the air around the body is one region with the
    // border, however a couch or the hull of the bones cut it.
    const cv::Mat values(dimY, dimX, CV_32F, const_cast<float *>(slice));
    cv::Mat air, labels, stats, centroids;
    cv::compare(values, kAirThresholdHU, air, cv::CMP_LT);
    const int count = cv::connectedComponentsWithStats(air, labels, stats, centroids, 8, CV_32S);
    const std::vector<unsigned char> body = bodyRegion(slice, dimX, dimY);
    std::vector<std::int64_t> inBody(static_cast<std::size_t>(count), 0);
    for (int y = 0; y < dimY; ++y) {
        const int *row = labels.ptr<int>(y);
        const unsigned char *b = body.data() + static_cast<std::size_t>(y) * dimX;
        for (int x = 0; x < dimX; ++x) {
            inBody[row[x]] += b[x] != 0;
        }
    }
    const auto enclosed = [&](int label) {
        const int left = stats.at<int>(label, cv::CC_STAT_LEFT);
        const int top = stats.at<int>(label, cv::CC_STAT_TOP);
        const int right = left + stats.at<int>(label, cv::CC_STAT_WIDTH);
        const int bottom = top + stats.at<int>(label, cv::CC_STAT_HEIGHT);
        const std::int64_t area = stats.at<int>(label, cv::CC_STAT_AREA);
        return label != 0 && left > 0 && top > 0 && right < dimX && bottom < dimY &&
               2 * inBody[label] >= area;
    };

    AirComponentTracer tracer(ct);
    std::vector<AirComponent> components(candidates.size());
    const AirComponent *largest = nullptr;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const SeedPoint &c = candidates[i];
        if (!enclosed(labels.at<int>(c.y, c.x))) {
            verdicts[i] = SeedVerdict::OutsideBody;
            continue;
        }
        components[i] = tracer.componentAt(c.x, c.y, z);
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
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (verdicts[i] != SeedVerdict::Lung) {
            continue;
        }
        const AirComponent &c = components[i];
        const int overlap = std::min(c.zMax, largest->zMax) - std::max(c.zMin, largest->zMin) + 1;
        if (2 * overlap < height) {
            verdicts[i] = SeedVerdict::GasBelowTheLungs;
        }
    }
    return verdicts;
}

}  // namespace orvane

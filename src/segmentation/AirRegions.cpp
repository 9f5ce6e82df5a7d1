/*
 * Thresholds one slice, labels its 8-connected air regions and measures how deep each pixel lies
 * inside its region. A single scan over labels and distances then gathers area, first pixel and
 * deepest pixel per label, before small regions are dropped and the others sorted.
 */
#include "AirRegions.h"

#include <algorithm>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

namespace orvane {

AirRegions findAirRegions(const float *slice, int dimX, int dimY, std::int64_t minPixels,
                          float thresholdHU) {
    if (slice == nullptr || dimX <= 0 || dimY <= 0) {
        throw std::invalid_argument("findAirRegions: no slice");
    }
    AirRegions result;
    result.dimX = dimX;
    result.dimY = dimY;
    result.labels.assign(static_cast<std::size_t>(dimX) * dimY, 0);

    const cv::Mat values(dimY, dimX, CV_32F, const_cast<float *>(slice));
    // Air on a one-pixel frame of non-air, so that the slice border bounds the depth too.
    cv::Mat framed(dimY + 2, dimX + 2, CV_8U, cv::Scalar(0));
    // A view into framed: its size and type already match what compare() produces, so the result
    // lands inside the frame instead of in a new buffer.
    cv::Mat air = framed(cv::Rect(1, 1, dimX, dimY));
    cv::compare(values, thresholdHU, air, cv::CMP_LT);

    // Wraps the result's own vector, so the labelling is written straight into it.
    cv::Mat labels(dimY, dimX, CV_32S, result.labels.data());
    const int count = cv::connectedComponents(air, labels, 8, CV_32S);
    // The count includes label 0, the non-air pixels, so 1 means no air.
    if (count <= 1) {
        return result;
    }
    cv::Mat distance;
    // Distances run to the nearest zero pixel: a lone air pixel gets 1, the centre of a 3x3 region
    // 2.
    cv::distanceTransform(framed, distance, cv::DIST_L2, cv::DIST_MASK_PRECISE);

    std::vector<AirRegion> all(static_cast<std::size_t>(count));
    std::vector<std::int64_t> first(static_cast<std::size_t>(count), -1);
    for (int label = 0; label < count; ++label) {
        all[label].label = label;
        all[label].depth = -1.0f;
    }
    for (int y = 0; y < dimY; ++y) {
        const int *row = labels.ptr<int>(y);
        // Skips the frame's row and column.
        const float *depth = distance.ptr<float>(y + 1) + 1;
        for (int x = 0; x < dimX; ++x) {
            AirRegion &r = all[row[x]];
            if (r.pixels++ == 0) {
                first[row[x]] = static_cast<std::int64_t>(y) * dimX + x;
            }
            // Strictly greater, so the first of equally deep pixels stays.
            if (depth[x] > r.depth) {
                r.depth = depth[x];
                r.deepX = x;
                r.deepY = y;
            }
        }
    }
    for (int label = 1; label < count; ++label) {
        // Dropped regions keep their numbers in labels.
        if (all[label].pixels >= minPixels) {
            result.regions.push_back(all[label]);
        }
    }
    // Label numbers need not follow the scan order: ties go by the first pixel.
    std::sort(result.regions.begin(), result.regions.end(),
              [&first](const AirRegion &a, const AirRegion &b) {
                  return a.pixels != b.pixels ? a.pixels > b.pixels
                                              : first[a.label] < first[b.label];
              });
    return result;
}

}  // namespace orvane

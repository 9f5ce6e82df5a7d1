/*
 * Follows one dark, enclosed region down a CT volume slice by slice to collect seed voxels, and
 * grows a trachea from a single seed. lumenSeeds labels each slice in 2D with OpenCV and carries
 * the chosen region's mask to the next slice, where it decides which region continues the path.
 * tracheaFromSeed builds a connectivity map from one voxel, extracts from it into a fresh mask and
 * condenses the outcome into one result. The two functions share no state.
 */
#include "LumenSeeds.h"

#include <opencv2/imgproc.hpp>

#include <cstdlib>

#include "BodyRegion.h"
#include "MaskMeasurement.h"
#include "SegmentationRun.h"

namespace orvane::test {

std::vector<LumenSeed> lumenSeeds(const CtImage *ct, int step) {
    const auto size = ct->GetBufferedRegion().GetSize();
    const int nx = int(size[0]), ny = int(size[1]), nz = int(size[2]);
    const std::size_t plane = std::size_t(nx) * ny;
    std::vector<LumenSeed> seeds;
    cv::Mat previous;
    int topArea = 0;
    for (int z = nz - 1, k = 0; z >= 0; --z, ++k) {
        const float *s = ct->GetBufferPointer() + z * plane;
        // Wraps the image buffer without copying, hence the const_cast; the matrix must only be
        // read.
        const cv::Mat values(ny, nx, CV_32F, const_cast<float *>(s));
        cv::Mat air, labels, stats, centroids;
        cv::compare(values, -800.0f, air, cv::CMP_LT);
        const int n = cv::connectedComponentsWithStats(air, labels, stats, centroids, 8, CV_32S);
        const std::vector<unsigned char> body = bodyRegion(s, nx, ny);
        int best = 0;
        double bestScore = 0;
        for (int label = 1; label < n; ++label) {
            const int left = stats.at<int>(label, cv::CC_STAT_LEFT);
            const int top = stats.at<int>(label, cv::CC_STAT_TOP);
            // A region touching the slice border is not enclosed, so it cannot be the lumen.
            if (left == 0 || top == 0 || left + stats.at<int>(label, cv::CC_STAT_WIDTH) == nx ||
                top + stats.at<int>(label, cv::CC_STAT_HEIGHT) == ny) {
                continue;
            }
            const int cx = int(centroids.at<double>(label, 0));
            const int cy = int(centroids.at<double>(label, 1));
            if (!body[std::size_t(cy) * nx + cx]) {
                continue;
            }
            double score;
            if (previous.empty()) {
                // With no earlier slice to compare, the region nearest the middle column wins: 0
                // columns off scores 1, 9 off scores 0.1.
                score = 1.0 / (1.0 + std::abs(cx - nx / 2));
            } else {
                // Counts pixels shared with the last slice's region; zero overlap never beats
                // bestScore, so best stays 0 and the walk ends.
                score = cv::countNonZero((labels == label) & previous);
            }
            if (score > bestScore) {
                bestScore = score;
                best = label;
            }
        }
        if (best == 0) {
            break;
        }
        const int area = stats.at<int>(best, cv::CC_STAT_AREA);
        // The first slice's area sets the limit: from 150 pixels, 300 still continues and 301
        // stops.
        if (topArea == 0) {
            topArea = area;
        } else if (area > 2 * topArea) {
            break;
        }
        previous = labels == best;
        // Tested only after previous is updated, so tracking uses every slice while seeds come
        // from every step-th; step must not be 0.
        if (k % step != 0) {
            continue;
        }
        cv::Mat region = previous.clone(), distance;
        cv::distanceTransform(region, distance, cv::DIST_L2, 3);
        cv::Point deep, darkest, brightest;
        double minV, maxV;
        cv::minMaxLoc(distance, nullptr, nullptr, nullptr, &deep);
        cv::minMaxLoc(values, &minV, &maxV, &darkest, &brightest, region);
        cv::Point edge(-1, -1);
        for (int y = 0; y < ny && edge.x < 0; ++y) {
            for (int x = 0; x < nx; ++x) {
                if (region.at<unsigned char>(y, x)) {
                    edge = {x, y};
                    break;
                }
            }
        }
        seeds.push_back({{deep.x, deep.y, z}, "centre"});
        seeds.push_back({{darkest.x, darkest.y, z}, "darkest"});
        seeds.push_back({{brightest.x, brightest.y, z}, "brightest"});
        seeds.push_back({{edge.x, edge.y, z}, "edge"});
    }
    return seeds;
}

TracheaFromSeed tracheaFromSeed(const CtImage *ct, const VoxelIndex &seed) {
    const auto size = ct->GetBufferedRegion().GetSize();
    std::vector<int> seeds{linearIndex(seed, int(size[0]), int(size[1]))};
    ConnectivityRun run;
    run.mean = -970;
    run.automaticSeed = false;
    run.moveSeedsToLumen = true;
    run.tracheaSearchLevels = true;
    TracheaFromSeed r;
    r.map = runConnectivity(ct, seeds, run);
    r.mask = maskOnGrid(ct);
    r.mask->FillBuffer(0);
    // When no trachea is found, the result keeps its map and mask; other exceptions reach the
    // caller.
    try {
        const TracheaRun t = extractTrachea(ct, r.map, r.mask, "");
        r.found = true;
        r.ml = voxelsToMillilitres(t.marked, ct->GetSpacing());
        r.threshold = t.search.threshold;
        r.rule = t.search.dropRuleFired ? "drop" : t.search.fallbackUsed ? "fallback" : "end";
    } catch (const NoTracheaFound &) {
    }
    return r;
}

}  // namespace orvane::test

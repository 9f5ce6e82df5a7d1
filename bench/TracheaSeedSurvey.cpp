// trachea_seed_survey: the trachea run from voxels all over the lumen, from the top slice down
// to above the carina, as a user clicks them: on noisy phantoms (lumen noise 50 HU, streaks) at
// full resolution and at 4 mm, and on the real scans of the shared data folder when it is there.
// Prints per case how many seeds find a trachea, the volumes found and, on the phantoms, the
// lowest Dice against the lumen. Every seed should find it, and all the same object.
//   trachea_seed_survey [--quick]   (--quick: the 4 mm phantom and the real scans only)

#include <itkCastImageFilter.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "BodyRegion.h"
#include "ChestPhantom.h"
#include "MaskMeasurement.h"
#include "SeedList.h"
#include "SegmentationRun.h"
#include "TestVolumes.h"
#include "VolumeReader.h"

using namespace orvane;
namespace fs = std::filesystem;

namespace {

struct LumenSeed {
    VoxelIndex at;
    const char *kind;  // "centre", "darkest", "brightest", "edge"
};

// The trachea's lumen above the carina, as a user sees it: in the top slice the air region
// (below -800 HU) inside the body nearest the middle column, then slice by slice down the region
// that overlaps it most, until the region grows to twice its area at the top (the carina, or a
// lung) or vanishes. Seeds in every step-th slice: the region's deepest voxel, its darkest and
// brightest voxels and one on its edge.
std::vector<LumenSeed> lumenSeeds(const CtImage *ct, int step) {
    const auto size = ct->GetBufferedRegion().GetSize();
    const int nx = int(size[0]), ny = int(size[1]), nz = int(size[2]);
    const std::size_t plane = std::size_t(nx) * ny;
    std::vector<LumenSeed> seeds;
    cv::Mat previous;
    int topArea = 0;
    for (int z = nz - 1, k = 0; z >= 0; --z, ++k) {
        const float *s = ct->GetBufferPointer() + z * plane;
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
                score = 1.0 / (1.0 + std::abs(cx - nx / 2));
            } else {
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
        if (topArea == 0) {
            topArea = area;
        } else if (area > 2 * topArea) {
            break;
        }
        previous = labels == best;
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

struct TracheaFound {
    bool found = false;
    double ml = 0;
    MaskImage::Pointer mask;
};

TracheaFound tracheaFrom(const CtImage *ct, const VoxelIndex &seed) {
    const auto size = ct->GetBufferedRegion().GetSize();
    std::vector<int> seeds{linearIndex(seed, int(size[0]), int(size[1]))};
    ConnectivityRun run;
    run.mean = -970;
    run.automaticSeed = false;
    const CtImage::Pointer map = runConnectivity(ct, seeds, run);
    TracheaFound r;
    r.mask = maskOnGrid(ct);
    r.mask->FillBuffer(0);
    try {
        const TracheaRun t = extractTrachea(ct, map, r.mask, "");
        r.found = true;
        r.ml = voxelsToMillilitres(t.marked, ct->GetSpacing());
    } catch (const NoTracheaFound &) {
    }
    return r;
}

// Tries every seed and reports.
void survey(const char *name, const CtImage *ct, const std::vector<LumenSeed> &seeds,
            const MaskImage *truth) {
    if (seeds.empty()) {
        std::printf("%s: no lumen found\n", name);
        return;
    }
    int found = 0;
    double lo = 1e30, hi = 0;
    double worstDice = 1.0;
    for (const LumenSeed &s : seeds) {
        const TracheaFound t = tracheaFrom(ct, s.at);
        if (!t.found) {
            std::printf("  no trachea from the %s voxel %d %d %d (%.0f HU)\n", s.kind, s.at.x,
                        s.at.y, s.at.z, ct->GetPixel({{s.at.x, s.at.y, s.at.z}}));
            continue;
        }
        ++found;
        lo = std::min(lo, t.ml);
        hi = std::max(hi, t.ml);
        if (truth) {
            worstDice = std::min(worstDice, test::dice(t.mask, 128, truth));
        }
    }
    std::printf("%s: %d of %zu seeds find the trachea", name, found, seeds.size());
    if (found > 0) {
        std::printf(", %.2f..%.2f ml", lo, hi);
    }
    if (truth && found > 0) {
        std::printf(", Dice >= %.3f (lumen %.2f ml)", worstDice,
                    voxelsToMillilitres(countLabel(truth, 255), ct->GetSpacing()));
    }
    std::printf("\n");
}

CtImage::Pointer toCt(const Phantom &phantom) {
    auto cast = itk::CastImageFilter<itk::Image<short, 3>, CtImage>::New();
    cast->SetInput(phantom.ct);
    cast->Update();
    CtImage::Pointer ct = cast->GetOutput();
    ct->DisconnectPipeline();
    return ct;
}

}  // namespace

int main(int argc, char **argv) {
    const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    struct PhantomCase {
        const char *name;
        int sizeX, sizeZ;  // square slices
        double spacing, spacingZ;
        int step;  // seeds in every step-th slice
    };
    for (const PhantomCase &c : {PhantomCase{"phantom, 0.7 x 0.7 x 2.5 mm", 512, 150, 0.7, 2.5, 6},
                                 PhantomCase{"phantom, 4 mm", 90, 94, 4.0, 4.0, 1}}) {
        if (quick && c.sizeX == 512) {
            continue;
        }
        PhantomParams p;
        p.sizeX = p.sizeY = c.sizeX;
        p.sizeZ = c.sizeZ;
        p.spacingX = p.spacingY = c.spacing;
        p.spacingZ = c.spacingZ;
        p.lumenNoiseHU = 50.0f;
        p.tracheaStreaks = true;
        const Phantom phantom = makeChestPhantom(p);
        const CtImage::Pointer ct = toCt(phantom);
        survey(c.name, ct, lumenSeeds(ct, c.step), phantom.trachea);
    }
    for (const char *name : {"cip_ct64", "cip_testinput", "lungpetctdx_a0002"}) {
        const fs::path path = fs::path(ORVANE_SHARED_CT_DATA) / name / "ct.hdr";
        if (!fs::exists(path)) {
            std::printf("%s: absent\n", name);
            continue;
        }
        const auto reader = readVolume(path.string());
        survey(name, reader->GetOutput(), lumenSeeds(reader->GetOutput(), 1), nullptr);
    }
    return 0;
}

/*
 * Chooses starting voxels for a lung segmentation from the middle axial slice of a CT volume. A
 * copy of the slice is cleared outside the rib cage, or outside the body when the bone hull is too
 * small, and the darkest voxel and one pixel from each other large air region then become
 * candidates. Clearing has to be complete before that search, because the minimum and the air
 * regions are both read from the cleared copy. Meanwhile a second thread builds a LungSeedJudge
 * from the untouched volume, and its verdicts split the candidates into seeds and dropped ones.
 */
#include "AutomaticSeed.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <limits>

#include <itkBinaryThresholdImageFilter.h>
#include <itkConfidenceConnectedImageFilter.h>
#include <itkExtractImageFilter.h>
#include <itkMedianImageFilter.h>
#include <itkMinimumMaximumImageCalculator.h>
#include <opencv2/imgproc.hpp>

#include "AirRegions.h"
#include "BodyRegion.h"
#include "LungSeedFilter.h"
#include "OpenCvBridge.h"

namespace orvane {

cv::Point chooseFillPoint(const std::vector<cv::Point> &hull, int dimX, int dimY) {
    const cv::Point centre(dimX / 2, dimY / 2);
    // Without distance measuring, pointPolygonTest gives 1 inside, 0 on an edge and -1 outside, so
    // a centre lying on the hull itself is refused and the centroid is used.
    if (hull.empty() || cv::pointPolygonTest(hull, cv::Point2f(centre), false) > 0) {
        return centre;
    }
    // m00 is the polygon's area and m10 / m00, m01 / m00 its centroid. A hull of one point or of
    // points on a line has m00 = 0 and goes on to the mean of its vertices: (2, 2) and (6, 2) give
    // (4, 2).
    const cv::Moments m = cv::moments(hull);
    if (m.m00 != 0.0) {
        return {cvRound(m.m10 / m.m00), cvRound(m.m01 / m.m00)};
    }
    double sx = 0.0, sy = 0.0;
    for (const cv::Point &p : hull) {
        sx += p.x;
        sy += p.y;
    }
    const double n = static_cast<double>(hull.size());
    return {cvRound(sx / n), cvRound(sy / n)};
}

namespace {

// The bone pixels of the slice (500..3000 HU, 3 x 3 median; the single slice stands in above and
// below), x outer and y inner.
std::vector<cv::Point> bonePoints(const CtImage *slice, int dimX, int dimY) {
    auto threshold = itk::BinaryThresholdImageFilter<CtImage, MaskImage>::New();
    threshold->SetInput(slice);
    threshold->SetLowerThreshold(500.0f);
    threshold->SetUpperThreshold(3000.0f);
    threshold->SetInsideValue(255);
    threshold->SetOutsideValue(0);
    auto median = itk::MedianImageFilter<MaskImage, MaskImage>::New();
    median->SetInput(threshold->GetOutput());
    MaskImage::SizeType radius;
    // Radius 1 in all three directions takes 27 values, and the missing slices repeat this one, so
    // each in-plane pixel counts three times. A pixel is bone when at least 5 of its 3 x 3 are: 15
    // of 27 is a majority, 4 pixels give 12 and are not.
    radius.Fill(1);
    median->SetRadius(radius);
    median->Update();
    const unsigned char *bone = median->GetOutput()->GetBufferPointer();
    std::vector<cv::Point> points;
    for (int x = 0; x < dimX; ++x) {
        for (int y = 0; y < dimY; ++y) {
            if (bone[static_cast<std::size_t>(y) * dimX + x] != 0) {
                points.emplace_back(x, y);
            }
        }
    }
    return points;
}

// The area inside the closed hull outline, grown from the fill point: 255 inside, 0 elsewhere.
std::vector<unsigned char> ribCageArea(const std::vector<cv::Point> &polygon, int dimX, int dimY,
                                       AutomaticSeedResult &result) {
    // Segment n-1 -> 0 first, then on in hull order.
    const int n = static_cast<int>(polygon.size());
    cv::Mat outline;
    outline.create(dimY, dimX, CV_8UC3);
    outline = cv::Scalar(0);
    for (int i = 0; i < n; ++i) {
        cv::line(outline, polygon[(i + n - 1) % n], polygon[i], cv::Scalar(0, 255, 0, 0), 1,
                 cv::LINE_AA, 0);
    }
    ByteSliceImage::Pointer outlineImage = matToItkImage(outline);

    const cv::Point fill = chooseFillPoint(polygon, dimX, dimY);
    result.fillX = fill.x;
    result.fillY = fill.y;
    // The growth accepts values within 2 standard deviations of the mean, first taken from the 7 x
    // 7 pixels around the seed and then re-estimated from the grown region up to 25 times. Where
    // those pixels are all plain background the deviation is 0, so the drawn outline stops the
    // growth.
    auto grow = itk::ConfidenceConnectedImageFilter<ByteSliceImage, ByteSliceImage>::New();
    grow->SetInput(outlineImage);
    grow->SetInitialNeighborhoodRadius(3);
    grow->SetMultiplier(2.0);
    grow->SetNumberOfIterations(25);
    grow->SetReplaceValue(255);
    grow->SetSeed({{fill.x, fill.y}});
    grow->Update();
    const unsigned char *filled = grow->GetOutput()->GetBufferPointer();
    // The pixels are copied because the filter, which owns the buffer, is released on return.
    return std::vector<unsigned char>(filled, filled + static_cast<std::size_t>(dimX) * dimY);
}

// Computes the linear index in 64 bits and returns false, leaving seed untouched, when it exceeds
// an int. With dimX = dimY = 512, voxel (10, 20, 100) gives 10 + 512 * (20 + 512 * 100) =
// 26224650.
bool toSeed(int x, int y, int z, int dimX, int dimY, float value, SeedPoint &seed) {
    const std::int64_t linear =
        x + static_cast<std::int64_t>(dimX) * (y + static_cast<std::int64_t>(dimY) * z);
    if (linear > std::numeric_limits<int>::max()) {
        return false;
    }
    seed = {x, y, z, static_cast<int>(linear), value};
    return true;
}

}  // namespace

AutomaticSeedResult findAutomaticSeed(const CtImage *ct) {
    AutomaticSeedResult result;
    if (ct == nullptr) {
        result.failure = "there is no volume";
        return result;
    }
    const CtImage::RegionType whole = ct->GetLargestPossibleRegion();
    const CtImage::SizeType size = whole.GetSize();
    if (size[0] == 0 || size[1] == 0 || size[2] == 0) {
        result.failure = "the volume is empty";
        return result;
    }
    const int dimX = static_cast<int>(size[0]);
    const int dimY = static_cast<int>(size[1]);
    const int dimZ = static_cast<int>(size[2]);
    const int z0 = dimZ / 2;
    const CtImage::IndexType start = whole.GetIndex();
    const std::string where = "slice " + std::to_string(z0) + ", the middle one,";

    // The middle axial slice as a one-slice volume that keeps the index z0. It is our own copy:
    // it gets cleared below instead of the CT volume.
    CtImage::RegionType sliceRegion = whole;
    CtImage::IndexType sliceIndex = start;
    // z0 counts from the start of the volume, while ITK regions use absolute indices that need not
    // begin at 0.
    sliceIndex[2] += z0;
    sliceRegion.SetIndex(sliceIndex);
    CtImage::SizeType sliceSize = size;
    // A thickness of 1 keeps the slice three-dimensional; ExtractImageFilter would collapse a
    // dimension of size 0.
    sliceSize[2] = 1;
    sliceRegion.SetSize(sliceSize);

    auto extract = itk::ExtractImageFilter<CtImage, CtImage>::New();
    extract->SetInput(ct);
    extract->SetExtractionRegion(sliceRegion);
    extract->Update();
    CtImage::Pointer slice = extract->GetOutput();
    // Cut off from the extraction filter, the slice cannot be regenerated by a later pipeline
    // update, which would undo the clearing done through voxels.
    slice->DisconnectPipeline();
    float *voxels = slice->GetBufferPointer();

    // The candidates' verdicts need the 3-D air regions of the slice's enclosed air: traced on a
    // thread of their own while the rib cage is found here.
    const double spacingArea = ct->GetSpacing()[0] * ct->GetSpacing()[1];
    // A zero, negative, NaN or infinite spacing product falls back to 1 mm^2 per pixel. With 0.7 x
    // 0.7 mm pixels the area is 0.49 and the limit 500 / 0.49 = 1020.4, rounded up to 1021 pixels.
    const double pixelArea = spacingArea > 0.0 && std::isfinite(spacingArea) ? spacingArea : 1.0;
    const double minPixels = kMinLungRegionAreaMm2 / pixelArea;
    const auto regionPixels = static_cast<std::int64_t>(std::ceil(minPixels));
    // The thread reads ct through a plain pointer, so ct must stay alive and unchanged until it
    // ends. The early returns below keep to this too: the destructor of a future from std::async
    // waits for its task.
    std::future<LungSeedJudge> judging = std::async(
        std::launch::async, [ct, z0, regionPixels] { return LungSeedJudge(ct, z0, regionPixels); });

    const std::vector<cv::Point> points = bonePoints(slice, dimX, dimY);
    result.bonePixels = static_cast<int>(points.size());
    // With an int output vector convexHull delivers indices into points, which are turned back
    // into coordinates below.
    std::vector<int> hull;
    if (!points.empty()) {
        cv::convexHull(points, hull, true);
    }
    result.hullVertices = static_cast<int>(hull.size());
    std::vector<cv::Point> polygon;
    polygon.reserve(hull.size());
    for (int i : hull) {
        polygon.push_back(points[i]);
    }
    if (polygon.size() >= 3) {
        result.hullArea = cv::contourArea(polygon);
    }
    // Bone pixels on one line leave hullArea at 0 and so fail this test. On a 512 x 512 slice the
    // hull needs at least 0.02 * 262144 = 5242.88 pixels of area.
    result.ribCage = points.size() >= 3 &&
                     result.hullArea >= kMinRibCageFraction * static_cast<double>(dimX) * dimY;

    // Both ways of finding the kept area need the original slice values, so this comes before the
    // loop that overwrites them.
    const std::vector<unsigned char> kept =
        result.ribCage ? ribCageArea(polygon, dimX, dimY, result) : bodyRegion(voxels, dimX, dimY);
    const std::size_t pixels = static_cast<std::size_t>(dimX) * dimY;
    for (std::size_t i = 0; i < pixels; ++i) {
        if (kept[i] == 0) {
            // 0 HU is the value of water, so cleared pixels do not compete with air in the search
            // for the minimum.
            voxels[i] = 0.0f;
        } else {
            ++result.keptPixels;
        }
    }
    if (result.keptPixels == 0) {
        result.failure = where + " shows neither a rib cage nor a body";
        return result;
    }

    auto calculator = itk::MinimumMaximumImageCalculator<CtImage>::New();
    calculator->SetImage(slice);
    calculator->SetRegion(slice->GetBufferedRegion());
    calculator->ComputeMinimum();
    const CtImage::IndexType darkest = calculator->GetIndexOfMinimum();
    // The calculator reports an absolute index; taking off the volume's start makes it relative,
    // and z becomes z0.
    result.x = static_cast<int>(darkest[0] - start[0]);
    result.y = static_cast<int>(darkest[1] - start[1]);
    result.z = static_cast<int>(darkest[2] - start[2]);
    result.value = calculator->GetMinimum();
    // Written as a negation so that a NaN minimum counts as no air.
    if (!(result.value < kAirThresholdHU)) {
        result.failure =
            where + " holds no air inside the " + std::string(result.ribCage ? "rib cage" : "body");
        return result;
    }
    SeedPoint first;
    if (!toSeed(result.x, result.y, result.z, dimX, dimY, result.value, first)) {
        result.failure = "the volume is too large for a seed index";
        return result;
    }

    // The candidates: the darkest voxel, then one deep inside each other large air region.
    std::vector<SeedPoint> candidates{first};
    const AirRegions air = findAirRegions(voxels, dimX, dimY, regionPixels);
    const int firstRegion = air.labelAt(result.x, result.y);
    for (const AirRegion &region : air.regions) {
        // The darkest voxel already stands for this region.
        if (region.label == firstRegion) {
            continue;
        }
        // The deepest pixel may be a vessel's partial volume: the darkest of its 3 x 3
        // neighbourhood in the region takes the seed.
        int sx = region.deepX, sy = region.deepY;
        float value = voxels[static_cast<std::size_t>(sy) * dimX + sx];
        // The window is clamped to the slice, and the strict comparison keeps the deepest pixel on
        // ties. The label test keeps the seed from moving into a neighbouring region or onto a
        // pixel outside the region.
        for (int y = std::max(region.deepY - 1, 0); y <= std::min(region.deepY + 1, dimY - 1);
             ++y) {
            for (int x = std::max(region.deepX - 1, 0); x <= std::min(region.deepX + 1, dimX - 1);
                 ++x) {
                const float v = voxels[static_cast<std::size_t>(y) * dimX + x];
                if (air.labelAt(x, y) == region.label && v < value) {
                    sx = x;
                    sy = y;
                    value = v;
                }
            }
        }
        SeedPoint seed;
        if (toSeed(sx, sy, result.z, dimX, dimY, value, seed)) {
            candidates.push_back(seed);
        }
        // Enough to fill the seeds when a few of the largest regions are no lung.
        if (static_cast<int>(candidates.size()) > 2 * kMaxRegionSeeds) {
            break;
        }
    }

    // Only seeds in lung are kept, at most 1 + kMaxRegionSeeds.
    const std::vector<SeedVerdict> verdicts = judging.get().judge(candidates);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (verdicts[i] != SeedVerdict::Lung) {
            result.dropped.push_back({candidates[i], verdicts[i]});
        } else if (static_cast<int>(result.seeds.size()) <= kMaxRegionSeeds) {
            result.seeds.push_back(candidates[i]);
        }
    }
    if (result.seeds.empty()) {
        // The reason reported is the first verdict other than OutsideBody; OutsideBody is named
        // when no candidate has another one.
        SeedVerdict why = SeedVerdict::OutsideBody;
        for (const DroppedSeed &d : result.dropped) {
            if (d.verdict != SeedVerdict::OutsideBody) {
                why = d.verdict;
                break;
            }
        }
        result.failure = where + " holds no air in the lungs, only " + seedVerdictText(why);
        return result;
    }
    // Until here x, y, z and value describe the darkest voxel, which may have been dropped; from
    // now on they describe the first accepted seed.
    const SeedPoint &used = result.seeds.front();
    result.x = used.x;
    result.y = used.y;
    result.z = used.z;
    result.linearIndex = used.linearIndex;
    result.value = used.value;
    result.found = true;
    return result;
}

}  // namespace orvane

#include "AutomaticSeed.h"

#include <limits>

#include <itkBinaryThresholdImageFilter.h>
#include <itkConfidenceConnectedImageFilter.h>
#include <itkExtractImageFilter.h>
#include <itkMedianImageFilter.h>
#include <itkMinimumMaximumImageCalculator.h>
#include <opencv2/imgproc.hpp>

#include "OpenCvBridge.h"

namespace orvane {

cv::Point chooseFillPoint(const std::vector<cv::Point> &hull, int dimX, int dimY) {
    const cv::Point centre(dimX / 2, dimY / 2);
    if (hull.empty() || cv::pointPolygonTest(hull, cv::Point2f(centre), false) > 0) {
        return centre;
    }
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

AutomaticSeedResult findAutomaticSeed(const CtImage *ct) {
    AutomaticSeedResult result;
    if (ct == nullptr) {
        return result;
    }
    const CtImage::RegionType whole = ct->GetLargestPossibleRegion();
    const CtImage::SizeType size = whole.GetSize();
    if (size[0] == 0 || size[1] == 0 || size[2] == 0) {
        return result;
    }
    const int dimX = static_cast<int>(size[0]);
    const int dimY = static_cast<int>(size[1]);
    const int dimZ = static_cast<int>(size[2]);
    const int z0 = dimZ / 2;
    const CtImage::IndexType start = whole.GetIndex();

    // The middle axial slice as a one-slice volume that keeps the index z0. It is our own copy:
    // it gets cleared below instead of the CT volume.
    CtImage::RegionType sliceRegion = whole;
    CtImage::IndexType sliceIndex = start;
    sliceIndex[2] += z0;
    sliceRegion.SetIndex(sliceIndex);
    CtImage::SizeType sliceSize = size;
    sliceSize[2] = 1;
    sliceRegion.SetSize(sliceSize);

    auto extract = itk::ExtractImageFilter<CtImage, CtImage>::New();
    extract->SetInput(ct);
    extract->SetExtractionRegion(sliceRegion);
    extract->Update();
    CtImage::Pointer slice = extract->GetOutput();
    slice->DisconnectPipeline();

    // Bone mask, 3 x 3 median (the single slice stands in above and below).
    auto threshold = itk::BinaryThresholdImageFilter<CtImage, MaskImage>::New();
    threshold->SetInput(slice);
    threshold->SetLowerThreshold(500.0f);
    threshold->SetUpperThreshold(3000.0f);
    threshold->SetInsideValue(255);
    threshold->SetOutsideValue(0);
    auto median = itk::MedianImageFilter<MaskImage, MaskImage>::New();
    median->SetInput(threshold->GetOutput());
    MaskImage::SizeType radius;
    radius.Fill(1);
    median->SetRadius(radius);
    median->Update();
    const unsigned char *bone = median->GetOutput()->GetBufferPointer();

    // Bone points, x outer and y inner.
    std::vector<cv::Point> points;
    for (int x = 0; x < dimX; ++x) {
        for (int y = 0; y < dimY; ++y) {
            if (bone[static_cast<std::size_t>(y) * dimX + x] != 0) {
                points.emplace_back(x, y);
            }
        }
    }
    result.bonePixels = static_cast<int>(points.size());

    std::vector<int> hull;
    if (!points.empty()) {
        cv::convexHull(points, hull, true);
    }
    const int n = static_cast<int>(hull.size());
    result.hullVertices = n;

    // Closed outline of the hull: segment n-1 -> 0 first, then on in hull order.
    cv::Mat outline;
    outline.create(dimY, dimX, CV_8UC3);
    outline = cv::Scalar(0);
    std::vector<cv::Point> polygon;
    polygon.reserve(hull.size());
    for (int i = 0; i < n; ++i) {
        polygon.push_back(points[hull[i]]);
    }
    for (int i = 0; i < n; ++i) {
        cv::line(outline, polygon[(i + n - 1) % n], polygon[i], cv::Scalar(0, 255, 0, 0), 1,
                 cv::LINE_AA, 0);
    }
    ByteSliceImage::Pointer outlineImage = matToItkImage(outline);

    // Grow the area inside the outline.
    const cv::Point fill = chooseFillPoint(polygon, dimX, dimY);
    result.fillX = fill.x;
    result.fillY = fill.y;
    auto grow = itk::ConfidenceConnectedImageFilter<ByteSliceImage, ByteSliceImage>::New();
    grow->SetInput(outlineImage);
    grow->SetInitialNeighborhoodRadius(3);
    grow->SetMultiplier(2.0);
    grow->SetNumberOfIterations(25);
    grow->SetReplaceValue(255);
    grow->SetSeed({{fill.x, fill.y}});
    grow->Update();
    const unsigned char *filled = grow->GetOutput()->GetBufferPointer();

    // Clear the copy outside the grown area; both buffers are dimX x dimY, x fastest.
    float *voxels = slice->GetBufferPointer();
    const std::size_t pixels = static_cast<std::size_t>(dimX) * dimY;
    for (std::size_t i = 0; i < pixels; ++i) {
        if (filled[i] == 0) {
            voxels[i] = 0.0f;
        } else {
            ++result.filledPixels;
        }
    }

    auto calculator = itk::MinimumMaximumImageCalculator<CtImage>::New();
    calculator->SetImage(slice);
    calculator->SetRegion(slice->GetBufferedRegion());
    calculator->ComputeMinimum();
    const CtImage::IndexType seed = calculator->GetIndexOfMinimum();

    result.x = static_cast<int>(seed[0] - start[0]);
    result.y = static_cast<int>(seed[1] - start[1]);
    result.z = static_cast<int>(seed[2] - start[2]);
    result.value = calculator->GetMinimum();
    const std::int64_t linear =
        result.x +
        static_cast<std::int64_t>(dimX) * (result.y + static_cast<std::int64_t>(dimY) * result.z);
    if (linear > std::numeric_limits<int>::max()) {
        return result;
    }
    result.linearIndex = static_cast<int>(linear);
    result.found = true;
    return result;
}

}  // namespace orvane

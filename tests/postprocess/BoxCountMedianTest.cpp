/*
 * Checks boxCountMedian against ITK's median filter on random masks and on a phantom lung mask,
 * for radii up to 10. Further tests compare thread counts with a single-threaded run and check
 * that the image geometry survives and that radii outside 0 to 10 throw.
 */
#include <gtest/gtest.h>

#include <itkMedianImageFilter.h>

#include <stdexcept>

#include "BoxCountMedian.h"
#include "MaskFixtures.h"

using namespace orvane;
using namespace orvane::test;

namespace {

FloatImage::Pointer itkMedian(const MaskImage *mask, int radius) {
    using Filter = itk::MedianImageFilter<MaskImage, FloatImage>;
    auto filter = Filter::New();
    filter->SetInput(mask);
    Filter::InputSizeType r;
    // The same radius on each axis makes a cube of 2r + 1 voxels a side. Its count is odd (27 at
    // radius 1, so the 14th in order), hence the median is a value from the window and never an
    // average. Beyond the border ITK repeats the nearest edge voxel.
    r.Fill(itk::SizeValueType(radius));
    filter->SetRadius(r);
    filter->Update();
    return filter->GetOutput();
}

}  // namespace

TEST(BoxCountMedian, EqualsItkForEveryRadiusBorderIncluded) {
    for (int r = 0; r <= 10; ++r) {
        for (std::size_t s = 0; s < fixtureSizes().size(); ++s) {
            const FixtureSize size = fixtureSizes()[s];
            const auto mask = randomMask(size.nx, size.ny, size.nz, std::uint32_t(100 * r + s));
            const int threads = 1 + int((r + s) % 4);
            const auto fast = boxCountMedian(*mask, r, threads);
            EXPECT_EQ("", firstDifference(*fast, *itkMedian(mask, r), true))
                << "radius " << r << ", size " << size.nx << " x " << size.ny << " x " << size.nz;
        }
    }
}

TEST(BoxCountMedian, EqualsItkOnAPhantomLungMaskWithTrachea) {
    const auto mask = phantomLungMask();
    for (int r : {1, 2, 5}) {
        EXPECT_EQ("", firstDifference(*boxCountMedian(*mask, r, 3), *itkMedian(mask, r), true))
            << "radius " << r;
    }
}

TEST(BoxCountMedian, SameResultForAnyThreadCount) {
    const auto mask = randomMask(40, 33, 29, 7);
    const auto one = boxCountMedian(*mask, 3, 1);
    // With 29 slices, 64 threads are more than there are slices to share out.
    for (int threads : {2, 5, 29, 64, 0}) {
        EXPECT_EQ("", firstDifference(*boxCountMedian(*mask, 3, threads), *one, true))
            << threads << " threads";
    }
}

TEST(BoxCountMedian, KeepsTheGeometryAndRejectsRadiiOutOfRange) {
    const auto mask = randomMask(6, 5, 4, 3);
    MaskImage::PointType origin;
    // Three different non-zero coordinates, so an origin left at zero or with swapped axes would
    // fail.
    origin[0] = -12.5;
    origin[1] = 3.0;
    origin[2] = 40.0;
    mask->SetOrigin(origin);
    const auto out = boxCountMedian(*mask, 1);
    EXPECT_EQ(out->GetSpacing(), mask->GetSpacing());
    EXPECT_EQ(out->GetOrigin(), mask->GetOrigin());
    EXPECT_EQ(out->GetLargestPossibleRegion(), mask->GetLargestPossibleRegion());
    EXPECT_THROW(boxCountMedian(*mask, -1), std::invalid_argument);
    EXPECT_THROW(boxCountMedian(*mask, 11), std::invalid_argument);
}

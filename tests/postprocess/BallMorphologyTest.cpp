/*
 * Holds the project's ball dilation and erosion to the results of ITK's binary filters, which
 * serve as the reference. Each comparison runs both sides on the same mask and expects an empty
 * string from firstDifference. The ball's shape is checked on its own, since both sides must cover
 * the same offsets to agree. The other tests fix the border rule, the handling of label 128,
 * independence from the thread count and the accepted radii.
 */
#include <gtest/gtest.h>

#include <itkBinaryBallStructuringElement.h>
#include <itkBinaryDilateImageFilter.h>
#include <itkBinaryErodeImageFilter.h>

#include <stdexcept>

#include "BallMorphology.h"
#include "MaskFixtures.h"

using namespace orvane;
using namespace orvane::test;

namespace {

using Ball = ItkBall;

// The returned smart pointer holds its own reference to the output, so the image outlives the
// local filter. The foreground stays at ITK's default, the largest value of the pixel type, so a
// voxel of 128 is not foreground.
template <typename Filter>
FloatImage::Pointer itkMorphology(const MaskImage *mask, int radius) {
    auto filter = Filter::New();
    filter->SetInput(mask);
    filter->SetKernel(itkBall(radius));
    filter->SetBackgroundValue(0);  // the default's value, without ITK's undefined cast
    filter->Update();
    return filter->GetOutput();
}

using ItkDilate = itk::BinaryDilateImageFilter<MaskImage, FloatImage, Ball>;
using ItkErode = itk::BinaryErodeImageFilter<MaskImage, FloatImage, Ball>;

}  // namespace

TEST(BallMorphology, ItksBallHoldsTheOffsetsWithinSquaredRadiusRTimesRPlusOne) {
    for (int r = 0; r <= 10; ++r) {
        const Ball ball = itkBall(r);
        for (std::size_t i = 0; i < ball.Size(); ++i) {
            const auto d = ball.GetOffset(i);
            const long d2 = long(d[0]) * d[0] + long(d[1]) * d[1] + long(d[2]) * d[2];
            // In whole numbers this is the same as a distance of at most r + 0.5. Radius 2 allows
            // squared distances up to 6, which takes in (2, 1, 1) but not (2, 2, 0) with 8.
            ASSERT_EQ(ball[i] > 0, d2 <= r * r + r) << "radius " << r << ", offset " << d;
        }
        EXPECT_EQ(ballSquaredRadius(r), r * r + r);
    }
}

TEST(BallMorphology, DilationAndErosionEqualItkForEveryRadiusBorderIncluded) {
    for (int r = 0; r <= 10; ++r) {
        for (std::size_t s = 0; s < fixtureSizes().size(); ++s) {
            const FixtureSize size = fixtureSizes()[s];
            const auto mask = randomMask(size.nx, size.ny, size.nz, std::uint32_t(100 * r + s));
            // Runs through 1 to 4 threads as radius and size change, so thread counts are mixed in
            // without repeating each case.
            const int threads = 1 + int((r + s) % 4);
            const std::string what = "radius " + std::to_string(r) + ", size " +
                                     std::to_string(size.nx) + " x " + std::to_string(size.ny) +
                                     " x " + std::to_string(size.nz);
            EXPECT_EQ("", firstDifference(*ballDilate(*mask, r, threads),
                                          *itkMorphology<ItkDilate>(mask, r), true))
                << "dilation, " << what;
            EXPECT_EQ("", firstDifference(*ballErode(*mask, r, threads),
                                          *itkMorphology<ItkErode>(mask, r), true))
                << "erosion, " << what;
        }
    }
}

TEST(BallMorphology, DilationAndErosionEqualItkOnAPhantomLungMaskWithTrachea) {
    const auto mask = phantomLungMask();
    for (int r : {1, 2, 5}) {
        EXPECT_EQ(
            "", firstDifference(*ballDilate(*mask, r, 3), *itkMorphology<ItkDilate>(mask, r), true))
            << "dilation, radius " << r;
        EXPECT_EQ("",
                  firstDifference(*ballErode(*mask, r, 3), *itkMorphology<ItkErode>(mask, r), true))
            << "erosion, radius " << r;
    }
}

TEST(BallMorphology, ErosionKeeps128AndTheBorderDoesNotErode) {
    auto mask = blankMask(9, 9, 9, 255);
    mask->SetPixel({{4, 4, 4}}, 128);
    // The 128 is not foreground, so it clears the 255 voxels around it up to squared distance 2,
    // yet keeps its own value.
    const auto out = ballErode(*mask, 1);
    EXPECT_EQ(out->GetPixel({{4, 4, 4}}), 128);
    EXPECT_EQ(out->GetPixel({{4, 4, 3}}), 0);
    EXPECT_EQ(out->GetPixel({{3, 3, 3}}), 255);  // |d|^2 = 3 lies outside the radius-1 ball
    EXPECT_EQ(out->GetPixel({{0, 0, 0}}), 255);
    EXPECT_EQ(out->GetPixel({{8, 4, 0}}), 255);
}

TEST(BallMorphology, SameResultForAnyThreadCountAndRejectsRadiiOutOfRange) {
    const auto mask = randomMask(40, 33, 29, 11);
    const auto dilated = ballDilate(*mask, 4, 1);
    const auto eroded = ballErode(*mask, 4, 1);
    // The mask has 29 slices, so 29 and 64 threads reach and exceed one thread per slice.
    for (int threads : {2, 7, 29, 64, 0}) {
        EXPECT_EQ("", firstDifference(*ballDilate(*mask, 4, threads), *dilated, true));
        EXPECT_EQ("", firstDifference(*ballErode(*mask, 4, threads), *eroded, true));
    }
    EXPECT_THROW(ballDilate(*mask, 11), std::invalid_argument);
    EXPECT_THROW(ballErode(*mask, -1), std::invalid_argument);
}

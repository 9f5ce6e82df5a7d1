/*
 * Compares the project's Gaussian smoothing of masks, and the mask it commits from that, with
 * ITK's discrete Gaussian filter. The smoothed floats must match the reference in every bit, while
 * the committed mask is compared with the same reference through firstDifference. Dense random
 * masks, sparse masks and a phantom lung mask are used, and invalid variances must throw.
 */
#include <gtest/gtest.h>

#include <itkDiscreteGaussianImageFilter.h>

#include <cstring>
#include <limits>
#include <stdexcept>

#include "GaussianMask.h"
#include "MaskFixtures.h"

using namespace orvane;
using namespace orvane::test;

namespace {

FloatImage::Pointer itkGaussian(const MaskImage *mask, double variance) {
    using Filter = itk::DiscreteGaussianImageFilter<MaskImage, FloatImage>;
    auto filter = Filter::New();
    filter->SetInput(mask);
    // One variance serves all three axes. ITK by default takes it in physical units, so the
    // kernel's width in voxels also depends on the spacing.
    filter->SetVariance(variance);
    filter->Update();
    return filter->GetOutput();
}

// Index of the first voxel whose float differs in any bit, or -1.
long firstBitDifference(const FloatImage &a, const FloatImage &b) {
    // The size is read from a alone, so b must have at least as many voxels. Comparing bytes tells
    // 0.0 from -0.0, which == would call equal, and accepts NaNs with identical bits, which ==
    // would reject.
    const std::size_t n = a.GetBufferedRegion().GetNumberOfPixels();
    for (std::size_t i = 0; i < n; ++i) {
        if (std::memcmp(a.GetBufferPointer() + i, b.GetBufferPointer() + i, sizeof(float)) != 0) {
            return long(i);
        }
    }
    return -1;
}

}  // namespace

TEST(GaussianMask, BitForBitItksFilterAndItsCommitForVariances0To10) {
    itk::Object::GlobalWarningDisplayOff();  // ITK warns when it truncates the widest kernels
    const double spacings[][3] = {{0.7, 0.8, 1.25}, {1.0, 1.0, 1.0}, {0.35, 2.0, 3.0}};
    for (int v = 0; v <= 10; ++v) {
        for (std::size_t s = 0; s < fixtureSizes().size(); ++s) {
            const FixtureSize size = fixtureSizes()[s];
            auto mask = randomMask(size.nx, size.ny, size.nz, std::uint32_t(100 * v + s));
            MaskImage::SpacingType spacing;
            for (unsigned d = 0; d < 3; ++d) {
                // At a spacing of 0.35 a variance of 10 is about 82 in squared voxels, the widest
                // case here. Spacings repeat every 3 steps and thread counts every 4, so their
                // pairing changes.
                spacing[d] = spacings[(v + s) % 3][d];
            }
            mask->SetSpacing(spacing);
            const int threads = 1 + int((v + s) % 4);
            const auto ref = itkGaussian(mask, double(v));
            const std::string what = "variance " + std::to_string(v) + ", size " +
                                     std::to_string(size.nx) + " x " + std::to_string(size.ny) +
                                     " x " + std::to_string(size.nz);
            EXPECT_EQ(firstBitDifference(*gaussianSmoothMask(*mask, v, threads), *ref), -1) << what;
            EXPECT_EQ("", firstDifference(*gaussianCommittedMask(*mask, v, threads), *ref, false))
                << what;
        }
    }
}

TEST(GaussianMask, BitForBitItksFilterOnSparseMasksAndEmptyRows) {
    // Small objects in much empty space, some at the border: most rows and columns lie beyond
    // every kernel's reach, some just within it.
    itk::Object::GlobalWarningDisplayOff();
    for (int v : {0, 1, 2, 5, 10}) {
        for (std::uint32_t seed = 0; seed < 4; ++seed) {
            auto mask = blankMask(47, 41, 23);
            const auto dots = randomMask(7, 5, 4, seed);
            for (int z = 0; z < 4; ++z)
                for (int y = 0; y < 5; ++y)
                    for (int x = 0; x < 7; ++x) {
                        // Moves the 7 x 5 x 4 patch between borders and interior. Seed 0 puts it
                        // at x 40 to 46, y 0 to 4 and z 19 to 22, against three faces of the
                        // volume; seed 3 puts it at x 0 to 6, y 9 to 13 and z 9 to 12, against
                        // one.
                        const int sx = seed % 2 ? 0 : 40, sz = seed < 2 ? 19 : 9;
                        mask->SetPixel({{x + sx, y + 3 * int(seed), z + sz}},
                                       dots->GetPixel({{x, y, z}}));
                    }
            // A single voxel in the last row of the first slice, far from the patch, with the
            // other label.
            mask->SetPixel({{23, 40, 0}}, 128);
            const auto ref = itkGaussian(mask, double(v));
            EXPECT_EQ(firstBitDifference(*gaussianSmoothMask(*mask, v, 3), *ref), -1)
                << "variance " << v << ", seed " << seed;
            EXPECT_EQ("", firstDifference(*gaussianCommittedMask(*mask, v, 2), *ref, false))
                << "variance " << v << ", seed " << seed;
        }
    }
}

TEST(GaussianMask, BitForBitItksFilterOnAPhantomLungMaskWithTrachea) {
    const auto mask = phantomLungMask();
    for (int v : {1, 2, 10}) {
        EXPECT_EQ(firstBitDifference(*gaussianSmoothMask(*mask, v, 3), *itkGaussian(mask, v)), -1)
            << "variance " << v;
    }
}

TEST(GaussianMask, RejectsANegativeOrNonFiniteVariance) {
    auto mask = randomMask(6, 5, 4, 1);
    EXPECT_THROW(gaussianCommittedMask(*mask, -1.0), std::invalid_argument);
    // NaN compares false with everything, so a plain test for variance < 0 would let it through.
    EXPECT_THROW(gaussianCommittedMask(*mask, std::numeric_limits<double>::quiet_NaN()),
                 std::invalid_argument);
    EXPECT_THROW(gaussianSmoothMask(*mask, std::numeric_limits<double>::infinity()),
                 std::invalid_argument);
}

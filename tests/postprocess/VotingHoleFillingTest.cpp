/*
 * Runs votingHoleFilling and ITK's iterative voting filter on the same masks and demands equal
 * voxels, pass counts and change counts. Generated noise, cavities and a phantom lung supply the
 * input, over a range of radii, sizes and thread counts. Further tests pin down single rules: when
 * the passes stop, what happens to the label 128, and which settings are refused.
 */
#include <gtest/gtest.h>

#include <itkVotingBinaryIterativeHoleFillingImageFilter.h>

#include <stdexcept>

#include "MaskFixtures.h"
#include "VotingHoleFilling.h"

using namespace orvane;
using namespace orvane::test;

namespace {

struct ItkFilling {
    MaskImage::Pointer mask;
    // Passes ITK has run, including a last one that filled nothing.
    int iterations;
    long changed;
};

ItkFilling itkHoleFilling(const MaskImage *mask, int radius) {
    using Filter = itk::VotingBinaryIterativeHoleFillingImageFilter<MaskImage>;
    auto filter = Filter::New();
    filter->SetInput(mask);
    Filter::InputSizeType r;
    r.Fill(itk::SizeValueType(radius));
    filter->SetRadius(r);
    filter->SetBackgroundValue(0);
    filter->SetForegroundValue(255);
    // Threshold 2 and at most 5 passes have to agree with the defaults of HoleFillingSettings,
    // because expectSameAsItk sets just the radius and the threads there.
    filter->SetMajorityThreshold(2);
    filter->SetMaximumNumberOfIterations(5);
    filter->Update();
    // The smart pointer in the result takes a reference to the output, which therefore outlives
    // the filter released at the end of this function.
    return {filter->GetOutput(), int(filter->GetCurrentNumberOfIterations()),
            long(filter->GetNumberOfPixelsChanged())};
}

void expectSameAsItk(const MaskImage::Pointer &mask, int radius, int threads,
                     const std::string &what) {
    HoleFillingSettings settings;
    settings.radius = radius;
    settings.threads = threads;
    const HoleFillingResult fast = votingHoleFilling(*mask, settings);
    const ItkFilling ref = itkHoleFilling(mask, radius);
    // Voxels alone would not be enough: a run with one superfluous pass can end in the same mask,
    // which the iteration count below reveals.
    EXPECT_EQ("", firstDifference(*fast.mask, *ref.mask, true)) << what;
    EXPECT_EQ(fast.iterations, ref.iterations) << what;
    EXPECT_EQ(fast.pixelsChanged, ref.changed) << what;
}

}  // namespace

TEST(VotingHoleFilling, EqualsItkForEveryRadiusBorderIncluded) {
    for (int r = 0; r <= 10; ++r) {
        for (std::size_t s = 0; s < fixtureSizes().size(); ++s) {
            const FixtureSize size = fixtureSizes()[s];
            const std::string what = "radius " + std::to_string(r) + ", size " +
                                     std::to_string(size.nx) + " x " + std::to_string(size.ny) +
                                     " x " + std::to_string(size.nz);
            // Spreads 1 to 4 threads over the cases instead of running each case with all of them.
            // Radius 3 with size index 2 gets 1 + 5 % 4 = 2 threads and the noise seed 302.
            const int threads = 1 + int((r + s) % 4);
            expectSameAsItk(randomMask(size.nx, size.ny, size.nz, std::uint32_t(100 * r + s)), r,
                            threads, "noise, " + what);
            expectSameAsItk(cavityMask(size.nx, size.ny, size.nz, std::uint32_t(100 * r + s)), r,
                            threads, "cavities, " + what);
        }
    }
}

TEST(VotingHoleFilling, EqualsItkOnAPhantomLungMaskWithTrachea) {
    const auto mask = phantomLungMask();
    for (int r : {1, 2, 5}) {
        expectSameAsItk(mask, r, 3, "phantom, radius " + std::to_string(r));
    }
}

TEST(VotingHoleFilling, CavitiesCloseOverSeveralPassesInSomeSlicesOnly) {
    // Deep cavities need passes 2..5; slices far from them stop changing after the first.
    int severalPasses = 0;
    for (std::uint32_t seed = 0; seed < 12; ++seed) {
        const auto mask = cavityMask(27, 24, 41, seed);
        for (int r : {1, 2, 3}) {
            expectSameAsItk(mask, r, 1 + int(seed % 5), "seed " + std::to_string(seed));
            // Adds 1 for a run of more than two passes. This counts ITK's own passes, so it
            // describes the input masks and not the code under test.
            severalPasses += itkHoleFilling(mask, r).iterations > 2;
        }
    }
    // Guards the fixtures: of the 36 runs more than 5 must need several passes, otherwise the
    // comparison above would hardly exercise the repeated ones.
    EXPECT_GT(severalPasses, 5);
}

TEST(VotingHoleFilling, StopsAfterAPassWithoutBirthEvenWhen128BecameVotes) {
    // A hole walled by 128: 128 is no vote in the first pass, which has no birth, so ITK stops
    // there with the 128 turned to 255 and the hole still open.
    auto mask = blankMask(7, 7, 7, 255);
    for (int z = 2; z <= 4; ++z)
        for (int y = 2; y <= 4; ++y)
            for (int x = 2; x <= 4; ++x) {
                mask->SetPixel({{x, y, z}}, 128);
            }
    // The radius 1 neighbourhood of this voxel is exactly the 3 x 3 x 3 block of 128, so it
    // collects no vote in the first pass. A second pass would see 26 voxels of 255 and fill it,
    // but the stop comes first.
    mask->SetPixel({{3, 3, 3}}, 0);
    const HoleFillingResult fast = votingHoleFilling(*mask, HoleFillingSettings{1, 2, 5, 2});
    EXPECT_EQ(fast.iterations, 1);
    // Turning 128 into 255 is not counted as a change; only births are.
    EXPECT_EQ(fast.pixelsChanged, 0);
    EXPECT_EQ(fast.mask->GetPixel({{3, 3, 3}}), 0);
    EXPECT_EQ(fast.mask->GetPixel({{2, 2, 2}}), 255);
    expectSameAsItk(mask, 1, 1, "hole walled by 128");
}

TEST(VotingHoleFilling, RadiusZeroOnlyTurns128To255) {
    const auto mask = randomMask(12, 9, 8, 5);
    const auto out = votingHoleFilling(*mask, 0);
    const std::size_t n = mask->GetBufferedRegion().GetNumberOfPixels();
    for (std::size_t i = 0; i < n; ++i) {
        // With radius 0 the neighbourhood is the voxel itself, so a background voxel has nobody to
        // vote for it and stays 0.
        ASSERT_EQ(out->GetBufferPointer()[i], mask->GetBufferPointer()[i] ? 255 : 0) << i;
    }
}

TEST(VotingHoleFilling, SameResultForAnyThreadCountAndRejectsBadSettings) {
    const auto mask = cavityMask(40, 33, 29, 9);
    const auto one = votingHoleFilling(*mask, 2, 1);
    // The mask has 29 slices: the counts cover fewer threads than slices, one per slice, more than
    // there are slices, and 0.
    for (int threads : {2, 7, 29, 64, 0}) {
        EXPECT_EQ("", firstDifference(*votingHoleFilling(*mask, 2, threads), *one, true))
            << threads << " threads";
    }
    // Radius 10 is the largest one compared with ITK above; 11 is the first to be refused.
    EXPECT_THROW(votingHoleFilling(*mask, 11), std::invalid_argument);
    EXPECT_THROW(votingHoleFilling(*mask, HoleFillingSettings{2, -1, 5, 0}), std::invalid_argument);
}

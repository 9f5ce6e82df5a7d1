/*
 * Checks the counting of one label in a mask and the conversion of that count to millilitres
 * through the voxel spacing. The masks are tiny except for one large enough to pass the range in
 * which a float counts exactly.
 */
#include <gtest/gtest.h>

#include <vector>

#include "MaskMeasurement.h"

using namespace orvane;

namespace {

MaskImage::Pointer makeMask(int nx, int ny, int nz, unsigned char fill) {
    auto mask = MaskImage::New();
    MaskImage::RegionType region;
    region.SetSize({itk::SizeValueType(nx), itk::SizeValueType(ny), itk::SizeValueType(nz)});
    mask->SetRegions(region);
    mask->Allocate();
    mask->FillBuffer(fill);
    return mask;
}

CtImage::SpacingType spacing(double x, double y, double z) {
    CtImage::SpacingType s;
    s[0] = x;
    s[1] = y;
    s[2] = z;
    return s;
}

}  // namespace

TEST(MaskMeasurement, MillilitresFromVoxelsAndSpacing) {
    // One voxel is 0.7 * 0.7 * 1.25 = 0.6125 cubic millimetres; 4,000,000 of them make 2,450,000,
    // and dividing by 1000 gives 2450 ml.
    EXPECT_FLOAT_EQ(voxelsToMillilitres(4000000, spacing(0.7, 0.7, 1.25)), 2450.0f);
    EXPECT_FLOAT_EQ(voxelsToMillilitres(36, spacing(0.7, 0.7, 1.0)), 0.01764f);
    EXPECT_EQ(voxelsToMillilitres(0, spacing(0.7, 0.7, 1.25)), 0.0f);
}

TEST(MaskMeasurement, CountsOnlyTheLabelAsked) {
    auto mask = makeMask(10, 8, 6, 0);
    mask->SetPixel({{1, 2, 3}}, 255);
    // The last voxel of the 10 x 8 x 6 volume, so a count that stops short would miss it.
    mask->SetPixel({{9, 7, 5}}, 255);
    mask->SetPixel({{4, 4, 4}}, 128);
    EXPECT_EQ(countLabel(mask, 255), 2);
    EXPECT_EQ(countLabel(mask, 128), 1);
    EXPECT_EQ(countLabel(makeMask(4, 4, 4, 0), 255), 0);
}

// A float count stops at 16,777,216; ours does not.
TEST(MaskMeasurement, CountsBeyondFloatPrecision) {
    auto mask = makeMask(1024, 1024, 17, 255);
    EXPECT_EQ(countLabel(mask, 255), 1024 * 1024 * 17);
    EXPECT_GT(voxelsToMillilitres(countLabel(mask, 255), spacing(1, 1, 1)),
              voxelsToMillilitres(16777216, spacing(1, 1, 1)));
}

TEST(MaskMeasurement, ProgressRisesPerSliceTo100) {
    std::vector<int> seen;
    // Four slices give one call each, at 25 percent steps.
    countLabel(makeMask(3, 3, 4, 255), 255, [&](int p) { seen.push_back(p); });
    EXPECT_EQ(seen, (std::vector<int>{25, 50, 75, 100}));
}

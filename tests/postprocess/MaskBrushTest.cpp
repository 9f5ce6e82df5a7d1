/*
 * Checks painting and erasing with a square brush on small label masks, and turning a pointer
 * position in a slice view into a voxel. The brush tests start from a mask of known content, call
 * paintBrush and compare the count it returns with what the buffer then holds. Labels 0, 128 and
 * 255 are kept apart, because only changes to or from 255 enter that count.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "MaskBrush.h"
#include "PointerMapping.h"

using namespace orvane;

namespace {

// Allocate leaves the buffer uninitialised, so the fill with 0 is what makes later counts of 255
// come from the brush alone.
MaskImage::Pointer makeMask(int nx, int ny, int nz) {
    auto mask = MaskImage::New();
    MaskImage::RegionType region;
    region.SetSize({itk::SizeValueType(nx), itk::SizeValueType(ny), itk::SizeValueType(nz)});
    mask->SetRegions(region);
    mask->Allocate();
    mask->FillBuffer(0);
    return mask;
}

int countValue(const MaskImage *mask, unsigned char value) {
    const auto n = mask->GetBufferedRegion().GetNumberOfPixels();
    return static_cast<int>(
        std::count(mask->GetBufferPointer(), mask->GetBufferPointer() + n, value));
}

}  // namespace

TEST(MaskBrush, AddsASixBySixSquareInTheViewPlane) {
    struct Case {
        int orientation;
        VoxelIndex centre;
        VoxelIndex firstCorner, lastCorner;  // brush offsets -3 and +2
    };
    for (const Case &c : {Case{1, {10, 10, 5}, {7, 7, 5}, {12, 12, 5}},
                          Case{2, {10, 4, 10}, {7, 4, 7}, {12, 4, 12}},
                          Case{3, {4, 10, 10}, {4, 7, 7}, {4, 12, 12}}}) {
        auto mask = makeMask(20, 20, 20);
        // Offsets -3 to +2 give six voxels per axis, 6 x 6 = 36; a centre of 10 covers 7 to 12.
        EXPECT_EQ(paintBrush(mask, c.orientation, c.centre, true), 36) << c.orientation;
        EXPECT_EQ(countValue(mask, 255), 36);
        EXPECT_EQ(mask->GetPixel({{c.firstCorner.x, c.firstCorner.y, c.firstCorner.z}}), 255);
        EXPECT_EQ(mask->GetPixel({{c.lastCorner.x, c.lastCorner.y, c.lastCorner.z}}), 255);
    }
}

TEST(MaskBrush, CountsOnlyRealChanges) {
    auto mask = makeMask(20, 20, 3);
    EXPECT_EQ(paintBrush(mask, 1, {10, 10, 1}, true), 36);
    EXPECT_EQ(paintBrush(mask, 1, {10, 10, 1}, true), 0);  // already 255
    // Centre 10 covered x = 7 to 12 and centre 11 covers 8 to 13, so only the six voxels at x = 13
    // change.
    EXPECT_EQ(paintBrush(mask, 1, {11, 10, 1}, true), 6);  // one new column
    mask->FillBuffer(128);
    EXPECT_EQ(paintBrush(mask, 1, {10, 10, 1}, false), 0);  // 128 erased, not counted
    EXPECT_EQ(mask->GetPixel({{10, 10, 1}}), 0);
    EXPECT_EQ(paintBrush(mask, 1, {10, 10, 1}, false), 0);  // 0 stays 0
    EXPECT_EQ(countValue(mask, 255), 0);
}

TEST(MaskBrush, CountsTheTracheaVoxelsItOverwrites) {
    for (const bool add : {true, false}) {
        auto mask = makeMask(20, 20, 3);
        mask->FillBuffer(128);
        mask->SetPixel({{10, 10, 1}}, 255);  // one lung voxel among the trachea
        std::int64_t trachea = 0;
        // The brush covers 35 voxels of 128 and one of 255. Adding leaves the 255 as it is and
        // returns 0; erasing removes it and returns 1. The 35 are reported only through the
        // pointer.
        EXPECT_EQ(paintBrush(mask, 1, {10, 10, 1}, add, &trachea), add ? 0 : 1);
        EXPECT_EQ(trachea, 35);
        EXPECT_EQ(paintBrush(mask, 1, {10, 10, 1}, add, &trachea), 0);
        EXPECT_EQ(trachea, 35);  // added up, nothing new the second time
    }
}

TEST(MaskBrush, SkipsVoxelsOutsideTheVolume) {
    auto mask = makeMask(8, 8, 2);
    EXPECT_EQ(paintBrush(mask, 1, {0, 0, 0}, true), 9);  // offsets 0..2 remain on both axes
    // A centre of 30 reaches down to 27, past the last index 7, so nothing is painted.
    EXPECT_EQ(paintBrush(mask, 1, {30, 30, 0}, true), 0);
    EXPECT_EQ(paintBrush(mask, 1, {4, 4, 5}, true), 0);
    EXPECT_EQ(countValue(mask, 255), 9);
}

TEST(PointerMapping, InvertsTheSliceRendering) {
    // Coronal view of a 512 x 512 x 128 volume: row 100 shows z = 25.
    const VoxelIndex coronal = pointerToVoxel(2, 300, 40, 100, 512, 512, 128);
    EXPECT_EQ(coronal.x, 40);
    EXPECT_EQ(coronal.y, 300);
    EXPECT_EQ(coronal.z, 25);
    // The row is scaled by the x size here: 100 * 128 / 256 = 50, against 100 * 128 / 512 = 25 in
    // the coronal case.
    const VoxelIndex sagittal = pointerToVoxel(3, 7, 40, 100, 256, 512, 128);
    EXPECT_EQ(sagittal.x, 7);
    EXPECT_EQ(sagittal.y, 40);
    EXPECT_EQ(sagittal.z, 50);
    const VoxelIndex axial = pointerToVoxel(1, 9, 40, 100, 512, 512, 128);
    EXPECT_EQ(axial.x, 40);
    EXPECT_EQ(axial.y, 100);
    EXPECT_EQ(axial.z, 9);
    // Sizes are exclusive bounds: index 512 is outside, 511 is the last one inside.
    EXPECT_FALSE(insideVolume({512, 0, 0}, 512, 512, 128));
    EXPECT_TRUE(insideVolume({511, 511, 127}, 512, 512, 128));
}

#include <gtest/gtest.h>

#include <vector>

#include "MaskHistory.h"

using namespace orvane;

namespace {

MaskImage::Pointer makeMask(int n, std::vector<unsigned char> values) {
    auto mask = MaskImage::New();
    MaskImage::RegionType region;
    region.SetSize({itk::SizeValueType(n), 1, 1});
    mask->SetRegions(region);
    const double spacing[3] = {0.5, 0.6, 2.0};
    mask->SetSpacing(spacing);
    mask->Allocate();
    std::copy(values.begin(), values.end(), mask->GetBufferPointer());
    return mask;
}

std::vector<unsigned char> voxels(const MaskImage *mask) {
    const unsigned char *p = mask->GetBufferPointer();
    return {p, p + mask->GetBufferedRegion().GetNumberOfPixels()};
}

}  // namespace

TEST(MaskHistory, SnapshotIs255WhereverTheMaskIsSetOnItsGrid) {
    const auto mask = makeMask(4, {0, 128, 255, 1});
    const auto copy = maskSnapshot(*mask);
    EXPECT_EQ(voxels(copy), (std::vector<unsigned char>{0, 255, 255, 255}));
    EXPECT_EQ(copy->GetSpacing(), mask->GetSpacing());
    EXPECT_NE(copy->GetBufferPointer(), mask->GetBufferPointer());
}

TEST(MaskHistory, UndoGivesTheSnapshotAndKeepsTheCurrentMaskForRedo) {
    MaskHistory history;
    const auto m0 = makeMask(3, {255, 0, 128});
    const auto m1 = makeMask(3, {255, 255, 255});
    EXPECT_FALSE(history.canUndo());
    EXPECT_EQ(history.undo(*m0), nullptr);
    EXPECT_FALSE(history.canRedo());

    history.takeUndoSnapshot(*m0);
    const MaskImage *restored = history.undo(*m1);
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(voxels(restored), (std::vector<unsigned char>{255, 0, 255}));
    ASSERT_NE(history.redo(*m0), nullptr);
    EXPECT_EQ(voxels(history.redo(*m0)), voxels(m1));

    // Undo again after a redo restores the same snapshot; a filter then drops the redo.
    EXPECT_EQ(history.undo(*m1), restored);
    history.takeUndoSnapshot(*m1);
    history.dropRedo();
    EXPECT_FALSE(history.canRedo());
    EXPECT_EQ(voxels(history.undo(*m0)), voxels(m1));
}

TEST(MaskHistory, SnapshotsOfAnotherSizeAreNeverGivenBackAndClearForgetsBoth) {
    MaskHistory history;
    history.takeUndoSnapshot(*makeMask(3, {255, 0, 0}));
    const auto other = makeMask(4, {0, 0, 0, 0});
    EXPECT_EQ(history.undo(*other), nullptr);
    EXPECT_FALSE(history.canRedo());
    history.undo(*makeMask(3, {0, 0, 0}));
    EXPECT_TRUE(history.canRedo());
    EXPECT_EQ(history.redo(*other), nullptr);
    history.clear();
    EXPECT_FALSE(history.canUndo());
    EXPECT_FALSE(history.canRedo());
}

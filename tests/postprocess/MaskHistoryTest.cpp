#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "MaskHistory.h"

using namespace orvane;

namespace {

MaskImage::Pointer makeMask(int x, int y, int z, unsigned char fill = 0) {
    auto mask = MaskImage::New();
    MaskImage::RegionType region;
    region.SetSize({itk::SizeValueType(x), itk::SizeValueType(y), itk::SizeValueType(z)});
    mask->SetRegions(region);
    mask->Allocate();
    mask->FillBuffer(fill);
    return mask;
}

std::vector<unsigned char> voxels(const MaskImage &mask) {
    const unsigned char *p = mask.GetBufferPointer();
    return {p, p + mask.GetBufferedRegion().GetNumberOfPixels()};
}

// A change of the whole mask: every voxel gets f(voxel index, old value).
template <typename F>
void changeAll(MaskHistory &history, MaskImage &mask, F f) {
    history.begin(mask);
    history.touchAll(mask);
    unsigned char *p = mask.GetBufferPointer();
    for (std::size_t i = 0; i < mask.GetBufferedRegion().GetNumberOfPixels(); ++i) {
        p[i] = f(i, p[i]);
    }
    history.commit(mask);
}

}  // namespace

// Undo walks back through every change and redo forward again, each label exactly, whatever
// mixture of strokes (a few slices) and whole-mask changes made them.
TEST(MaskHistory, UndoAndRedoRestoreEveryLabelThroughManyLevels) {
    auto mask = makeMask(40, 30, 20);
    MaskHistory history;
    std::vector<std::vector<unsigned char>> states{voxels(*mask)};
    std::uint32_t state = 7;
    for (int step = 0; step < 25; ++step) {
        if (step % 3 == 2) {
            // A stroke through slices 4..6.
            history.begin(*mask);
            for (int z = 4; z <= 6; ++z) {
                history.touch(*mask, z, z);
                mask->SetPixel({{step, 10, z}}, 255);
            }
            history.commit(*mask);
        } else {
            changeAll(history, *mask, [&](std::size_t i, unsigned char) {
                state = state * 1664525u + 1013904223u;
                const unsigned char labels[3] = {0, 128, 255};
                return (i / 97 + step) % 5 == 0 ? labels[(state >> 29) % 3] : 0;
            });
        }
        states.push_back(voxels(*mask));
    }
    EXPECT_EQ(history.undoLevels(), 25u);
    for (int k = 24; k >= 0; --k) {
        ASSERT_TRUE(history.undo(*mask));
        ASSERT_EQ(voxels(*mask), states[static_cast<std::size_t>(k)]) << "undo to " << k;
    }
    EXPECT_FALSE(history.undo(*mask));
    for (int k = 1; k <= 25; ++k) {
        ASSERT_TRUE(history.redo(*mask));
        ASSERT_EQ(voxels(*mask), states[static_cast<std::size_t>(k)]) << "redo to " << k;
    }
    EXPECT_FALSE(history.redo(*mask));
}

// A step keeps the slices it changed, run-length encoded: a stroke in one slice of a lung-like
// mask costs a few hundred bytes, however large the mask.
TEST(MaskHistory, AStepHoldsOnlyTheSlicesItChanged) {
    auto mask = makeMask(512, 512, 60);
    for (int z = 0; z < 60; ++z) {
        for (int y = 100; y < 400; ++y) {
            for (int x = 80; x < 240; ++x) {
                mask->SetPixel({{x, y, z}}, 255);
            }
        }
    }
    MaskHistory history;
    history.begin(*mask);
    history.touchAll(*mask);                // the whole mask may change ...
    mask->SetPixel({{300, 300, 30}}, 255);  // ... but one slice does
    ASSERT_TRUE(history.commit(*mask));
    EXPECT_LT(history.bytes(), 8000u);
    ASSERT_TRUE(history.undo(*mask));
    EXPECT_EQ(mask->GetPixel({{300, 300, 30}}), 0);
}

// Noise is kept as it is, never at more than a byte a voxel.
TEST(MaskHistory, NoiseTakesAtMostAByteAVoxel) {
    auto mask = makeMask(256, 256, 4);
    MaskHistory history;
    std::uint32_t state = 3;
    changeAll(history, *mask, [&](std::size_t, unsigned char) {
        state = state * 1664525u + 1013904223u;
        return (state >> 31) ? 255 : 0;
    });
    const std::vector<unsigned char> noise = voxels(*mask);
    changeAll(history, *mask, [](std::size_t, unsigned char) { return 0; });
    EXPECT_LT(history.bytes(), 256u * 256 * 4 + 4096);
    ASSERT_TRUE(history.undo(*mask));
    EXPECT_EQ(voxels(*mask), noise);
}

TEST(MaskHistory, ANewChangeDropsRedoAndNoChangeMakesNoStep) {
    auto mask = makeMask(8, 8, 4);
    MaskHistory history;
    changeAll(history, *mask, [](std::size_t, unsigned char) { return 255; });
    changeAll(history, *mask, [](std::size_t i, unsigned char) { return i % 2 ? 128 : 0; });
    ASSERT_TRUE(history.undo(*mask));
    EXPECT_TRUE(history.canRedo());
    // A change that changed nothing is no step and keeps redo.
    changeAll(history, *mask, [](std::size_t, unsigned char v) { return v; });
    EXPECT_TRUE(history.canRedo());
    EXPECT_EQ(history.undoLevels(), 1u);
    changeAll(history, *mask, [](std::size_t, unsigned char) { return 0; });
    EXPECT_FALSE(history.canRedo());
    EXPECT_EQ(history.undoLevels(), 2u);
    // A change left open is committed by the next one, and by undo.
    history.begin(*mask);
    history.touch(*mask, 1, 1);
    mask->SetPixel({{0, 0, 1}}, 255);
    history.begin(*mask);
    history.touch(*mask, 2, 2);
    mask->SetPixel({{0, 0, 2}}, 255);
    ASSERT_TRUE(history.undo(*mask));
    EXPECT_EQ(mask->GetPixel({{0, 0, 2}}), 0);
    EXPECT_EQ(mask->GetPixel({{0, 0, 1}}), 255);
    ASSERT_TRUE(history.undo(*mask));
    EXPECT_EQ(mask->GetPixel({{0, 0, 1}}), 0);
    // A cancelled change is none.
    history.begin(*mask);
    history.touchAll(*mask);
    history.cancel();
    EXPECT_FALSE(history.changing());
    EXPECT_EQ(history.undoLevels(), 2u);
}

TEST(MaskHistory, StepsOfAnotherSizeAreNeverRestored) {
    auto mask = makeMask(8, 8, 4);
    MaskHistory history;
    changeAll(history, *mask, [](std::size_t, unsigned char) { return 255; });
    auto other = makeMask(8, 8, 5, 7);
    EXPECT_FALSE(history.undo(*other));
    EXPECT_EQ(voxels(*other), std::vector<unsigned char>(8 * 8 * 5, 7));
    EXPECT_TRUE(history.canUndo());
    history.clear();
    EXPECT_FALSE(history.canUndo());
    EXPECT_FALSE(history.undo(*mask));
}

// The oldest steps go first: beyond the level count, and while the steps take more than the
// budget (the newest stays, however large).
TEST(MaskHistory, OldestStepsGoBeyondTheLevelsAndTheBudget) {
    auto mask = makeMask(64, 64, 8);
    MaskHistory few(3);
    for (int k = 0; k < 6; ++k) {
        changeAll(few, *mask, [k](std::size_t, unsigned char) { return k % 2 ? 255 : 0; });
    }
    EXPECT_EQ(few.undoLevels(), 3u);

    MaskHistory small(50, 1);  // a budget no step fits in
    std::uint32_t state = 1;
    for (int k = 0; k < 4; ++k) {
        changeAll(small, *mask, [&](std::size_t, unsigned char) {
            state = state * 1664525u + 1013904223u;
            return (state >> 31) ? 255 : 0;
        });
    }
    EXPECT_EQ(small.undoLevels(), 1u);
    EXPECT_TRUE(small.undo(*mask));
}

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>

#include "ChestPhantom.h"
#include "LungSplit.h"

using namespace orvane;

namespace {

// A mask of nx x ny x nz voxels of 1.4 x 1.4 x 2.5 mm: label(x, y, z) in each voxel.
MaskImage::Pointer maskOf(int nx, int ny, int nz,
                          const std::function<unsigned char(int, int, int)> &label,
                          double directionX = 1) {
    auto mask = MaskImage::New();
    MaskImage::RegionType region;
    region.SetSize({static_cast<itk::SizeValueType>(nx), static_cast<itk::SizeValueType>(ny),
                    static_cast<itk::SizeValueType>(nz)});
    mask->SetRegions(region);
    const double spacing[3] = {1.4, 1.4, 2.5};
    mask->SetSpacing(spacing);
    MaskImage::DirectionType direction;
    direction.SetIdentity();
    direction[0][0] = directionX;
    mask->SetDirection(direction);
    mask->Allocate(true);
    for (int z = 0; z < nz; ++z) {
        for (int y = 0; y < ny; ++y) {
            for (int x = 0; x < nx; ++x) {
                mask->SetPixel({{x, y, z}}, label(x, y, z));
            }
        }
    }
    return mask;
}

bool inEllipsoid(int x, int y, int z, double cx, double cy, double cz, double rx, double ry,
                 double rz) {
    const double dx = (x - cx) / rx, dy = (y - cy) / ry, dz = (z - cz) / rz;
    return dx * dx + dy * dy + dz * dz <= 1;
}

// Two lungs on a 120 x 90 x 40 grid: the one at low x (the patient's right with an identity
// direction) and the one at high x, with a way between them.
enum class Join { Apart, AnteriorJunction, Airways, OneLung };

unsigned char twoLungs(Join join, int x, int y, int z) {
    const bool low = inEllipsoid(x, y, z, 33, 45, 20, 26, 32, 17);
    const bool high = join != Join::OneLung && inEllipsoid(x, y, z, 87, 45, 20, 24, 30, 16);
    if (low || high) {
        return 255;
    }
    // A thin sheet where the lungs touch in front of the heart: 2 voxels thick.
    if (join == Join::AnteriorJunction && y >= 30 && y <= 31 && x >= 50 && x <= 70 && z >= 14 &&
        z <= 26) {
        return 255;
    }
    // A trachea down the middle splitting into two bronchi, all left unmarked (255).
    if (join == Join::Airways) {
        const bool trachea = std::hypot(x - 60.0, y - 40.0) <= 4 && z >= 26;
        const bool bronchus = std::hypot(y - 40.0, z - 26.0) <= 3 && x >= 40 && x <= 80;
        if (trachea || bronchus) {
            return 255;
        }
    }
    return 0;
}

struct SplitCase {
    const char *name;
    Join join;
};

void PrintTo(const SplitCase &c, std::ostream *out) {
    *out << c.name;
}

class SplitsLungs : public testing::TestWithParam<SplitCase> {};

// Each lung gets its own side, named from the volume's direction; the way between them is cut
// where it is thinnest, so each lung's own voxels stay with it.
TEST_P(SplitsLungs, AlongTheirJunction) {
    const Join join = GetParam().join;
    for (const double directionX : {1.0, -1.0}) {
        const auto mask = maskOf(
            120, 90, 40, [join](int x, int y, int z) { return twoLungs(join, x, y, z); },
            directionX);
        const LungSides split = splitLungs(mask, 3);
        // Index x grows to the patient's left with the identity direction, to the right with -1.
        const unsigned char lowSide = directionX > 0 ? kLabelRightLung : kLabelLeftLung;
        const unsigned char highSide = directionX > 0 ? kLabelLeftLung : kLabelRightLung;
        if (join == Join::OneLung) {
            EXPECT_EQ(split.sides, 1);
            EXPECT_NE(split.note.find(lowSide == kLabelRightLung ? "right" : "left"),
                      std::string::npos)
                << split.note;
        } else {
            EXPECT_EQ(split.sides, 2) << split.note;
            EXPECT_TRUE(split.note.empty());
        }
        long long wrong = 0, lung = 0;
        for (int z = 0; z < 40; ++z) {
            for (int y = 0; y < 90; ++y) {
                for (int x = 0; x < 120; ++x) {
                    const unsigned char got = split.labels->GetPixel({{x, y, z}});
                    if (twoLungs(join, x, y, z) == 0) {
                        ASSERT_EQ(got, 0);
                        continue;
                    }
                    ++lung;
                    const bool low = inEllipsoid(x, y, z, 33, 45, 20, 26, 32, 17);
                    const bool high = inEllipsoid(x, y, z, 87, 45, 20, 24, 30, 16);
                    if ((low && got != lowSide) || (high && got != highSide) ||
                        (join == Join::OneLung && got != lowSide)) {
                        ++wrong;
                    }
                }
            }
        }
        // Through the airways one bronchus is cut; the few voxels where it opens into its lung
        // may go with it.
        EXPECT_LE(wrong, join == Join::Airways ? lung / 2000 : 0)
            << GetParam().name << " of " << lung << " lung voxels";
    }
}

INSTANTIATE_TEST_SUITE_P(Masks, SplitsLungs,
                         testing::Values(SplitCase{"Apart", Join::Apart},
                                         SplitCase{"AnteriorJunction", Join::AnteriorJunction},
                                         SplitCase{"Airways", Join::Airways},
                                         SplitCase{"OneLung", Join::OneLung}),
                         [](const testing::TestParamInfo<SplitCase> &info) {
                             return std::string(info.param.name);
                         });

// The trachea is not lung; an empty mask has no side.
TEST(SplitLungs, TracheaIsItsOwnLabelAndNoLungNoSide) {
    const auto trachea = maskOf(40, 40, 10, [](int x, int y, int) {
        return static_cast<unsigned char>(std::hypot(x - 20.0, y - 20.0) < 4 ? 128 : 0);
    });
    const LungSides split = splitLungs(trachea);
    EXPECT_EQ(split.sides, 0);
    EXPECT_FALSE(split.note.empty());
    EXPECT_EQ(split.labels->GetPixel({{20, 20, 5}}), kLabelTrachea);
    EXPECT_EQ(split.labels->GetPixel({{2, 2, 5}}), 0);
}

// A field that fills the whole volume never falls apart: one lung, never a crash.
TEST(SplitLungs, AFieldFillingTheVolumeIsOneLung) {
    const auto full = maskOf(6, 6, 4, [](int, int, int) { return 255; });
    const LungSides split = splitLungs(full);
    EXPECT_EQ(split.sides, 1);
    EXPECT_NE(split.labels->GetPixel({{0, 0, 0}}), 0);
}

// The chest phantom's lungs joined through its airways (not marked as trachea): each side
// matches the phantom's own lung on that side, and the thread count changes nothing.
TEST(SplitLungs, PhantomLungsJoinedThroughTheAirways) {
    PhantomParams p;
    p.sizeX = 128;
    p.sizeY = 128;
    p.sizeZ = 60;
    p.spacingX = p.spacingY = 2.8;
    p.spacingZ = 5;
    const Phantom ph = makeChestPhantom(p);
    auto mask = MaskImage::New();
    mask->CopyInformation(ph.lungs);
    mask->SetRegions(ph.lungs->GetBufferedRegion());
    mask->Allocate(true);
    const std::size_t n = mask->GetBufferedRegion().GetNumberOfPixels();
    for (std::size_t i = 0; i < n; ++i) {
        mask->GetBufferPointer()[i] =
            ph.lungs->GetBufferPointer()[i] || ph.trachea->GetBufferPointer()[i] ? 255 : 0;
    }
    const LungSides one = splitLungs(mask, 1);
    const LungSides many = splitLungs(mask, 5);
    ASSERT_EQ(one.sides, 2) << one.note;
    long long agree[2] = {0, 0}, truth[2] = {0, 0};
    for (std::size_t i = 0; i < n; ++i) {
        ASSERT_EQ(one.labels->GetBufferPointer()[i], many.labels->GetBufferPointer()[i]);
        if (!ph.lungs->GetBufferPointer()[i]) {
            continue;
        }
        const int x = static_cast<int>(i % 128);
        const int side = x < 64 ? 0 : 1;  // column 0 is the patient's right
        ++truth[side];
        agree[side] +=
            one.labels->GetBufferPointer()[i] == (side == 0 ? kLabelRightLung : kLabelLeftLung);
    }
    EXPECT_GT(agree[0], 0.995 * truth[0]);
    EXPECT_GT(agree[1], 0.995 * truth[1]);
}

}  // namespace

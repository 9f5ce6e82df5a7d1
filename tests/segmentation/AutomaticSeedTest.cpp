#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "AutomaticSeed.h"
#include "ChestPhantom.h"
#include "OpenCvBridge.h"
#include "SeedList.h"

namespace {

using orvane::AutomaticSeedResult;
using orvane::CtImage;
using orvane::findAutomaticSeed;

constexpr float kAirHU = -1000.0f;
constexpr float kTissueHU = 40.0f;
constexpr float kBoneHU = 700.0f;
constexpr float kLungHU = -850.0f;

CtImage::Pointer makeCt(int dimX, int dimY, int dimZ, float value) {
    auto ct = CtImage::New();
    CtImage::RegionType region;
    region.SetIndex({{0, 0, 0}});
    region.SetSize({{static_cast<itk::SizeValueType>(dimX), static_cast<itk::SizeValueType>(dimY),
                     static_cast<itk::SizeValueType>(dimZ)}});
    ct->SetRegions(region);
    ct->Allocate();
    ct->FillBuffer(value);
    return ct;
}

void setVoxel(CtImage *ct, int x, int y, int z, float value) {
    ct->SetPixel({{x, y, z}}, value);
}

// A bone pattern whose 3 x 3 median keeps exactly the centre pixel.
void stampBonePlus(CtImage *ct, int x, int y, int z) {
    const int offsets[5][2] = {{0, 0}, {-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    for (const auto &o : offsets) {
        setVoxel(ct, x + o[0], y + o[1], z, kBoneHU);
    }
}

std::vector<float> copyBuffer(const CtImage *ct) {
    const float *p = ct->GetBufferPointer();
    return std::vector<float>(p, p + ct->GetBufferedRegion().GetNumberOfPixels());
}

// ---------------------------------------------------------------------------------------------
// Slices without bone: nothing is outlined or cleared, the seed is the darkest voxel of the middle
// slice, the first in x-fastest order on ties.

struct DarkVoxel {
    int x, y, z;
    float value;
};

struct NoBoneCase {
    std::string name;
    std::vector<DarkVoxel> dark;
    int expectX, expectY;
};

void PrintTo(const NoBoneCase &c, std::ostream *os) {
    *os << c.name;
}

class SeedWithoutBone : public testing::TestWithParam<NoBoneCase> {};

TEST_P(SeedWithoutBone, IsTheDarkestVoxelOfTheMiddleSlice) {
    const NoBoneCase &c = GetParam();
    const int dimX = 40, dimY = 30, dimZ = 3;  // z0 = 1
    CtImage::Pointer ct = makeCt(dimX, dimY, dimZ, 0.0f);
    for (int z = 0; z < dimZ; ++z) {
        for (int y = 0; y < dimY; ++y) {
            for (int x = 0; x < dimX; ++x) {
                setVoxel(ct, x, y, z, static_cast<float>((7 * x + 3 * y) % 100 - 50));
            }
        }
    }
    for (const DarkVoxel &d : c.dark) {
        setVoxel(ct, d.x, d.y, d.z, d.value);
    }

    const AutomaticSeedResult r = findAutomaticSeed(ct);
    ASSERT_TRUE(r.found);
    EXPECT_EQ(r.bonePixels, 0);
    EXPECT_EQ(r.hullVertices, 0);
    EXPECT_EQ(r.fillX, dimX / 2);
    EXPECT_EQ(r.fillY, dimY / 2);
    EXPECT_EQ(r.filledPixels, dimX * dimY);
    EXPECT_EQ(r.x, c.expectX);
    EXPECT_EQ(r.y, c.expectY);
    EXPECT_EQ(r.z, 1);
    EXPECT_EQ(r.linearIndex, orvane::linearIndex({c.expectX, c.expectY, 1}, dimX, dimY));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SeedWithoutBone,
    testing::Values(
        NoBoneCase{"SingleMinimum", {{17, 11, 1, -1200.0f}}, 17, 11},
        NoBoneCase{"TieGoesToLowerY", {{2, 9, 1, -1200.0f}, {30, 4, 1, -1200.0f}}, 30, 4},
        NoBoneCase{"TieOnOneRowGoesToLowerX", {{25, 6, 1, -1200.0f}, {8, 6, 1, -1200.0f}}, 8, 6},
        NoBoneCase{"OtherSlicesAreIgnored",
                   {{5, 5, 0, -3000.0f}, {6, 6, 2, -3000.0f}, {33, 20, 1, -1100.0f}},
                   33,
                   20},
        NoBoneCase{"CornerPixels", {{39, 29, 1, -1200.0f}, {0, 0, 1, -1100.0f}}, 39, 29}),
    [](const testing::TestParamInfo<NoBoneCase> &info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// Degenerate hulls: one bone point (a dot) or two (a segment). No polygon has the centre inside,
// so the growing starts on the hull itself; ITK's interval always keeps the seed's own value, so
// the faint dot does not stop the growing and the darkest voxel of the slice wins.

struct DegenerateCase {
    std::string name;
    std::vector<std::pair<int, int>> bonePoints;
    int hullVertices;
    int fillX, fillY;
};

void PrintTo(const DegenerateCase &c, std::ostream *os) {
    *os << c.name;
}

class SeedWithDegenerateHull : public testing::TestWithParam<DegenerateCase> {};

TEST_P(SeedWithDegenerateHull, GrowsFromTheHullAndFindsTheDarkestVoxel) {
    const DegenerateCase &c = GetParam();
    const int dimX = 64, dimY = 64;
    CtImage::Pointer ct = makeCt(dimX, dimY, 1, 30.0f);
    for (const auto &p : c.bonePoints) {
        stampBonePlus(ct, p.first, p.second, 0);
    }
    setVoxel(ct, 50, 10, 0, -900.0f);

    const AutomaticSeedResult r = findAutomaticSeed(ct);
    ASSERT_TRUE(r.found);
    EXPECT_EQ(r.bonePixels, static_cast<int>(c.bonePoints.size()));
    EXPECT_EQ(r.hullVertices, c.hullVertices);
    EXPECT_EQ(r.fillX, c.fillX);
    EXPECT_EQ(r.fillY, c.fillY);
    EXPECT_EQ(r.x, 50);
    EXPECT_EQ(r.y, 10);
    EXPECT_EQ(r.z, 0);
    EXPECT_FLOAT_EQ(r.value, -900.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SeedWithDegenerateHull,
    testing::Values(DegenerateCase{"OneBonePoint", {{20, 30}}, 1, 20, 30},
                    DegenerateCase{"TwoBonePoints", {{10, 20}, {50, 40}}, 2, 30, 30}),
    [](const testing::TestParamInfo<DegenerateCase> &info) { return info.param.name; });

TEST(AutomaticSeed, OneBonePointLeavesTheWholeSliceFilled) {
    CtImage::Pointer ct = makeCt(64, 64, 1, 30.0f);
    stampBonePlus(ct, 20, 30, 0);
    const AutomaticSeedResult r = findAutomaticSeed(ct);
    EXPECT_EQ(r.hullVertices, 1);
    EXPECT_EQ(r.filledPixels, 64 * 64);
    EXPECT_FLOAT_EQ(r.value, 30.0f);  // the bone is not cleared, nothing reads 0
}

// ---------------------------------------------------------------------------------------------
// Synthetic chests: air outside, a soft-tissue body, a closed bone ring as rib cage, two lungs.
// The outside air is darker than the lungs, so a fill that covers the outside picks air.

struct Ellipse {
    double cx, cy, a, b;
    bool contains(int x, int y) const {
        const double u = (x - cx) / a, v = (y - cy) / b;
        return u * u + v * v <= 1.0;
    }
};

struct ChestCase {
    std::string name;
    int dimX, dimY;
    double cx, cy;  // body centre
    double scale;   // 1.0: body semi-axes 100 x 80
    bool centreInsideHull;
};

void PrintTo(const ChestCase &c, std::ostream *os) {
    *os << c.name;
}

struct SyntheticChest {
    CtImage::Pointer ct;
    Ellipse ribOuter, ribInner, leftLung, rightLung;
    bool isLung(int x, int y) const { return leftLung.contains(x, y) || rightLung.contains(x, y); }
};

// Three slices; only the middle one (z0 = 1) holds the chest, the others are darker everywhere.
SyntheticChest makeSyntheticChest(const ChestCase &c) {
    SyntheticChest s;
    const double k = c.scale;
    const Ellipse body{c.cx, c.cy, 100 * k, 80 * k};
    s.ribOuter = {c.cx, c.cy, 92 * k, 72 * k};
    s.ribInner = {c.cx, c.cy, 86 * k, 66 * k};
    s.leftLung = {c.cx - 40 * k, c.cy, 28 * k, 45 * k};
    s.rightLung = {c.cx + 40 * k, c.cy, 28 * k, 45 * k};
    s.ct = makeCt(c.dimX, c.dimY, 3, -2000.0f);
    for (int y = 0; y < c.dimY; ++y) {
        for (int x = 0; x < c.dimX; ++x) {
            float v = kAirHU;
            if (body.contains(x, y)) {
                v = kTissueHU;
            }
            if (s.ribOuter.contains(x, y) && !s.ribInner.contains(x, y)) {
                v = kBoneHU;
            }
            if (s.isLung(x, y)) {
                v = kLungHU;
            }
            setVoxel(s.ct, x, y, 1, v);
        }
    }
    return s;
}

class SeedInSyntheticChest : public testing::TestWithParam<ChestCase> {};

TEST_P(SeedInSyntheticChest, IsTheFirstLungVoxelOfTheMiddleSlice) {
    const ChestCase &c = GetParam();
    const SyntheticChest s = makeSyntheticChest(c);

    const AutomaticSeedResult r = findAutomaticSeed(s.ct);
    ASSERT_TRUE(r.found);
    EXPECT_GT(r.hullVertices, 2);
    EXPECT_EQ(r.fillX == c.dimX / 2 && r.fillY == c.dimY / 2, c.centreInsideHull);
    EXPECT_TRUE(s.ribInner.contains(r.fillX, r.fillY));

    // The grown area is the inside of the ring: more than the lungs, less than the slice.
    EXPECT_GT(r.filledPixels, 2 * 28 * 45 * 3 * c.scale * c.scale);
    EXPECT_LT(r.filledPixels, 4 * 92 * 72 * c.scale * c.scale);

    int firstX = -1, firstY = -1;
    for (int y = 0; y < c.dimY && firstX < 0; ++y) {
        for (int x = 0; x < c.dimX; ++x) {
            if (s.isLung(x, y)) {
                firstX = x;
                firstY = y;
                break;
            }
        }
    }
    EXPECT_EQ(r.x, firstX);
    EXPECT_EQ(r.y, firstY);
    EXPECT_EQ(r.z, 1);
    EXPECT_FLOAT_EQ(r.value, kLungHU);
    EXPECT_EQ(r.linearIndex, orvane::linearIndex({firstX, firstY, 1}, c.dimX, c.dimY));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SeedInSyntheticChest,
    testing::Values(ChestCase{"Centred512", 512, 512, 256, 256, 2.0, true},
                    ChestCase{"OffCentre512", 512, 512, 130, 150, 1.0, false},
                    ChestCase{"Wide300x200", 300, 200, 150, 100, 1.0, true},
                    ChestCase{"Tall200x300", 200, 300, 100, 150, 0.9, true},
                    ChestCase{"OffCentre300x200", 300, 200, 90, 130, 0.6, false}),
    [](const testing::TestParamInfo<ChestCase> &info) { return info.param.name; });

TEST(AutomaticSeed, NeverModifiesTheCtAndRepeatsItsSeed) {
    const SyntheticChest s = makeSyntheticChest({"OffCentre", 512, 512, 130, 150, 1.0, false});
    const std::vector<float> before = copyBuffer(s.ct);

    const AutomaticSeedResult first = findAutomaticSeed(s.ct);
    const std::vector<float> after = copyBuffer(s.ct);
    ASSERT_EQ(before.size(), after.size());
    EXPECT_EQ(std::memcmp(before.data(), after.data(), before.size() * sizeof(float)), 0);

    const AutomaticSeedResult second = findAutomaticSeed(s.ct);
    EXPECT_TRUE(first.found);
    EXPECT_EQ(second.linearIndex, first.linearIndex);
    EXPECT_EQ(second.filledPixels, first.filledPixels);
}

TEST(AutomaticSeed, NullOrEmptyVolumeFindsNothing) {
    EXPECT_FALSE(findAutomaticSeed(nullptr).found);
    EXPECT_FALSE(findAutomaticSeed(CtImage::New()).found);
}

// ---------------------------------------------------------------------------------------------
// The phantom chest: the seed lands in a lung or main bronchus of the middle slice.

class SeedInPhantom : public testing::TestWithParam<std::array<int, 3>> {};

TEST_P(SeedInPhantom, LiesInsideTheAirways) {
    orvane::PhantomParams p;
    p.sizeX = GetParam()[0];
    p.sizeY = GetParam()[1];
    p.sizeZ = GetParam()[2];
    const orvane::Phantom ph = orvane::makeChestPhantom(p);

    auto ct = CtImage::New();
    ct->SetRegions(ph.ct->GetLargestPossibleRegion());
    ct->SetSpacing(ph.ct->GetSpacing());
    ct->Allocate();
    const std::size_t n = ct->GetBufferedRegion().GetNumberOfPixels();
    for (std::size_t i = 0; i < n; ++i) {
        ct->GetBufferPointer()[i] = ph.ct->GetBufferPointer()[i];
    }
    const std::vector<float> before = copyBuffer(ct);

    const AutomaticSeedResult r = findAutomaticSeed(ct);
    ASSERT_TRUE(r.found);
    EXPECT_EQ(r.z, p.sizeZ / 2);
    EXPECT_EQ(r.fillX, p.sizeX / 2);
    EXPECT_EQ(r.fillY, p.sizeY / 2);
    const auto i = static_cast<std::size_t>(r.linearIndex);
    EXPECT_TRUE(ph.lungs->GetBufferPointer()[i] == 255 || ph.trachea->GetBufferPointer()[i] == 255)
        << "seed (" << r.x << ", " << r.y << ", " << r.z << ") value " << r.value;
    EXPECT_EQ(copyBuffer(ct), before);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SeedInPhantom,
                         testing::Values(std::array<int, 3>{128, 128, 16},
                                         std::array<int, 3>{512, 512, 8}),
                         [](const testing::TestParamInfo<std::array<int, 3>> &info) {
                             return std::to_string(info.param[0]) + "x" +
                                    std::to_string(info.param[1]) + "x" +
                                    std::to_string(info.param[2]);
                         });

// ---------------------------------------------------------------------------------------------
// Fill point selection.

struct FillCase {
    std::string name;
    std::vector<cv::Point> hull;
    int dimX, dimY;
    cv::Point expect;
};

void PrintTo(const FillCase &c, std::ostream *os) {
    *os << c.name;
}

class FillPoint : public testing::TestWithParam<FillCase> {};

TEST_P(FillPoint, IsInsideTheHull) {
    const FillCase &c = GetParam();
    EXPECT_EQ(orvane::chooseFillPoint(c.hull, c.dimX, c.dimY), c.expect);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FillPoint,
    testing::Values(
        FillCase{"NoHullGivesTheCentre", {}, 300, 200, {150, 100}},
        FillCase{"CentreInsideIsKept",
                 {{10, 10}, {290, 10}, {290, 190}, {10, 190}},
                 300,
                 200,
                 {150, 100}},
        FillCase{"OffCentreSquareGivesItsCentroid",
                 {{10, 10}, {50, 10}, {50, 40}, {10, 40}},
                 200,
                 200,
                 {30, 25}},
        FillCase{"TriangleGivesItsCentroid", {{0, 0}, {30, 0}, {0, 30}}, 200, 200, {10, 10}},
        FillCase{"CentreOnAnEdgeIsNotInside",
                 {{100, 80}, {150, 80}, {150, 120}, {100, 120}},
                 200,
                 200,
                 {125, 100}},
        FillCase{
            "CollinearHullGivesTheMeanVertex", {{10, 10}, {20, 20}, {40, 40}}, 200, 200, {23, 23}},
        FillCase{"OneVertexGivesTheVertex", {{7, 9}}, 200, 200, {7, 9}}),
    [](const testing::TestParamInfo<FillCase> &info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// cv::Mat -> ITK copy.

TEST(OpenCvBridge, CopiesColumnsAsXAndTakesTheBrightestChannel) {
    cv::Mat m(3, 5, CV_8UC3, cv::Scalar(0));  // 3 rows (y), 5 columns (x)
    m.at<cv::Vec3b>(0, 4) = {0, 255, 0};
    m.at<cv::Vec3b>(2, 1) = {7, 3, 9};
    m.at<cv::Vec3b>(1, 0) = {0, 1, 0};
    const orvane::ByteSliceImage::Pointer img = orvane::matToItkImage(m);
    ASSERT_EQ(img->GetLargestPossibleRegion().GetSize()[0], 5u);
    ASSERT_EQ(img->GetLargestPossibleRegion().GetSize()[1], 3u);
    EXPECT_EQ(img->GetPixel({{4, 0}}), 255);
    EXPECT_EQ(img->GetPixel({{1, 2}}), 9);
    EXPECT_EQ(img->GetPixel({{0, 1}}), 1);
    int nonZero = 0;
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) {
            nonZero += img->GetPixel({{x, y}}) != 0;
        }
    }
    EXPECT_EQ(nonZero, 3);
}

TEST(OpenCvBridge, CopiesOneChannelAsItIsAndRejectsOtherDepths) {
    cv::Mat m(2, 2, CV_8UC1, cv::Scalar(0));
    m.at<unsigned char>(1, 0) = 42;
    EXPECT_EQ(orvane::matToItkImage(m)->GetPixel({{0, 1}}), 42);
    EXPECT_THROW(orvane::matToItkImage(cv::Mat(2, 2, CV_16UC1)), std::invalid_argument);
}

}  // namespace

/*
 * Checks the automatic search for seed voxels in the middle slice of a CT volume, on images whose
 * right answer can be computed from their construction. The images grow from plain slices with a
 * few dark voxels, over bone patterns too small for a rib cage, to elliptical chests and the full
 * phantom. Each builder keeps its shapes or masks, so a test can ask what lies under a returned
 * seed. Outer slices and outside air are made darker than the lungs on purpose, so a search that
 * strays there gives a wrong seed. The end covers the choice of the fill point and the copy from
 * OpenCV to ITK.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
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

// What counts is the order: outside air is darker than lung, lung far darker than tissue, and bone
// brighter than all of them.
constexpr float kAirHU = -1000.0f;
constexpr float kTissueHU = 40.0f;
constexpr float kBoneHU = 700.0f;
constexpr float kLungHU = -850.0f;

// The spacing is ITK's default of 1 mm; makeChestSlice sets its own afterwards.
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

// The voxel (x, y) of a three-slice chest: v in the middle slice, the same in the outer ones
// but for air, which is darker there.
void setChestColumn(CtImage *ct, int x, int y, float v) {
    // Slice 1 is the middle one. Lung at -850 or air at -1000 becomes -2000 in slices 0 and 2, so
    // a search over the whole volume would end there; tissue and bone are equal in all three.
    for (int z = 0; z < 3; ++z) {
        setVoxel(ct, x, y, z, z != 1 && v < -400.0f ? -2000.0f : v);
    }
}

// A bone pattern whose 3 x 3 median keeps exactly the centre pixel.
void stampBonePlus(CtImage *ct, int x, int y, int z) {
    // A median of 9 pixels needs 5 bone pixels to come out as bone. The centre sees all 5, an arm
    // such as (1, 0) sees only 4: itself, the centre and the two arms above and below. The centre
    // must lie at least one pixel inside the slice, as the writes are not range checked.
    const int offsets[5][2] = {{0, 0}, {-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    for (const auto &o : offsets) {
        setVoxel(ct, x + o[0], y + o[1], z, kBoneHU);
    }
}

// An independent copy, so that a later change of the volume shows up in a comparison.
std::vector<float> copyBuffer(const CtImage *ct) {
    const float *p = ct->GetBufferPointer();
    return std::vector<float>(p, p + ct->GetBufferedRegion().GetNumberOfPixels());
}

// ---------------------------------------------------------------------------------------------
// Slices without bone whose tissue fills the slice: the body is the whole slice, its dark pixels
// are holes in it, so nothing is cleared and the seed is the darkest voxel of the middle slice,
// the first in x-fastest order on ties.

struct DarkVoxel {
    int x, y, z;
    float value;
};

// The volume to build and the seed to expect. There is no expected z, since the seed must lie in
// slice 1.
struct NoBoneCase {
    std::string name;
    std::vector<DarkVoxel> dark;
    int expectX, expectY;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of its
// type.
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
                // A pattern from -50 to 49, well above the dark voxels of the cases. It keeps the
                // slice from being uniform without adding another candidate.
                setVoxel(ct, x, y, z, static_cast<float>((7 * x + 3 * y) % 100 - 50));
            }
        }
    }
    for (const DarkVoxel &d : c.dark) {
        setVoxel(ct, d.x, d.y, d.z, d.value);
    }

    const AutomaticSeedResult r = findAutomaticSeed(ct);
    ASSERT_TRUE(r.found) << r.failure;
    EXPECT_FALSE(r.ribCage);
    EXPECT_EQ(r.bonePixels, 0);
    EXPECT_EQ(r.hullVertices, 0);
    // Without a hull no fill takes place, which the result reports as -1.
    EXPECT_EQ(r.fillX, -1);
    int onBorder = 0;
    for (const DarkVoxel &d : c.dark) {
        // Counts the dark voxels on the rim of the middle slice. They belong to the outside air
        // and are missing from the kept area: in OnTheBorderIsOutside two of the three, so 1200 -
        // 2 = 1198 pixels remain.
        onBorder += d.z == 1 && (d.x == 0 || d.y == 0 || d.x == dimX - 1 || d.y == dimY - 1);
    }
    EXPECT_EQ(r.keptPixels, dimX * dimY - onBorder);
    EXPECT_EQ(r.x, c.expectX);
    EXPECT_EQ(r.y, c.expectY);
    EXPECT_EQ(r.z, 1);
    // For the seed (17, 11, 1) in 40 x 30 slices the index is 17 + 40 * (11 + 30 * 1) = 1657.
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
        NoBoneCase{"NextToTheBorder", {{38, 28, 1, -1200.0f}, {1, 1, 1, -1100.0f}}, 38, 28},
        // On the border it is air around the body.
        NoBoneCase{"OnTheBorderIsOutside",
                   {{39, 29, 1, -1200.0f}, {0, 0, 1, -1200.0f}, {20, 20, 1, -1100.0f}},
                   20,
                   20}),
    [](const testing::TestParamInfo<NoBoneCase> &info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// Degenerate hulls: one bone point (a dot), two (a segment) or three close together (a sliver)
// are no rib cage; the slice is cleared outside the body instead, which here is the whole
// slice, and its darkest voxel wins.

struct DegenerateCase {
    std::string name;
    // Centres of the bone patterns, far enough apart that no two patterns touch.
    std::vector<std::pair<int, int>> bonePoints;
    int hullVertices;
};

void PrintTo(const DegenerateCase &c, std::ostream *os) {
    *os << c.name;
}

class SeedWithDegenerateHull : public testing::TestWithParam<DegenerateCase> {};

TEST_P(SeedWithDegenerateHull, ClearsOutsideTheBodyAndFindsTheDarkestVoxel) {
    const DegenerateCase &c = GetParam();
    const int dimX = 64, dimY = 64;
    // A single slice is its own middle one, so the seed must come back with z = 0.
    CtImage::Pointer ct = makeCt(dimX, dimY, 1, 30.0f);
    for (const auto &p : c.bonePoints) {
        stampBonePlus(ct, p.first, p.second, 0);
    }
    setVoxel(ct, 50, 10, 0, -900.0f);

    const AutomaticSeedResult r = findAutomaticSeed(ct);
    ASSERT_TRUE(r.found) << r.failure;
    EXPECT_FALSE(r.ribCage);
    // Each pattern is 5 pixels large but leaves 1 after the median, so the count equals the number
    // of points.
    EXPECT_EQ(r.bonePixels, static_cast<int>(c.bonePoints.size()));
    // The case with three points reports 3 vertices and still no rib cage, so the number of
    // vertices alone does not decide.
    EXPECT_EQ(r.hullVertices, c.hullVertices);
    EXPECT_EQ(r.keptPixels, dimX * dimY);
    ASSERT_EQ(r.seeds.size(), 1u);
    // The result's own position and the first entry of the seed list describe the same voxel.
    EXPECT_EQ(r.seeds[0].linearIndex, r.linearIndex);
    EXPECT_EQ(r.x, 50);
    EXPECT_EQ(r.y, 10);
    EXPECT_EQ(r.z, 0);
    EXPECT_FLOAT_EQ(r.value, -900.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SeedWithDegenerateHull,
    testing::Values(DegenerateCase{"OneBonePoint", {{20, 30}}, 1},
                    DegenerateCase{"TwoBonePoints", {{10, 20}, {50, 40}}, 2},
                    DegenerateCase{
                        "ThreeBonePointsCloseTogether", {{10, 20}, {20, 22}, {15, 30}}, 3}),
    [](const testing::TestParamInfo<DegenerateCase> &info) { return info.param.name; });

struct NoSeedCase {
    std::string name;
    float background;  // HU of the whole slice
    bool bone;
    // Part of the failure text that has to appear; the rest of the wording is free.
    const char *reason;
};

void PrintTo(const NoSeedCase &c, std::ostream *os) {
    *os << c.name;
}

class NoSeed : public testing::TestWithParam<NoSeedCase> {};

TEST_P(NoSeed, IsFoundAndTheReasonSaysWhy) {
    const NoSeedCase &c = GetParam();
    CtImage::Pointer ct = makeCt(64, 64, 3, c.background);
    if (c.bone) {
        // Placed in slice 1, the one that is searched. A bone point alone must not help: the slice
        // has no air for a seed.
        stampBonePlus(ct, 20, 30, 1);
    }
    const AutomaticSeedResult r = findAutomaticSeed(ct);
    EXPECT_FALSE(r.found);
    EXPECT_TRUE(r.seeds.empty());
    EXPECT_NE(r.failure.find(c.reason), std::string::npos) << r.failure;
    // The text must also name the slice, so that a user knows where to look.
    EXPECT_NE(r.failure.find("slice 1, the middle one,"), std::string::npos) << r.failure;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoSeed,
    testing::Values(NoSeedCase{"SoftTissueOnly", 30.0f, true, "no air inside the body"},
                    NoSeedCase{"AirOnly", -1000.0f, false, "neither a rib cage nor a body"}),
    [](const testing::TestParamInfo<NoSeedCase> &info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// Synthetic chests: air outside, a soft-tissue body, a closed bone ring as rib cage, two lungs.
// The outside air is darker than the lungs, so a fill that covers the outside picks air.

struct Ellipse {
    double cx, cy, a, b;
    // Points on the outline count as inside. The semi-axes must not be 0, since they are divisors.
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
    // Whether the middle of the image lies within the ribs. For OffCentre512 it does not: (256,
    // 256) is 126 pixels right of the body centre, beyond the semi-axis of 92.
    bool centreInsideHull;
};

void PrintTo(const ChestCase &c, std::ostream *os) {
    *os << c.name;
}

// The volume together with the shapes it was drawn from, so that a test can look up what a voxel
// should be.
struct SyntheticChest {
    CtImage::Pointer ct;
    Ellipse ribOuter, ribInner, leftLung, rightLung;
    bool isLung(int x, int y) const { return leftLung.contains(x, y) || rightLung.contains(x, y); }
};

// Three slices of one chest; the air of the outer two is darker than any of the middle one
// (z0 = 1), whose voxels alone may become seeds.
SyntheticChest makeSyntheticChest(const ChestCase &c) {
    SyntheticChest s;
    const double k = c.scale;
    const Ellipse body{c.cx, c.cy, 100 * k, 80 * k};
    // The ring between the two ellipses is closed and 6 * scale pixels thick. The lungs reach at
    // most 68 * scale from the centre and stay clear of its inner edge at 86 * scale.
    s.ribOuter = {c.cx, c.cy, 92 * k, 72 * k};
    s.ribInner = {c.cx, c.cy, 86 * k, 66 * k};
    s.leftLung = {c.cx - 40 * k, c.cy, 28 * k, 45 * k};
    s.rightLung = {c.cx + 40 * k, c.cy, 28 * k, 45 * k};
    s.ct = makeCt(c.dimX, c.dimY, 3, -2000.0f);
    for (int y = 0; y < c.dimY; ++y) {
        for (int x = 0; x < c.dimX; ++x) {
            // Later shapes overwrite earlier ones: air, then tissue, then bone, then lung. Tissue
            // drawn last would erase both ring and lungs.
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
            setChestColumn(s.ct, x, y, v);
        }
    }
    return s;
}

class SeedInSyntheticChest : public testing::TestWithParam<ChestCase> {};

TEST_P(SeedInSyntheticChest, IsTheFirstLungVoxelOfTheMiddleSlice) {
    const ChestCase &c = GetParam();
    const SyntheticChest s = makeSyntheticChest(c);

    const AutomaticSeedResult r = findAutomaticSeed(s.ct);
    ASSERT_TRUE(r.found) << r.failure;
    EXPECT_TRUE(r.ribCage);
    EXPECT_GT(r.hullVertices, 2);
    // The fill starts at the image centre exactly when that lies inside the hull. In the
    // off-centre cases another point is taken, which the next check requires to be inside the
    // ring.
    EXPECT_EQ(r.fillX == c.dimX / 2 && r.fillY == c.dimY / 2, c.centreInsideHull);
    EXPECT_TRUE(s.ribInner.contains(r.fillX, r.fillY));

    // The grown area is the inside of the ring: more than the lungs, less than the slice.
    EXPECT_GT(r.keptPixels, 2 * 28 * 45 * 3 * c.scale * c.scale);
    // The limits scale with the area. At scale 1 the lower one is 7560 pixels, just under the 7917
    // of both lungs, and the upper one is 184 x 144 = 26496, the rectangle around the ring.
    EXPECT_LT(r.keptPixels, 4 * 92 * 72 * c.scale * c.scale);

    int firstX = -1, firstY = -1;
    // All lung voxels have the same value, so the tie rule decides: lowest y, then lowest x. The
    // inner break leaves only the x loop; the test on firstX ends the y loop.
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

    // The first seed opens the left lung; the right one gets a seed near its centre.
    ASSERT_EQ(r.seeds.size(), 2u);
    EXPECT_EQ(r.seeds[0].linearIndex, r.linearIndex);
    // Both lungs have the same height and centre row, so they begin on the same row and the
    // smaller x wins.
    EXPECT_TRUE(s.leftLung.contains(r.x, r.y));
    const orvane::SeedPoint &second = r.seeds[1];
    EXPECT_TRUE(s.rightLung.contains(second.x, second.y));
    // Near the centre means 2 pixels in x, but 15 % of the semi-axis in y: 13.5 pixels at scale 2.
    EXPECT_LE(std::abs(second.x - s.rightLung.cx), 2.0);
    EXPECT_LE(std::abs(second.y - s.rightLung.cy), 0.15 * s.rightLung.b);
    EXPECT_EQ(second.z, 1);
    EXPECT_FLOAT_EQ(second.value, kLungHU);
    EXPECT_EQ(second.linearIndex, orvane::linearIndex({second.x, second.y, 1}, c.dimX, c.dimY));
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
    // Compares the bytes, so even a voxel rewritten with a slightly different value is noticed.
    EXPECT_EQ(std::memcmp(before.data(), after.data(), before.size() * sizeof(float)), 0);

    // A second run on the same volume must give the same seeds, so nothing of the first run may
    // linger.
    const AutomaticSeedResult second = findAutomaticSeed(s.ct);
    EXPECT_TRUE(first.found);
    ASSERT_EQ(second.seeds.size(), first.seeds.size());
    for (std::size_t i = 0; i < first.seeds.size(); ++i) {
        EXPECT_EQ(second.seeds[i].linearIndex, first.seeds[i].linearIndex);
    }
    EXPECT_EQ(second.keptPixels, first.keptPixels);
}

TEST(AutomaticSeed, NullOrEmptyVolumeFindsNothing) {
    EXPECT_FALSE(findAutomaticSeed(nullptr).found);
    // A new image has no region and no buffer; the search has to notice that before it reads
    // voxels.
    EXPECT_FALSE(findAutomaticSeed(CtImage::New()).found);
}

// ---------------------------------------------------------------------------------------------
// The seed step on chest slices with and without rib cage: one seed in every lung the slice
// shows, none in small air pockets or in the air around the body.

enum class Place { Outside, Body, LeftLung, RightLung, Oesophagus };

const char *placeName(Place p) {
    switch (p) {
        case Place::Outside:
            return "outside";
        case Place::Body:
            return "body";
        case Place::LeftLung:
            return "left lung";
        case Place::RightLung:
            return "right lung";
        case Place::Oesophagus:
            return "oesophagus";
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // can still warn when a new place lacks a name.
    return "?";
}

struct SliceCase {
    std::string name;
    int size;            // dimX = dimY
    double spacing;      // mm, in-plane
    bool ribs;           // a closed bone ring; else one bone point
    bool leftCollapsed;  // the left lung is a 2 cm^2 pocket of air
    // Set to -1000 the pocket is darker than the lungs and wins the first seed. At -700 it is
    // fainter than they are and, being small, gets none at all.
    float oesophagusHU;  // an air pocket of about 1.3 cm^2 behind the heart; 0: none
    bool ribCage;
    // Expected places in the order of the seed list, the darkest region first.
    std::vector<Place> seeds;
};

void PrintTo(const SliceCase &c, std::ostream *os) {
    *os << c.name;
}

struct ChestSlice {
    CtImage::Pointer ct;
    // Tells what was drawn at pixel (x, y). The builder uses it to pick the values and the tests
    // to judge the seeds, so the two cannot disagree.
    std::function<Place(int, int)> place;
};

// A chest of three slices (as setChestColumn makes them), shaped in millimetres: body 200 x 160 mm, lungs
// 56 x 90 mm at 40 mm either side of the centre, outside air darker than the lungs, and a table
// 8 mm below the body.
ChestSlice makeChestSlice(const SliceCase &c) {
    // At 0.7 mm spacing a millimetre is 1.43 pixels and the body is about 286 pixels wide; at 4.2
    // mm it is 0.24 and the body is about 48 wide. Both fit their images of 512 and 64 pixels,
    // including the table below the body.
    const double mm = 1.0 / c.spacing;  // pixels per millimetre
    const double cx = c.size / 2.0, cy = c.size / 2.0;
    const Ellipse body{cx, cy, 100 * mm, 80 * mm};
    const Ellipse ribOuter{cx, cy, 92 * mm, 72 * mm}, ribInner{cx, cy, 86 * mm, 66 * mm};
    const Ellipse left{cx - 40 * mm, cy, 28 * mm, 45 * mm},
        right{cx + 40 * mm, cy, 28 * mm, 45 * mm};
    // Replaces the left lung when it has collapsed: a radius of 8 mm gives 201 mm^2, about 2 cm^2.
    // What else the lung would have covered turns into tissue.
    const Ellipse pocket{cx - 40 * mm, cy, 8 * mm, 8 * mm};
    const Ellipse oesophagus{cx, cy + 40 * mm, 6.5 * mm, 6.5 * mm};
    const double tableTop = cy + 88 * mm, tableBottom = cy + 96 * mm;

    ChestSlice s;
    // Copies the ellipses and the case into the function object. It is returned and called after
    // this function has ended, and one test passes the case as a temporary, so references would
    // dangle.
    s.place = [=](int x, int y) {
        if (c.oesophagusHU != 0.0f && oesophagus.contains(x, y)) {
            return Place::Oesophagus;
        }
        if (c.leftCollapsed ? pocket.contains(x, y) : left.contains(x, y)) {
            return Place::LeftLung;
        }
        if (right.contains(x, y)) {
            return Place::RightLung;
        }
        // Tested last because the body also contains the lungs and the pockets; asked first, it
        // would swallow them.
        return body.contains(x, y) ? Place::Body : Place::Outside;
    };
    s.ct = makeCt(c.size, c.size, 3, -2000.0f);
    s.ct->SetSpacing(std::array<double, 3>{c.spacing, c.spacing, 5.0}.data());
    for (int y = 0; y < c.size; ++y) {
        for (int x = 0; x < c.size; ++x) {
            float v = kAirHU;
            switch (s.place(x, y)) {
                case Place::Outside:
                    // The table runs across the whole width of the slice. It is brighter than
                    // tissue and separated from the body by 8 mm of air, so it must not be taken
                    // for a part of the body.
                    v = y >= tableTop && y <= tableBottom ? 200.0f : kAirHU;
                    break;
                case Place::Body:
                    v = c.ribs && ribOuter.contains(x, y) && !ribInner.contains(x, y) ? kBoneHU
                                                                                      : kTissueHU;
                    break;
                case Place::LeftLung:
                case Place::RightLung:
                    v = kLungHU;
                    break;
                case Place::Oesophagus:
                    v = c.oesophagusHU;
                    break;
            }
            setChestColumn(s.ct, x, y, v);
        }
    }
    if (!c.ribs) {
        // Stamped after the loop, which would otherwise overwrite it, and only into the middle
        // slice. It lies 60 mm behind the centre, between the oesophagus and the edge of the body,
        // and leaves one bone pixel: too little for a rib cage.
        stampBonePlus(s.ct, static_cast<int>(cx), static_cast<int>(cy + 60 * mm), 1);
    }
    return s;
}

class SeedStepOnSlices : public testing::TestWithParam<SliceCase> {};

TEST_P(SeedStepOnSlices, SeedsEveryLungOnce) {
    const SliceCase &c = GetParam();
    const ChestSlice s = makeChestSlice(c);
    const AutomaticSeedResult r = findAutomaticSeed(s.ct);
    ASSERT_TRUE(r.found) << r.failure;
    EXPECT_EQ(r.ribCage, c.ribCage);
    std::vector<std::string> got, expected;
    for (const orvane::SeedPoint &seed : r.seeds) {
        // Names instead of indices: a failure then prints which places were seeded. As the lists
        // are compared in order, a missing seed, a second one in the same lung and a wrong
        // sequence all fail.
        got.push_back(placeName(s.place(seed.x, seed.y)));
        EXPECT_EQ(seed.z, 1);
        EXPECT_LT(seed.value, -400.0f);
        EXPECT_EQ(seed.linearIndex, orvane::linearIndex({seed.x, seed.y, 1}, c.size, c.size));
    }
    for (Place p : c.seeds) {
        expected.push_back(placeName(p));
    }
    EXPECT_EQ(got, expected);
    // Stops here if there are no seeds, as the next line reads the first.
    ASSERT_FALSE(r.seeds.empty());
    EXPECT_EQ(r.seeds[0].linearIndex, r.linearIndex);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SeedStepOnSlices,
    testing::Values(
        SliceCase{"TwoSeparatedLungs",
                  512,
                  0.7,
                  true,
                  false,
                  0.0f,
                  true,
                  {Place::LeftLung, Place::RightLung}},
        SliceCase{"OneLungCollapsed", 512, 0.7, true, true, 0.0f, true, {Place::RightLung}},
        SliceCase{"DarkAirInTheOesophagusTakesOnlyTheFirstSeed",
                  512,
                  0.7,
                  true,
                  false,
                  -1000.0f,
                  true,
                  {Place::Oesophagus, Place::LeftLung, Place::RightLung}},
        SliceCase{"FaintAirInTheOesophagusTakesNoSeed",
                  512,
                  0.7,
                  true,
                  false,
                  -700.0f,
                  true,
                  {Place::LeftLung, Place::RightLung}},
        SliceCase{"NoRibCageSeedsInsideTheBody",
                  512,
                  0.7,
                  false,
                  false,
                  0.0f,
                  false,
                  {Place::LeftLung, Place::RightLung}},
        SliceCase{"Coarse64",
                  64,
                  4.2,
                  false,
                  false,
                  -1000.0f,
                  false,
                  {Place::Oesophagus, Place::LeftLung, Place::RightLung}},
        SliceCase{
            "Coarse64OneLungCollapsed", 64, 4.2, false, true, 0.0f, false, {Place::RightLung}}),
    [](const testing::TestParamInfo<SliceCase> &info) { return info.param.name; });

TEST(AutomaticSeed, FullSizeSlicesWithARibCageKeepTheirFirstSeed) {
    // The rib-cage seed of the first cases above is the darkest voxel inside the ring, whatever
    // extra seeds follow it.
    for (float oesophagus : {0.0f, -1000.0f}) {
        const ChestSlice s = makeChestSlice({"", 512, 0.7, true, false, oesophagus, true, {}});
        const AutomaticSeedResult r = findAutomaticSeed(s.ct);
        ASSERT_TRUE(r.found);
        // Starting from 0 leaves out tissue and bone. The strict comparison below keeps the first
        // of equal voxels in x-fastest order, the same tie rule as in the search.
        float darkest = 0.0f;
        int at = -1;
        for (int y = 0; y < 512; ++y) {
            for (int x = 0; x < 512; ++x) {
                const Place p = s.place(x, y);
                const float v = s.ct->GetPixel({{x, y, 1}});
                // Outside air has to be skipped by place, not by value: at -1000 it is as dark as
                // the air in the oesophagus.
                if (p != Place::Outside && v < darkest) {
                    darkest = v;
                    at = orvane::linearIndex({x, y, 1}, 512, 512);
                }
            }
        }
        EXPECT_EQ(r.linearIndex, at);
        EXPECT_FLOAT_EQ(r.value, darkest);
    }
}

// ---------------------------------------------------------------------------------------------
// The phantom chest: the seeds land in the lungs or main bronchi of the middle slice, one lung
// at least on either side.

class SeedInPhantom : public testing::TestWithParam<std::array<int, 3>> {};

TEST_P(SeedInPhantom, LiesInsideTheAirways) {
    orvane::PhantomParams p;
    p.sizeX = GetParam()[0];
    p.sizeY = GetParam()[1];
    p.sizeZ = GetParam()[2];
    const orvane::Phantom ph = orvane::makeChestPhantom(p);

    // Stored head first, so that on these few slices the middle one lies below the carina,
    // where each lung is an air region of its own.
    auto ct = CtImage::New();
    ct->SetRegions(ph.ct->GetLargestPossibleRegion());
    // Size and spacing are taken over; the origin and direction of the copy stay at their
    // defaults.
    ct->SetSpacing(ph.ct->GetSpacing());
    ct->Allocate();
    const std::size_t slice = static_cast<std::size_t>(p.sizeX) * p.sizeY;
    const auto phantomIndex = [&](std::size_t i) {
        // Reverses the order of the slices and leaves the position within a slice alone. With 16
        // slices, slice 8 of the copy is slice 7 of the phantom. The mapping is its own inverse,
        // so it also leads from a seed back to the phantom's masks.
        return (p.sizeZ - 1 - i / slice) * slice + i % slice;
    };
    const std::size_t n = ct->GetBufferedRegion().GetNumberOfPixels();
    for (std::size_t i = 0; i < n; ++i) {
        ct->GetBufferPointer()[i] = ph.ct->GetBufferPointer()[phantomIndex(i)];
    }
    const std::vector<float> before = copyBuffer(ct);

    const AutomaticSeedResult r = findAutomaticSeed(ct);
    ASSERT_TRUE(r.found) << r.failure;
    EXPECT_TRUE(r.ribCage);
    EXPECT_EQ(r.z, p.sizeZ / 2);
    // The phantom is centred well enough for the image centre to lie inside its ribs, so the fill
    // starts there.
    EXPECT_EQ(r.fillX, p.sizeX / 2);
    EXPECT_EQ(r.fillY, p.sizeY / 2);
    bool lungSeed[2] = {false, false};  // image left, image right
    for (const orvane::SeedPoint &seed : r.seeds) {
        // The masks are still in the phantom's slice order, so the seed index has to be mapped
        // before the lookup.
        const std::size_t i = phantomIndex(static_cast<std::size_t>(seed.linearIndex));
        const bool lung = ph.lungs->GetBufferPointer()[i] == 255;
        EXPECT_TRUE(lung || ph.trachea->GetBufferPointer()[i] == 255)
            << "seed (" << seed.x << ", " << seed.y << ", " << seed.z << ") value " << seed.value;
        // Picks the image half by x. A seed in the trachea mask is allowed but counts for neither
        // side, so each half needs a seed in the lung itself.
        lungSeed[seed.x >= p.sizeX / 2] |= lung;
    }
    EXPECT_TRUE(lungSeed[0] && lungSeed[1]);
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
    // Vertices in order around the outline; an empty list stands for no hull.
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
    // The image centre is preferred if it lies strictly inside the hull. In
    // CentreOnAnEdgeIsNotInside the centre (100, 100) sits on the edge x = 100, so the centroid
    // (125, 100) is taken. A hull without area falls back to the mean vertex: (10 + 20 + 40) / 3 =
    // 23.3, which gives 23.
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
    // OpenCV addresses by row and column, so (0, 4) is y = 0, x = 4 and must appear at {4, 0} in
    // ITK. The unequal sides, 3 rows and 5 columns, expose a swap of the axes.
    m.at<cv::Vec3b>(0, 4) = {0, 255, 0};
    m.at<cv::Vec3b>(2, 1) = {7, 3, 9};
    m.at<cv::Vec3b>(1, 0) = {0, 1, 0};
    const orvane::ByteSliceImage::Pointer img = orvane::matToItkImage(m);
    ASSERT_EQ(img->GetLargestPossibleRegion().GetSize()[0], 5u);
    ASSERT_EQ(img->GetLargestPossibleRegion().GetSize()[1], 3u);
    EXPECT_EQ(img->GetPixel({{4, 0}}), 255);
    // The largest of 7, 3 and 9. It sits in the last channel, while the other two pixels have
    // theirs in the middle one.
    EXPECT_EQ(img->GetPixel({{1, 2}}), 9);
    EXPECT_EQ(img->GetPixel({{0, 1}}), 1);
    int nonZero = 0;
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) {
            nonZero += img->GetPixel({{x, y}}) != 0;
        }
    }
    // Just the three pixels written above may be set, so a value copied to a wrong place as well
    // is noticed.
    EXPECT_EQ(nonZero, 3);
}

TEST(OpenCvBridge, CopiesOneChannelAsItIsAndRejectsOtherDepths) {
    cv::Mat m(2, 2, CV_8UC1, cv::Scalar(0));
    // Row 1, column 0, thus x = 0 and y = 1 in the ITK image.
    m.at<unsigned char>(1, 0) = 42;
    EXPECT_EQ(orvane::matToItkImage(m)->GetPixel({{0, 1}}), 42);
    // 16-bit input throws rather than being narrowed to bytes.
    EXPECT_THROW(orvane::matToItkImage(cv::Mat(2, 2, CV_16UC1)), std::invalid_argument);
}

}  // namespace

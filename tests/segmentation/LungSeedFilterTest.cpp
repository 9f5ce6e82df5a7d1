// Telling lung air from the air around the body and from gas below the lungs: the 3-D air
// regions, the verdicts on seed candidates and the check of a finished lung mask.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "AirComponent.h"
#include "AutomaticSeed.h"
#include "LungSeedFilter.h"
#include "OutsideAirCheck.h"
#include "TestVolumes.h"

using namespace orvane;

namespace orvane {
void PrintTo(SeedVerdict v, std::ostream *os) {
    *os << seedVerdictText(v);
}
}  // namespace orvane

namespace {

constexpr float kAir = -1000.0f;
constexpr float kTissue = 40.0f;

bool inBox(int x, int y, int z, int x0, int x1, int y0, int y1, int z0, int z1) {
    return x >= x0 && x <= x1 && y >= y0 && y <= y1 && z >= z0 && z <= z1;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// 3-D air regions.

TEST(AirComponentTracer, CountsAnEnclosedRegionAndItsSlices) {
    // A U in z: up one column, across the top, down the other; a start in either arm gives the
    // whole of it, traced once.
    const CtImage::Pointer ct = test::makeVolume(20, 20, 12, [](int x, int y, int z) {
        const bool left = inBox(x, y, z, 3, 5, 3, 5, 2, 9);
        const bool right = inBox(x, y, z, 12, 14, 3, 5, 2, 9);
        const bool top = inBox(x, y, z, 3, 14, 3, 5, 9, 9);
        return left || right || top ? kAir : kTissue;
    });
    AirComponentTracer tracer(ct);
    const AirComponent &a = tracer.componentAt(4, 4, 2);
    EXPECT_EQ(a.voxels, 2 * 3 * 3 * 8 + 6 * 3);
    EXPECT_EQ(a.zMin, 2);
    EXPECT_EQ(a.zMax, 9);
    EXPECT_FALSE(a.reachesBorder);
    EXPECT_EQ(&tracer.componentAt(13, 4, 3), &a);
    EXPECT_EQ(tracer.componentAt(0, 0, 0).voxels, 0);  // tissue
    EXPECT_THROW(tracer.componentAt(20, 0, 0), std::out_of_range);
}

TEST(AirComponentTracer, StopsAtTheInPlaneBorderOfAnySlice) {
    struct Case {
        const char *name;
        int x, y;  // where the pocket's channel meets the border in slice 7
    };
    for (const Case c :
         {Case{"left", 0, 10}, Case{"right", 19, 10}, Case{"top", 10, 0}, Case{"bottom", 10, 19}}) {
        const CtImage::Pointer ct = test::makeVolume(20, 20, 10, [&c](int x, int y, int z) {
            const bool pocket = inBox(x, y, z, 8, 12, 8, 12, 3, 7);
            const bool channel =
                z == 7 && (c.x == 0 || c.x == 19 ? y == 10 && (c.x == 0 ? x <= 8 : x >= 12)
                                                 : x == 10 && (c.y == 0 ? y <= 8 : y >= 12));
            return pocket || channel ? kAir : kTissue;
        });
        AirComponentTracer tracer(ct);
        EXPECT_TRUE(tracer.componentAt(10, 10, 3).reachesBorder) << c.name;
    }
}

// Components traced at once are those traced in turn: a start in an earlier start's component
// gets that one, a start in tissue none, a trace that stops at the border keeps the count its
// own start gave.
TEST(AirComponentTracer, TracingAtOnceGivesTheComponentsInTurn) {
    const auto value = [](int x, int y, int z) {
        const bool u = inBox(x, y, z, 3, 5, 3, 5, 2, 9) || inBox(x, y, z, 12, 14, 3, 5, 2, 9) ||
                       inBox(x, y, z, 3, 14, 3, 5, 9, 9);
        const bool pocket = inBox(x, y, z, 4, 8, 12, 16, 1, 4);
        const bool open =
            inBox(x, y, z, 11, 15, 11, 15, 3, 6) || inBox(x, y, z, 13, 19, 13, 13, 6, 6);
        return u || pocket || open ? kAir : kTissue;
    };
    const CtImage::Pointer ct = test::makeVolume(20, 20, 12, value);
    const std::vector<AirComponentTracer::Voxel> starts = {
        {4, 4, 2}, {13, 4, 3}, {0, 0, 0}, {6, 14, 2}, {12, 12, 3}, {15, 15, 5}, {5, 15, 4}};
    AirComponentTracer inTurn(ct), atOnce(ct);
    atOnce.traceAll(starts);
    for (const AirComponentTracer::Voxel &v : starts) {
        const AirComponent &want = inTurn.componentAt(v.x, v.y, v.z);
        const AirComponent &got = atOnce.componentAt(v.x, v.y, v.z);
        SCOPED_TRACE(testing::Message() << v.x << " " << v.y << " " << v.z);
        EXPECT_EQ(got.voxels, want.voxels);
        EXPECT_EQ(got.zMin, want.zMin);
        EXPECT_EQ(got.zMax, want.zMax);
        EXPECT_EQ(got.reachesBorder, want.reachesBorder);
    }
    EXPECT_TRUE(atOnce.componentAt(12, 12, 3).reachesBorder);
    EXPECT_EQ(&atOnce.componentAt(13, 4, 3), &atOnce.componentAt(4, 4, 2));
    EXPECT_THROW(atOnce.traceAll({{1, 1, 1}, {0, 20, 0}}), std::out_of_range);
}

// ---------------------------------------------------------------------------------------------
// Verdicts on candidates in the middle slice of a small chest: a body with two tall lungs, a
// short gas pocket below them, a couch-like gap of air under the body that opens to the
// outside, and a pocket enclosed in the middle slice that opens to the border in another.

namespace {

struct Chest {
    static constexpr int kSize = 64, kSlices = 20, kMiddle = 10;
    CtImage::Pointer ct;
};

Chest makeChest() {
    Chest c;
    c.ct = test::makeVolume(Chest::kSize, Chest::kSize, Chest::kSlices, [](int x, int y, int z) {
        const double u = (x - 32) / 26.0, v = (y - 28) / 20.0;
        const bool body = u * u + v * v <= 1.0;
        const bool couch = y >= 52 && y <= 54 && x >= 4 && x <= 60;  // bone-bright, below
        const bool leftLung = inBox(x, y, z, 14, 24, 18, 36, 1, 18);
        const bool rightLung = inBox(x, y, z, 40, 50, 18, 36, 1, 18);
        const bool stomach = inBox(x, y, z, 28, 34, 38, 42, 7, 11);
        // Enclosed in the middle slice; a channel to the top border in slice 4.
        const bool leak = inBox(x, y, z, 28, 34, 16, 20, 4, 12) || (z == 4 && x == 31 && y <= 18);
        if (couch) {
            return 900.0f;
        }
        if (body) {
            return leftLung || rightLung ? -870.0f : stomach || leak ? kAir : kTissue;
        }
        return leak ? kAir : -1000.0f;
    });
    return c;
}

SeedPoint candidate(int x, int y) {
    return {x, y, Chest::kMiddle, x + Chest::kSize * (y + Chest::kSize * Chest::kMiddle), kAir};
}

}  // namespace

TEST(JudgeLungSeeds, KeepsLungsAndDropsTheAirAroundTheBodyAndGasBelowTheLungs) {
    const Chest chest = makeChest();
    struct Case {
        const char *place;
        int x, y;
        SeedVerdict verdict;
    };
    const Case cases[] = {
        {"left lung", 19, 27, SeedVerdict::Lung},
        {"right lung", 45, 27, SeedVerdict::Lung},
        {"air between body and couch", 32, 50, SeedVerdict::OutsideBody},
        {"air around the body", 2, 2, SeedVerdict::OutsideBody},
        {"pocket open to the border in another slice", 31, 18, SeedVerdict::ReachesBorder},
        {"gas below the lungs", 31, 40, SeedVerdict::GasBelowTheLungs},
    };
    std::vector<SeedPoint> candidates;
    for (const Case &c : cases) {
        candidates.push_back(candidate(c.x, c.y));
    }
    const std::vector<SeedVerdict> verdicts = judgeLungSeeds(chest.ct, Chest::kMiddle, candidates);
    ASSERT_EQ(verdicts.size(), std::size(cases));
    for (std::size_t i = 0; i < verdicts.size(); ++i) {
        EXPECT_EQ(verdicts[i], cases[i].verdict)
            << cases[i].place << ": " << seedVerdictText(verdicts[i]);
    }
    // The gas pocket alone is the largest region there is: nothing to compare it with.
    EXPECT_EQ(judgeLungSeeds(chest.ct, Chest::kMiddle, {candidate(31, 40)}),
              std::vector<SeedVerdict>{SeedVerdict::Lung});
}

TEST(JudgeLungSeeds, AMiddleSliceOfAirOutsideTheLungsOnlyIsNoSeedAndSaysWhy) {
    // Lungs below the middle slice only; there, the gap between the ribs and the couch is the
    // only air inside the bone hull.
    const CtImage::Pointer ct = test::makeVolume(64, 64, 20, [](int x, int y, int z) {
        const double u = (x - 32) / 26.0, v = (y - 28) / 20.0;
        const double r = u * u + v * v;
        if ((y >= 52 && y <= 54 && x >= 4 && x <= 60) || (r >= 0.75 && r <= 0.95)) {
            return 900.0f;
        }
        if (r <= 1.0) {
            return inBox(x, y, z, 14, 24, 18, 36, 1, 5) ? -870.0f : kTissue;
        }
        return -1000.0f;
    });
    const AutomaticSeedResult r = findAutomaticSeed(ct);
    EXPECT_FALSE(r.found);
    EXPECT_TRUE(r.seeds.empty());
    EXPECT_FALSE(r.dropped.empty());
    EXPECT_EQ(r.failure,
              "slice 10, the middle one, holds no air in the lungs, only air outside "
              "the body");
}

// ---------------------------------------------------------------------------------------------
// The finished mask: lungs, or the air around the body.

namespace {

// A body in a round field of view padded with -3024 HU, lungs inside it.
CtImage::Pointer paddedChest() {
    return test::makeVolume(48, 48, 8, [](int x, int y, int) {
        const double r = std::hypot(x - 23.5, y - 23.5);
        if (r > 23.5) {
            return -3024.0f;
        }
        const double u = (x - 23.5) / 18.0, v = (y - 23.5) / 14.0;
        if (u * u + v * v > 1.0) {
            return -1000.0f;
        }
        return inBox(x, y, 0, 12, 20, 16, 30, 0, 0) || inBox(x, y, 0, 27, 35, 16, 30, 0, 0)
                   ? -870.0f
                   : kTissue;
    });
}

MaskImage::Pointer maskWhere(const CtImage *ct, const std::function<bool(int, int, int)> &in) {
    MaskImage::Pointer mask = MaskImage::New();
    mask->SetRegions(ct->GetBufferedRegion());
    mask->Allocate(true);
    const auto size = ct->GetBufferedRegion().GetSize();
    for (int z = 0; z < int(size[2]); ++z) {
        for (int y = 0; y < int(size[1]); ++y) {
            for (int x = 0; x < int(size[0]); ++x) {
                if (in(x, y, z)) {
                    mask->SetPixel({{x, y, z}}, 255);
                }
            }
        }
    }
    return mask;
}

}  // namespace

TEST(OutsideAirCheck, TellsLungsFromTheAirAroundTheBody) {
    const CtImage::Pointer ct = paddedChest();
    const OutsideAirCheck check(ct);
    struct Case {
        const char *name;
        std::function<bool(int, int, int)> in;
        const char *problem;
    };
    const Case cases[] = {
        {"lungs",
         [&](int x, int y, int z) {
             return ct->GetPixel({{x, y, z}}) == -870.0f;
         },
         ""},
        // The air inside the round field of view: the padding keeps it off the border.
        {"air around the body",
         [&](int x, int y, int z) {
             return ct->GetPixel({{x, y, z}}) == -1000.0f;
         },
         "lies mostly in the air around the body"},
        {"lungs and one voxel on the border",
         [&](int x, int y, int z) {
             return ct->GetPixel({{x, y, z}}) == -870.0f || (x == 47 && y == 30 && z == 5);
         },
         "reaches the edge of the image, in the air around the body"},
    };
    for (const Case &c : cases) {
        const MaskImage::Pointer mask = maskWhere(ct, c.in);
        EXPECT_EQ(check.problem(mask), c.problem) << c.name;
        // The same voxels as a connectivity map.
        const CtImage::Pointer map = test::makeVolume(
            48, 48, 8, [&](int x, int y, int z) { return c.in(x, y, z) ? 350.0f : 0.0f; });
        EXPECT_EQ(check.problem(map), c.problem) << c.name;
    }
    const CtImage::Pointer other = test::makeVolume(48, 48, 9, [](int, int, int) { return 0.0f; });
    EXPECT_THROW(check.problem(other), std::invalid_argument);
}

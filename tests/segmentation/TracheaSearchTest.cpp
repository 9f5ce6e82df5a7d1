/*
 * Builds small synthetic maps with a known number of voxels at each value and checks which
 * threshold searchTracheaThreshold settles on, which passes it makes and which object it returns.
 * Most maps only fix counts, since the search's stop rule works on volumes. Later tests follow the
 * object onwards: through the median filter, into a mask with markTrachea, and through the form in
 * which map and object hold only a box of the grid. That form must give the same results as the
 * whole grid.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <itkImageRegionIteratorWithIndex.h>
#include <itkMedianImageFilter.h>

#include "TracheaSearch.h"

namespace {

using orvane::CtImage;
using orvane::MaskImage;
using orvane::searchTracheaThreshold;
using orvane::TracheaSearchResult;

// A run of voxels of one value. It is counted by every pass whose threshold is at or below that
// value.
struct Block {
    float value;
    std::int64_t voxels;
};

// A 64 x 64 x n map, just big enough for the blocks, which fill the buffer in order; the rest
// is 0. Counts per threshold depend only on the values, not on where the voxels lie.
CtImage::Pointer makeMap(const std::vector<Block> &blocks, double spacing = 1.0) {
    // With the default spacing a voxel is 1 mm3, so 1000 voxels are 1 mL; a spacing of 2 makes it
    // 8 mm3.
    std::int64_t total = 0;
    for (const Block &b : blocks) {
        total += b.voxels;
    }
    const std::int64_t plane = 64 * 64;
    auto map = CtImage::New();
    CtImage::RegionType region;
    region.SetIndex({{0, 0, 0}});
    // The added slice leaves room for a last part-filled plane: 135000 voxels need 135000 / 4096 +
    // 1 = 33 slices, and the remaining 168 voxels stay 0. Without it the fill below would run past
    // the buffer.
    region.SetSize({{64, 64, static_cast<itk::SizeValueType>(total / plane + 1)}});
    map->SetRegions(region);
    map->SetSpacing(spacing);
    map->Allocate();
    map->FillBuffer(0.0f);
    float *p = map->GetBufferPointer();
    for (const Block &b : blocks) {
        for (std::int64_t i = 0; i < b.voxels; ++i) {
            *p++ = b.value;
        }
    }
    return map;
}

// Spacing is left at ITK's default of 1, so a cube of 40 is 64 mL.
CtImage::Pointer makeCube(int size, float value) {
    auto map = CtImage::New();
    CtImage::RegionType region;
    region.SetIndex({{0, 0, 0}});
    region.SetSize({{static_cast<itk::SizeValueType>(size), static_cast<itk::SizeValueType>(size),
                     static_cast<itk::SizeValueType>(size)}});
    map->SetRegions(region);
    map->Allocate();
    map->FillBuffer(value);
    return map;
}

// Looks at the buffered voxels only; for an image that holds a box, nothing outside the box is
// counted.
std::int64_t countValue(const MaskImage *image, unsigned char value) {
    const unsigned char *p = image->GetBufferPointer();
    const std::size_t n = image->GetBufferedRegion().GetNumberOfPixels();
    std::int64_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        count += p[i] == value;
    }
    return count;
}

// Returns a copy, so it also serves as a snapshot of an image that is changed afterwards.
std::vector<unsigned char> bytes(const MaskImage *image) {
    const unsigned char *p = image->GetBufferPointer();
    return std::vector<unsigned char>(p, p + image->GetBufferedRegion().GetNumberOfPixels());
}

// ---------------------------------------------------------------------------------------------
// The thresholds visited.

struct PassCase {
    float maximum;
    // Both ends are thresholds that are really visited, so count is (last - first) / 20 + 1, for
    // example (9980 - 5000) / 20 + 1 = 250.
    int first, last;
    std::size_t count;
};

// GoogleTest finds this overload by the argument's type and uses it in the names of failures;
// otherwise it would print the struct as raw bytes.
void PrintTo(const PassCase &c, std::ostream *os) {
    *os << "maximum " << c.maximum;
}

class TracheaPasses : public testing::TestWithParam<PassCase> {};

// Half of an odd maximum is cut to an integer: 7777 starts at 3888 and its 195th pass is 3888 +
// 194 * 20 = 7768, as 7788 would exceed the maximum. The maximum itself gets no pass, so 10000
// ends at 9980. For a maximum of 1 the only pass is at 0.
TEST_P(TracheaPasses, RunFromHalfTheMaximumInStepsOf20) {
    const PassCase &c = GetParam();
    const TracheaSearchResult r = searchTracheaThreshold(makeMap({{c.maximum, 1}}));
    EXPECT_EQ(r.maximum, static_cast<int>(c.maximum));
    ASSERT_EQ(r.passes.size(), c.count);
    EXPECT_EQ(r.passes.front(), c.first);
    EXPECT_EQ(r.passes.back(), c.last);
    for (std::size_t k = 0; k < r.passes.size(); ++k) {
        ASSERT_EQ(r.passes[k], c.first + 20 * static_cast<int>(k));
    }
    EXPECT_EQ(r.passCounts.size(), r.passes.size());
    EXPECT_FALSE(r.dropRuleFired);
}

INSTANTIATE_TEST_SUITE_P(Maxima, TracheaPasses,
                         testing::Values(PassCase{10000.0f, 5000, 9980, 250},
                                         PassCase{7777.0f, 3888, 7768, 195},
                                         PassCase{41.0f, 20, 40, 2}, PassCase{1.0f, 0, 0, 1}));

// ---------------------------------------------------------------------------------------------
// The stop rule and its limits. A block at 5010 is in the first pass (5000) only; a block at 7030
// is in every pass up to 7020 and leaves at 7040.

struct StopCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    std::string name;
    std::vector<Block> blocks;
    double spacing;
    int threshold;
    // This flag and the next tell how the threshold was found. When both are false, the search ran
    // to its end and the threshold is the one after the last pass.
    bool dropRuleFired;
    bool fallbackUsed;
    std::int64_t objectVoxels;  // of the unfiltered final object
};

void PrintTo(const StopCase &c, std::ostream *os) {
    *os << c.name;
}

class TracheaStopRule : public testing::TestWithParam<StopCase> {};

TEST_P(TracheaStopRule, PicksTheExpectedThreshold) {
    const StopCase &c = GetParam();
    const TracheaSearchResult r = searchTracheaThreshold(makeMap(c.blocks, c.spacing));
    EXPECT_EQ(r.threshold, c.threshold);
    EXPECT_EQ(r.dropRuleFired, c.dropRuleFired);
    EXPECT_EQ(r.fallbackUsed, c.fallbackUsed);
    EXPECT_EQ(r.maximum, 10000);
    EXPECT_EQ(countValue(r.unfiltered, 128), c.objectVoxels);
    // Together the two counts must cover the image, which proves that the object holds no value
    // but 0 and 128.
    EXPECT_EQ(countValue(r.unfiltered, 0) + c.objectVoxels,
              static_cast<std::int64_t>(r.unfiltered->GetBufferedRegion().GetNumberOfPixels()));
    // A stop ends the search at once, so the chosen threshold is also the last pass. Without a
    // stop all passes up to 9980 are made, even if the fallback then goes back to an early one.
    if (c.dropRuleFired) {
        EXPECT_EQ(r.passes.back(), c.threshold);
    } else {
        EXPECT_EQ(r.passes.back(), 9980);
    }
}

// The rule needs both an object under 35000 mm3 and a drop of more than 100000 mm3 from the pass
// before. In the first case pass 5000 counts 135000 voxels and pass 5020 counts 34999, a drop of
// 100001, so it stops. One voxel more in the object, or one fewer in the drop, breaks one of the
// two conditions. With 8 mm3 voxels the same edge lies at 12501 * 8 = 100008 and 4374 * 8 = 34992.
INSTANTIATE_TEST_SUITE_P(
    Cases, TracheaStopRule,
    testing::Values(StopCase{"Under35mLAfterADropOver100mLStops",
                             {{5010.0f, 100001}, {10000.0f, 34999}},
                             1.0,
                             5020,
                             true,
                             false,
                             34999},
                    StopCase{"Exactly35mLDoesNotStop",
                             {{5010.0f, 101000}, {10000.0f, 35000}},
                             1.0,
                             10000,
                             false,
                             false,
                             35000},
                    StopCase{"DropOfExactly100mLDoesNotStop",
                             {{5010.0f, 100000}, {10000.0f, 34999}},
                             1.0,
                             5020,
                             false,
                             true,
                             34999},
                    StopCase{"StopsLaterInTheSearch",
                             {{6000.0f, 5000}, {7030.0f, 120000}, {10000.0f, 20000}},
                             1.0,
                             7040,
                             true,
                             false,
                             20000},
                    StopCase{"VoxelVolumeComesFromTheSpacing",  // 2 mm: 8 mm3 per voxel
                             {{5010.0f, 12501}, {10000.0f, 4374}},
                             2.0,
                             5020,
                             true,
                             false,
                             4374},
                    StopCase{"VoxelVolumeLimitAt35mL",  // 4375 * 8 = 35000 mm3
                             {{5010.0f, 12501}, {10000.0f, 4375}},
                             2.0,
                             10000,
                             false,
                             false,
                             4375}),
    [](const testing::TestParamInfo<StopCase> &info) { return info.param.name; });

// The object is far below 35 mL from the start, but the first pass has no earlier count to drop
// from, and later counts stay at 10.
TEST(TracheaSearch, FirstPassNeverStopsEvenForATinyObject) {
    const TracheaSearchResult r = searchTracheaThreshold(makeMap({{10000.0f, 10}}));
    EXPECT_FALSE(r.dropRuleFired);
    EXPECT_EQ(r.passes.size(), 250u);
}

// Pass 6020 loses 200 mL, enough for the drop, but 41 mL remain and the rule holds back. The block
// at 9990 is still counted by the last pass, 9980, and is gone at 10000.
TEST(TracheaSearch, EndsAtTheMaximumWithTheSeedsAsObject) {
    // Never under 35 mL: the search runs out at t = 10000 and keeps only the seed voxels.
    const CtImage::Pointer map = makeMap({{6000.0f, 200000}, {9990.0f, 1000}, {10000.0f, 40000}});
    const TracheaSearchResult r = searchTracheaThreshold(map);
    EXPECT_EQ(r.threshold, 10000);
    EXPECT_FALSE(r.dropRuleFired);
    EXPECT_FALSE(r.fallbackUsed);
    ASSERT_EQ(r.passCounts.size(), 250u);
    EXPECT_EQ(r.passCounts.front(), 241000);
    EXPECT_EQ(r.passCounts.back(), 41000);

    const float *v = map->GetBufferPointer();
    const unsigned char *o = r.unfiltered->GetBufferPointer();
    const std::size_t n = map->GetBufferedRegion().GetNumberOfPixels();
    for (std::size_t i = 0; i < n; ++i) {
        ASSERT_EQ(o[i], v[i] == 10000.0f ? 128 : 0) << "voxel " << i;
    }
}

// The counts are 152000 at 5000, 92000 from 5020 to 7000 and 32000 at 7020. The long level stretch
// at 92 mL is not taken for a lumen, because it does not begin at the first pass.
TEST(TracheaSearch, FallsBackToTheLowestPassUnder35mL) {
    // Drops of 60 mL never fire the rule; the first object (152 mL) still shrinks; the object is
    // under 35 mL from 7020 on.
    const TracheaSearchResult r = searchTracheaThreshold(
        makeMap({{5010.0f, 60000}, {7000.0f, 60000}, {8000.0f, 2000}, {10000.0f, 30000}}));
    EXPECT_FALSE(r.dropRuleFired);
    EXPECT_TRUE(r.fallbackUsed);
    EXPECT_FALSE(r.lumenLargerThanLimit);
    EXPECT_EQ(r.threshold, 7020);
    EXPECT_EQ(countValue(r.unfiltered, 128), 32000);
}

// The count is 82000 from 5000 to 7000 and 32000 at 7020, which the plain fallback would have
// picked. The flag for the larger lumen comes on top of fallbackUsed and does not replace it.
TEST(TracheaSearch, TakesALumenLargerThanTheLimitWhereTheLungsHaveFallenAway) {
    // From the first pass on, an object of 82 mL that no step shrinks by 1 %: the lumen, though
    // larger than 35 mL; the pieces of it left above 7000 are not taken.
    const TracheaSearchResult r =
        searchTracheaThreshold(makeMap({{7000.0f, 50000}, {8000.0f, 2000}, {10000.0f, 30000}}));
    EXPECT_FALSE(r.dropRuleFired);
    EXPECT_TRUE(r.fallbackUsed);
    EXPECT_TRUE(r.lumenLargerThanLimit);
    EXPECT_EQ(r.threshold, 5000);
    EXPECT_EQ(countValue(r.unfiltered, 128), 82000);
}

// Seeds that link to nothing above half the maximum (a voxel far from its neighbours' values):
// the search runs from half their strongest link, on the grid of the passes from 5000.
TEST(TracheaSearch, RunsBelowAWeakSeedsStrongestLink) {
    // The single voxel at 10000 is the seed and 3333 the strongest value below it. Starting at
    // 5000 would see one voxel in every pass and never a drop.
    const TracheaSearchResult r = searchTracheaThreshold(
        makeMap({{1700.0f, 200000}, {3000.0f, 20000}, {3333.0f, 10}, {10000.0f, 1}}));
    ASSERT_FALSE(r.passes.empty());
    // Half of 3333 is 1666.5, and 5000 - 20 * 167 = 1660 is the highest grid value not above it.
    // Pass 1700 then counts 220011 voxels and pass 1720 counts 20011, which fires the rule.
    EXPECT_EQ(r.passes.front(), 1660);  // 5000 - 20 k at or below 3333 / 2
    EXPECT_TRUE(r.dropRuleFired);       // the 200 mL at 1700 fall away
    EXPECT_EQ(r.threshold, 1720);
    EXPECT_EQ(countValue(r.unfiltered, 128), 20011);
}

// The threshold after the last pass can lie above the maximum when half the maximum plus steps of
// 20 does not meet it: 5005 + 250 * 20 = 10005, then 10025. Callers must therefore cope with an
// object that has no voxel at all.
TEST(TracheaSearch, RunPastTheMaximumGivesAnEmptyObject) {
    // m = 10010: the passes end at 10005 and the loop stops at 10025, above every voxel; the
    // object (320 mL) is no lumen.
    const TracheaSearchResult r = searchTracheaThreshold(makeMap({{10010.0f, 40000}}, 2.0));
    EXPECT_EQ(r.passes.back(), 10005);
    EXPECT_EQ(r.threshold, 10025);
    EXPECT_FALSE(r.fallbackUsed);
    EXPECT_EQ(countValue(r.unfiltered, 128), 0);
    EXPECT_EQ(countValue(r.object, 128), 0);
}

// Half of 0 is 0, which is not below the maximum, so no pass is made and the threshold stays at 0.
// Each of the 8 * 8 * 8 = 512 voxels reaches it, and the median keeps them all, those at the
// border included.
TEST(TracheaSearch, MaximumZeroSelectsEveryVoxel) {
    const TracheaSearchResult r = searchTracheaThreshold(makeCube(8, 0.0f));
    EXPECT_EQ(r.maximum, 0);
    EXPECT_EQ(r.threshold, 0);
    EXPECT_TRUE(r.passes.empty());
    EXPECT_FALSE(r.dropRuleFired);
    EXPECT_FALSE(r.fallbackUsed);
    EXPECT_EQ(countValue(r.unfiltered, 128), 512);
    EXPECT_EQ(countValue(r.object, 128), 512);
}

// Compares the counts with a plain scan of the map for each pass. The whole cube is only 64 mL, so
// no drop can exceed 100 mL and all 250 passes are made.
TEST(TracheaSearch, CountsMatchAThresholdOfEveryPass) {
    // Integer and non-integer values, many exactly on a threshold.
    auto map = makeCube(40, 0.0f);
    float *v = map->GetBufferPointer();
    const std::size_t n = map->GetBufferedRegion().GetNumberOfPixels();
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < n; ++i) {
        // A fixed start value and unsigned arithmetic, which wraps around by definition, give the
        // same map on every run. The low 8 bits are dropped because they repeat quickly in this
        // kind of generator.
        state = state * 1664525u + 1013904223u;
        const std::uint32_t r = state >> 8;
        switch (r % 4) {
            case 0:
                v[i] = static_cast<float>(r % 10001);
                break;
            case 1:
                // Gives 5000, 5020 and so on up to 10000, the very values of the passes, where a
                // voxel must still be counted.
                v[i] = static_cast<float>(5000 + 20 * (r % 251));
                break;
            case 2:
                v[i] = static_cast<float>(r % 20000) * 0.5f;
                break;
            default:
                v[i] = 0.0f;
                break;
        }
    }
    // Fixes the maximum, and with it the 250 passes, whatever the generator produced.
    v[0] = 10000.0f;
    const TracheaSearchResult r = searchTracheaThreshold(map);
    ASSERT_EQ(r.passes.size(), 250u);
    for (std::size_t k = 0; k < r.passes.size(); ++k) {
        const float t = static_cast<float>(r.passes[k]);
        std::int64_t expected = 0;
        for (std::size_t i = 0; i < n; ++i) {
            expected += t <= v[i] && v[i] <= 10000.0f;
        }
        ASSERT_EQ(r.passCounts[k], expected) << "pass " << r.passes[k];
    }
}

// The spacing differs between axes and the origin is not zero, so a geometry that was reset to
// defaults would be noticed.
TEST(TracheaSearch, FinalObjectIsMedianFilteredAndKeepsTheGeometry) {
    auto map = makeCube(20, 0.0f);
    const double spacing[3] = {0.7, 0.7, 1.25};
    map->SetSpacing(spacing);
    const double origin[3] = {-10.0, 5.0, 2.5};
    map->SetOrigin(origin);
    for (int z = 5; z < 15; ++z) {
        for (int y = 5; y < 15; ++y) {
            for (int x = 5; x < 15; ++x) {
                map->SetPixel({{x, y, z}}, 10000.0f);
            }
        }
    }
    // A 3 x 3 x 3 cube fills 27 of the 125 voxels of a radius-2 median: removed.
    for (int z = 1; z < 4; ++z) {
        for (int y = 1; y < 4; ++y) {
            for (int x = 1; x < 4; ++x) {
                map->SetPixel({{x, y, z}}, 10000.0f);
            }
        }
    }
    const TracheaSearchResult r = searchTracheaThreshold(map);

    // The window around (2, 2, 2) covers 0 to 4 on each axis: it holds the whole small cube but
    // nothing of the large one, which begins at 5. A median needs 63 of 125 voxels to be set, and
    // 27 are not enough. The window around (10, 10, 10) is full.
    EXPECT_EQ(r.unfiltered->GetPixel({{2, 2, 2}}), 128);
    EXPECT_EQ(r.object->GetPixel({{2, 2, 2}}), 0);
    EXPECT_EQ(r.object->GetPixel({{10, 10, 10}}), 128);
    EXPECT_EQ(countValue(r.object, 128) + countValue(r.object, 0), 8000);
    EXPECT_EQ(r.object->GetSpacing(), map->GetSpacing());
    EXPECT_EQ(r.object->GetOrigin(), map->GetOrigin());
    EXPECT_EQ(r.unfiltered->GetSpacing(), map->GetSpacing());
}

// Uses a map that fires the stop rule, and compares every byte of both objects, so a result that
// depended on the timing of threads would show up here.
TEST(TracheaSearch, TwoRunsGiveTheSameResult) {
    const CtImage::Pointer map = makeMap({{5010.0f, 100001}, {10000.0f, 34999}});
    const TracheaSearchResult a = searchTracheaThreshold(map);
    const TracheaSearchResult b = searchTracheaThreshold(map);
    EXPECT_EQ(a.threshold, b.threshold);
    EXPECT_EQ(a.passes, b.passes);
    EXPECT_EQ(a.passCounts, b.passCounts);
    EXPECT_EQ(bytes(a.object), bytes(b.object));
    EXPECT_EQ(bytes(a.unfiltered), bytes(b.unfiltered));
}

// An image fresh from New() has no regions and so no voxels; it is refused like a null pointer,
// before a maximum is looked for.
TEST(TracheaSearch, RejectsMissingOrEmptyMaps) {
    EXPECT_THROW(searchTracheaThreshold(nullptr), std::invalid_argument);
    EXPECT_THROW(searchTracheaThreshold(CtImage::New()), std::invalid_argument);
}

// ---------------------------------------------------------------------------------------------
// Marking the mask.

MaskImage::Pointer makeMask(int nx, int ny, int nz) {
    // Starts at 0 everywhere, since Allocate alone leaves the voxels undefined and the tests count
    // them.
    auto mask = MaskImage::New();
    MaskImage::RegionType region;
    region.SetIndex({{0, 0, 0}});
    region.SetSize({{static_cast<itk::SizeValueType>(nx), static_cast<itk::SizeValueType>(ny),
                     static_cast<itk::SizeValueType>(nz)}});
    mask->SetRegions(region);
    mask->Allocate();
    mask->FillBuffer(0);
    return mask;
}

// Object values 128, 2 and 255 mark a voxel, 0 and 1 do not. The mark also replaces a 255 already
// in the mask.
TEST(MarkTrachea, WritesOnly128WhereTheObjectIsAboveOne) {
    auto mask = makeMask(6, 5, 4);
    auto object = makeMask(6, 5, 4);
    unsigned char *m = mask->GetBufferPointer();
    unsigned char *o = object->GetBufferPointer();
    const std::size_t n = 6 * 5 * 4;
    const unsigned char objectValues[] = {0, 128, 1, 2, 255};
    // The periods 3 and 5 share no factor, so within 15 voxels each object value meets both a 255
    // and a 0 in the mask.
    for (std::size_t i = 0; i < n; ++i) {
        m[i] = (i % 3 == 0) ? 255 : 0;
        o[i] = objectValues[i % 5];
    }
    // Must be taken before the call, which writes into the mask itself.
    const std::vector<unsigned char> before = bytes(mask);

    const std::int64_t marked = orvane::markTrachea(object, mask);

    std::int64_t expected = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (o[i] > 1) {
            ++expected;
            EXPECT_EQ(m[i], 128) << "voxel " << i;
        } else {
            EXPECT_EQ(m[i], before[i]) << "voxel " << i;
        }
    }
    EXPECT_EQ(marked, expected);
    EXPECT_EQ(countValue(mask, 255) + countValue(mask, 128) + countValue(mask, 0),
              static_cast<std::int64_t>(n));
}

// The return value counts the voxels of the object given, not the voxels that changed: marking the
// same object again returns 2 once more, though the mask stays as it was.
TEST(MarkTrachea, CountRestartsAndEarlierMarksStay) {
    auto mask = makeMask(4, 4, 4);
    auto first = makeMask(4, 4, 4);
    auto second = makeMask(4, 4, 4);
    first->SetPixel({{0, 0, 0}}, 128);
    first->SetPixel({{1, 0, 0}}, 128);
    second->SetPixel({{3, 3, 3}}, 128);

    EXPECT_EQ(orvane::markTrachea(first, mask), 2);
    EXPECT_EQ(orvane::markTrachea(first, mask), 2);
    EXPECT_EQ(orvane::markTrachea(second, mask), 1);
    EXPECT_EQ(mask->GetPixel({{0, 0, 0}}), 128);
    EXPECT_EQ(mask->GetPixel({{1, 0, 0}}), 128);
    EXPECT_EQ(mask->GetPixel({{3, 3, 3}}), 128);
    EXPECT_EQ(countValue(mask, 128), 3);
}

TEST(MarkTrachea, RejectsImagesOfDifferentSize) {
    auto mask = makeMask(4, 4, 4);
    auto object = makeMask(4, 4, 5);
    EXPECT_THROW(orvane::markTrachea(object, mask), std::invalid_argument);
}

}  // namespace

// The median limited to the object's surroundings equals ITK's median of the whole volume with
// the radius of the spacing, also where the object touches the volume's border.
TEST(TracheaSearch, MedianNearObjectEqualsTheWholeMedian) {
    struct Case {
        double spacing[3];
        std::array<int, 3> radius;
    };
    // The radius is chosen per axis and shrinks as voxels grow: here it is 2 up to 1.25 mm, 1 at 2
    // and 2.5 mm, and 0 from 3 mm on. A radius of 0 makes the window a single voxel, so the median
    // changes nothing.
    const Case cases[] = {{{1.0, 1.0, 1.0}, {2, 2, 2}},
                          {{0.7, 0.7, 2.0}, {2, 2, 1}},
                          {{1.25, 2.5, 0.5}, {2, 1, 2}},
                          {{3.0, 3.0, 4.0}, {0, 0, 0}}};
    for (const Case &c : cases) {
        // Offset 0 puts the object into the low corner, 9 keeps it clear of every border by more
        // than the radius, and 18 pushes it against the far sides of y and z and up to x = 29. At
        // a border ITK's filter repeats the edge voxels, and the limited one has to match that.
        for (const int offset : {0, 9, 18}) {
            SCOPED_TRACE(testing::Message() << "spacing " << c.spacing[0] << " " << c.spacing[1]
                                            << " " << c.spacing[2] << ", offset " << offset);
            auto object = orvane::MaskImage::New();
            orvane::MaskImage::RegionType region;
            region.SetSize({30, 24, 20});
            object->SetRegions(region);
            object->SetSpacing(c.spacing);
            // The argument asks for voxels set to 0; the loop below only ever sets 128.
            object->Allocate(true);
            std::uint32_t state = 12345u + offset;
            for (int z = 0; z < 8; ++z) {
                for (int y = 0; y < 10; ++y) {
                    for (int x = 0; x < 12; ++x) {
                        state = state * 1664525u + 1013904223u;
                        // Clamping keeps the index on the grid: with offset 18, z from 1 to 7 all
                        // land on slice 19. Several steps may then hit one voxel, which does no
                        // harm as none is ever cleared.
                        const int at[3] = {std::min(29, x + offset), std::min(23, y + offset),
                                           std::min(19, z + offset)};
                        // The top four bits give 0 to 15, so about 10 in 16 voxels are set. A
                        // ragged object like this makes the median decide both ways.
                        if ((state >> 28) < 10) {
                            object->SetPixel({{at[0], at[1], at[2]}}, 128);
                        }
                    }
                }
            }
            EXPECT_EQ(orvane::tracheaMedianRadius(object), c.radius);
            auto whole = itk::MedianImageFilter<orvane::MaskImage, orvane::MaskImage>::New();
            whole->SetInput(object);
            orvane::MaskImage::SizeType radius;
            for (int d = 0; d < 3; ++d) {
                radius[d] = static_cast<itk::SizeValueType>(c.radius[d]);
            }
            whole->SetRadius(radius);
            whole->Update();
            const auto near = orvane::medianNearObject(object);
            const std::size_t n = region.GetNumberOfPixels();
            ASSERT_TRUE(std::equal(near->GetBufferPointer(), near->GetBufferPointer() + n,
                                   whole->GetOutput()->GetBufferPointer()));
            // Two empty images would be equal too, so the comparison above counts only if
            // something survived the filter.
            EXPECT_GT(std::count(near->GetBufferPointer(), near->GetBufferPointer() + n, 128), 0);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// A map that holds only a box of its grid (a trachea run's), every other voxel 0.

// The voxels of `box` of a whole image, in an image on the same grid that holds that box alone.
template <typename Image>
typename Image::Pointer heldBox(const Image *whole, const typename Image::RegionType &box) {
    // Spacing, origin and direction come from the whole image, while the buffered region is only
    // the box. The regions must be set before Allocate, which sizes the buffer from them. The box
    // must lie inside the whole image's buffer, because GetPixel does not check its index.
    auto held = Image::New();
    held->CopyInformation(whole);
    held->SetLargestPossibleRegion(whole->GetLargestPossibleRegion());
    held->SetBufferedRegion(box);
    held->SetRequestedRegion(box);
    held->Allocate();
    for (itk::ImageRegionIteratorWithIndex<Image> it(held, box); !it.IsAtEnd(); ++it) {
        it.Set(whole->GetPixel(it.GetIndex()));
    }
    return held;
}

struct BoxCase {
    const char *name;
    float link;         // the value beside the seeds' cube
    long lo[3], hi[3];  // where the map's positive values lie, inclusive
};

void PrintTo(const BoxCase &c, std::ostream *os) {
    *os << c.name;
}

class TracheaSearchOfABox : public testing::TestWithParam<BoxCase> {};

// The search of the box gives the whole map's passes, counts, threshold and objects; the objects
// of a box (TracheaObjects::Box) are the whole grid's there and 0 around, and their voxel lists
// mark the same voxels.
TEST_P(TracheaSearchOfABox, GivesTheWholeMapsSearch) {
    const BoxCase &c = GetParam();
    auto whole = makeCube(30, 0.0f);
    // The array is a temporary, which is fine because SetSpacing copies the three numbers before
    // the statement ends. Voxels of 64 mm3 bring a box of some thousand voxels into the range of
    // the volume limits.
    whole->SetSpacing(std::array<double, 3>{4.0, 4.0, 4.0}.data());
    CtImage::RegionType box;
    for (int d = 0; d < 3; ++d) {
        box.SetIndex(d, c.lo[d]);
        box.SetSize(d, static_cast<itk::SizeValueType>(c.hi[d] - c.lo[d] + 1));
    }
    // A lumen of strong values around a seed cube, and weaker ones around it, in the box.
    for (itk::ImageRegionIteratorWithIndex<CtImage> it(whole, box); !it.IsAtEnd(); ++it) {
        const auto i = it.GetIndex();
        // Distance to the nearest side of the box, 0 in its outermost layer. The start value only
        // has to exceed any distance in a grid of 30.
        long edge = 100;
        for (int d = 0; d < 3; ++d) {
            edge = std::min({edge, i[d] - c.lo[d], c.hi[d] - i[d]});
        }
        // With strong links the outer layer is 3000 to 3240, below the first pass at 5000, so it
        // is positive but never counted. With weak links it is 20, below the link value of 30.
        const float shell = c.link > 1000.0f ? 3000.0f + 40.0f * float(i[0] % 7) : 20.0f;
        // Layers 0, 1 to 2, and 3 inwards. For the box named Inside, 13 x 14 x 22 voxels, that
        // leaves 7 x 8 x 16 = 896 seed voxels.
        it.Set(edge >= 3 ? 10000.0f : edge >= 1 ? c.link : shell);
    }
    const TracheaSearchResult all = searchTracheaThreshold(whole);
    const CtImage::Pointer held = heldBox<CtImage>(whole, box);
    const TracheaSearchResult part = searchTracheaThreshold(held);
    const TracheaSearchResult boxed = searchTracheaThreshold(held, orvane::TracheaObjects::Box);
    for (const TracheaSearchResult *r : {&part, &boxed}) {
        EXPECT_EQ(r->maximum, all.maximum);
        EXPECT_EQ(r->passes, all.passes);
        EXPECT_EQ(r->passCounts, all.passCounts);
        EXPECT_EQ(r->threshold, all.threshold);
        EXPECT_EQ(r->dropRuleFired, all.dropRuleFired);
        EXPECT_EQ(r->fallbackUsed, all.fallbackUsed);
    }
    // By default the objects cover the whole grid even if the map held only a box, so their
    // buffers can be compared directly. Those asked for as Box must be spread over the grid first.
    EXPECT_EQ(bytes(part.object), bytes(all.object));
    EXPECT_EQ(bytes(part.unfiltered), bytes(all.unfiltered));
    EXPECT_EQ(bytes(orvane::onWholeGrid(boxed.object)), bytes(all.object));
    EXPECT_EQ(bytes(orvane::onWholeGrid(boxed.unfiltered)), bytes(all.unfiltered));
    // A boxed object still knows its full grid; onWholeGrid and markTrachea depend on that to
    // place its voxels.
    EXPECT_EQ(boxed.object->GetLargestPossibleRegion(), whole->GetLargestPossibleRegion());
    EXPECT_EQ(boxed.object->GetSpacing(), whole->GetSpacing());
    EXPECT_GT(countValue(all.object, 128), 0);
    // Half of 30 is 15, and the highest grid value not above it is 5000 - 20 * 250 = 0. That pass
    // counts all 27000 voxels of the grid, although the held box has only 4004, so the zeros
    // outside the box have to be added to the count.
    if (c.link < 40.0f) {
        ASSERT_FALSE(all.passes.empty());
        EXPECT_LE(all.passes.front(), 0);
    }

    auto marks = MaskImage::New();
    marks->CopyInformation(all.object);
    marks->SetRegions(all.object->GetBufferedRegion());
    marks->Allocate();
    // 7 is neither background nor a mark, so a voxel that was wrongly cleared or written would
    // show.
    marks->FillBuffer(7);
    auto listed = MaskImage::New();
    listed->CopyInformation(all.object);
    listed->SetRegions(all.object->GetBufferedRegion());
    listed->Allocate();
    listed->FillBuffer(7);
    const std::int64_t marked = orvane::markTrachea(boxed.object, marks);
    EXPECT_EQ(marked, countValue(all.object, 128));
    EXPECT_EQ(orvane::markTrachea(orvane::objectVoxels(boxed.object), listed), marked);
    EXPECT_EQ(bytes(marks), bytes(listed));
    // The list from the box equals the list from the whole grid, so its entries number voxels on
    // the grid, not within the box, and come in the same order.
    EXPECT_EQ(orvane::objectVoxels(boxed.object), orvane::objectVoxels(all.object));
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, TracheaSearchOfABox,
    testing::Values(BoxCase{"Inside", 6000.0f, {8, 9, 4}, {20, 22, 25}},
                    BoxCase{"AtTheGridsEdge", 6000.0f, {0, 10, 0}, {14, 29, 29}},
                    // Links under 40: the search starts at 0 and counts every voxel of the grid.
                    BoxCase{"WeakSeeds", 30.0f, {8, 9, 4}, {20, 22, 25}}),
    [](const testing::TestParamInfo<BoxCase> &info) { return info.param.name; });

// The map's buffer of 8 x 8 x 8 voxels reaches beyond its stated grid of 4 x 4 x 4, so a place in
// the buffer has no valid place on the grid.
TEST(TracheaSearch, RejectsABufferOffTheGrid) {
    auto map = makeCube(8, 0.0f);
    CtImage::RegionType grid;
    grid.SetSize({{4, 4, 4}});
    map->SetLargestPossibleRegion(grid);
    EXPECT_THROW(searchTracheaThreshold(map), std::invalid_argument);
    auto object = MaskImage::New();
    object->SetRegions(grid);
    object->Allocate();
    object->FillBuffer(128);
    auto mask = MaskImage::New();
    CtImage::RegionType other;
    other.SetSize({{4, 4, 5}});
    mask->SetRegions(other);
    mask->Allocate();
    EXPECT_THROW(orvane::markTrachea(object, mask), std::invalid_argument);
    // The mask has 4 * 4 * 5 = 80 voxels, numbered 0 to 79, so 80 is the first number past its
    // end.
    EXPECT_THROW(orvane::markTrachea(std::vector<int>{80}, mask), std::invalid_argument);
    EXPECT_THROW(orvane::onWholeGrid(nullptr), std::invalid_argument);
}

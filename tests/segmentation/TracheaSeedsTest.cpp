// The trachea from any voxel of its lumen, from the top slice down to above the carina: on a
// noisy phantom (lumen noise 50 HU, streaks near the neck) at full resolution and at 4 mm, and
// on real scans of the shared data folder (skipped when absent). Every seed finds the trachea,
// and all of them the same object.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <ostream>

#include <itkImageRegionConstIteratorWithIndex.h>

#include "ChestPhantom.h"
#include "ConnectivityInput.h"
#include "LumenSeed.h"
#include "LumenSeeds.h"
#include "PhantomFixtures.h"
#include "PropagationBox.h"
#include "SegmentationRun.h"
#include "TestVolumes.h"
#include "VolumeReader.h"

using namespace orvane;
namespace fs = std::filesystem;

namespace {

void expectOneTrachea(const std::string &name, const CtImage *ct,
                      const std::vector<test::LumenSeed> &seeds, const MaskImage *truth) {
    ASSERT_GE(seeds.size(), 4u) << name;
    double lo = 1e30, hi = 0, worstDice = 1;
    for (const test::LumenSeed &s : seeds) {
        const test::TracheaFromSeed t = test::tracheaFromSeed(ct, s.at);
        EXPECT_TRUE(t.found) << name << ": no trachea from the " << s.kind << " voxel " << s.at.x
                             << " " << s.at.y << " " << s.at.z << " ("
                             << ct->GetPixel({{s.at.x, s.at.y, s.at.z}}) << " HU)";
        if (t.found) {
            lo = std::min(lo, t.ml);
            hi = std::max(hi, t.ml);
            if (truth) {
                worstDice = std::min(worstDice, test::dice(t.mask, 128, truth));
            }
        }
    }
    std::printf("%s: %zu seeds, %.2f..%.2f ml", name.c_str(), seeds.size(), lo, hi);
    if (truth) {
        std::printf(", Dice >= %.3f", worstDice);
    }
    std::printf("\n");
    EXPECT_LE(hi, lo * 1.01) << name;
}

struct PhantomCase {
    const char *name;
    int sizeX, sizeZ;  // square slices
    double spacing, spacingZ;
    int step;  // seeds in every step-th slice of the lumen
};

void PrintTo(const PhantomCase &c, std::ostream *os) {
    *os << c.name;
}

}  // namespace

class TracheaFromAnyLumenVoxel : public testing::TestWithParam<PhantomCase> {};

TEST_P(TracheaFromAnyLumenVoxel, OfANoisyPhantom) {
    const PhantomCase &c = GetParam();
    const Phantom phantom = test::noisyTracheaPhantom(c.sizeX, c.sizeZ, c.spacing, c.spacingZ);
    const CtImage::Pointer ct = test::phantomCt(phantom);
    expectOneTrachea(c.name, ct, test::lumenSeeds(ct, c.step), phantom.trachea);
}

// The full-resolution case is costly: a few slices of seeds, one in the streaks near the top.
INSTANTIATE_TEST_SUITE_P(Phantoms, TracheaFromAnyLumenVoxel,
                         testing::Values(PhantomCase{"FullResolution", 512, 150, 0.7, 2.5, 40},
                                         PhantomCase{"FourMillimetres", 90, 94, 4.0, 4.0, 3}),
                         [](const testing::TestParamInfo<PhantomCase> &info) {
                             return info.param.name;
                         });

class TracheaFromAnyLumenVoxelOfARealScan : public testing::TestWithParam<const char *> {};

TEST_P(TracheaFromAnyLumenVoxelOfARealScan, FindsOneTrachea) {
    const fs::path path = fs::path(ORVANE_SHARED_CT_DATA) / GetParam() / "ct.hdr";
    if (!fs::exists(path)) {
        GTEST_SKIP() << path << " is absent";
    }
    const auto reader = readVolume(path.string());
    expectOneTrachea(GetParam(), reader->GetOutput(), test::lumenSeeds(reader->GetOutput(), 2),
                     nullptr);
}

INSTANTIATE_TEST_SUITE_P(SharedData, TracheaFromAnyLumenVoxelOfARealScan,
                         testing::Values("cip_ct64", "lungpetctdx_a0002"));

// The trachea run propagates only the levels its search reads: from seeds in the lumen, in
// soft tissue and in the lungs (whose strongest link lies under half the top), the search of that
// map gives the passes, counts, threshold and object of the whole map's.
TEST(TracheaSearchLevels, GiveTheWholeMapsSearch) {
    const Phantom phantom = test::noisyTracheaPhantom(90, 94, 4.0, 4.0);
    const CtImage::Pointer ct = test::phantomCt(phantom);
    std::vector<VoxelIndex> seeds;
    const std::vector<test::LumenSeed> lumen = test::lumenSeeds(ct, 6);
    for (std::size_t i = 0; i < lumen.size(); i += 3) {
        seeds.push_back(lumen[i].at);
    }
    seeds.push_back(test::tracheaSeed(phantom, test::neckSlice(phantom, 40)));
    const VoxelIndex top = lumen.front().at;
    seeds.push_back({top.x + 12, top.y, top.z});  // soft tissue beside the trachea
    for (int x = 0; x < 90; ++x) {                // the lungs, whose links to the seed are weak
        if (phantom.lungs->GetPixel({{x, 45, 47}})) {
            seeds.push_back({x + 4, 45, 47});
            break;
        }
    }
    int weak = 0;
    for (const VoxelIndex &seed : seeds) {
        SCOPED_TRACE(testing::Message() << seed.x << " " << seed.y << " " << seed.z);
        const std::vector<int> list{linearIndex(seed, 90, 90)};
        ConnectivityRun run;
        run.mean = -970;
        run.automaticSeed = false;
        run.moveSeedsToLumen = true;
        std::vector<int> used = list;
        const TracheaSearchResult whole = searchTracheaThreshold(runConnectivity(ct, used, run));
        run.tracheaSearchLevels = true;
        used = list;
        const CtImage::Pointer stopped = runConnectivity(ct, used, run);
        const TracheaSearchResult part = searchTracheaThreshold(stopped);
        EXPECT_EQ(part.maximum, whole.maximum);
        EXPECT_EQ(part.passes, whole.passes);
        EXPECT_EQ(part.passCounts, whole.passCounts);
        EXPECT_EQ(part.threshold, whole.threshold);
        EXPECT_EQ(test::differingVoxels(part.object.GetPointer(), whole.object.GetPointer()), 0);
        EXPECT_EQ(
            test::differingVoxels(part.unfiltered.GetPointer(), whole.unfiltered.GetPointer()), 0);
        weak += !whole.passes.empty() && whole.passes.front() < whole.maximum / 2;
    }
    EXPECT_GE(weak, 1);  // the lung's seed starts below half the top
    EXPECT_EQ(tracheaSearchLowestLevel(ct, {-1, 90 * 90 * 94}, -970, 50), 1);
}

// The trachea run's map holds the box its propagation reached, grown from a small box around
// the seed: there the values of the whole volume's propagation stopped at the same level, which
// is 0 everywhere else; for every thread count.
TEST(TracheaSearchLevels, MapHoldsTheReachedBoxOfTheWholeMap) {
    const Phantom phantom = test::noisyTracheaPhantom(90, 94, 4.0, 4.0);
    const CtImage::Pointer ct = test::phantomCt(phantom);
    const VoxelIndex seed = test::tracheaSeed(phantom, test::neckSlice(phantom, 40));
    const std::vector<int> given{linearIndex(seed, 90, 90)};
    const std::vector<int> grown = moveToLumen(ct, given, -970, 50);
    ConnectivityParams params = connectivityParams(ct, -970, 50);
    params.lowestLevel = tracheaSearchLowestLevel(ct, grown, -970, 50);
    ASSERT_GT(params.lowestLevel, 1);
    const CtImage::Pointer whole = mapOnGrid(ct);
    computeFuzzyConnectednessMap(ct->GetBufferPointer(), params, grown.data(),
                                 static_cast<int>(grown.size()), whole->GetBufferPointer());
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        ConnectivityRun run;
        run.mean = -970;
        run.threads = threads;
        run.automaticSeed = false;
        run.moveSeedsToLumen = true;
        run.tracheaSearchLevels = true;
        std::vector<int> seeds = given;
        const CtImage::Pointer map = runConnectivity(ct, seeds, run);
        EXPECT_EQ(map->GetLargestPossibleRegion(), ct->GetBufferedRegion());
        const CtImage::RegionType box = map->GetBufferedRegion();
        // Grown beyond the first box (40 mm around the seed), yet not the whole volume.
        EXPECT_GT(box.GetSize(2), 2u * 10u + 1u);
        EXPECT_LT(box.GetNumberOfPixels(), ct->GetBufferedRegion().GetNumberOfPixels());
        long differing = 0, outside = 0;
        for (itk::ImageRegionConstIteratorWithIndex<CtImage> it(whole, whole->GetBufferedRegion());
             !it.IsAtEnd(); ++it) {
            if (box.IsInside(it.GetIndex())) {
                differing += map->GetPixel(it.GetIndex()) != it.Get();
            } else {
                outside += it.Get() != 0.0f;
            }
        }
        EXPECT_EQ(differing, 0);
        EXPECT_EQ(outside, 0);
    }
}

TEST(PropagationBox, RefusesAWholeMapOrNoSeed) {
    const CtImage::Pointer ct = test::makeVolume(8, 8, 8, [](int, int, int) { return -1000.0f; });
    ConnectivityParams params = connectivityParams(ct, -970, 50);
    params.lowestLevel = 1;
    EXPECT_THROW(propagateInBox(ct, params, {0}, {}), std::invalid_argument);
    params.lowestLevel = 5000;
    EXPECT_THROW(propagateInBox(ct, params, {-1, 512}, {}), std::invalid_argument);
    params.dimZ = 9;
    EXPECT_THROW(propagateInBox(ct, params, {0}, {}), std::invalid_argument);
    params.dimZ = 8;
    const CtImage::Pointer map = propagateInBox(ct, params, {0}, {});
    EXPECT_EQ(map->GetPixel({{0, 0, 0}}), 10000.0f);
    EXPECT_EQ(map->GetBufferedRegion(), ct->GetBufferedRegion());  // 40 mm reach the whole
}

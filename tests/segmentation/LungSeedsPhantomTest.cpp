// The automatic seeds on the chest phantom, whole runs: both lungs where the airways reach only
// one, the one-seed mask where they reach both; the trachea only from air inside the body.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "AutomaticSeed.h"
#include "MaskMeasurement.h"
#include "PhantomFixtures.h"
#include "SeedList.h"
#include "SegmentationRun.h"
#include "TestVolumes.h"

using namespace orvane;

namespace {


// Turns a connectivity map into a 0/255-style lung mask by the rule setLungMaskRule puts on the
// filter, so no threshold is repeated here. Update has to run before GetOutput, or the image would
// hold no pixels; the returned smart pointer keeps the output alive once the filter is gone.
MaskImage::Pointer lungMask(const CtImage *map) {
    auto threshold = MaskCommitFilter::New();
    threshold->SetInput(map);
    setLungMaskRule(threshold);
    threshold->Update();
    return threshold->GetOutput();
}

// What one lung run leaves behind: the seed list after the run, with any automatic seeds added,
// the mask, and the volume of the voxels labelled 255.
struct LungRun {
    std::vector<int> seeds;
    MaskImage::Pointer mask;
    float ml = 0.0f;
};

// An empty list asks for the automatic step; a list with seeds grows from those alone. The list is
// taken by value because runConnectivity adds the seeds it finds to it, and the caller reads them
// from the result.
LungRun lungRun(const CtImage *ct, std::vector<int> seeds) {
    LungRun r;
    ConnectivityRun run;
    // Has to be read before the run, which may fill the list.
    run.automaticSeed = seeds.empty();
    r.mask = lungMask(runConnectivity(ct, seeds, run));
    r.seeds = seeds;
    r.ml = voxelsToMillilitres(countLabel(r.mask, 255), ct->GetSpacing());
    return r;
}

}  // namespace

// Grows once from the whole automatic list and once from its first seed, then compares voxel by
// voxel. At least two seeds are required, since with one the two runs would be the same and the
// comparison would show nothing.
TEST(LungSeedsOnThePhantom, WhereTheAirwaysReachBothLungsTheMaskIsTheOneSeedMask) {
    const Phantom phantom = test::makeCoarsePhantom();
    const CtImage::Pointer ct = test::phantomCt(phantom);
    const LungRun all = lungRun(ct, {});
    ASSERT_GE(all.seeds.size(), 2u);
    const LungRun first = lungRun(ct, {all.seeds[0]});
    EXPECT_EQ(test::differingVoxels(all.mask.GetPointer(), first.mask.GetPointer()), 0);
    std::printf(
        "default phantom: %zu seeds; one seed %.1f ml Dice %.4f, all seeds %.1f ml "
        "Dice %.4f (lungs %.1f ml)\n",
        all.seeds.size(), first.ml, test::dice(first.mask, 255, phantom.lungs), all.ml,
        test::dice(all.mask, 255, phantom.lungs),
        voxelsToMillilitres(countLabel(phantom.lungs, 255), ct->GetSpacing()));
}

// What real scans show around and below the lungs: every automatic seed lies in the lungs or
// airways, and the mask is the lungs.
struct SurroundingsCase {
    // Becomes the last part of the test's name, so it has to be unique and made of letters, digits
    // and underscores, without spaces.
    const char *name;
    // Changes default parameters in place. A plain function pointer is enough because the lambdas
    // below capture nothing.
    void (*set)(PhantomParams &);
};

// Found by googletest through the argument's namespace; without it a failing case would be printed
// as the raw bytes of the struct.
void PrintTo(const SurroundingsCase &c, std::ostream *os) {
    *os << c.name;
}

class LungSeedsWithSurroundings : public testing::TestWithParam<SurroundingsCase> {};

// Checks the seeds first and the grown mask second, so a failure tells a misplaced seed from
// growth that went wrong.
TEST_P(LungSeedsWithSurroundings, LieInTheLungsAndGrowTheLungs) {
    PhantomParams params;
    GetParam().set(params);
    const Phantom phantom = test::makeCoarsePhantom(params);
    const CtImage::Pointer ct = test::phantomCt(phantom);
    const AutomaticSeedResult automatic = findAutomaticSeed(ct);
    ASSERT_TRUE(automatic.found) << automatic.failure;
    for (const SeedPoint &seed : automatic.seeds) {
        const itk::Index<3> at{{seed.x, seed.y, seed.z}};
        // The airways count as a hit too: a seed in the trachea is accepted although the lung mask
        // is 0 there.
        EXPECT_TRUE(phantom.lungs->GetPixel(at) || phantom.trachea->GetPixel(at))
            << seed.x << " " << seed.y << " " << seed.z << ": " << seed.value << " HU";
    }
    // Runs the automatic step again, inside runConnectivity; the result above serves to look at
    // the seeds, the reason for failure and the number dropped.
    const LungRun run = lungRun(ct, {});
    const double dice = test::dice(run.mask, 255, phantom.lungs);
    std::printf("%s: %zu seeds (%zu dropped), %.1f ml, Dice %.4f (lungs %.1f ml)\n",
                GetParam().name, automatic.seeds.size(), automatic.dropped.size(), run.ml, dice,
                voxelsToMillilitres(countLabel(phantom.lungs, 255), ct->GetSpacing()));
    // Dice is twice the overlap over the sum of both sizes. A mask with the whole lungs and a
    // tenth more voxels gives 2 / 2.1 = 0.952 and passes; an eighth more gives 2 / 2.125 = 0.941
    // and fails.
    EXPECT_GT(dice, 0.95);
}

INSTANTIATE_TEST_SUITE_P(
    Phantoms, LungSeedsWithSurroundings,
    testing::Values(
        SurroundingsCase{"CouchInTheBoneRange", [](PhantomParams &p) { p.couch = true; }},
        SurroundingsCase{"BodyTouchesTheBorder",
                         [](PhantomParams &p) { p.bodyTouchesBorder = true; }},
        SurroundingsCase{"Padding2048", [](PhantomParams &p) { p.fovPaddingHU = -2048; }},
        SurroundingsCase{"Padding3024", [](PhantomParams &p) { p.fovPaddingHU = -3024; }},
        SurroundingsCase{"StomachBubble", [](PhantomParams &p) { p.stomachBubble = true; }},
        SurroundingsCase{"AllAtOnce",
                         [](PhantomParams &p) {
                             // The four surroundings together, as one may hide or join another:
                             // here the body touches the border of an image that is also padded.
                             p.couch = true;
                             p.fovPaddingHU = -3024;
                             p.stomachBubble = true;
                             p.bodyTouchesBorder = true;
                         }}),
    [](const testing::TestParamInfo<SurroundingsCase> &info) { return info.param.name; });

// The variants show what they are meant to: bone-range couch pixels below the body, the padding
// outside the round field of view, and gas that is not lung in the middle slice.
TEST(LungSeedsWithSurroundings, ThePhantomVariantsShowWhatTheySay) {
    // Counts the pixels of slice 32 for which the given test holds, each true adding 1. It reads
    // the phantom's own CT and lung mask, and its bounds assume the 160 x 160 coarse grid.
    const auto middle = [](const Phantom &p, auto count) {
        long n = 0;
        for (int y = 0; y < 160; ++y) {
            for (int x = 0; x < 160; ++x) {
                const itk::Index<3> at{{x, y, 32}};
                n += count(x, y, p.ct->GetPixel(at), p.lungs->GetPixel(at));
            }
        }
        return n;
    };
    PhantomParams params;
    params.couch = true;
    EXPECT_GT(middle(test::makeCoarsePhantom(params),
                     [](int, int y, short v, int) { return y > 110 && v >= 500 && v <= 3000; }),
              100);
    // Back to the defaults, so that each variant is looked at by itself.
    params = {};
    params.fovPaddingHU = -3024;
    const Phantom padded = test::makeCoarsePhantom(params);
    // The corner is about 112 pixels from the centre of the slice and falls outside the circle;
    // the middle of the top row, read next, is about 80 away and falls inside.
    EXPECT_EQ(padded.ct->GetPixel({{0, 0, 32}}), -3024);
    EXPECT_GE(padded.ct->GetPixel({{80, 0, 32}}), -1010);  // inside the circle: air
    params = {};
    params.stomachBubble = true;
    const Phantom stomach = test::makeCoarsePhantom(params);
    // Air around the body also passes this test, so the count alone proves nothing. The plain
    // phantom has that air as well, and the excess of more than 100 pixels is what the bubble
    // adds.
    EXPECT_GT(middle(stomach, [](int x, int, short v, int lung) { return x > 80 && v < -900 && !lung; }),
              middle(test::makeCoarsePhantom(), [](int x, int, short v, int lung) {
                  return x > 80 && v < -900 && !lung;
              }) + 100);
}

// A lung run whose mask reaches the air around the body: refused when its seeds are the
// automatic ones (a wide intensity range grows them out of the lungs), reported when the seeds
// were given (one in the air beside the body); a lung mask passes.
TEST(LungMaskCheck, RefusesAutomaticSeedsAndWarnsOfGivenOnes) {
    const Phantom phantom = test::makeCoarsePhantom();
    const CtImage::Pointer ct = test::phantomCt(phantom);
    struct Case {
        const char *name;
        std::vector<int> seeds;
        int mean, sigma;
        bool refused;
        const char *warning;
    };
    // Column 3, row 80, slice 32 on the 160 x 160 grid: 3 + 160 * (80 + 160 * 32) = 832003.
    const int outside = linearIndex({3, 80, 32}, 160, 160);
    const Case cases[] = {
        {"automatic seeds, lungs", {}, -870, 50, false, ""},
        {"automatic seeds, wide range", {}, -600, 300, true, ""},
        {"a seed beside the body", {outside}, -870, 50, false,
         "the lung mask reaches the edge of the image, in the air around the body"},
    };
    for (const Case &c : cases) {
        // A copy, because the run may change the list and the case's own seeds are needed
        // afterwards for comparison.
        std::vector<int> seeds = c.seeds;
        ConnectivityRun run;
        run.automaticSeed = c.seeds.empty();
        // Air at -1000 HU is 400 / 300 = 1.3 sigmas from the wide range's mean, but 130 / 50 = 2.6
        // from the lung range's.
        run.mean = c.mean;
        run.sigma = c.sigma;
        run.checkLungMask = true;
        ConnectivityRunReport report;
        // A leftover from an earlier run: the first case expects an empty text, which holds only
        // if the run clears the field itself.
        report.lungMaskWarning = "stale";
        run.report = &report;
        if (c.refused) {
            EXPECT_THROW(runConnectivity(ct, seeds, run), LungMaskOutsideBody) << c.name;
            // A refused run leaves the caller's list as it was, here empty, though the automatic
            // seeds had been found by then.
            EXPECT_EQ(seeds, c.seeds) << c.name;
            continue;
        }
        EXPECT_NO_THROW(runConnectivity(ct, seeds, run)) << c.name;
        EXPECT_EQ(report.lungMaskWarning, c.warning) << c.name;
    }
}

// The first seed alone has to miss much of the lungs and the full list has to recover it; either
// check without the other would not show that the second seed does the work.
TEST(LungSeedsOnThePhantom, ALungNoBronchusOpensIntoGrowsFromItsOwnSeed) {
    const Phantom phantom = test::makeCoarsePhantom(-870.0f, true);
    const CtImage::Pointer ct = test::phantomCt(phantom);
    const LungRun all = lungRun(ct, {});
    // at() throws on an empty list, so a run that found no seed fails the test instead of reading
    // past the end.
    const LungRun first = lungRun(ct, {all.seeds.at(0)});
    // With two lungs of equal size, one alone gives 2 * 0.5 / (0.5 + 1) = 0.67, well under the
    // limit of 0.8 below.
    const double before = test::dice(first.mask, 255, phantom.lungs);
    const double after = test::dice(all.mask, 255, phantom.lungs);
    std::printf(
        "blocked left bronchus: %zu seeds; one seed %.1f ml Dice %.4f, all seeds %.1f ml "
        "Dice %.4f (lungs %.1f ml)\n",
        all.seeds.size(), first.ml, before, all.ml, after,
        voxelsToMillilitres(countLabel(phantom.lungs, 255), ct->GetSpacing()));
    EXPECT_LT(before, 0.8);  // the variant does cut one lung off
    EXPECT_GT(after, 0.95);
}

// Guards the comparison above: the true lungs are the same in both phantoms, so a difference in
// Dice comes from the growth and not from another reference.
TEST(LungSeedsOnThePhantom, BlockingTheBronchusChangesOnlyItsLumen) {
    const Phantom open = test::makeCoarsePhantom();
    const Phantom blocked = test::makeCoarsePhantom(-870.0f, true);
    EXPECT_EQ(test::differingVoxels(open.lungs.GetPointer(), blocked.lungs.GetPointer()), 0);
    const long lumen =
        test::differingVoxels(open.trachea.GetPointer(), blocked.trachea.GetPointer());
    EXPECT_GT(lumen, 0);
    // The runs read the CT, not the masks, so the block has to show there too.
    EXPECT_EQ(test::differingVoxels(open.ct.GetPointer(), blocked.ct.GetPointer()) > 0, true);
}

// A trachea run from seeds in the trachea, and from seeds in the air around the body.
class TracheaFromSeeds : public testing::Test {
protected:
    // Runs once for the suite, as the phantom and the lung run are shared by its tests. They must
    // not write to these; a test that needs a mask to change takes copyOfLungs.
    static void SetUpTestSuite() {
        phantom = new Phantom(test::makeCoarsePhantom());
        ct = test::phantomCt(*phantom);
        lungs = lungRun(ct, {}).mask;
    }
    // Lets go of the images here rather than when the program's static objects are destroyed.
    static void TearDownTestSuite() {
        ct = nullptr;
        lungs = nullptr;
        delete phantom;
    }
    // Grows from the one given voxel: with the automatic step off, no lung seed can join it and
    // hide where the seed was put. The mean is set to -970 for this run.
    static CtImage::Pointer tracheaMap(const VoxelIndex &at) {
        std::vector<int> seeds{linearIndex(at, 160, 160)};
        ConnectivityRun run;
        run.mean = -970;
        run.automaticSeed = false;
        return runConnectivity(ct, seeds, run);
    }
    // CopyInformation brings the geometry but no pixels, and Allocate leaves the buffer unset, so
    // std::copy has to fill the whole of it.
    static MaskImage::Pointer copyOfLungs() {
        auto copy = MaskImage::New();
        copy->CopyInformation(lungs);
        copy->SetRegions(lungs->GetBufferedRegion());
        copy->Allocate();
        std::copy(lungs->GetBufferPointer(),
                  lungs->GetBufferPointer() + lungs->GetBufferedRegion().GetNumberOfPixels(),
                  copy->GetBufferPointer());
        return copy;
    }

    static Phantom *phantom;
    static CtImage::Pointer ct;
    static MaskImage::Pointer lungs;
};

Phantom *TracheaFromSeeds::phantom = nullptr;
CtImage::Pointer TracheaFromSeeds::ct;
MaskImage::Pointer TracheaFromSeeds::lungs;

// extractTrachea writes its label, 128, into the lung mask it is given, which is why the result is
// read from the mask.
TEST_F(TracheaFromSeeds, InTheTracheaMarksIt) {
    const int z = test::neckSlice(*phantom, 5);
    const MaskImage::Pointer mask = copyOfLungs();
    const TracheaRun run = extractTrachea(ct, tracheaMap(test::tracheaSeed(*phantom, z)), mask, "");
    EXPECT_GT(run.marked, 0);
    // A low bar: a mark lying wholly inside the trachea passes once it covers more than a ninth of
    // it, as 2 * (1/9) / (1 + 1/9) = 0.2.
    EXPECT_GT(test::dice(mask, 128, phantom->trachea), 0.2);
}

TEST_F(TracheaFromSeeds, InTheAirAroundTheBodyFindsNoneAndChangesNothing) {
    const int z = test::neckSlice(*phantom, 5);
    for (const VoxelIndex at : {VoxelIndex{3, 3, z}, VoxelIndex{150, 80, z}}) {
        // Makes sure the seed is in air; otherwise the throw could come from a seed in tissue and
        // say nothing about the air around the body.
        ASSERT_LT(ct->GetPixel({{at.x, at.y, at.z}}), -900.0f);
        const MaskImage::Pointer mask = copyOfLungs();
        EXPECT_THROW(extractTrachea(ct, tracheaMap(at), mask, ""), std::runtime_error);
        // The failure has to leave the mask as it was, voxel for voxel.
        EXPECT_EQ(test::differingVoxels(mask.GetPointer(), lungs.GetPointer()), 0);
    }
}

// The seed list around the automatic step, without propagating.
TEST(AutomaticSeedsInTheList, TakeAsManyAsFitInOrder) {
    const CtImage::Pointer ct = test::phantomCt(test::makeCoarsePhantom());
    const AutomaticSeedResult automatic = findAutomaticSeed(ct);
    ASSERT_GE(automatic.seeds.size(), 2u);
    ConnectivityRun run;

    // One place is left in the list and at least two seeds are found, so the first is taken and
    // the rest are left out. The equal entries also show that duplicates are not merged.
    std::vector<int> seeds(kMaxSeeds - 1, 7);
    runConnectivity(ct, seeds, run);
    ASSERT_EQ(seeds.size(), std::size_t(kMaxSeeds));
    EXPECT_EQ(seeds.back(), automatic.seeds[0].linearIndex);

    // Now there is room for the whole automatic list, which follows the given seed in the order it
    // was found.
    seeds.assign(1, 7);
    runConnectivity(ct, seeds, run);
    ASSERT_EQ(seeds.size(), 1 + automatic.seeds.size());
    for (std::size_t i = 0; i < automatic.seeds.size(); ++i) {
        EXPECT_EQ(seeds[1 + i], automatic.seeds[i].linearIndex);
    }
}

TEST(AutomaticSeedsInTheList, NoneFoundIsAnErrorOnlyForAnEmptyList) {
    // Even tissue with no air at all; the middle of four slices is 4 / 2 = 2, the number in the
    // message.
    const CtImage::Pointer ct = test::makeVolume(32, 32, 4, [](int, int, int) { return 30.0f; });
    ConnectivityRun run;
    std::vector<int> seeds;
    // Caught by hand, not with EXPECT_THROW, because the text of the error is checked too.
    try {
        runConnectivity(ct, seeds, run);
        ADD_FAILURE() << "no NoSeedError";
    } catch (const NoSeedError &e) {
        EXPECT_STREQ(e.what(), "slice 2, the middle one, holds no air inside the body");
    }
    EXPECT_TRUE(seeds.empty());

    // A given seed grows alone: the map is 10000 at it.
    seeds = {5};
    // The same settings as before, with the automatic step still on: finding nothing is no error
    // once the list holds a seed.
    const CtImage::Pointer map = runConnectivity(ct, seeds, run);
    EXPECT_EQ(seeds, std::vector<int>{5});
    EXPECT_EQ(map->GetBufferPointer()[5], 10000.0f);
}

// A run in place gives the map, seeds, mask and figures of a run into a map of its own; the CT
// volume then holds the map.
TEST(LungSeedsOnThePhantom, ARunInPlaceGivesTheSameMapInTheCtMemory) {
    const Phantom phantom = test::makeCoarsePhantom();
    const CtImage::Pointer ct = test::phantomCt(phantom);
    const std::size_t n = ct->GetBufferedRegion().GetNumberOfPixels();
    // One set of settings for both ways of running, so that the only difference is where the map
    // is written.
    const auto run = [](CtImage *volume, bool inPlace, std::vector<int> &seeds, MaskImage *mask,
                        ConnectivityRunReport &report) {
        ConnectivityRun settings;
        settings.lungMask = mask;
        settings.report = &report;
        return inPlace ? runConnectivityInPlace(volume, seeds, settings)
                       : runConnectivity(volume, seeds, settings);
    };
    std::vector<int> seeds, seedsInPlace;
    ConnectivityRunReport report, reportInPlace;
    const MaskImage::Pointer mask = maskOnGrid(ct), maskInPlace = maskOnGrid(ct);
    const CtImage::Pointer map = run(ct, false, seeds, mask, report);

    // A second volume from the same phantom, as the run in place overwrites its input and the
    // first map has to stay for comparison.
    const CtImage::Pointer volume = test::phantomCt(phantom);
    const CtImage::Pointer inPlace = run(volume, true, seedsInPlace, maskInPlace, reportInPlace);
    EXPECT_EQ(inPlace.GetPointer(), volume.GetPointer());
    EXPECT_EQ(seedsInPlace, seeds);
    EXPECT_EQ(reportInPlace.reached, report.reached);
    // Exact equality, with no tolerance: both ways have to give the same floats.
    EXPECT_TRUE(std::equal(map->GetBufferPointer(), map->GetBufferPointer() + n,
                           inPlace->GetBufferPointer()));
    EXPECT_TRUE(std::equal(mask->GetBufferPointer(), mask->GetBufferPointer() + n,
                           maskInPlace->GetBufferPointer()));
}

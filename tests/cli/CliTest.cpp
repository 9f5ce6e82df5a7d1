// orvane-segment run as a user runs it, on the chest phantom, against the library it wraps.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <itkBinaryThresholdImageFilter.h>
#include <itkCastImageFilter.h>
#include <itkEuler3DTransform.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "AutomaticSeed.h"
#include "CommandLine.h"
#include "LungDensity.h"
#include "LungReportTable.h"
#include "LungSplit.h"
#include "MaskFilters.h"
#include "MaskMeasurement.h"
#include "PhantomFixtures.h"
#include "RunCli.h"
#include "SeedList.h"
#include "SegmentationRun.h"
#include "TestVolumes.h"
#include "VolumeReader.h"
#include "WriteDicomSeries.h"

using namespace orvane;
using orvane::test::CliResult;
using Json = nlohmann::json;
using orvane::test::ScratchDir;
namespace fs = std::filesystem;

namespace {

using ShortVolume = itk::Image<short, 3>;

// Formats a volume for the exact comparisons with the program's "Lung field volume = ... ml"
// lines, so it has to print figures as the program does. %g keeps six significant digits and drops
// trailing zeros: 4554.2 gives "4554.2", 1234567 gives "1.23457e+06". The longest such text is far
// below the 64 characters of the buffer.
std::string volumeText(float ml) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", static_cast<double>(ml));
    return buf;
}

// Takes a snapshot of a folder tree as a list of paths, files and folders alike. CliRefuses
// compares two of them with ==, so equality means that no name has appeared or gone between the
// two calls.
std::vector<std::string> listing(const std::string &folder) {
    std::vector<std::string> names;
    for (const auto &e : fs::recursive_directory_iterator(folder)) {
        names.push_back(e.path().string());
    }
    // The iterator's order is unspecified, so without sorting two snapshots of the same tree could
    // compare unequal.
    std::sort(names.begin(), names.end());
    return names;
}

// The lung run of the library with the view's settings and commit rule.
struct LibraryRun {
    // The connectivity values before any threshold; mask is derived from them in libraryLungRun.
    CtImage::Pointer map;
    MaskImage::Pointer mask;
    // Linear voxel indexes, x + width * (y + height * z), of the seeds the run used. For a run
    // without given seeds these are the ones the run itself put into the list, which is how tests
    // know how many seed lines to expect.
    std::vector<int> seeds;
};

// Builds the reference that the program's files are compared with. An empty seed list chooses the
// automatic seeds, a filled one is used as given. The map then becomes a mask of 255 inside and 0
// outside, which is also how the program's own lung mask is expected to look.
LibraryRun libraryLungRun(const CtImage *ct, std::vector<int> seeds = {}) {
    LibraryRun r;
    ConnectivityRun run;
    run.automaticSeed = seeds.empty();
    r.map = runConnectivity(ct, seeds, run);
    // Copied after the run and not before it: with automatic seeds the list is empty until
    // runConnectivity has filled it.
    r.seeds = seeds;
    auto threshold = itk::BinaryThresholdImageFilter<CtImage, MaskImage>::New();
    threshold->SetInput(r.map);
    // Both bounds belong to the inside in ITK, so a connectivity of exactly 1 is lung and 0.5 is
    // not. Changing either bound here makes each mask comparison of the suite disagree with the
    // program.
    threshold->SetLowerThreshold(1.0f);
    threshold->SetUpperThreshold(10000.0f);
    threshold->SetInsideValue(255);
    threshold->SetOutsideValue(0);
    // ITK filters compute on demand: without Update the output would have no voxels yet. The smart
    // pointer taken from GetOutput keeps the image alive after the filter goes out of scope.
    threshold->Update();
    r.mask = threshold->GetOutput();
    return r;
}

// One coarse phantom for the suite, as Analyze, and its CT as read by the program.
struct Shared {
    // Members are initialised in the order of their declaration, and ct asks dir for its path, so
    // dir has to stay ahead of ct.
    ScratchDir dir;
    Phantom phantom = test::makeCoarsePhantom();
    std::string ct = dir.path("chest.hdr");
    CtImage::Pointer volume;
    // A voxel index inside the phantom's trachea, handed to the program through seedArgument and
    // to the library through linearIndex.
    VoxelIndex trachea{};
    // The volume is read back from the written pair instead of being taken from the phantom in
    // memory, so the expected results rest on the same voxel values and grid that the program gets
    // from the file.
    Shared() {
        writeChestPhantom(phantom, ct);
        volume = readVolumeOrSeries(ct);
        trachea = test::tracheaSeed(phantom, test::neckSlice(phantom, 5));
    }
};

// Fixture for runs of the real executable. The phantom is made once per suite and is only to be
// read, while the two scratch folders are new for each test. Runs write into work, and their
// captured output goes to capture, so that a look at what lies in work finds no files of the
// test's own capturing.
class Cli : public testing::Test {
protected:
    // The parameterised suites derived from Cli inherit this pair of functions. GoogleTest calls
    // it for each suite, so each builds its own phantom, after the suite before it has deleted its
    // one.
    static void SetUpTestSuite() { shared = new Shared; }
    static void TearDownTestSuite() {
        delete shared;
        shared = nullptr;
    }

    // Starts the program, waits for it and gives its exit status and captured texts. The capture
    // folder is the same for all runs of one test, so read the figures from the returned result.
    CliResult run(const std::vector<std::string> &args) {
        return test::runCli(args, capture.root());
    }
    std::string out(const std::string &name) const { return work.path(name); }

    // A pointer, so that the phantom is built when a suite starts and not during static
    // initialisation, and is freed when that suite ends.
    static Shared *shared;
    ScratchDir work;
    ScratchDir capture;
};

Shared *Cli::shared = nullptr;

}  // namespace

TEST_F(Cli, ConnectivityOutIsTheLibrarysMapOnTheInputGrid) {
    // Both stages are compared voxel for voxel: the map tells whether the propagation agrees, the
    // mask whether the threshold laid over it does. No seed is given, so program and library each
    // search for their own.
    const CliResult r =
        run({shared->ct, "-o", out("mask.nii.gz"), "--connectivity-out", out("conn.mha")});
    ASSERT_EQ(r.status, 0) << r.err;
    const LibraryRun lib = libraryLungRun(shared->volume);
    const auto map = test::readImage<CtImage>(out("conn.mha"));
    EXPECT_EQ(test::differingVoxels(map.GetPointer(), lib.map.GetPointer()), 0);
    EXPECT_TRUE(test::sameGrid(map.GetPointer(), shared->volume.GetPointer()));
    const auto mask = test::readImage<MaskImage>(out("mask.nii.gz"));
    EXPECT_EQ(test::differingVoxels(mask.GetPointer(), lib.mask.GetPointer()), 0);
}

// A mask that reaches the air around the body: from the automatic seeds (grown out of the lungs
// by a wide range) it is refused and nothing is written; from a seed given beside the body it is
// written with a warning, in the JSON and on standard error.
TEST_F(Cli, AMaskInTheAirAroundTheBodyIsRefusedOrWarnedOf) {
    // Mean -600 with sigma 300 widens the accepted range until the region leaves the lungs. The
    // seeds are automatic here, so the user has made no choice that could justify the result, and
    // the run fails with status 1.
    const CliResult refused =
        run({shared->ct, "-o", out("a.nii"), "--mean", "-600", "--sigma", "300", "--json"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("the automatic seeds grew into the air around the body (the lung "
                               "mask reaches the edge of the image"),
              std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("give a seed in each lung with --seed"), std::string::npos);
    EXPECT_FALSE(fs::exists(out("a.nii")));

    const std::string warning =
        "--seed: the lung mask reaches the edge of the image, in the air around the body; the "
        "seeds given may lie outside the lungs";
    // At x = 3 of 160 the seed lies beside the body, in the outside air. Here the user has chosen
    // the place, so the same finding lets the run succeed and write its mask.
    const CliResult json = run({shared->ct, "-o", out("b.nii"), "--seed", "3,80,32", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    // Compared as a whole array, so a second warning or a changed wording fails as well.
    EXPECT_EQ(Json::parse(json.out)["warnings"], Json::array({warning}));
    EXPECT_TRUE(fs::exists(out("b.nii")));
    const CliResult text = run({shared->ct, "-o", out("c.nii"), "--seed", "3,80,32"});
    ASSERT_EQ(text.status, 0) << text.err;
    // Without --json the same sentence goes to standard error, behind the program's name, as its
    // one line.
    EXPECT_EQ(text.errLines(), std::vector<std::string>{"orvane-segment: warning: " + warning});

    // The counterpart: with default settings on the same phantom the warnings are an empty array,
    // which shows that the check does not fire for a mask that stays in the lungs.
    const CliResult lungs = run({shared->ct, "-o", out("d.nii"), "--json"});
    ASSERT_EQ(lungs.status, 0) << lungs.err;
    EXPECT_EQ(Json::parse(lungs.out)["warnings"], Json::array());
}

TEST_F(Cli, GivenSeedsReplaceTheAutomaticOneAndArePrintedAsTheViewPrintsThem) {
    // The two seeds use the two spellings of an option with a value, separate and joined by an
    // equals sign. Both have to be kept, in the order given.
    const CliResult r =
        run({shared->ct, "-o", out("mask.nii"), "--seed", "50,80,32", "--seed=110,80,40"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The same voxels as linear indexes in a grid 160 wide and 160 high. For 50,80,32 this is 50 +
    // 160 * (80 + 5120) = 832050, and for 110,80,40 it is 110 + 160 * (80 + 6400) = 1036910.
    const std::vector<int> seeds{50 + 160 * (80 + 160 * 32), 110 + 160 * (80 + 160 * 40)};
    const LibraryRun lib = libraryLungRun(shared->volume, seeds);
    // Given seeds come out of the library run unchanged and without additions; otherwise the two
    // seed lines expected below would be the wrong ones.
    ASSERT_EQ(lib.seeds, seeds);
    const auto lines = r.outLines();
    ASSERT_EQ(lines.size(), 3u) << r.out;
    // A seed line is the voxel index, a colon and the CT value there as a whole number.
    EXPECT_EQ(lines[0],
              "50 80 32: " + std::to_string(int(shared->volume->GetPixel({{50, 80, 32}}))));
    EXPECT_EQ(lines[1],
              "110 80 40: " + std::to_string(int(shared->volume->GetPixel({{110, 80, 40}}))));
    const float ml = voxelsToMillilitres(countLabel(lib.mask, 255), shared->volume->GetSpacing());
    EXPECT_EQ(lines[2], "Lung field volume = " + volumeText(ml) + " ml");
    const auto mask = test::readImage<MaskImage>(out("mask.nii"));
    EXPECT_EQ(test::differingVoxels(mask.GetPointer(), lib.mask.GetPointer()), 0);
    // Seeds inside the lungs raise no warning, so standard error stays empty.
    EXPECT_TRUE(r.err.empty()) << r.err;
}

TEST_F(Cli, TracheaRunMarksTheTracheaAndWritesItsObject) {
    const std::string seed = test::seedArgument(shared->trachea);
    const CliResult r = run({shared->ct, "-o", out("mask.hdr"), "--trachea-seed", seed,
                             "--trachea-object", out("object.nrrd")});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto mask = test::readImage<MaskImage>(out("mask.hdr"));
    // The written mask may hold three values: 0 for background, 255 for lung and 128 for trachea.
    // The loop counts the two marks and anything that is none of the three, and the counts serve
    // for the expected volumes further down.
    std::int64_t lungs = 0, trachea = 0, other = 0;
    for (std::size_t i = 0; i < mask->GetBufferedRegion().GetNumberOfPixels(); ++i) {
        const unsigned char v = mask->GetBufferPointer()[i];
        lungs += v == 255;
        trachea += v == 128;
        other += v != 0 && v != 255 && v != 128;
    }
    EXPECT_GT(lungs, 0);
    EXPECT_GT(trachea, 0);
    EXPECT_EQ(other, 0);

    // Seed lines of both runs, then the volumes of the written mask.
    const std::size_t automatic = libraryLungRun(shared->volume).seeds.size();
    const auto lines = r.outLines();
    ASSERT_EQ(lines.size(), automatic + 3) << r.out;
    const std::string tracheaLine = std::to_string(shared->trachea.x) + " " +
                                    std::to_string(shared->trachea.y) + " " +
                                    std::to_string(shared->trachea.z) + ": ";
    // rfind with position 0 tests for a prefix. The coordinates are compared and the CT value
    // behind the colon is left open.
    EXPECT_EQ(lines[automatic].rfind(tracheaLine, 0), 0u) << lines[automatic];
    const auto spacing = shared->volume->GetSpacing();
    EXPECT_EQ(lines[automatic + 1],
              "Lung field volume = " + volumeText(voxelsToMillilitres(lungs, spacing)) + " ml");
    EXPECT_EQ(lines[automatic + 2],
              "Trachea volume = " + volumeText(voxelsToMillilitres(trachea, spacing)) + " ml");

    const auto object = test::readImage<MaskImage>(out("object.nrrd"));
    EXPECT_TRUE(test::sameGrid(object.GetPointer(), shared->volume.GetPointer()));
    // The object file marks the trachea with 128, the same value that the mask uses.
    std::int64_t inObject = 0;
    for (std::size_t i = 0; i < object->GetBufferedRegion().GetNumberOfPixels(); ++i) {
        inObject += object->GetBufferPointer()[i] == 128;
    }
    EXPECT_GT(inObject, 0);
    // The object is written under the name given with --trachea-object, and no outhis.hdr may turn
    // up, neither in the work folder nor in the current one.
    EXPECT_FALSE(fs::exists(work.path("outhis.hdr")));
    EXPECT_FALSE(fs::exists("outhis.hdr"));
}

// The trachea run goes before the lung run, which then takes the CT values' memory: the lung
// map, the lung mask and the trachea's marks and object are the library's, run in the view's
// order (lungs, then the trachea on their mask).
TEST_F(Cli, TracheaRunGivesTheLibrarysLungMapMarksAndObject) {
    const std::string seed = test::seedArgument(shared->trachea);
    // Three threads are asked for here, while the library runs below keep their default. The voxel
    // comparisons therefore also demand that the thread count does not change the result.
    const CliResult r =
        run({shared->ct, "-o", out("mask.hdr"), "--trachea-seed", seed, "--connectivity-out",
             out("conn.mha"), "--trachea-object", out("object.hdr"), "--threads", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    const LibraryRun lib = libraryLungRun(shared->volume);
    std::vector<int> seeds{linearIndex(shared->trachea, 160, 160)};
    // These are the settings the program has to use for its trachea run: a fixed mean of -970, the
    // given seed instead of automatic ones, that seed moved to the lumen, and the trachea's own
    // search levels. If the program's settings change, these have to follow.
    ConnectivityRun tracheaRun;
    tracheaRun.mean = -970;
    tracheaRun.automaticSeed = false;
    tracheaRun.moveSeedsToLumen = true;
    tracheaRun.tracheaSearchLevels = true;
    const CtImage::Pointer tracheaMap = runConnectivity(shared->volume, seeds, tracheaRun);
    // Writes the 128 marks into lib.mask and the object into the named file. It has to come before
    // the mask comparison below, since until then lib.mask holds the lungs alone.
    extractTrachea(shared->volume, tracheaMap, lib.mask, out("library-object.hdr"));

    const auto map = test::readImage<CtImage>(out("conn.mha"));
    EXPECT_EQ(test::differingVoxels(map.GetPointer(), lib.map.GetPointer()), 0);
    const auto mask = test::readImage<MaskImage>(out("mask.hdr"));
    EXPECT_EQ(test::differingVoxels(mask.GetPointer(), lib.mask.GetPointer()), 0);
    // Two masks without any trachea mark would be equal too, so the marks have to be shown to
    // exist.
    EXPECT_GT(countLabel(mask, 128), 0);
    const auto object = test::readImage<MaskImage>(out("object.hdr"));
    const auto libraryObject = test::readImage<MaskImage>(out("library-object.hdr"));
    EXPECT_EQ(test::differingVoxels(object.GetPointer(), libraryObject.GetPointer()), 0);
    EXPECT_TRUE(test::sameGrid(object.GetPointer(), shared->volume.GetPointer()));
}

TEST_F(Cli, JsonHoldsTheFiguresOfTheRun) {
    // A name that needs escaping.
    const fs::path odd = work.path("scan \"7\" \\ \xc3\xa9");
    fs::create_directory(odd);
    fs::copy_file(shared->dir.path("chest.hdr"), odd / "chest.hdr");
    fs::copy_file(shared->dir.path("chest.img"), odd / "chest.img");
    const std::string input = (odd / "chest.hdr").string();
    const std::string seed = test::seedArgument(shared->trachea);

    // The same input once without and once with a trachea run. The loop checks what both share,
    // then uses the address of the result to tell which of the two it is looking at.
    const CliResult lungsOnly = run({input, "-o", out("a.nii.gz"), "--json"});
    const CliResult both = run({input, "-o", out("b.nii.gz"), "--json", "--trachea-seed", seed});
    for (const CliResult *r : {&lungsOnly, &both}) {
        ASSERT_EQ(r->status, 0) << r->err;
        // The whole JSON object stands on one line, and nothing else is printed beside it: no seed
        // lines and no volume lines.
        ASSERT_EQ(r->outLines().size(), 1u) << r->out;
        Json j;
        ASSERT_NO_THROW(j = Json::parse(r->out)) << r->out;
        EXPECT_EQ(j["input"].get<std::string>(), input);
        ASSERT_EQ(j["dims"].size(), 3u);
        EXPECT_EQ(j["dims"][0].get<double>(), 160);
        EXPECT_EQ(j["dims"][1].get<double>(), 160);
        EXPECT_EQ(j["dims"][2].get<double>(), 64);
        // The coarse grid covers the extent of a finer one with fewer voxels: 0.7 * 512 / 160 =
        // 2.24 mm across and 1.25 * 300 / 64 = 5.859375 mm between slices.
        EXPECT_NEAR(j["spacing"][0].get<double>(), 0.7 * 512 / 160, 1e-6);
        EXPECT_NEAR(j["spacing"][2].get<double>(), 1.25 * 300 / 64, 1e-6);
        // The expected seeds come from the library's search on the volume as read from the
        // original pair. The run's input is a copy of that pair, so the seeds have to agree in
        // number, order and each coordinate.
        const AutomaticSeedResult automatic = findAutomaticSeed(shared->volume);
        ASSERT_GE(automatic.seeds.size(), 2u);
        ASSERT_EQ(j["seeds"].size(), automatic.seeds.size());
        for (std::size_t i = 0; i < automatic.seeds.size(); ++i) {
            EXPECT_EQ(j["seeds"][i][0].get<double>(), automatic.seeds[i].x);
            EXPECT_EQ(j["seeds"][i][1].get<double>(), automatic.seeds[i].y);
            EXPECT_EQ(j["seeds"][i][2].get<double>(), automatic.seeds[i].z);
        }
        for (const char *stage : {"read", "propagation", "write", "total"}) {
            EXPECT_TRUE(j["time_ms"][stage].is_number()) << stage;
            EXPECT_GE(j["time_ms"][stage].get<double>(), 0) << stage;
        }
        // A run without filters reports an empty list of steps and null as their time, not a time
        // of zero.
        EXPECT_TRUE(j["post"].is_array());
        EXPECT_TRUE(j["post"].empty());
        EXPECT_TRUE(j["time_ms"]["post"].is_null());
        // The mask is opened by the path that the JSON reports, so that path has to be usable as
        // it stands.
        const auto mask = test::readImage<MaskImage>(j["mask"].get<std::string>());
        const auto spacing = shared->volume->GetSpacing();
        EXPECT_NEAR(j["lung_volume_ml"].get<double>(),
                    voxelsToMillilitres(countLabel(mask, 255), spacing), 0.01);
        // The trachea figures are numbers when a trachea seed was given and null when it was not.
        // Readers of the JSON can tell "not asked for" from a volume of zero this way.
        const bool trachea = r == &both;
        ASSERT_EQ(j["trachea_volume_ml"].is_number(), trachea);
        ASSERT_EQ(j["trachea_volume_ml"].is_null(), !trachea);
        ASSERT_EQ(j["trachea_threshold"].is_number(), trachea);
        ASSERT_EQ(j["trachea_threshold"].is_null(), !trachea);
        ASSERT_EQ(j["time_ms"]["trachea"].is_number(), trachea);
        ASSERT_EQ(j["time_ms"]["trachea"].is_null(), !trachea);
        if (trachea) {
            EXPECT_NEAR(j["trachea_volume_ml"].get<double>(),
                        voxelsToMillilitres(countLabel(mask, 128), spacing), 0.01);
            EXPECT_GT(j["trachea_threshold"].get<double>(), 0);
            ASSERT_EQ(j["trachea_seeds"].size(), 1u);
            EXPECT_EQ(j["trachea_seeds"][0][2].get<double>(), shared->trachea.z);
        }
    }
}

// Odd names and figures still give one JSON object that a JSON reader takes.
TEST_F(Cli, JsonParsesForOddNamesAndFigures) {
    // One awkward input: the folder name tries the escaping of strings, the scale tries the size
    // of the numbers.
    struct Odd {
        const char *name;
        std::string folder;  // made beside the copy of the phantom
        double spacingScale;
        std::string inputAsRead;  // the input name a JSON reader gets back; empty: as given
    };
    // The bytes FF and FE occur nowhere in valid UTF-8, so this name cannot be put into JSON as it
    // is.
    const std::string bad = "bad \xff\xfe name";
    const std::vector<Odd> cases{
        {"QuotesAndBackslashes", "a \"quoted\" \\ name", 1.0, ""},
        {"ControlCharacters", "tab\tnew\nline\x01", 1.0, ""},
        {"NotUtf8", bad, 1.0, ""},
        {"HugeSpacing", "huge", 100.0, ""},  // voxels of up to 586 mm: huge volumes
    };
    const AutomaticSeedResult automatic = findAutomaticSeed(shared->volume);
    // The seed is searched once on the phantom and given to each case, so the result does not hang
    // on an automatic search in a volume with altered spacing.
    const std::string seed = std::to_string(automatic.x) + "," + std::to_string(automatic.y) + "," +
                             std::to_string(automatic.z);
    for (const Odd &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = work.path(c.folder);
        fs::create_directory(folder);
        const std::string input = (folder / "chest.mha").string();
        auto copy = test::readImage<CtImage>(shared->ct);
        auto spacing = copy->GetSpacing();
        for (int d = 0; d < 3; ++d) {
            // Scaled by 100, the spacing becomes 224 by 224 by 585.9375 mm. That stays below the
            // 1000 mm named in the refusal that SpacingBeyondMillilitres expects, so the run has
            // to succeed.
            spacing[d] *= c.spacingScale;
        }
        copy->SetSpacing(spacing);
        test::writeImage(copy.GetPointer(), input);

        const CliResult r =
            run({input, "-o", (folder / "mask.mha").string(), "--json", "--seed", seed});
        ASSERT_EQ(r.status, 0) << r.err;
        Json j;
        ASSERT_NO_THROW(j = Json::parse(r.out)) << r.out;
        if (c.folder == bad) {
            // Each of the two invalid bytes is replaced by U+FFFD, which is EF BF BD in UTF-8,
            // hence the sequence twice. The name read back differs from the one given, so this
            // case cannot be compared with input.
            EXPECT_NE(j["input"].get<std::string>().find("bad \xef\xbf\xbd\xef\xbf\xbd name"),
                      std::string::npos);
        } else {
            EXPECT_EQ(j["input"].get<std::string>(), input);
        }
        const auto mask = test::readImage<MaskImage>((folder / "mask.mha").string());
        const double ml = voxelsToMillilitres(countLabel(mask, 255), spacing);
        ASSERT_TRUE(j["lung_volume_ml"].is_number());
        // The tolerance is relative because the volumes span a factor of a million: one voxel is
        // 0.0294 ml at normal spacing and 29400 ml at the hundredfold one.
        EXPECT_NEAR(j["lung_volume_ml"].get<double>(), ml, ml * 1e-5);
        EXPECT_NEAR(j["spacing"][0].get<double>(), spacing[0], spacing[0] * 1e-9);
    }
}

// The filters run on the lung mask in the order given: closing and opening differ, and each is
// the library's filters in that order; the volumes are those of the written mask.
TEST_F(Cli, MaskFiltersRunInTheOrderGiven) {
    const LibraryRun lungs = libraryLungRun(shared->volume);
    // Applies the steps one after the other, each on the result of the step before. Both chains
    // below start from the same lungs.mask, so applyMaskFilter has to leave its input as it was
    // for the second chain to start from the plain lungs.
    const auto chain = [&](std::vector<MaskFilterStep> steps) {
        MaskImage::Pointer mask = lungs.mask;
        for (const MaskFilterStep &step : steps) {
            mask = applyMaskFilter(*mask, step);
        }
        return mask;
    };
    const MaskFilterStep dilate{MaskFilterKind::Dilate, 1}, erode{MaskFilterKind::Erode, 1};
    const MaskImage::Pointer closing = chain({dilate, erode});
    const MaskImage::Pointer opening = chain({erode, dilate});
    // Guards the test itself: if dilating first and eroding first gave the same mask on this
    // phantom, the comparisons below would pass for a program that ignored the order.
    ASSERT_GT(test::differingVoxels(closing.GetPointer(), opening.GetPointer()), 0);

    const CliResult a =
        run({shared->ct, "-o", out("closing.nii.gz"), "--dilate", "1", "--erode", "1"});
    // The order that counts is that of the arguments, also when one is joined by an equals sign
    // and the other is not.
    const CliResult b =
        run({shared->ct, "-o", out("opening.nii.gz"), "--erode=1", "--dilate", "1", "--json"});
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    const auto written = test::readImage<MaskImage>(out("closing.nii.gz"));
    EXPECT_EQ(test::differingVoxels(written.GetPointer(), closing.GetPointer()), 0);
    EXPECT_TRUE(test::sameGrid(written.GetPointer(), shared->volume.GetPointer()));
    EXPECT_EQ(test::differingVoxels(test::readImage<MaskImage>(out("opening.nii.gz")).GetPointer(),
                                    opening.GetPointer()),
              0);

    const auto spacing = shared->volume->GetSpacing();
    // The volume is the last line printed, and it has to be that of the filtered mask rather than
    // of the lungs before the filters.
    EXPECT_EQ(a.outLines().back(),
              "Lung field volume = " +
                  volumeText(voxelsToMillilitres(countLabel(closing, 255), spacing)) + " ml");
    const Json j = Json::parse(b.out);
    EXPECT_NEAR(j["lung_volume_ml"].get<double>(),
                voxelsToMillilitres(countLabel(opening, 255), spacing), 0.01);
    // The steps are listed in the order in which they ran, each with its name and radius.
    ASSERT_EQ(j["post"].size(), 2u);
    EXPECT_EQ(j["post"][0]["filter"].get<std::string>(), "erode");
    EXPECT_EQ(j["post"][0]["radius"].get<double>(), 1);
    EXPECT_EQ(j["post"][1]["filter"].get<std::string>(), "dilate");
    EXPECT_TRUE(j["time_ms"]["post"].is_number());
}

// After a trachea run a filter leaves no 128: the trachea joins the lungs, as in the viewer.
TEST_F(Cli, FiltersAfterATracheaRunTurnItsMarksInto255) {
    const std::string seed = test::seedArgument(shared->trachea);
    const CliResult marked = run({shared->ct, "-o", out("marked.nrrd"), "--trachea-seed", seed});
    // Radius 0 and variance 0 leave the shape alone, so the change from 128 to 255 is the one
    // effect left to see. The --json between the two filters shows that other options may stand
    // among them.
    const CliResult filtered = run({shared->ct, "-o", out("filtered.nrrd"), "--trachea-seed", seed,
                                    "--median", "0", "--json", "--gaussian", "0"});
    ASSERT_EQ(marked.status, 0) << marked.err;
    ASSERT_EQ(filtered.status, 0) << filtered.err;
    const auto before = test::readImage<MaskImage>(out("marked.nrrd"));
    const auto after = test::readImage<MaskImage>(out("filtered.nrrd"));
    ASSERT_GT(countLabel(before, 128), 0);
    EXPECT_EQ(countLabel(after, 128), 0);
    // No voxel is lost or added: the new lung count is the old lung count plus the old trachea
    // count.
    EXPECT_EQ(countLabel(after, 255), countLabel(before, 255) + countLabel(before, 128));
    const Json j = Json::parse(filtered.out);
    ASSERT_EQ(j["post"].size(), 2u);
    EXPECT_EQ(j["post"][1]["filter"].get<std::string>(), "gaussian");
    // The gaussian step reports a variance where the morphological steps report a radius.
    EXPECT_EQ(j["post"][1]["variance"].get<double>(), 0);
    EXPECT_NEAR(j["lung_volume_ml"].get<double>(),
                voxelsToMillilitres(countLabel(after, 255), shared->volume->GetSpacing()), 0.01);
}

// Each input format, the DICOM series of our own writing among them, gives the mask of the
// Analyze input.
class CliFormats : public Cli, public testing::WithParamInterface<const char *> {};

TEST_P(CliFormats, InputGivesTheMaskOfTheAnalyzeInput) {
    const std::string format = GetParam();
    std::string input;
    // DICOM input is a folder of slice files, made by the test's own writer. For the other formats
    // the parameter is the extension, so ".mha" gives the file ct.mha.
    if (format == "dicom") {
        input = work.path("series");
        fs::create_directory(input);
        test::writeDicomSeries(shared->phantom.ct, input);
    } else {
        input = work.path("ct" + format);
        test::writeImage<ShortVolume>(shared->phantom.ct, input);
    }
    const CliResult r = run({input, "-o", out("mask.nii.gz")});
    ASSERT_EQ(r.status, 0) << r.err;
    // The reference comes from the Analyze volume, so equality means that reading the other format
    // gave voxels and spacing leading to the same segmentation.
    const LibraryRun reference = libraryLungRun(shared->volume);
    const auto mask = test::readImage<MaskImage>(out("mask.nii.gz"));
    EXPECT_EQ(test::differingVoxels(mask.GetPointer(), reference.mask.GetPointer()), 0);
    // The grid is compared with that of the input itself, read through the library, and not with
    // the Analyze volume, since file formats differ in what they keep of origin and direction.
    EXPECT_TRUE(test::sameGrid(mask.GetPointer(), readVolumeOrSeries(input).GetPointer()));
    // One line for each automatic seed and one for the volume.
    ASSERT_EQ(r.outLines().size(), reference.seeds.size() + 1);
    EXPECT_EQ(r.outLines().back(),
              "Lung field volume = " +
                  volumeText(voxelsToMillilitres(countLabel(reference.mask, 255),
                                                 shared->volume->GetSpacing())) +
                  " ml");
}

INSTANTIATE_TEST_SUITE_P(RoundTrip, CliFormats,
                         testing::Values(".nii.gz", ".mha", ".nrrd", "dicom"),
                         [](const testing::TestParamInfo<const char *> &info) {
                             std::string name = info.param;
                             // GoogleTest accepts letters, digits and underscores in a parameter's
                             // name, so the dots have to go: ".nii.gz" becomes "niigz".
                             name.erase(std::remove(name.begin(), name.end(), '.'), name.end());
                             return name;
                         });

// Every output format keeps the input's grid: spacing, origin and an oblique direction.
class CliOutputs : public Cli, public testing::WithParamInterface<const char *> {};

TEST_P(CliOutputs, KeepTheInputGrid) {
    auto oblique = ShortVolume::New();
    // Graft shares the phantom's voxels and copies its geometry into a new image. Direction and
    // origin are then set on that image alone, so the shared phantom keeps its own for the tests
    // that follow.
    oblique->Graft(shared->phantom.ct);
    auto rotation = itk::Euler3DTransform<double>::New();
    // Angles in radians around the three axes, all different from zero, so that a format that
    // swapped or dropped an axis would show.
    rotation->SetRotation(0.1, -0.2, 0.5);
    oblique->SetDirection(rotation->GetMatrix());
    const double origin[3] = {-171.5, 20.25, -310.0};
    oblique->SetOrigin(origin);
    const std::string input = work.path("oblique.mha");
    test::writeImage<ShortVolume>(oblique, input);

    const std::string ext = GetParam();
    // Mask and map are written in the same format in one run, since one holds bytes and the other
    // floating-point values and a format has to keep the grid for both.
    const CliResult r =
        run({input, "-o", out("mask" + ext), "--connectivity-out", out("conn" + ext)});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto mask = test::readImage<MaskImage>(out("mask" + ext));
    const auto map = test::readImage<CtImage>(out("conn" + ext));
    EXPECT_TRUE(test::sameGrid(mask.GetPointer(), oblique.GetPointer()));
    EXPECT_TRUE(test::sameGrid(map.GetPointer(), oblique.GetPointer()));
    // The reference is computed on the volume that was not rotated. It can be, because turning and
    // moving the grid leaves voxels and spacing as they were and the segmentation has to come out
    // the same.
    const LibraryRun reference = libraryLungRun(shared->volume);
    EXPECT_EQ(test::differingVoxels(mask.GetPointer(), reference.mask.GetPointer()), 0);
    EXPECT_EQ(test::differingVoxels(map.GetPointer(), reference.map.GetPointer()), 0);
    // Nothing but the outputs (and their data files) beside the input.
    for (const auto &e : fs::directory_iterator(work.root())) {
        // None of the formats names its outputs with a leading dot, so a name like that would be a
        // file the run left behind.
        EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, CliOutputs,
                         testing::Values(".hdr", ".nii", ".nii.gz", ".mha", ".mhd", ".nrrd"),
                         [](const testing::TestParamInfo<const char *> &info) {
                             // The dots are removed here for the same reason as in the RoundTrip
                             // names.
                             std::string name = info.param;
                             name.erase(std::remove(name.begin(), name.end(), '.'), name.end());
                             return name;
                         });

// Mask names in any case, and a pair named by its .img, as the window's Save Binary takes them;
// the files come back through the reader, and inputs of such names are read.
TEST_F(Cli, NamesInAnyCaseAreWrittenAndRead) {
    // A name as given to -o and the files that must then exist. The first of the files is the one
    // read back, so for a pair or a detached header it has to be the header.
    struct Name {
        const char *given;
        std::vector<const char *> files;
    };
    // The partner of an Analyze name takes the case of the name given, OUT.IMG beside OUT.HDR,
    // whereas the data file of D.MHD ends in a lower-case .raw.
    const Name names[] = {{"OUT.HDR", {"OUT.HDR", "OUT.IMG"}},
                          {"pair.img", {"pair.hdr", "pair.img"}},
                          {"P2.IMG", {"P2.HDR", "P2.IMG"}},
                          {"OUT.NII.GZ", {"OUT.NII.GZ"}},
                          {"OUT.MHA", {"OUT.MHA"}},
                          {"OUT.NRRD", {"OUT.NRRD"}},
                          {"D.MHD", {"D.MHD", "D.raw"}}};
    const LibraryRun reference = libraryLungRun(shared->volume);
    for (const Name &n : names) {
        SCOPED_TRACE(n.given);
        const CliResult r = run({shared->ct, "-o", out(n.given)});
        ASSERT_EQ(r.status, 0) << r.err;
        for (const char *file : n.files) {
            EXPECT_TRUE(fs::exists(out(file))) << file;
        }
        // Read by the program's own reader rather than by the test's helper, since the upper-case
        // names have to be understood on the way in as well.
        const auto back = readVolume(out(n.files.front()));
        EXPECT_EQ(test::differingVoxels(back->GetOutput(), reference.mask.GetPointer()), 0);
    }
    for (const char *input : {"CT.MHA", "CT.NRRD", "CT.NII"}) {
        SCOPED_TRACE(input);
        std::string lower = input;
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        // Written under the lower-case name and then renamed, so that the test's writer does not
        // have to know upper-case extensions. This works for these three because each is a single
        // file; a header with separate data would still point to the old name.
        test::writeImage<ShortVolume>(shared->phantom.ct, work.path(lower));
        fs::rename(work.path(lower), work.path(input));
        const CliResult r = run({work.path(input), "-o", out("from-upper.nii")});
        ASSERT_EQ(r.status, 0) << r.err;
        const auto mask = test::readImage<MaskImage>(out("from-upper.nii"));
        EXPECT_EQ(test::differingVoxels(mask.GetPointer(), reference.mask.GetPointer()), 0);
    }
}

// Bad input: the exit status, one line naming the file or argument and the reason (plus the usage
// for status 2), no crash, nothing under the output name.
struct BadRun {
    // One wrong invocation and what the program has to say about it. The name becomes the test's
    // name, so it has to be unique and made of letters and digits.
    const char *name;
    // Arguments, given the shared phantom and the folder to make files in.
    std::function<std::vector<std::string>(const std::string &ct, const ScratchDir &work)> args;
    // 1 when a file, its content or the result is at fault, 2 when the arguments are wrong in
    // themselves. With 2 the usage text follows the message.
    int status;
    // Searched for as plain text in the first line of standard error, like the reason, so a
    // distinctive part is enough.
    const char *names;   // the file or argument named
    const char *reason;  // the reason given
};

// GoogleTest finds this function by the type of its argument. Without it, failure messages would
// show the struct as raw bytes.
void PrintTo(const BadRun &c, std::ostream *os) {
    *os << c.name;
}

class CliRefuses : public Cli, public testing::WithParamInterface<BadRun> {};

TEST_P(CliRefuses, WithOneLineAndNoOutput) {
    const BadRun &c = GetParam();
    // The function may create files in work, so it has to run before the snapshot is taken.
    // Otherwise its own files would count as something the run has written.
    std::vector<std::string> args = c.args(shared->ct, work);
    const auto before = listing(work.root());
    const CliResult r = run(args);
    // Checked apart from the status, so that a death by signal is reported as such and not merely
    // as a wrong number.
    EXPECT_FALSE(r.crashed);
    EXPECT_EQ(r.status, c.status) << r.err;
    const auto lines = r.errLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("orvane-segment: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(c.names), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
    if (c.status == 2) {
        // The whole of standard error is compared: the message, a line end and the usage text,
        // with nothing between or after them.
        EXPECT_EQ(r.err, lines[0] + "\n" + cli::usageText());
    } else {
        EXPECT_EQ(lines.size(), 1u) << r.err;
    }
    // Neither the output nor a staging file or folder may have been added, and none of the input
    // files may have gone.
    EXPECT_EQ(listing(work.root()), before);
}

namespace {

// The ordinary command line for a case whose fault lies elsewhere: a valid output name in work,
// followed by the extra arguments. Cases about the output itself write out their own list.
std::vector<std::string> on(const std::string &input, const ScratchDir &work,
                            std::vector<std::string> more = {}) {
    std::vector<std::string> args{input, "-o", work.path("mask.hdr")};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The temporary stream is closed at the end of the statement, so the text is on disk before the
// program starts.
void writeText(const std::string &path, const std::string &text) {
    std::ofstream(path) << text;
}

// A copy of the Analyze pair ct (.hdr and .img) as work's ct.hdr; returns its path.
std::string copyPair(const std::string &ct, const ScratchDir &work) {
    // Both halves of the pair go into the work folder, because the cases using this aim their
    // output at the input's own files and the shared phantom must not be the target.
    fs::copy_file(ct, work.path("ct.hdr"));
    fs::copy_file(fs::path(ct).replace_extension(".img"), work.path("ct.img"));
    return work.path("ct.hdr");
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(BadInput, CliRefuses,
                         testing::
                             Values(
                                 BadRun{"MissingFile",
                                        [](const std::string &, const ScratchDir &w) {
                                            return on(w.path("none.hdr"), w);
                                        },
                                        1, "none.hdr", "does not exist"},
                                 // An escape sequence in a name never reaches the terminal raw.
                                 BadRun{"EscapeSequenceInTheName",
                                        [](const std::string &, const ScratchDir &w) {
                                            // No such file is made. The message has to name it
                                            // with the escape byte spelt out as the four
                                            // characters \x1b, which is why the expected text
                                            // below has a doubled backslash.
                                            return on(w.path("red\x1b[31mtext.hdr"), w);
                                        },
                                        1, "red\\x1b[31mtext.hdr", "does not exist"},
                                 BadRun{"FolderWithoutDicom",
                                        [](const std::string &, const ScratchDir &w) {
                                            fs::create_directory(w.path("scans"));
                                            // The folder exists and is not empty, so the refusal
                                            // has to come from looking for DICOM in it and not
                                            // from a missing or empty folder.
                                            writeText(w.path("scans/readme.txt"),
                                                      "no images here\n");
                                            return on(w.path("scans"), w);
                                        },
                                        1, "scans", "holds no DICOM series"},
                                 BadRun{"TruncatedImageFile",
                                        [](const std::string &ct, const ScratchDir &w) {
                                            fs::copy_file(ct, w.path("cut.hdr"));
                                            fs::copy_file(fs::path(ct).replace_extension(".img"),
                                                          w.path("cut.img"));
                                            // The header stays whole and promises twice the voxels
                                            // that the data file now holds.
                                            fs::resize_file(w.path("cut.img"),
                                                            fs::file_size(w.path("cut.img")) / 2);
                                            return on(w.path("cut.hdr"), w);
                                        },
                                        1, "cut.hdr", "truncated"},
                                 BadRun{"TruncatedCompressedFile",
                                        [](const std::string &ct, const ScratchDir &w) {
                                            test::writeImage<ShortVolume>(
                                                test::readImage<ShortVolume>(ct),
                                                w.path("cut.nii.gz"));
                                            // Cutting the file breaks the compressed stream, not a
                                            // plain voxel count. The expected reason repeats the
                                            // file's name, so this case leaves the wording of the
                                            // reason open.
                                            fs::resize_file(
                                                w.path("cut.nii.gz"),
                                                fs::file_size(w.path("cut.nii.gz")) / 2);
                                            return on(w.path("cut.nii.gz"), w);
                                        },
                                        1, "cut.nii.gz", "cut.nii.gz"},
                                 BadRun{"TextNamedHdr",
                                        [](const std::string &, const ScratchDir &w) {
                                            writeText(w.path("notes.hdr"), "these are my notes\n");
                                            return on(w.path("notes.hdr"), w);
                                        },
                                        1, "notes.hdr", "not an Analyze or NIfTI header"},
                                 BadRun{"HeaderOf100000Cubed",
                                        [](const std::string &, const ScratchDir &w) {
                                            // The header promises 10^15 voxels of two bytes each,
                                            // while its data file is empty. The run has to report
                                            // the file as truncated instead of failing on the
                                            // attempt to hold such a volume in memory.
                                            writeText(w.path("huge.mhd"),
                                                      "ObjectType = Image\nNDims = 3\nDimSize = "
                                                      "100000 100000 100000\n"
                                                      "ElementType = MET_SHORT\nElementDataFile = "
                                                      "huge.raw\n");
                                            writeText(w.path("huge.raw"), "");
                                            return on(w.path("huge.mhd"), w);
                                        },
                                        1, "huge.mhd", "truncated"},
                                 BadRun{"SeedOutsideTheVolume",
                                        [](const std::string &ct, const ScratchDir &w) {
                                            // The phantom has 64 slices, numbered 0 to 63, so 64
                                            // is the first index outside. The seed is well formed
                                            // and is wrong for this volume alone, which makes it
                                            // status 1 and not 2.
                                            return on(ct, w, {"--seed", "10,10,64"});
                                        },
                                        1, "--seed 10,10,64", "outside the volume"},
                                 BadRun{"NegativeTracheaSeed",
                                        [](const std::string &ct, const ScratchDir &w) {
                                            // The value begins with a minus sign but is still
                                            // taken as the option's value and not as another
                                            // option. It parses as a voxel index and then fails
                                            // the range check.
                                            return on(ct, w, {"--trachea-seed", "-1,10,10"});
                                        },
                                        1, "--trachea-seed -1,10,10", "outside the volume"},
                                 BadRun{"NoTracheaFound",
                                        [](const std::string &ct, const ScratchDir &w) {
                                            // The mediastinum: no neighbour is like air.
                                            return on(ct, w,
                                                      {"--trachea-seed", "80,80,32",
                                                       "--trachea-object", w.path("object.hdr")});
                                        },
                                        1, "--trachea-seed", "no trachea was found"},
                                 BadRun{"TracheaSeedInTheAirAroundTheBody",
                                        [](const std::string &ct, const ScratchDir &w) {
                                            // The seed lies in a corner of the slice, in air but
                                            // outside the body. The object's name is given too, so
                                            // the folder comparison covers both outputs.
                                            return on(ct, w,
                                                      {"--trachea-seed", "3,3,5",
                                                       "--trachea-object", w.path("object.hdr")});
                                        },
                                        1, "--trachea-seed", "no trachea was found"},
                                 BadRun{"NoAirInsideTheBody",
                                        [](const std::string &, const ScratchDir &w) {
                                            // A block of one value, 30 everywhere, has nowhere to
                                            // put a seed. It has 8 slices, so the middle one named
                                            // in the message is 8 / 2 = 4.
                                            test::writeAnalyze(w.path("tissue.hdr"), 40, 40, 8,
                                                               [](int, int, int) { return 30.0f; });
                                            return on(w.path("tissue.hdr"), w);
                                        },
                                        1, "slice 4, the middle one, holds no air inside the body",
                                        "no automatic seed was found"},
                                 BadRun{"OutputFolderMissing",
                                        [](const std::string &ct, const ScratchDir &w) {
                                            return std::vector<std::string>{
                                                ct, "-o", w.path("no/such/mask.hdr")};
                                        },
                                        1, "no/such/mask.hdr", "does not exist"},
                                 BadRun{"OutputUnderARegularFile",
                                        [](const std::string &ct, const ScratchDir &w) {
                                            // The parent of the output exists but is a file, which
                                            // asks for another reason than a parent that is
                                            // missing.
                                            writeText(w.path("file.txt"), "x");
                                            return std::vector<std::string>{
                                                ct, "-o", w.path("file.txt/mask.nii.gz")};
                                        },
                                        1, "file.txt/mask.nii.gz", "is not a folder"},
                                 BadRun{"OutputIsAFolder",
                                        [](const std::string &ct, const ScratchDir &w) {
                                            fs::create_directory(w.path("mask.nii"));
                                            return std::vector<std::string>{ct, "-o",
                                                                            w.path("mask.nii")};
                                        },
                                        1, "mask.nii", "a folder of that name exists"},
                                 BadRun{"OutputOfUnknownFormat",
                                        [](const std::string &ct, const ScratchDir &w) {
                                            return std::vector<std::string>{ct, "-o",
                                                                            w.path("mask.seg")};
                                        },
                                        1, "mask.seg", "no known volume format"},
                                 BadRun{"ConnectivityOutUnwritable",
                                        [](const std::string &ct, const ScratchDir &w) {
                                            return on(
                                                ct, w,
                                                {"--connectivity-out", w.path("gone/conn.nii")});
                                        },
                                        1, "gone/conn.nii", "does not exist"},
                                 BadRun{"ConnectivityOutAsDicom",
                                        [](const std::string &ct, const ScratchDir &w) {
                                            // The extension is in upper case, so the refusal has
                                            // to ignore case. It follows from the name alone,
                                            // hence status 2.
                                            return on(ct, w,
                                                      {"--connectivity-out", w.path("conn.DCM")});
                                        },
                                        2, "conn.DCM", "cannot be written as DICOM"},
                                 BadRun{"UnknownOption",
                                        [](const std::string &ct, const ScratchDir &w) {
                                            return on(ct, w, {"--colour", "red"});
                                        },
                                        2, "--colour", "unknown option"},
                                 BadRun{"MissingOutput",
                                        [](const std::string &ct, const ScratchDir &) {
                                            return std::vector<std::string>{ct};
                                        },
                                        2, "-o MASK", "no output given"},
                                 BadRun{"OutputWithoutAName",
                                        [](const std::string &ct, const ScratchDir &) {
                                            return std::vector<std::string>{ct, "-o"};
                                        },
                                        2, "-o", "needs a value"},
                                 BadRun{"MalformedSeed",
                                        [](const std::string &ct, const ScratchDir &w) {
                                            return on(ct, w, {"--seed", "3,4"});
                                        },
                                        2, "--seed 3,4", "not a voxel index"},
                                 BadRun{"MoreThan100Seeds",
                                        [](const std::string &ct, const ScratchDir &w) {
                                            // 101 seeds, one more than allowed. The slice wraps at
                                            // 64, so that i = 64 gives slice 0 again and each seed
                                            // lies inside the volume: their number is the one
                                            // thing wrong.
                                            std::vector<std::string> seeds;
                                            for (int i = 0; i < 101; ++i) {
                                                seeds.insert(
                                                    seeds.end(),
                                                    {"--seed", "80,80," + std::to_string(i % 64)});
                                            }
                                            return on(ct, w, seeds);
                                        },
                                        2, "--seed", "more than 100"},
                                 BadRun{"SigmaZero",
                                        [](const std::string &ct, const ScratchDir &w) {
                                            return on(ct, w, {"--sigma", "0"});
                                        },
                                        2, "--sigma 0", "not an integer from 1"},
                                 BadRun{"SpacingBeyondMillilitres",
                                        [](const std::string &ct, const ScratchDir &w) {
                                            // With 10^14 mm along each axis one voxel has 10^42
                                            // cubic mm, or 10^39 ml, which is more than a float
                                            // can hold (about 3.4 * 10^38). The spacing has to be
                                            // refused before a volume is computed from it.
                                            auto copy = test::readImage<CtImage>(ct);
                                            CtImage::SpacingType far;
                                            far.Fill(1.0e14);
                                            copy->SetSpacing(far);
                                            test::writeImage(copy.GetPointer(), w.path("far.mha"));
                                            return std::vector<std::string>{w.path("far.mha"), "-o",
                                                                            w.path("m.nii")};
                                        },
                                        1, "far.mha", "more than 1000 mm"},
                                 BadRun{"NegativeRadius",
                                        [](const std::string &ct, const ScratchDir &w) {
                                            return on(ct, w, {"--median", "-1"});
                                        },
                                        2, "--median -1", "not an integer from 0 to 10"},
                                 BadRun{"RadiusAboveTen",
                                        [](const std::string &ct, const ScratchDir &w) {
                                            // The first filter is valid, so the message has to
                                            // name the second. Its value was joined by an equals
                                            // sign, yet the message shows it with a space.
                                            return on(ct, w, {"--erode", "1", "--dilate=11"});
                                        },
                                        2, "--dilate 11", "not an integer from 0 to 10"},
                                 BadRun{"RadiusNotANumber",
                                        [](const std::string &ct, const ScratchDir &w) {
                                            return on(ct, w, {"--fill-holes", "two"});
                                        },
                                        2, "--fill-holes two", "not an integer"},
                                 BadRun{"FractionalVariance",
                                        [](const std::string &ct, const ScratchDir &w) {
                                            return on(ct, w, {"--gaussian", "1.5"});
                                        },
                                        2, "--gaussian 1.5", "not an integer"},
                                 BadRun{"FilterWithoutValue",
                                        [](const std::string &ct, const ScratchDir &w) {
                                            return on(ct, w, {"--erode"});
                                        },
                                        2, "--erode", "needs a value"},
                                 BadRun{"OutputOverTheInput",
                                        [](const std::string &ct, const ScratchDir &) {
                                            // Input and output are the very same name, that of the
                                            // shared phantom's header.
                                            return std::vector<std::string>{ct, "-o", ct};
                                        },
                                        2, "chest.hdr", "the same file as INPUT"},
                                 // An output that would write any file of the input, however it is
                                 // spelt.
                                 BadRun{"OutputNamingThePairOfTheInput",
                                        [](const std::string &ct, const ScratchDir &w) {
                                            // The input is named by its header and the output by
                                            // the data file. Writing an Analyze pair touches both
                                            // files, so either name stands for the whole pair.
                                            return std::vector<std::string>{copyPair(ct, w), "-o",
                                                                            w.path("ct.img")};
                                        },
                                        2, "ct.img", "the same file as INPUT"},
                                 BadRun{"OutputOfTheInputInAnotherCase",
                                        [](const std::string &ct, const ScratchDir &w) {
                                            // The spelling differs in case and takes a detour
                                            // through a folder that does not exist. Comparing the
                                            // names as text would let it pass.
                                            return std::vector<std::string>{
                                                copyPair(ct, w), "-o", w.path("sub/../CT.HDR")};
                                        },
                                        2, "CT.HDR", "the same file as INPUT"},
                                 BadRun{"OutputThroughALinkToTheInput",
                                        [](const std::string &ct, const ScratchDir &w) {
                                            // The output is link.hdr, which does not exist, but
                                            // its partner link.img is a link to the input's data.
                                            // The check therefore has to follow links for each
                                            // file the output would write, not just for the name
                                            // given.
                                            const std::string input = copyPair(ct, w);
                                            fs::create_symlink(w.path("ct.img"),
                                                               w.path("link.img"));
                                            return std::vector<std::string>{input, "-o",
                                                                            w.path("link.hdr")};
                                        },
                                        2, "link.hdr", "the same file as INPUT"},
                                 BadRun{"OutputOverTheDataOfADetachedHeader",
                                        [](const std::string &ct, const ScratchDir &w) {
                                            // The .mhd header keeps its voxels in x.raw, and an
                                            // x.nhdr would put its own there too. The two headers
                                            // have different names, so the clash shows only in the
                                            // data file, which the message names in brackets.
                                            test::writeImage<ShortVolume>(
                                                test::readImage<ShortVolume>(ct).GetPointer(),
                                                w.path("x.mhd"));
                                            return std::vector<std::string>{w.path("x.mhd"), "-o",
                                                                            w.path("x.nhdr")};
                                        },
                                        2, "x.nhdr", "the same file as INPUT (x.raw)"},
                                 BadRun{"TwoOutputsOfOnePair",
                                        [](const std::string &ct, const ScratchDir &w) {
                                            // The mask goes to mask.hdr, whose data file is
                                            // mask.img, so the two outputs would overwrite each
                                            // other although no input is concerned.
                                            return on(ct, w,
                                                      {"--connectivity-out", w.path("mask.img")});
                                        },
                                        2, "--connectivity-out", "the same file as -o"}),
                         [](const testing::TestParamInfo<BadRun> &info) {
                             return std::string(info.param.name);
                         });

// As the first process of its own process namespace (a container's entry point) the run reads
// and writes as anywhere else: its reader's parent is process 1.
TEST_F(Cli, RunsAsTheFirstProcessOfAContainer) {
    // Creating namespaces needs the unshare tool and the right to use it. A trial run with the
    // same options finds out, and the test is skipped rather than failed where that is not
    // possible.
    if (std::system("unshare -p -f --mount-proc true >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no process namespaces here";
    }
    // The launcher is put before the program's own command line. With -p and -f, unshare starts
    // its command as process 1 of a new namespace, and --mount-proc gives it a /proc that matches.
    const CliResult r = test::runCli({shared->ct, "-o", work.path("mask.nii.gz")}, capture.root(),
                                     {"unshare", "-p", "-f", "--mount-proc"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(work.path("mask.nii.gz")));
}

TEST_F(Cli, HelpAndVersionPrintAndSucceed) {
    const CliResult help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    // The help begins with the same usage text that follows a message of status 2; the list of
    // options comes after it.
    EXPECT_EQ(help.out.rfind(cli::usageText(), 0), 0u) << help.out;
    for (const char *option : {"-o, --output MASK", "--seed X,Y,Z", "--trachea-seed X,Y,Z",
                               "--connectivity-out FILE", "--trachea-object FILE", "--mean HU",
                               "--sigma HU", "--threads N", "--json", "--quiet", "Exit status"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    // The expected text spans a line break and the indentation after it, so wrapping this
    // paragraph of the help differently means changing it here too.
    EXPECT_NE(help.out.find("the trachea run\n                            always uses -970"),
              std::string::npos);
    EXPECT_TRUE(help.err.empty());

    const CliResult version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("orvane-segment ") + ORVANE_VERSION + "\n");
}

// The real scans of the shared data folder, when it is there.
namespace {
// The folder is fixed when the test is built. The tests using it look for their files first and
// skip themselves when these are absent.
const fs::path kData = ORVANE_SHARED_CT_DATA;
}

TEST_F(Cli, RealScanGivesTheSameMaskFromNiftiAndAnalyze) {
    const fs::path dir = kData / "lungpetctdx_a0002";
    // Both forms of the scan are needed, as the test compares one with the other.
    if (!fs::exists(dir / "ct.hdr") || !fs::exists(dir / "ct.nii.gz")) {
        GTEST_SKIP() << dir << " is absent";
    }
    const CliResult a = run({(dir / "ct.hdr").string(), "-o", out("a.nii.gz"), "--quiet"});
    const CliResult b = run({(dir / "ct.nii.gz").string(), "-o", out("b.nii.gz"), "--quiet"});
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    // Both runs have to print the same text as well, whatever --quiet leaves of it.
    EXPECT_EQ(a.out, b.out);
    const auto ma = test::readImage<MaskImage>(out("a.nii.gz"));
    const auto mb = test::readImage<MaskImage>(out("b.nii.gz"));
    EXPECT_EQ(test::differingVoxels(ma.GetPointer(), mb.GetPointer()), 0);
    // Two empty masks would agree too, so some lung has to have been found.
    EXPECT_GT(countLabel(ma, 255), 0);
}

TEST_F(Cli, RealScanWithASeedInALungMatchesItsReference) {
    const fs::path dir = kData / "cip_ct64";
    if (!fs::exists(dir / "ct.nii.gz") || !fs::exists(dir / "lungs.nii.gz")) {
        GTEST_SKIP() << dir << " is absent";
    }
    // A voxel of the right lung in the middle slice, as a user clicks it.
    const CliResult r = run(
        {(dir / "ct.nii.gz").string(), "-o", out("lungs.nii.gz"), "--seed", "12,32,39", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Json j = Json::parse(r.out);
    const auto mask = test::readImage<MaskImage>(out("lungs.nii.gz"));
    const auto reference = test::readImage<MaskImage>((dir / "lungs.nii.gz").string());
    // The loop below walks both buffers with one index, so a difference in size has to stop the
    // test here.
    ASSERT_EQ(mask->GetBufferedRegion().GetSize(), reference->GetBufferedRegion().GetSize());
    EXPECT_TRUE(test::sameGrid(mask.GetPointer(), reference.GetPointer(), 1e-3));
    std::size_t both = 0, inMask = 0, inReference = 0;
    for (std::size_t i = 0; i < mask->GetBufferedRegion().GetNumberOfPixels(); ++i) {
        // In the program's mask lung is 255 alone; in the reference any value other than 0 counts
        // as lung.
        const bool a = mask->GetBufferPointer()[i] == 255;
        const bool b = reference->GetBufferPointer()[i] != 0;
        both += a && b;
        inMask += a;
        inReference += b;
    }
    // The Dice overlap, twice the common voxels over the sum of both counts: 900 common voxels in
    // masks of 1000 and 1100 give 1800 / 2100 = 0.857, which would pass the limit of 0.8. The
    // conversion to double avoids an integer division.
    const double dice = 2.0 * double(both) / double(inMask + inReference);
    std::printf("cip_ct64: %.1f ml (reference 4554.2 ml), Dice %.4f\n",
                j["lung_volume_ml"].get<double>(), dice);
    EXPECT_GT(dice, 0.8);
    // 15 percent of 4554.2 ml is about 683 ml, so volumes from about 3871 to 5237 ml are accepted.
    EXPECT_NEAR(j["lung_volume_ml"].get<double>(), 4554.2, 0.15 * 4554.2);
}

// The lung figures: the JSON's equal the library's split and density of the written mask, the
// labels file holds that split, and the CSV row the same figures.
TEST_F(Cli, LungFiguresInTheJsonTheLabelsAndTheCsv) {
    const std::string table = out("cohort.csv");
    const std::string seed = test::seedArgument(shared->trachea);
    const CliResult r =
        run({shared->ct, "-o", out("m.nii.gz"), "--labels-out", out("labels.nii.gz"), "--csv",
             table, "--json", "--trachea-seed", seed});
    ASSERT_EQ(r.status, 0) << r.err;
    const Json j = Json::parse(r.out);
    const auto mask = test::readImage<MaskImage>(out("m.nii.gz"));
    // The split is computed from the mask as read back from disk, so the program's figures have to
    // fit the file that the user gets, and not merely an image it held in memory.
    const LungSides sides = splitLungs(mask);
    const LungDensityReport figures = lungDensity(shared->volume, sides.labels);
    ASSERT_EQ(j["lungs"]["sides"].get<int>(), 2);
    // Pairs each key of the JSON with the library's figures for that part, so that one loop checks
    // right, left and both alike.
    const std::pair<const char *, const LungFigures *> parts[] = {
        {"right", &figures.right}, {"left", &figures.left}, {"both", &figures.both}};
    for (const auto &[name, f] : parts) {
        const Json &one = j["lungs"][name];
        EXPECT_EQ(one["voxels"].get<std::int64_t>(), f->voxels) << name;
        // The tolerances are half a unit of a decimal place: 0.005 admits a figure rounded to two
        // decimals, 0.05 one rounded to a single decimal. The voxel count and pd15 are whole
        // numbers and have to match exactly.
        EXPECT_NEAR(one["volume_ml"].get<double>(), f->millilitres, 0.005) << name;
        EXPECT_NEAR(one["mean_hu"].get<double>(), f->meanHu, 0.05) << name;
        EXPECT_EQ(one["pd15_hu"].get<int>(), f->pd15) << name;
        EXPECT_NEAR(one["laa950_percent"].get<double>(), f->laa950, 0.005) << name;
        EXPECT_NEAR(one["laa910_percent"].get<double>(), f->laa910, 0.005) << name;
    }
    EXPECT_GT(figures.right.voxels, 0);
    EXPECT_GT(figures.left.voxels, 0);
    // The two sides together make up the lungs: no lung voxel is left without a side and none is
    // counted twice.
    EXPECT_EQ(figures.right.voxels + figures.left.voxels, countLabel(mask, 255));

    const auto labels = test::readImage<MaskImage>(out("labels.nii.gz"));
    EXPECT_TRUE(test::sameGrid(labels.GetPointer(), shared->volume.GetPointer()));
    EXPECT_EQ(test::differingVoxels(labels.GetPointer(), sides.labels.GetPointer()), 0);
    // The labels file keeps the trachea too, under its own label, with as many voxels as the mask
    // has marks of 128.
    EXPECT_EQ(countLabel(labels, kLabelTrachea), countLabel(mask, 128));

    std::ifstream in(table);
    std::string header, row, more;
    std::getline(in, header);
    std::getline(in, row);
    // A third line must not exist: a new table gets its header and one row from one run.
    EXPECT_FALSE(std::getline(in, more));
    EXPECT_EQ(header + "\n", lungCsvHeader());
    // Compared as text, so the library and the program have to format the row alike. getline has
    // removed the line end, which is added again here. The trachea volume is taken from the JSON,
    // so table and JSON have to agree on it.
    EXPECT_EQ(row + "\n", lungCsvRow(shared->ct, 2, figures, j["trachea_volume_ml"].get<double>()));
}

// Runs side by side append to one table: its header once, then one whole row per run.
TEST_F(Cli, RunsSideBySideAppendWholeRowsToOneCsv) {
    const std::string table = out("cohort.csv");
    std::vector<pid_t> runs;
    constexpr int kRuns = 6;
    for (int i = 0; i < kRuns; ++i) {
        // Each run has a mask file of its own, which leaves the table as the one file they all
        // write.
        const std::string mask = out("m" + std::to_string(i) + ".nii");
        // The runs are started directly instead of through run(), which waits for its program to
        // end: here all six have to be under way together.
        const pid_t pid = fork();
        if (pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execl(ORVANE_SEGMENT_EXE, ORVANE_SEGMENT_EXE, shared->ct.c_str(), "-o", mask.c_str(),
                  "--csv", table.c_str(), "--quiet", "--threads", "1",
                  static_cast<char *>(nullptr));
            // Reached only when the program could not be started. _exit ends the child without
            // running the test program's own exit handlers, and the status 126 makes the check in
            // the parent fail.
            _exit(126);
        }
        runs.push_back(pid);
    }
    // All runs have been started by now, so waiting for them in order does not put them in
    // sequence. The table is read after the last one has ended.
    for (const pid_t pid : runs) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::ifstream in(table);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    // One header and six rows make seven lines. A header written twice or a row lost would change
    // the number.
    ASSERT_EQ(lines.size(), 1u + kRuns);
    EXPECT_EQ(lines[0] + "\n", lungCsvHeader());
    for (int i = 1; i <= kRuns; ++i) {
        // A row holds the input's name and its figures but not the mask's name, so all six have to
        // be identical. A row mixed with another or cut short would differ.
        EXPECT_EQ(lines[i], lines[1]);  // the same scan: the same figures
    }
}

// The table may not be a file of the input or an output.
TEST_F(Cli, CsvOverTheInputOrAnOutputIsRefused) {
    // The first name is the data file of the input, although the input was given by its header;
    // the second is the mask that the same run would write.
    for (const std::string &table : {shared->dir.path("chest.img"), out("m.nii")}) {
        const CliResult r = run({shared->ct, "-o", out("m.nii"), "--csv", table});
        EXPECT_EQ(r.status, 2) << table << ": " << r.err;
        EXPECT_NE(r.err.find("--csv"), std::string::npos) << r.err;
    }
    // Checked after both runs: the refusal comes before anything is written, so not even the mask
    // exists.
    EXPECT_FALSE(fs::exists(out("m.nii")));
}

// Runs on the real chest CTs of the shared data folder when it is there; skipped otherwise.
#include <gtest/gtest.h>

#include <itkImageFileReader.h>

#include <cstdio>
#include <filesystem>

#include "AutomaticSeed.h"
#include "BodyRegion.h"
#include "SegmentationRun.h"
#include "VolumeReader.h"

using namespace orvane;
namespace fs = std::filesystem;

namespace {

const fs::path kData = ORVANE_SHARED_CT_DATA;

MaskImage::Pointer readMask(const fs::path &path) {
    auto reader = itk::ImageFileReader<MaskImage>::New();
    reader->SetFileName(path.string());
    reader->Update();
    return reader->GetOutput();
}

// The automatic lung run as the Segment button makes it: the mask and the seeds.
struct AutomaticRun {
    std::vector<int> seeds;
    MaskImage::Pointer mask;
};

AutomaticRun automaticRun(const CtImage *ct) {
    AutomaticRun r;
    const ConnectivityRun run;
    auto threshold = MaskCommitFilter::New();
    threshold->SetInput(runConnectivity(ct, r.seeds, run));
    setLungMaskRule(threshold);
    threshold->Update();
    r.mask = threshold->GetOutput();
    return r;
}

// Millilitres of the 255 voxels in the image's left half (x < dimX / 2) and right half.
std::pair<double, double> halfVolumes(const MaskImage *mask) {
    const auto size = mask->GetBufferedRegion().GetSize();
    const auto s = mask->GetSpacing();
    const double ml = s[0] * s[1] * s[2] / 1000.0;
    const unsigned char *m = mask->GetBufferPointer();
    double halves[2] = {0.0, 0.0};
    for (std::size_t i = 0; i < mask->GetBufferedRegion().GetNumberOfPixels(); ++i) {
        if (m[i] == 255) {
            halves[i % size[0] >= size[0] / 2] += ml;
        }
    }
    return {halves[0], halves[1]};
}

// Every seed is air in a lung or airway: dark, inside the body of its slice, and in the
// reference lungs or airways where the case has them; both sides of the chest get a lung seed.
class RealScanSeed : public testing::TestWithParam<const char *> {};

TEST_P(RealScanSeed, LandsInTheLungs) {
    const fs::path ct = kData / GetParam() / "ct.hdr";
    if (!fs::exists(ct)) {
        GTEST_SKIP() << ct << " is absent";
    }
    const auto reader = readVolume(ct.string());
    const CtImage *image = reader->GetOutput();
    const auto size = image->GetBufferedRegion().GetSize();
    const AutomaticSeedResult r = findAutomaticSeed(image);
    ASSERT_TRUE(r.found) << r.failure;
    ASSERT_GE(r.seeds.size(), 2u);
    const fs::path lungs = kData / GetParam() / "lungs.nii.gz";
    const fs::path trachea = kData / GetParam() / "trachea.nii.gz";
    const MaskImage::Pointer lungMask = fs::exists(lungs) ? readMask(lungs) : nullptr;
    const MaskImage::Pointer airwayMask = fs::exists(trachea) ? readMask(trachea) : nullptr;
    const std::size_t plane = size[0] * size[1];
    const std::vector<unsigned char> body =
        bodyRegion(image->GetBufferPointer() + r.z * plane, int(size[0]), int(size[1]));
    bool side[2] = {false, false};
    for (const SeedPoint &seed : r.seeds) {
        const itk::Index<3> at{{seed.x, seed.y, seed.z}};
        std::printf("%s: seed %d %d %d, %.0f HU\n", GetParam(), seed.x, seed.y, seed.z, seed.value);
        EXPECT_LT(seed.value, -500.0f);
        EXPECT_TRUE(body[std::size_t(seed.y) * size[0] + seed.x]);
        const bool inLung = lungMask ? lungMask->GetPixel(at) != 0 : true;
        if (lungMask) {
            EXPECT_TRUE(inLung || (airwayMask && airwayMask->GetPixel(at)))
                << seed.x << " " << seed.y << " " << seed.z;
        }
        side[seed.x >= int(size[0]) / 2] |= inLung;
    }
    EXPECT_TRUE(side[0] && side[1]);
}

// Full-resolution slices with a rib cage, and 64 x 64 scans (4-5 mm voxels) whose median keeps
// only one to three bone pixels: no rib cage, the seeds come from inside the body.
INSTANTIATE_TEST_SUITE_P(SharedData, RealScanSeed,
                         testing::Values("cip_crop2slices", "lungpetctdx_a0002", "cip_ct64",
                                         "cip_testinput"));

// Its right main bronchus is blocked by a tumour: the first seed's airways fill the left lung
// only.
TEST(RealScan, BothLungsOfLungPetCtDxA0002) {
    const fs::path ct = kData / "lungpetctdx_a0002" / "ct.hdr";
    if (!fs::exists(ct)) {
        GTEST_SKIP() << ct << " is absent";
    }
    const auto reader = readVolume(ct.string());
    const AutomaticRun run = automaticRun(reader->GetOutput());
    const auto [right, left] = halfVolumes(run.mask);  // image left is the patient's right
    std::printf("lungpetctdx_a0002: %zu seeds, lungs %.1f ml (right %.1f ml, left %.1f ml)\n",
                run.seeds.size(), right + left, right, left);
    EXPECT_GT(right, 500.0);
    EXPECT_GT(left, 500.0);
    EXPECT_LT(right + left, 7000.0);
}

TEST(RealScan, AutomaticLungMaskOfCipCt64AgainstItsReference) {
    const fs::path dir = kData / "cip_ct64";
    if (!fs::exists(dir / "ct.hdr") || !fs::exists(dir / "lungs.nii.gz")) {
        GTEST_SKIP() << dir << " is absent";
    }
    const auto reader = readVolume((dir / "ct.hdr").string());
    const AutomaticRun run = automaticRun(reader->GetOutput());
    const auto reference = readMask(dir / "lungs.nii.gz");
    const unsigned char *mask = run.mask->GetBufferPointer();
    const unsigned char *truth = reference->GetBufferPointer();
    std::size_t both = 0, inMask = 0, inReference = 0;
    for (std::size_t i = 0; i < run.mask->GetBufferedRegion().GetNumberOfPixels(); ++i) {
        const bool a = mask[i] == 255;
        const bool b = truth[i] != 0;
        both += a && b;
        inMask += a;
        inReference += b;
    }
    const double dice = 2.0 * both / double(inMask + inReference);
    const auto s = reference->GetSpacing();
    std::printf("cip_ct64: %zu seeds, lung mask %.1f ml, reference %.1f ml, Dice %.4f\n",
                run.seeds.size(), inMask * s[0] * s[1] * s[2] / 1000.0,
                inReference * s[0] * s[1] * s[2] / 1000.0, dice);
    EXPECT_GE(dice, 0.95);
}

}  // namespace

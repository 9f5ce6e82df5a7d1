// Runs on the real chest CTs of the shared data folder when it is there; skipped otherwise.
#include <gtest/gtest.h>

#include <itkImageFileReader.h>

#include <filesystem>

#include "AutomaticSeed.h"
#include "ConnectivityInput.h"
#include "FuzzyConnectedness.h"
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

// Air inside the body: the seed must be dark (lung or airway), never soft tissue or bone.
class RealScanSeed : public testing::TestWithParam<const char *> {};

TEST_P(RealScanSeed, LandsInALungOrAirway) {
    const fs::path ct = kData / GetParam() / "ct.hdr";
    if (!fs::exists(ct)) {
        GTEST_SKIP() << ct << " is absent";
    }
    const auto reader = readVolume(ct.string());
    const AutomaticSeedResult seed = findAutomaticSeed(reader->GetOutput());
    ASSERT_TRUE(seed.found);
    EXPECT_LT(seed.value, -500.0f) << GetParam();
    const fs::path lungs = kData / GetParam() / "lungs.nii.gz";
    const fs::path trachea = kData / GetParam() / "trachea.nii.gz";
    if (fs::exists(lungs)) {
        const itk::Index<3> at{{seed.x, seed.y, seed.z}};
        const bool inAirways = readMask(lungs)->GetPixel(at) ||
                               (fs::exists(trachea) && readMask(trachea)->GetPixel(at));
        EXPECT_TRUE(inAirways) << seed.x << " " << seed.y << " " << seed.z;
    }
}

// Full-resolution slices. The 64 x 64 scans (4-5 mm voxels) keep only one to three bone pixels
// after the 3 x 3 median: no rib cage outline, and the darkest voxel is outside air.
INSTANTIATE_TEST_SUITE_P(SharedData, RealScanSeed,
                         testing::Values("cip_crop2slices", "lungpetctdx_a0002"));

TEST(RealScan, LungMaskOfCipCt64AgainstItsReference) {
    const fs::path dir = kData / "cip_ct64";
    if (!fs::exists(dir / "ct.hdr")) {
        GTEST_SKIP() << dir << " is absent";
    }
    const auto reader = readVolume((dir / "ct.hdr").string());
    const CtImage *ct = reader->GetOutput();
    const auto size = ct->GetBufferedRegion().GetSize();
    const VoxelBuffer input = integerCopy(ct);
    const auto reference = readMask(dir / "lungs.nii.gz");
    // A seed clicked in the right lung of the middle slice, as a user of this 64 x 64 scan
    // must (see above).
    int seed = -1;
    for (int x = 0; x < int(size[0]) && seed < 0; ++x) {
        const itk::Index<3> at{{x, int(size[1]) / 2, int(size[2]) / 2}};
        if (reference->GetPixel(at) && ct->GetPixel(at) < -800) {
            seed = at[0] + int(size[0]) * (at[1] + int(size[1]) * at[2]);
        }
    }
    ASSERT_GE(seed, 0);
    const ConnectivityParams params = connectivityParams(ct, -870, 50);
    std::vector<int> connectivity(input.size(), 0);
    computeFuzzyConnectedness(input.data(), params, &seed, 1, connectivity.data());

    const unsigned char *truth = reference->GetBufferPointer();
    std::size_t both = 0, mask = 0, ref = 0;
    for (std::size_t i = 0; i < connectivity.size(); ++i) {
        const bool a = connectivity[i] >= 1;
        const bool b = truth[i] != 0;
        both += a && b;
        mask += a;
        ref += b;
    }
    const double dice = 2.0 * both / double(mask + ref);
    std::printf("cip_ct64: lung mask %zu voxels, reference %zu, Dice %.4f\n", mask, ref, dice);
    EXPECT_GT(dice, 0.5);
}

}  // namespace

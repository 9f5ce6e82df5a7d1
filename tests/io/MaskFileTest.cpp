/*
 * Writes masks with writeMaskFile, reads them with readMaskFile and puts them on the CT grid with
 * maskOnCtGrid, checking that the geometry comes from the CT and the voxel values from the mask.
 * The shared helpers build a rotated, anisotropic CT grid and a mask of the same size with default
 * geometry, so a mix-up of the two grids shows. The remaining tests cover what is refused:
 * unreadable files, masks of another size and unknown extensions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "HostileFiles.h"
#include "MaskFile.h"
#include "PhantomFixtures.h"
#include "TestVolumes.h"

using namespace orvane;
using orvane::test::ScratchDir;
namespace fs = std::filesystem;

namespace {

// A CT grid as a scanner gives it: anisotropic spacing, an origin, rotated axes.
CtImage::Pointer ctGrid(int nx = 6, int ny = 5, int nz = 4) {
    auto ct =
        test::makeVolume(nx, ny, nz, [](int x, int, int) { return float(x); }, {0.7, 0.7, 1.25});
    const double origin[3] = {-179.3, -179.3, -400};
    ct->SetOrigin(origin);
    CtImage::DirectionType direction;
    // A new image has the identity as its direction, so the matrix is cleared first or ones would
    // stay on the diagonal. The result is a quarter turn about z: index x runs along physical +y
    // and index y along physical -x.
    direction.Fill(0);
    direction[0][1] = -1;
    direction[1][0] = 1;
    direction[2][2] = 1;
    ct->SetDirection(direction);
    return ct;
}

// A mask of the same size on a grid of its own, with the three labels.
MaskImage::Pointer labels(int nx = 6, int ny = 5, int nz = 4) {
    auto mask = MaskImage::New();
    MaskImage::RegionType region;
    region.SetSize({itk::SizeValueType(nx), itk::SizeValueType(ny), itk::SizeValueType(nz)});
    mask->SetRegions(region);
    // Passing true zero-fills the buffer, so every voxel not set below has label 0. Spacing,
    // origin and direction keep their defaults.
    mask->Allocate(true);
    mask->SetPixel({{1, 2, 0}}, 128);
    mask->SetPixel({{4, 3, 2}}, 255);
    // Index 5, 4, 3 is the last voxel of the default 6 x 5 x 4 grid, so a mask cut short at its
    // end would lose a label.
    mask->SetPixel({{5, 4, 3}}, 255);
    return mask;
}

void writeText(const std::string &path, const std::string &text) {
    // The stream is a temporary, closed at the end of the statement, so the text is on disk before
    // anyone reads the file.
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

class MaskFileFormats : public ::testing::TestWithParam<const char *> {};

// Read back by any reader (here ITK's own, in its default mode), the mask lies on the voxels
// of the CT volume, with its labels.
TEST_P(MaskFileFormats, WrittenMaskLiesOnTheCtGrid) {
    ScratchDir dir;
    const auto ct = ctGrid();
    const auto mask = labels();
    const std::string path = dir.path(std::string("mask") + GetParam());
    writeMaskFile(mask, ct, path);

    const auto back = test::readImage<MaskImage>(path);
    // NIfTI headers keep spacing and origin as 32-bit floats, where 0.7 and -179.3 are rounded,
    // hence a tolerance instead of exact equality.
    EXPECT_TRUE(test::sameGrid(back.GetPointer(), ct.GetPointer(), 1e-4));
    EXPECT_EQ(test::differingVoxels(back.GetPointer(), mask.GetPointer()), 0);
    EXPECT_EQ(back->GetPixel({{1, 2, 0}}), 128);
    // The mask's own grid is left as it was.
    EXPECT_EQ(mask->GetSpacing()[2], 1.0);
}

INSTANTIATE_TEST_SUITE_P(MaskFile, MaskFileFormats,
                         ::testing::Values(".hdr", ".nii", ".nii.gz", ".mha", ".mhd", ".nrrd"));

// Another tool reads the pair's orientation from the header's qform/sform, not by guessing.
TEST(MaskFile, AnalyzePairHeaderCarriesTheOrientation) {
    ScratchDir dir;
    writeMaskFile(labels(), ctGrid(), dir.path("mask.hdr"));
    std::ifstream in(dir.path("mask.hdr"), std::ios::binary);
    char header[348];
    // A NIfTI-1 header has 348 bytes; a shorter file fails the read and ends the test before any
    // field is looked at.
    ASSERT_TRUE(in.read(header, sizeof header));
    short qformCode, sformCode;
    std::memcpy(&qformCode, header + 252, 2);
    std::memcpy(&sformCode, header + 254, 2);
    // The four bytes at 344 are the magic with its closing nul, which is the last byte of the
    // array. "ni1" marks a header with its voxels in a separate file, where a single file has
    // "n+1".
    EXPECT_STREQ(header + 344, "ni1");
    EXPECT_GT(qformCode, 0);
    EXPECT_GT(sformCode, 0);
}

TEST(MaskFile, ReadsAMaskOfTheVolumesSizeWhateverItsSpacing) {
    ScratchDir dir;
    const auto ct = ctGrid();
    // The spacing 2, 3, 4 disagrees with the CT's 0.7, 0.7, 1.25 on each axis, while the voxel
    // counts agree; only the counts may decide whether the mask is accepted.
    const auto path =
        test::writeAnalyze(dir.path("m.hdr"), 6, 5, 4,
                           [](int x, int, int) { return x == 2 ? 255.f : 0.f; }, {2.0, 3.0, 4.0});
    const auto reader = readMaskFile(path, ct);
    EXPECT_EQ(reader->GetOutput()->GetPixel({{2, 1, 1}}), 255.f);
    const auto onGrid = maskOnCtGrid(reader->GetOutput(), ct);
    EXPECT_TRUE(test::sameGrid(onGrid.GetPointer(), ct.GetPointer()));
    // The regridded mask has to share the reader's voxel buffer: only the geometry is replaced,
    // and nothing is copied or resampled.
    EXPECT_EQ(onGrid->GetBufferPointer(), reader->GetOutput()->GetBufferPointer());
    EXPECT_EQ(onGrid->GetPixel({{2, 4, 3}}), 255.f);
}

TEST(MaskFile, RefusalsNameTheFileAndTheReason) {
    ScratchDir dir;
    const auto ct = ctGrid();
    const auto flat = [](int, int, int) { return 0.f; };
    test::writeAnalyze(dir.path("short.hdr"), 6, 5, 3, flat);
    test::writeAnalyze(dir.path("long.hdr"), 6, 5, 4, flat);
    // 6 x 5 x 4 is 120 voxels, so 10 bytes are too few even at one byte per voxel, while the
    // header stays intact.
    fs::resize_file(dir.path("long.img"), 10);
    writeText(dir.path("notes.txt"), "not a volume");
    writeText(dir.path("broken.mha"), "ObjectType = Image\nNDims = banana\n");
    // Refused by our own checks before any library parses the header in this process (ITK's
    // orientation code aborts on it).
    test::NiftiOptions nanSform;
    nanSform.sformCode = 1;
    nanSform.srow[5] = NAN;
    writeText(dir.path("nan.nii"), test::niftiHeader(nanSform) + test::niftiVoxels(nanSform));

    struct Case {
        const char *file;
        const char *reason;
    };
    // For broken.mha only the file name and a colon are expected, which leaves the wording of the
    // parser's own error open.
    for (const Case &c : {Case{"short.hdr", "the mask has 6 x 5 x 3 voxels, the volume 6 x 5 x 4"},
                          Case{"missing.hdr", "does not exist"},
                          Case{"notes.txt", "not a volume in a known format"},
                          Case{"long.hdr", "truncated"}, Case{"broken.mha", "broken.mha: "},
                          Case{"nan.nii", "orientation (sform) is not a finite number"}}) {
        try {
            readMaskFile(dir.path(c.file), ct);
            ADD_FAILURE() << c.file << " was accepted";
        } catch (const VolumeReadError &e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(dir.path(c.file)), std::string::npos) << what;
            EXPECT_NE(what.find(c.reason), std::string::npos) << what;
        }
    }
}

TEST(MaskFile, KnownExtensions) {
    for (const char *name :
         {"m.hdr", "m.HDR", "m.img", "m.IMG", "a/b.nii", "m.nii.gz", "m.mha", "m.mhd", "m.nrrd",
          "m.nhdr"}) {
        EXPECT_TRUE(hasMaskExtension(name)) << name;
    }
    // The near misses: .gz without .nii before it, a known extension that is not the last one, one
    // that belongs to the directory, and a name that is nothing but an extension.
    for (const char *name : {"mask", "m.gz", "m.txt", "m.hdr.bak", "dir.nii/m", ".hdr"}) {
        EXPECT_FALSE(hasMaskExtension(name)) << name;
    }
}

TEST(MaskFile, AMaskOfAnotherSizeIsNotWritten) {
    ScratchDir dir;
    // The mask is 7 voxels wide and the CT 6. The empty directory afterwards shows that the sizes
    // are compared before any output file is created.
    EXPECT_THROW(writeMaskFile(labels(7, 5, 4), ctGrid(), dir.path("m.hdr")),
                 std::invalid_argument);
    EXPECT_TRUE(fs::is_empty(dir.root()));
}

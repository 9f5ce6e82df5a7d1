/*
 * Checks the reading of DICOM series and single slices through readDicomSeries and
 * readVolumeOrSeries. Most tests write a volume with a known value at each voxel, read it back and
 * compare voxels and geometry with expectSameVoxels. The parameterized test at the end covers
 * refusals: each row builds a bad folder, and the error must name the folder and the reason.
 */
#include <gtest/gtest.h>

#include <itkImageDuplicator.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "MinimalDicom.h"
#include "TestVolumes.h"
#include "VolumeReader.h"
#include "WriteDicomSeries.h"

using namespace orvane;
using orvane::test::ScratchDir;
using orvane::test::ShortVolume;
namespace fs = std::filesystem;

namespace {

// Each axis has its own step, so swapped axes or slices change the values: neighbouring slices
// differ by 40, neighbouring rows by -5.
short ramp(int x, int y, int z) {
    return static_cast<short>(3 * x - 5 * y + 40 * z - 1000);
}

// nx x ny x nz voxels of ramp() + offset, spacing 0.7 x 0.8 x 2.5, origin (-20, 30, 100).
ShortVolume::Pointer makeShortVolume(int nx, int ny, int nz, short offset = 0) {
    // The direction is not set and so stays the identity. The offset shifts all voxels alike,
    // which lets a test tell two series of the same ramp apart.
    auto image = ShortVolume::New();
    ShortVolume::RegionType region;
    region.SetSize({static_cast<itk::SizeValueType>(nx), static_cast<itk::SizeValueType>(ny),
                    static_cast<itk::SizeValueType>(nz)});
    image->SetRegions(region);
    const double spacing[3] = {0.7, 0.8, 2.5};
    const double origin[3] = {-20.0, 30.0, 100.0};
    image->SetSpacing(spacing);
    image->SetOrigin(origin);
    image->Allocate();
    for (int z = 0; z < nz; ++z) {
        for (int y = 0; y < ny; ++y) {
            for (int x = 0; x < nx; ++x) {
                image->SetPixel({{x, y, z}}, static_cast<short>(ramp(x, y, z) + offset));
            }
        }
    }
    return image;
}

// The sizes are asserted first because GetPixel does not check its index. A failed ASSERT returns
// from this helper only, at the first differing voxel; the calling test goes on. A short converts
// to float exactly, so no tolerance is needed.
void expectSameVoxels(const CtImage *read, const ShortVolume *written) {
    const auto size = written->GetLargestPossibleRegion().GetSize();
    ASSERT_EQ(read->GetBufferedRegion().GetSize(), size);
    for (unsigned z = 0; z < size[2]; ++z) {
        for (unsigned y = 0; y < size[1]; ++y) {
            for (unsigned x = 0; x < size[0]; ++x) {
                const itk::Index<3> at{{x, y, z}};
                ASSERT_EQ(read->GetPixel(at), written->GetPixel(at)) << x << "," << y << "," << z;
            }
        }
    }
}

}  // namespace

// File names in the opposite order of the slice positions: the positions decide.
TEST(DicomSeries, ReadsSlicesInPositionOrderWithTheirGeometry) {
    ScratchDir dir;
    const auto volume = makeShortVolume(12, 10, 7);
    test::DicomSeriesOptions options;
    options.reverseNames = true;
    test::writeDicomSeries(volume, dir.root(), options);

    const CtImage::Pointer image = readDicomSeries(dir.root());
    expectSameVoxels(image, volume);
    for (int d = 0; d < 3; ++d) {
        // DICOM holds spacing and position as decimal text, hence the small tolerance.
        EXPECT_NEAR(image->GetSpacing()[d], volume->GetSpacing()[d], 1e-4) << d;
        EXPECT_NEAR(image->GetOrigin()[d], volume->GetOrigin()[d], 1e-4) << d;
    }
    EXPECT_EQ(image->GetDirection(), volume->GetDirection());
}

// Compressed slices (RLE Lossless) read as the same voxels as their uncompressed twins.
TEST(DicomSeries, RleSlicesReadAsTheirNativeTwins) {
    ScratchDir dir;
    // Index 0 holds the voxels of the native series, index 1 those of the RLE one.
    std::vector<float> voxels[2];
    for (int compressed = 0; compressed < 2; ++compressed) {
        const std::string folder = dir.path(compressed ? "rle" : "native");
        fs::create_directory(folder);
        for (int i = 0; i < 3; ++i) {
            test::MinimalDicom m;
            m.rows = 6;
            m.columns = 10;
            m.instance = i + 1;
            m.compression = compressed ? "rle" : "";
            std::ofstream(folder + "/s" + std::to_string(i) + ".dcm", std::ios::binary)
                << m.bytes();
        }
        const CtImage::Pointer image = readDicomSeries(folder);
        const float *v = image->GetBufferPointer();
        // Copied out because the image, and its buffer with it, is released at the end of each
        // round.
        voxels[compressed].assign(v, v + image->GetBufferedRegion().GetNumberOfPixels());
    }
    ASSERT_EQ(voxels[0].size(), 6u * 10u * 3u);
    EXPECT_EQ(voxels[0], voxels[1]);
    // The two reads could agree and both be wrong, so one voxel is checked against its known
    // value: index 47 is x = 7, y = 4 in the first slice of 10 columns, and 7 + 4 = 11.
    EXPECT_EQ(voxels[0][7 + 10 * 4], 11.0f);  // x + y
}

TEST(DicomSeries, TakesTheSeriesWithTheMostSlices) {
    ScratchDir dir;
    test::DicomSeriesOptions scout;
    scout.pattern = "a%03d.dcm";
    // Three slices against nine, with the same size in the plane. The scout's names sort first and
    // its voxels are 7 higher, so picking it would fail on the slice count.
    test::writeDicomSeries(makeShortVolume(12, 10, 3, 7), dir.root(), scout);
    const auto full = makeShortVolume(12, 10, 9);
    test::DicomSeriesOptions options;
    options.pattern = "b%03d.dcm";
    test::writeDicomSeries(full, dir.root(), options);
    std::ofstream(dir.path("notes.txt")) << "not DICOM\n";

    expectSameVoxels(readDicomSeries(dir.root()), full);
}

// A folder goes to the series reader, a file (a single DICOM slice too) to readVolume.
TEST(DicomSeries, ReadVolumeOrSeriesTakesAFolderOrAFile) {
    ScratchDir dir;
    fs::create_directory(dir.path("series"));
    const auto volume = makeShortVolume(12, 10, 5);
    const auto files = test::writeDicomSeries(volume, dir.path("series"));

    expectSameVoxels(readVolumeOrSeries(dir.path("series")), volume);

    const CtImage::Pointer slice = readVolumeOrSeries(files[2]);
    const auto size = slice->GetBufferedRegion().GetSize();
    ASSERT_EQ(size[0], 12u);
    ASSERT_EQ(size[1], 10u);
    EXPECT_EQ(size[2], 1u);
    // files[2] was written from z = 2, so the voxel is 12 - 15 + 80 - 1000 = -923 although its
    // index in the single slice is z = 0.
    EXPECT_EQ(slice->GetPixel({{4, 3, 0}}), ramp(4, 3, 2));
    EXPECT_NEAR(slice->GetSpacing()[0], 0.7, 1e-4);

    const auto ct =
        test::writeAnalyze(dir.path("ct.hdr"), 6, 5, 4, [](int x, int, int) { return float(x); });
    EXPECT_EQ(readVolumeOrSeries(ct)->GetPixel({{5, 0, 3}}), 5.0f);
}

// One refusal: make fills the scratch folder and returns the path to open, and reason is a piece
// of the expected message. Rows that leave out memoryLimit pass 0 on to readVolumeOrSeries.
struct BadFolder {
    const char *name;
    std::function<std::string(const ScratchDir &)> make;
    const char *reason;
    std::uint64_t memoryLimit = 0;
};

// GoogleTest finds this through the namespace of BadFolder, so it must stay beside the type.
void PrintTo(const BadFolder &c, std::ostream *os) {
    *os << c.name;
}

class DicomSeriesRefuses : public testing::TestWithParam<BadFolder> {};

TEST_P(DicomSeriesRefuses, WithTheFolderAndTheReason) {
    ScratchDir dir;
    const std::string path = GetParam().make(dir);
    try {
        readVolumeOrSeries(path, GetParam().memoryLimit);
        FAIL() << "read " << path;
    } catch (const VolumeReadError &e) {
        const std::string what = e.what();
        EXPECT_NE(what.find(path), std::string::npos) << what;
        EXPECT_NE(what.find(GetParam().reason), std::string::npos) << what;
    }
}

// The lambda at the end names the tests after the rows, so names must be unique and hold no
// characters GoogleTest forbids, such as spaces.
INSTANTIATE_TEST_SUITE_P(
    BadInput, DicomSeriesRefuses,
    testing::Values(BadFolder{"EmptyFolder", [](const ScratchDir &d) { return d.root(); },
                              "holds no DICOM series"},
                    BadFolder{"FolderOfOtherFiles",
                              [](const ScratchDir &d) {
                                  // The name ends in .dcm but the content is text, and the Analyze
                                  // volume beside it is readable by itself. Neither may make the
                                  // folder count as a series.
                                  std::ofstream(d.path("a.dcm")) << "hello\n";
                                  test::writeAnalyze(d.path("ct.hdr"), 4, 4, 4,
                                                     [](int, int, int) { return 0.f; });
                                  return d.root();
                              },
                              "holds no DICOM series"},
                    BadFolder{"SeriesBeyondTheLimit",
                              [](const ScratchDir &d) {
                                  // The limit of this row is 32 * 32 * 8 = 8192, one per voxel,
                                  // while the 16-bit voxels alone take 16384 bytes.
                                  test::writeDicomSeries(makeShortVolume(32, 32, 8), d.root());
                                  return d.root();
                              },
                              "more memory", 32 * 32 * 8},
                    BadFolder{"TruncatedSlice",
                              [](const ScratchDir &d) {
                                  const auto files =
                                      test::writeDicomSeries(makeShortVolume(32, 32, 6), d.root());
                                  // Damages the fourth of six slices: the whole series must be
                                  // refused, not read with a slice left out.
                                  fs::resize_file(files[3], fs::file_size(files[3]) - 1000);
                                  return d.root();
                              },
                              ""}),
    [](const testing::TestParamInfo<BadFolder> &info) { return std::string(info.param.name); });

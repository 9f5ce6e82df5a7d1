/*
 * Checks both sides of reading a CT volume: good files come back with the right voxels, size and
 * spacing, and bad ones are refused. Good cases write an Analyze pair from a function of the
 * coordinates, read it and compare. Bad cases are rows of a table; one parameterized body builds
 * the row's file in a fresh scratch folder and expects a VolumeReadError holding the path and the
 * row's reason.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "TestVolumes.h"
#include "VolumeReader.h"

using namespace orvane;
using orvane::test::ScratchDir;

namespace {

// The axes have different weights, so a swapped axis changes the values: (1, 2, 0) gives 1 - 4 -
// 1000 = -1003, while (2, 1, 0) gives -1000.
float ramp(int x, int y, int z) {
    return static_cast<float>(x - 2 * y + 7 * z - 1000);
}

void writeText(const std::string &path, const std::string &text) {
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the reader opens the file. Binary mode keeps each newline a single byte.
    std::ofstream(path, std::ios::binary) << text;
}

// Overwrites the first three dimensions of a NIfTI-1 / Analyze header.
void patchDims(const std::string &hdr, short nx, short ny, short nz) {
    // Opening for both input and output keeps the rest of the header; output alone would truncate
    // it. The file must already exist.
    std::fstream f(hdr, std::ios::in | std::ios::out | std::ios::binary);
    const short dims[3] = {nx, ny, nz};
    // The dimension array starts at byte 40 with the number of axes, so byte 42 is the x size.
    f.seekp(42);
    f.write(reinterpret_cast<const char *>(dims), sizeof dims);
}

}  // namespace

TEST(VolumeReader, ReadsAnalyzeVoxelsSizeAndSpacing) {
    ScratchDir dir;
    const auto path = test::writeAnalyze(dir.path("ct.hdr"), 7, 5, 3, ramp, {0.7, 0.8, 1.25});
    const auto reader = readVolume(path);
    const CtImage *image = reader->GetOutput();
    const auto size = image->GetBufferedRegion().GetSize();
    EXPECT_EQ(size[0], 7u);
    EXPECT_EQ(size[1], 5u);
    EXPECT_EQ(size[2], 3u);
    // The header stores spacing as 32-bit floats, so 0.7 does not come back as the exact double.
    EXPECT_NEAR(image->GetSpacing()[0], 0.7, 1e-6);
    EXPECT_NEAR(image->GetSpacing()[1], 0.8, 1e-6);
    EXPECT_NEAR(image->GetSpacing()[2], 1.25, 1e-6);
    for (int z = 0; z < 3; ++z) {
        for (int y = 0; y < 5; ++y) {
            for (int x = 0; x < 7; ++x) {
                ASSERT_EQ(image->GetPixel({{x, y, z}}), ramp(x, y, z)) << x << "," << y << "," << z;
            }
        }
    }
}

// A volume written as Analyze and read back lies on the same voxels (no axis flipped).
TEST(VolumeReader, AnalyzeRoundTripKeepsVoxelPositions) {
    ScratchDir dir;
    const auto marker = [](int x, int y, int z) {
        return (x == 1 && y == 3 && z == 2) ? 255.f : 0.f;
    };
    const auto reader = readVolume(test::writeAnalyze(dir.path("mask.hdr"), 6, 5, 4, marker));
    EXPECT_EQ(reader->GetOutput()->GetPixel({{1, 3, 2}}), 255.f);
    // This is the marker mirrored on all three axes of the 6 x 5 x 4 volume: 5 - 1, 4 - 3, 3 - 2.
    EXPECT_EQ(reader->GetOutput()->GetPixel({{4, 1, 1}}), 0.f);
}

struct BadFile {
    const char *name;
    // Runs inside the test body, since the scratch folder does not exist yet when the table is
    // built. Returns the path to read.
    std::function<std::string(const ScratchDir &)> make;
    const char *reason;
    std::uint64_t memoryLimit = 0;
};

// Test logs name a row, never dump its bytes.
void PrintTo(const BadFile &c, std::ostream *os) {
    *os << c.name;
}

class VolumeReaderRefuses : public testing::TestWithParam<BadFile> {};

TEST_P(VolumeReaderRefuses, WithTheFileAndTheReason) {
    ScratchDir dir;
    const std::string path = GetParam().make(dir);
    // A plain EXPECT_THROW would not show the message, which has to be searched for the path and
    // the reason.
    try {
        readVolume(path, GetParam().memoryLimit);
        FAIL() << "read " << path;
    } catch (const VolumeReadError &e) {
        const std::string what = e.what();
        EXPECT_NE(what.find(path), std::string::npos) << what;
        EXPECT_NE(what.find(GetParam().reason), std::string::npos) << what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    BadInput, VolumeReaderRefuses,
    testing::Values(
        BadFile{"Missing", [](const ScratchDir &d) { return d.path("none.hdr"); },
                "does not exist"},
        BadFile{"Directory", [](const ScratchDir &d) { return d.root(); }, "not a regular file"},
        BadFile{"TextNamedHdr",
                [](const ScratchDir &d) {
                    writeText(d.path("notes.hdr"), "this is not a header\n");
                    return d.path("notes.hdr");
                },
                "not an Analyze or NIfTI header"},
        BadFile{"EmptyFile",
                [](const ScratchDir &d) {
                    writeText(d.path("empty.nii"), "");
                    return d.path("empty.nii");
                },
                "the file is empty"},
        BadFile{"TruncatedImageFile",
                [](const ScratchDir &d) {
                    const auto hdr = test::writeAnalyze(d.path("cut.hdr"), 16, 16, 8, ramp);
                    // Leaves 4096 - 100 = 3996 bytes, less than two bytes for each of the 2048
                    // voxels in the header.
                    std::filesystem::resize_file(d.path("cut.img"), 16 * 16 * 8 * 2 - 100);
                    return hdr;
                },
                "truncated"},
        BadFile{"MissingImageFile",
                [](const ScratchDir &d) {
                    const auto hdr = test::writeAnalyze(d.path("lone.hdr"), 4, 4, 4, ramp);
                    std::filesystem::remove(d.path("lone.img"));
                    return hdr;
                },
                "lone"},
        BadFile{"AnalyzeHeaderBeyondMemory",
                [](const ScratchDir &d) {
                    const auto hdr = test::writeAnalyze(d.path("huge.hdr"), 4, 4, 4, ramp);
                    // The header now claims 2.7e13 voxels over data for 64. Expecting "truncated"
                    // means the claim is checked against the file's size, not by trying to
                    // allocate it.
                    patchDims(hdr, 30000, 30000, 30000);
                    return hdr;
                },
                "truncated"},
        BadFile{"MetaHeaderOf100000Cubed",
                [](const ScratchDir &d) {
                    writeText(d.path("huge.mhd"),
                              "ObjectType = Image\nNDims = 3\nDimSize = 100000 100000 100000\n"
                              "ElementType = MET_SHORT\nElementDataFile = huge.raw\n");
                    // The data file exists but is empty, so the refusal is about its size and not
                    // about a missing file.
                    writeText(d.path("huge.raw"), "");
                    return d.path("huge.mhd");
                },
                "truncated"},
        BadFile{"VolumeLargerThanTheLimit",
                [](const ScratchDir &d) {
                    // Nothing is wrong with this file; only the row's limit of 64 * 64 * 64 =
                    // 262144 gets it refused.
                    return test::writeAnalyze(d.path("big.hdr"), 64, 64, 64, ramp);
                },
                "more memory", 64 * 64 * 64}),
    [](const testing::TestParamInfo<BadFile> &info) { return std::string(info.param.name); });

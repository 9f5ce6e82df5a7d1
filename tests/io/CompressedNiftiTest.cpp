/*
 * Checks how gzip-compressed NIfTI files are read: whole ones, ones cut in the compressed stream,
 * and ones whose stream is complete but holds too few voxels. The tests take the bytes of one
 * uncompressed volume, shorten them where needed, compress them again with writeGzip and read the
 * result. Each test has its own scratch folder.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "HeaderCheck.h"
#include "TestVolumes.h"
#include "VolumeReader.h"

using namespace orvane;
using orvane::test::ScratchDir;
namespace fs = std::filesystem;

namespace {

// Over the 24 x 20 x 10 grid the values run from -900 to 213, so they fit int16 and come back
// exactly as floats.
float ramp(int x, int y, int z) {
    return static_cast<float>(x + 10 * y - 100 * z);
}

// The bytes of an uncompressed NIfTI file of ramp(), 24 x 20 x 10 int16 voxels.
std::string niftiBytes(const ScratchDir &dir) {
    std::ifstream in(test::writeAnalyze(dir.path("plain.nii"), 24, 20, 10, ramp), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes bytes gzip-compressed, split over `members` gzip members.
void writeGzip(const std::string &path, const std::string &bytes, int members) {
    // Rounding up makes the pieces cover all the bytes: 10 bytes in 3 members give 4, 4 and 2. The
    // bytes must be long enough for the last piece to start within them, or substr throws.
    const std::size_t part = bytes.size() / members + 1;
    for (int m = 0; m < members; ++m) {
        // The first member replaces the file; the later ones are appended, each as a gzip member
        // of its own.
        gzFile gz = gzopen(path.c_str(), m ? "ab" : "wb");
        const std::string piece = bytes.substr(m * part, part);
        gzwrite(gz, piece.data(), static_cast<unsigned>(piece.size()));
        gzclose(gz);
    }
}

}  // namespace

TEST(CompressedNifti, ReadsSingleAndMultiMemberStreams) {
    ScratchDir dir;
    const std::string bytes = niftiBytes(dir);
    for (int members : {1, 3}) {
        const std::string path = dir.path("ct" + std::to_string(members) + ".nii.gz");
        writeGzip(path, bytes, members);
        const auto reader = readVolume(path);
        // The last voxel, -687, lies at the end of the data, so a reader that stopped after the
        // first member would miss it.
        EXPECT_EQ(reader->GetOutput()->GetPixel({{23, 19, 9}}), ramp(23, 19, 9)) << members;
    }
}

TEST(CompressedNifti, RefusesAStreamThatEndsBeforeTheVoxels) {
    ScratchDir dir;
    const std::string path = dir.path("cut.nii.gz");
    const std::string bytes = niftiBytes(dir);
    writeGzip(path, bytes, 1);
    fs::resize_file(path, fs::file_size(path) * 2 / 3);
    try {
        readVolume(path);
        FAIL() << "read " << path;
    } catch (const VolumeReadError &e) {
        EXPECT_NE(std::string(e.what()).find(path + ": the compressed file is truncated"),
                  std::string::npos)
            << e.what();
    }
}

// Our process checks only the header of a .nii.gz; the reader process, which inflates the data,
// refuses short or damaged data with the sentence the whole check gives.
TEST(CompressedNifti, ShortDataIsCountedWhereItIsInflated) {
    ScratchDir dir;
    const std::string bytes = niftiBytes(dir);
    const std::string cut = dir.path("cut.nii.gz");
    // Cut before compression: the gzip stream is intact, but 1000 bytes, or 500 int16 voxels, are
    // absent.
    writeGzip(cut, bytes.substr(0, bytes.size() - 1000), 1);
    const std::string members = dir.path("members.nii.gz");
    writeGzip(members, bytes.substr(0, bytes.size() - 1000), 3);
    for (const std::string &path : {cut, members}) {
        EXPECT_EQ(checkVolumeHeader(path).voxels, 24u * 20u * 10u) << path;
        std::string whole;
        try {
            checkVolumeFile(path);
        } catch (const VolumeReadError &e) {
            whole = e.what();
        }
        ASSERT_NE(whole.find("truncated"), std::string::npos) << whole;
        try {
            readVolume(path);
            ADD_FAILURE() << "read " << path;
        } catch (const VolumeReadError &e) {
            EXPECT_EQ(std::string(e.what()), whole);
        }
    }
}

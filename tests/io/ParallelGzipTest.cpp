/*
 * Writes gzip data with writeGzip and, through writeByteVolume, a compressed NIfTI mask, then
 * unpacks both with independent readers and compares them byte by byte. Raw buffers go through
 * zlib and libdeflate, the mask through ITK and through readVolumeOrSeries. Using more than one
 * reader matters because some accept several joined gzip members where others stop after the
 * first.
 */
#include <gtest/gtest.h>

#include <libdeflate.h>
#include <zlib.h>

#include <itkImageFileReader.h>
#include <itkNiftiImageIO.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "ParallelGzip.h"
#include "TestVolumes.h"
#include "VolumeReader.h"
#include "VolumeWriter.h"

using namespace orvane;
using orvane::test::ScratchDir;

namespace {

std::vector<unsigned char> fileBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<unsigned char> gunzipWithZlib(const std::string &path, std::size_t expected) {
    gzFile gz = gzopen(path.c_str(), "rb");
    // The 16 spare bytes let a stream that is too long come back longer than expected, so the
    // caller's comparison fails instead of the surplus going unseen.
    std::vector<unsigned char> out(expected + 16);
    const int n = gzread(gz, out.data(), static_cast<unsigned>(out.size()));
    gzclose(gz);
    // gzread returns a negative count on an error, which is turned into an empty result.
    out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return out;
}

}  // namespace

// Many slices join into one gzip member: zlib reads it whole, and so does a reader that takes
// only the first member, with the right CRC and size.
TEST(ParallelGzip, WritesOneStandardStream) {
    ScratchDir dir;
    std::vector<unsigned char> data(std::size_t{19} << 20);
    std::mt19937 rng(4);
    for (std::size_t i = 0; i < data.size(); ++i) {
        // Every third block of 4096 bytes is random and hardly compresses; the others are runs of
        // 777 bytes of 0 or 255, which compress well. Byte 0 is random, byte 4096 lies in run 5
        // and is 255. The fixed seed gives the same data on each run.
        data[i] = (i / 4096) % 3 == 0 ? static_cast<unsigned char>(rng()) : (i / 777) % 2 * 255;
    }
    // Size 0 is a case of its own: even without data the file must be a complete gzip member.
    for (std::size_t size : {std::size_t{0}, std::size_t{1000}, data.size()}) {
        SCOPED_TRACE(size);
        const std::string path = dir.path("d" + std::to_string(size) + ".gz");
        writeGzip(data.data(), size, path);
        EXPECT_EQ(gunzipWithZlib(path, size),
                  std::vector<unsigned char>(data.begin(), data.begin() + size));
        const std::vector<unsigned char> packed = fileBytes(path);
        // One byte more than needed keeps the buffer non-empty at size 0.
        std::vector<unsigned char> out(size + 1);
        std::size_t used = 0, made = 0;
        libdeflate_decompressor *d = libdeflate_alloc_decompressor();
        // This call stops at the end of the first member and reports how much input it used, so a
        // second member would leave used below the file's size. It also checks the member's CRC
        // and length.
        ASSERT_EQ(libdeflate_gzip_decompress_ex(d, packed.data(), packed.size(), out.data(),
                                                out.size(), &used, &made),
                  LIBDEFLATE_SUCCESS);
        libdeflate_free_decompressor(d);
        EXPECT_EQ(used, packed.size());  // a single member
        EXPECT_EQ(made, size);
        EXPECT_EQ(std::memcmp(out.data(), data.data(), size), 0);
    }
}

// A mask written as .nii.gz reads back through ITK's own reader and through readVolume.
TEST(ParallelGzip, NiftiMaskRoundTrip) {
    ScratchDir dir;
    // The mask's values follow from the position: at (1, 2, 0) the remainder is 2, giving 255, and
    // at (1, 3, 2) it is 5, giving 0. A swap of axes would therefore change the voxels.
    const auto source = test::makeVolume(
        70, 60, 50, [](int x, int y, int z) { return (x * y + z) % 7 < 3 ? 255.f : 0.f; });
    auto mask = ByteImage::New();
    // CopyInformation brings the geometry but no buffered region, so the region is set before
    // Allocate, which takes the buffer's size from it.
    mask->CopyInformation(source);
    mask->SetRegions(source->GetBufferedRegion());
    mask->Allocate();
    for (std::size_t i = 0; i < source->GetBufferedRegion().GetNumberOfPixels(); ++i) {
        mask->GetBufferPointer()[i] = static_cast<unsigned char>(source->GetBufferPointer()[i]);
    }
    const std::string path = dir.path("mask.nii.gz");
    writeByteVolume(mask, path);
    // No uncompressed copy may be left beside the result.
    EXPECT_FALSE(std::ifstream(dir.path("mask.nii")).good());

    auto reader = itk::ImageFileReader<ByteImage>::New();
    // Setting the image IO by hand keeps ITK's factories from choosing another reader for the
    // file.
    reader->SetImageIO(itk::NiftiImageIO::New());
    reader->SetFileName(path);
    reader->Update();
    const ByteImage *back = reader->GetOutput();
    ASSERT_EQ(back->GetBufferedRegion(), mask->GetBufferedRegion());
    for (int d = 0; d < 3; ++d) {
        EXPECT_NEAR(back->GetSpacing()[d], mask->GetSpacing()[d], 1e-6);
    }
    EXPECT_EQ(std::memcmp(back->GetBufferPointer(), mask->GetBufferPointer(),
                          mask->GetBufferedRegion().GetNumberOfPixels()),
              0);
    const CtImage::Pointer ours = readVolumeOrSeries(path);
    for (std::size_t i = 0; i < mask->GetBufferedRegion().GetNumberOfPixels(); ++i) {
        // 0 and 255 are exact as floats, so plain equality holds. ASSERT stops at the first wrong
        // voxel instead of reporting up to 210000 of them.
        ASSERT_EQ(ours->GetBufferPointer()[i], mask->GetBufferPointer()[i]) << i;
    }
}

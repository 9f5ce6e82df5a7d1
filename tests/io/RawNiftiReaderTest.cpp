/*
 * Compares the raw NIfTI reading path with ITK's own reader, which serves as the reference for
 * voxels, spacing, origin and direction. Files are written by ITK, and some are then altered byte
 * by byte to get scaling, the other byte order or a plain Analyze header. For each,
 * rawNiftiReaderFor must first accept or decline the header, and then readVolumeOrSeries must give
 * the same image as ITK. The last tests take the split form of the same work: planRawRead finds
 * the geometry and the voxel layout, and readRawVoxels fetches voxels by such a layout.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <itkImageFileReader.h>
#include <itkImageFileWriter.h>
#include <itkNiftiImageIO.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <zlib.h>

#include "InProcessReader.h"
#include "RawNiftiReader.h"
#include "TestVolumes.h"
#include "VolumeReader.h"

using namespace orvane;
using orvane::test::ScratchDir;

namespace {

// A volume of pixel type T written by ITK, with values that use the type's range.
template <typename T>
std::string writeWithItk(const std::string &path, bool compress) {
    using Image = itk::Image<T, 3>;
    auto image = Image::New();
    typename Image::RegionType region;
    region.SetSize({{9, 7, 5}});
    image->SetRegions(region);
    // 0.6 and 0.8 have no exact 32-bit float form, so the header holds rounded values, and both
    // readers have to widen them to the same doubles.
    const double spacing[3] = {0.6, 0.8, 2.5};
    image->SetSpacing(spacing);
    const double origin[3] = {-12.5, 30.0, 7.25};
    image->SetOrigin(origin);
    image->Allocate();
    T *p = image->GetBufferPointer();
    const std::size_t n = region.GetNumberOfPixels();
    for (std::size_t i = 0; i < n; ++i) {
        // The range is the type's own, limited to -3000..3000, and fmod wraps the ramp inside it
        // so that the cast cannot overflow. For short, voxel 1 is -3000 + 37.3, cut to -2962; for
        // unsigned char, voxel 7 is 261.1 wrapped at 255, cut to 6.
        const double span = std::min<double>(std::numeric_limits<T>::max(), 3000.0);
        // lowest() is needed here, because min() of a floating-point type is its smallest positive
        // value and not its most negative one.
        const double low = std::max<double>(std::numeric_limits<T>::lowest(), -3000.0);
        p[i] = static_cast<T>(low + std::fmod(static_cast<double>(i) * 37.3, span - low));
    }
    auto writer = itk::ImageFileWriter<Image>::New();
    auto io = itk::NiftiImageIO::New();
    // This mode governs how ITK treats a header without NIfTI magic. The helpers below set the
    // same mode, so the reference and the header check interpret such a pair alike.
    io->SetLegacyAnalyze75Mode(itk::NiftiImageIOEnums::Analyze75Flavor::AnalyzeITK4);
    writer->SetImageIO(io);
    writer->SetInput(image);
    writer->SetFileName(path);
    writer->SetUseCompression(compress);
    writer->Update();
    return path;
}

// What ITK's own NIfTI reader makes of the file, as readVolume configures it.
CtImage::Pointer readWithItk(const std::string &path) {
    auto io = itk::NiftiImageIO::New();
    io->SetLegacyAnalyze75Mode(itk::NiftiImageIOEnums::Analyze75Flavor::AnalyzeITK4);
    auto reader = CtReader::New();
    reader->SetImageIO(io);
    reader->SetFileName(path);
    reader->Update();
    CtImage::Pointer image = reader->GetOutput();
    // Detaches the image from the reader, which goes away at the end of this function.
    image->DisconnectPipeline();
    return image;
}

// Reads the header alone and returns the image IO filled from it, which is what rawNiftiReaderFor
// judges a file by.
itk::ImageIOBase::Pointer headerOf(const std::string &path) {
    auto io = itk::NiftiImageIO::New();
    io->SetLegacyAnalyze75Mode(itk::NiftiImageIOEnums::Analyze75Flavor::AnalyzeITK4);
    io->SetFileName(path);
    io->ReadImageInformation();
    return io.GetPointer();
}

void expectSameImage(const CtImage *got, const CtImage *want) {
    // Equal regions come first because memcmp below takes its length from got alone. A failed
    // ASSERT leaves only this function, and the calling test goes on.
    ASSERT_EQ(got->GetBufferedRegion(), want->GetBufferedRegion());
    EXPECT_EQ(got->GetSpacing(), want->GetSpacing());
    EXPECT_EQ(got->GetOrigin(), want->GetOrigin());
    EXPECT_EQ(got->GetDirection(), want->GetDirection());
    const std::size_t n = got->GetBufferedRegion().GetNumberOfPixels();
    // The comparison is by bits, stricter than ==: 0 and -0 differ, and equal NaN patterns match.
    EXPECT_EQ(std::memcmp(got->GetBufferPointer(), want->GetBufferPointer(), n * sizeof(float)), 0);
}

// Overwrites the bytes at one offset, in this machine's byte order. Callers name T explicitly,
// since it sets how many bytes are replaced.
template <typename T>
void patch(const std::string &file, std::size_t at, T value) {
    // Opening for both reading and writing keeps the rest of the file; for writing alone the file
    // would be emptied first.
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(at));
    f.write(reinterpret_cast<const char *>(&value), sizeof value);
}

// One row of the format table. The function pointer holds an instance of writeWithItk and so
// carries the pixel type, while the extension in file chooses between a pair, a single file and a
// compressed one.
struct Case {
    const char *name;
    std::string (*write)(const std::string &, bool);
    const char *file;
    bool compress;
};

// Test logs name a row, never dump its bytes.
void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

class RawNiftiReader : public testing::TestWithParam<Case> {};

}  // namespace

// The fast path gives exactly ITK's voxels and geometry, for every file type and layout it takes.
TEST_P(RawNiftiReader, GivesItkVoxelsAndGeometry) {
    ScratchDir dir;
    const Case &c = GetParam();
    const std::string path = c.write(dir.path(c.file), c.compress);
    // Checked on its own because a file the raw reader declines is still read correctly through
    // ITK, and the comparison below would then pass without the fast path having run.
    EXPECT_TRUE(rawNiftiReaderFor(headerOf(path), path));
    expectSameImage(readVolumeOrSeries(path), readWithItk(path));
}

INSTANTIATE_TEST_SUITE_P(
    Files, RawNiftiReader,
    testing::Values(Case{"Int16Pair", writeWithItk<short>, "ct.hdr", false},
                    Case{"Int16Single", writeWithItk<short>, "ct.nii", false},
                    Case{"Int16Gzip", writeWithItk<short>, "ct.nii.gz", true},
                    Case{"Uint8Pair", writeWithItk<unsigned char>, "mask.hdr", false},
                    Case{"Int8Single", writeWithItk<signed char>, "v.nii", false},
                    Case{"Uint16Gzip", writeWithItk<unsigned short>, "v.nii.gz", true},
                    Case{"Int32Single", writeWithItk<int>, "v.nii", false},
                    Case{"Uint32Pair", writeWithItk<unsigned int>, "v.hdr", false},
                    Case{"FloatGzip", writeWithItk<float>, "v.nii.gz", true},
                    Case{"DoubleSingle", writeWithItk<double>, "v.nii", false}),
    [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// A file of the other byte order: every field and voxel swapped.
TEST(RawNiftiReaderFiles, ReadsTheOtherByteOrder) {
    ScratchDir dir;
    const std::string path = writeWithItk<short>(dir.path("ct.nii"), false);
    std::vector<char> bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Reverses the bytes of one field in place. Each field must be covered exactly once, as a
    // second swap would restore it; text and single-byte fields have no byte order and are left
    // out.
    const auto swap = [&](std::size_t at, std::size_t size) {
        std::reverse(bytes.begin() + static_cast<long>(at),
                     bytes.begin() + static_cast<long>(at + size));
    };
    // The NIfTI-1 header's numeric fields, then the int16 voxels after its 352 bytes.
    swap(0, 4), swap(32, 4), swap(36, 2);
    // dim[0], the number of dimensions, is what tells readers the byte order: it must lie in 1..7,
    // and a swapped 3 reads as 768.
    for (std::size_t at = 40; at < 56; at += 2)
        swap(at, 2);  // dim
    for (std::size_t at = 56; at < 68; at += 4)
        swap(at, 4);  // intent_p1..3
    for (std::size_t at = 68; at < 76; at += 2)
        swap(at, 2);  // intent, datatype, bitpix, ..
    for (std::size_t at = 76; at < 120; at += 4)
        swap(at, 4);  // pixdim .. scl_inter
    swap(120, 2);     // slice_end
    // Starts at 124 because offsets 122 and 123 hold two single-byte fields, slice_code and
    // xyzt_units.
    for (std::size_t at = 124; at < 148; at += 4)
        swap(at, 4);             // cal_max .. glmin
    swap(252, 2), swap(254, 2);  // qform_code, sform_code
    // Eighteen floats: three quaternion terms, three offsets and the three rows of four of the
    // sform.
    for (std::size_t at = 256; at < 328; at += 4)
        swap(at, 4);  // quatern .. srow_z
    // The 348 header bytes are followed by 4 extension flag bytes, which stay as they are.
    const std::size_t offset = 352;
    for (std::size_t at = offset; at + 2 <= bytes.size(); at += 2)
        swap(at, 2);
    const std::string swapped = dir.path("swapped.nii");
    std::ofstream(swapped, std::ios::binary).write(bytes.data(), static_cast<long>(bytes.size()));

    EXPECT_TRUE(rawNiftiReaderFor(headerOf(swapped), swapped));
    const CtImage::Pointer native = readWithItk(path);
    expectSameImage(readVolumeOrSeries(swapped), native);
    // ITK must also read the swapped file like the original. If this fails, the swapping above
    // missed a field, and the raw reader need not be at fault.
    expectSameImage(readWithItk(swapped), native);
}

// A plain Analyze 7.5 pair (no NIfTI magic), as older tools write it.
TEST(RawNiftiReaderFiles, ReadsAnAnalyzePairAsItkDoes) {
    ScratchDir dir;
    const std::string path = writeWithItk<short>(dir.path("old.hdr"), false);
    patch<std::uint32_t>(path, 344, 0u);  // magic "ni1" gone
    // Losing the magic alone does not rule out the fast path, as long as the header's scaling
    // fields ask for nothing.
    EXPECT_TRUE(rawNiftiReaderFor(headerOf(path), path));
    expectSameImage(readVolumeOrSeries(path), readWithItk(path));
}

// Scaled NIfTI voxels are read raw and scaled as ITK scales them (value * slope + intercept in
// double, a slope of 0 taken as 1), for every type, in single files, pairs and compressed
// files; a plain Analyze 7.5 header's scaling fields are left to ITK.
TEST(RawNiftiReaderFiles, ScalesAsItkDoes) {
    ScratchDir dir;
    // The pairs cover an intercept alone, fractional and very small slopes, the zero slope and a
    // negative one. With {0, 5} a voxel of 10 becomes 15, with {-1, 0} it becomes -10.
    const float scales[][2] = {{1.f, -1024.f}, {1.7f, 3.3f}, {0.001f, -0.3f},
                               {0.f, 5.f},     {-1.f, 0.f},  {3.1e-5f, 7.77f}};
    const struct {
        std::string (*write)(const std::string &, bool);
        const char *file;
        bool compress;
    } files[] = {
        {writeWithItk<short>, "s.nii", false},          {writeWithItk<short>, "s.hdr", false},
        {writeWithItk<unsigned char>, "u.nii", false},  {writeWithItk<int>, "i.nii", false},
        {writeWithItk<unsigned short>, "w.nii", false}, {writeWithItk<float>, "f.nii", false},
        {writeWithItk<double>, "d.nii", false}};
    for (const auto &f : files) {
        for (const auto &scale : scales) {
            // The file is written anew for each scale, so every pair of values is patched into a
            // fresh header.
            const std::string path = f.write(dir.path(f.file), f.compress);
            patch<float>(path, 112, scale[0]);  // scl_slope
            patch<float>(path, 116, scale[1]);  // scl_inter
            SCOPED_TRACE(std::string(f.file) + " scaled by " + std::to_string(scale[0]) + ", " +
                         std::to_string(scale[1]));
            EXPECT_TRUE(rawNiftiReaderFor(headerOf(path), path));
            expectSameImage(readVolumeOrSeries(path), readWithItk(path));
        }
    }
    // A compressed scaled file: the scaled .nii compressed whole.
    const std::string plain = writeWithItk<short>(dir.path("z.nii"), false);
    // The scaling has to go in before compression, since the header's offsets mean nothing inside
    // a gzip stream.
    patch<float>(plain, 112, 1.7f);
    patch<float>(plain, 116, -1024.f);
    const std::string gz = dir.path("z.nii.gz");
    {
        std::ifstream in(plain, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        gzFile out = gzopen(gz.c_str(), "wb");
        gzwrite(out, bytes.data(), static_cast<unsigned>(bytes.size()));
        // gzclose writes out the pending data and the gzip trailer; until then the file is
        // incomplete.
        gzclose(out);
    }
    EXPECT_TRUE(rawNiftiReaderFor(headerOf(gz), gz));
    expectSameImage(readVolumeOrSeries(gz), readWithItk(gz));

    const std::string analyze = writeWithItk<short>(dir.path("old.hdr"), false);
    patch<std::uint32_t>(analyze, 344, 0u);  // no NIfTI magic
    patch<float>(analyze, 112, 2.5f);
    patch<float>(analyze, 116, -10.f);
    // The same kind of pair without scaling is accepted in the test above, so it is the two
    // patched fields that send this one to ITK. Both checks have to decline, and the voxels must
    // still equal ITK's.
    EXPECT_FALSE(rawNiftiReaderFor(headerOf(analyze), analyze));
    EXPECT_FALSE(looksLikePlainRaw(analyze));
    expectSameImage(readVolumeOrSeries(analyze), readWithItk(analyze));
}

TEST(RawNiftiReaderFiles, RefusesOtherFormats) {
    ScratchDir dir;
    auto image = test::makeVolume(4, 3, 2, [](int x, int, int) { return float(x); });
    const std::string mha = dir.path("v.mha");
    auto writer = itk::ImageFileWriter<CtImage>::New();
    writer->SetInput(image);
    writer->SetFileName(mha);
    writer->Update();
    // Lets the factories choose the image IO from the file, which gives null when none can read
    // it.
    auto io = itk::ImageIOFactory::CreateImageIO(mha.c_str(), itk::IOFileModeEnum::ReadMode);
    ASSERT_TRUE(io);
    io->SetFileName(mha);
    // The header is read as headerOf does it, so the refusal comes from the format and not from an
    // IO without information.
    io->ReadImageInformation();
    EXPECT_FALSE(rawNiftiReaderFor(io, mha));
    EXPECT_FALSE(rawNiftiReaderFor(nullptr, mha));
}

// The reader process plans a plain file's read (the geometry exactly as a whole read has it,
// where the voxels lie, their scaling) and leaves every other file to a whole read.
TEST(RawNiftiReaderFiles, PlansPlainFilesOnly) {
    ScratchDir dir;
    // A file, whether its read can be planned, and the byte where its voxels start in the data
    // file: 0 in an .img, 352 in a .nii. The offset of a file that is not plain is never compared.
    struct Row {
        std::string path;
        bool plain;
        std::uint64_t offset;
    };
    const std::string scaled = writeWithItk<short>(dir.path("scaled.nii"), false);
    patch<float>(scaled, 116, -1024.f);  // scl_inter
    writeWithItk<short>(dir.path("up.hdr"), false);
    // Header and image are renamed together, since each is found through the other's name. The
    // rows below enter the pair from either side.
    std::filesystem::rename(dir.path("up.hdr"), dir.path("UP.HDR"));
    std::filesystem::rename(dir.path("up.img"), dir.path("UP.IMG"));
    const Row rows[] = {
        {writeWithItk<short>(dir.path("ct.hdr"), false), true, 0},
        {writeWithItk<float>(dir.path("ct.nii"), false), true, 352},
        {writeWithItk<short>(dir.path("ct.nii.gz"), true), false, 0},
        {scaled, true, 352},
        {dir.path("UP.HDR"), true, 0},
        {dir.path("UP.IMG"), true, 0},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(looksLikePlainRaw(r.path), r.plain) << r.path;
        const std::optional<RawVolumePlan> plan = planRawRead(r.path);
        // Stops the test when the plan and the row disagree, so past the continue below the plan
        // holds a value.
        ASSERT_EQ(plan.has_value(), r.plain) << r.path;
        if (!plan) {
            continue;
        }
        // The reference is a whole read in this same process, whose geometry the plan must match
        // exactly and not within a tolerance.
        const CtImage::Pointer whole = readFileInProcess(r.path);
        EXPECT_EQ(plan->geometry->GetLargestPossibleRegion(), whole->GetBufferedRegion());
        EXPECT_EQ(plan->geometry->GetSpacing(), whole->GetSpacing());
        EXPECT_EQ(plan->geometry->GetOrigin(), whole->GetOrigin());
        EXPECT_EQ(plan->geometry->GetDirection(), whole->GetDirection());
        EXPECT_EQ(plan->layout.offset, r.offset) << r.path;
        // The files were written on this machine, so their byte order is the native one.
        EXPECT_FALSE(plan->layout.swapped);
        EXPECT_EQ(plan->layout.intercept, r.path == scaled ? -1024.f : 0.f);
    }
    // A file that does not exist is answered with false, not with an exception.
    EXPECT_FALSE(looksLikePlainRaw(dir.path("missing.nii")));
}

// Our own raw read refuses what the plan does not find, in one line naming the data file, and
// never blocks on a pipe put in the data file's place.
TEST(RawNiftiReaderFiles, RawReadRefusesWhatIsNotThere) {
    ScratchDir dir;
    const std::string path = writeWithItk<short>(dir.path("ct.hdr"), false);
    const std::string image = dir.path("ct.img");
    // Only the datatype is set. The other fields keep their defaults, which suit this pair: voxels
    // from byte 0, as the first read below confirms.
    RawVoxelLayout layout;
    layout.datatype = 4;  // int16
    std::vector<float> out(9 * 7 * 5);
    // Turns the outcome into text to compare: the message of a VolumeReadError, or "read" on
    // success. Any other exception passes through and fails the test.
    const auto refusal = [&](const std::string &file, const RawVoxelLayout &l,
                             std::uint64_t voxels) -> std::string {
        try {
            readRawVoxels(file, l, voxels, out.data());
        } catch (const VolumeReadError &e) {
            return e.what();
        }
        return "read";
    };
    EXPECT_EQ(refusal(path, layout, out.size()), "read");
    // The image file holds 315 voxels in 630 bytes and 316 are asked for. The message must name
    // the .img although the .hdr was passed in.
    EXPECT_NE(refusal(path, layout, out.size() + 1).find(image + ": the file holds fewer voxels"),
              std::string::npos);
    RawVoxelLayout late = layout;
    // Starting 2 bytes in leaves 628 bytes, or 314 voxels, one too few for the same count.
    late.offset = 2;
    EXPECT_NE(refusal(path, late, out.size()).find("fewer voxels"), std::string::npos);
    RawVoxelLayout unknown = layout;
    unknown.datatype = 1234;
    EXPECT_NE(refusal(path, unknown, out.size()).find("cannot be read raw"), std::string::npos);
    // This file was never written, yet the reason is not that it is missing: the compressed name
    // is enough for a refusal.
    EXPECT_NE(refusal(dir.path("ct.nii.gz"), layout, 1).find("cannot be read raw"),
              std::string::npos);
    std::filesystem::remove(image);
    // mkfifo fails when the name is taken, so the image is removed first. Opening a pipe for
    // reading normally waits for a writer, and none ever comes here, so a reader that did not
    // check the file type would hang the test.
    ASSERT_EQ(mkfifo(image.c_str(), 0600), 0);
    EXPECT_NE(refusal(path, layout, out.size()).find(image + ": not a regular file"),
              std::string::npos);
}

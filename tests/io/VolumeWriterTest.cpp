/*
 * Checks writing byte volumes: a good write reads back on the same voxels, a second write replaces
 * the first, and a failed one throws VolumeWriteError and leaves no partial file. Each test has
 * its own scratch folder, and several count its entries to catch leftovers. The last test lowers
 * the process's file size limit to imitate a full disk.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <csignal>
#include <filesystem>
#include <functional>
#include <random>

#include "TestVolumes.h"
#include "VolumeReader.h"
#include "VolumeWriter.h"

using namespace orvane;
using orvane::test::ScratchDir;
namespace fs = std::filesystem;

namespace {

ByteImage::Pointer pattern() {
    auto image = ByteImage::New();
    ByteImage::RegionType region;
    region.SetSize({5, 4, 3});
    image->SetRegions(region);
    const double spacing[3] = {0.7, 0.7, 1.25};
    image->SetSpacing(spacing);
    image->Allocate(true);
    // The marked voxels sit off centre with different values, so a flipped axis or lost value
    // shows. The rest stays 0 from Allocate(true).
    image->SetPixel({{1, 2, 0}}, 128);
    image->SetPixel({{4, 3, 2}}, 255);
    return image;
}

}  // namespace

TEST(VolumeWriter, WritesAPairThatReadsBackOnTheSameVoxels) {
    ScratchDir dir;
    writeByteVolume(pattern(), dir.path("mask.hdr"));
    EXPECT_TRUE(fs::exists(dir.path("mask.img")));
    const auto reader = readVolume(dir.path("mask.hdr"));
    const CtImage *back = reader->GetOutput();
    EXPECT_EQ(back->GetPixel({{1, 2, 0}}), 128.f);
    EXPECT_EQ(back->GetPixel({{4, 3, 2}}), 255.f);
    EXPECT_EQ(back->GetPixel({{0, 0, 0}}), 0.f);
    EXPECT_NEAR(back->GetSpacing()[2], 1.25, 1e-6);
    // Nothing but the pair is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.root()), fs::directory_iterator()), 2);
}

TEST(VolumeWriter, ReplacesAnEarlierFile) {
    ScratchDir dir;
    writeByteVolume(pattern(), dir.path("m.nii.gz"));
    auto changed = pattern();
    // This voxel was 0 in the first write, so reading 255 proves the second file is the one on
    // disk.
    changed->SetPixel({{0, 0, 0}}, 255);
    writeByteVolume(changed, dir.path("m.nii.gz"));
    const auto reader = readVolume(dir.path("m.nii.gz"));
    EXPECT_EQ(reader->GetOutput()->GetPixel({{0, 0, 0}}), 255.f);
}

TEST(VolumeWriter, FailuresThrowAndLeaveNothingBehind) {
    ScratchDir dir;
    // A folder already holds the target name, so the header cannot be put in place. It is also the
    // one entry counted below.
    fs::create_directory(dir.path("taken.hdr"));
    EXPECT_THROW(writeByteVolume(pattern(), dir.path("taken.hdr")), VolumeWriteError);
    EXPECT_THROW(writeByteVolume(pattern(), dir.path("no/such/folder/m.hdr")), VolumeWriteError);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.root()), fs::directory_iterator()), 1);
    EXPECT_TRUE(fs::is_directory(dir.path("taken.hdr")));
}

// A failure names the file as it was given, in its own case, for every format.
TEST(VolumeWriter, FailuresNameTheFileAsGiven) {
    ScratchDir dir;
    for (const char *name : {"M.MHA", "M.NII.GZ", "M.Hdr", "m.NRRD"}) {
        const std::string path = dir.path(std::string("absent/") + name);
        for (const auto &write : std::initializer_list<std::function<void()>>{
                 [&] { writeByteVolume(pattern(), path); }, [&] { checkVolumeWritable(path); }}) {
            try {
                write();
                ADD_FAILURE() << path << " written";
            } catch (const VolumeWriteError &e) {
                // rfind with position 0 can match only at the start, so the message must begin
                // with the path in its given case.
                EXPECT_EQ(std::string(e.what()).rfind(path + ": ", 0), 0u) << e.what();
            }
        }
    }
}

// A full disk cuts the files short; some of ITK's writers say nothing about it.
TEST(VolumeWriter, FilesCutShortAreRefusedAndLeaveNothing) {
    ScratchDir dir;
    auto big = ByteImage::New();
    ByteImage::RegionType region;
    region.SetSize({100, 100, 40});
    big->SetRegions(region);
    big->Allocate();
    std::mt19937 random(7);  // incompressible, so that .nii.gz is cut short too
    for (std::size_t i = 0; i < region.GetNumberOfPixels(); ++i) {
        big->GetBufferPointer()[i] = static_cast<unsigned char>(random());
    }
    rlimit before{};
    getrlimit(RLIMIT_FSIZE, &before);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write call fails instead.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    // Only the soft limit drops, to 65536 bytes against 400000 voxels; an unprivileged process
    // could not raise a lowered hard limit again.
    small.rlim_cur = 64 * 1024;
    setrlimit(RLIMIT_FSIZE, &small);
    for (const char *name : {"m.hdr", "m.nii", "m.nii.gz", "m.mha", "m.nrrd"}) {
        EXPECT_THROW(writeByteVolume(big, dir.path(name)), VolumeWriteError) << name;
    }
    // EXPECT_THROW lets the loop run on after a failure, so the old limit is put back in that case
    // too.
    setrlimit(RLIMIT_FSIZE, &before);
    EXPECT_TRUE(fs::is_empty(dir.root()));
}

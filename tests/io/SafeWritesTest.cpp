#include <gtest/gtest.h>

#include <sys/stat.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "StagingFolder.h"
#include "TestVolumes.h"
#include "VolumeReader.h"
#include "VolumeWriter.h"

using namespace orvane;
using orvane::test::ScratchDir;
namespace fs = std::filesystem;

namespace {

ByteImage::Pointer mask(int nx, int ny, int nz, unsigned char value) {
    auto image = ByteImage::New();
    ByteImage::RegionType region;
    region.SetSize({static_cast<itk::SizeValueType>(nx), static_cast<itk::SizeValueType>(ny),
                    static_cast<itk::SizeValueType>(nz)});
    image->SetRegions(region);
    image->Allocate();
    image->FillBuffer(value);
    return image;
}

// Voxels that do not compress.
ByteImage::Pointer noise(int nx, int ny, int nz) {
    auto image = mask(nx, ny, nz, 0);
    std::uint32_t state = 12345;
    unsigned char *v = image->GetBufferPointer();
    for (std::size_t i = 0; i < image->GetBufferedRegion().GetNumberOfPixels(); ++i) {
        state = state * 1664525u + 1013904223u;
        v[i] = static_cast<unsigned char>(state >> 24);
    }
    return image;
}

// Size along x and the value of voxel 0 of the volume under path; (0, -1) when unreadable.
std::pair<int, float> identify(const std::string &path) {
    try {
        const CtImage::Pointer image = readVolumeOrSeries(path);
        return {static_cast<int>(image->GetBufferedRegion().GetSize()[0]),
                image->GetBufferPointer()[0]};
    } catch (const VolumeReadError &) {
        return {0, -1};
    }
}

int entries(const std::string &folder) {
    return static_cast<int>(
        std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// A tmpfs of `bytes` mounted on a folder for the test's life; skipped where none can be mounted.
class SmallDisk {
public:
    explicit SmallDisk(const std::string &folder, std::size_t bytes) : folder_(folder) {
        fs::create_directory(folder);
        const std::string options = "size=" + std::to_string(bytes);
        mounted_ = mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) {
            umount2(folder_.c_str(), MNT_DETACH);
        }
    }
    bool mounted() const { return mounted_; }

private:
    std::string folder_;
    bool mounted_ = false;
};

}  // namespace

class FullDisk : public testing::TestWithParam<const char *> {};

// The write fails naming the full disk, and the earlier file of that name stays whole.
TEST_P(FullDisk, FailsWithTheCauseAndKeepsTheEarlierFile) {
    ScratchDir dir;
    SmallDisk disk(dir.path("disk"), 256 * 1024);
    if (!disk.mounted()) {
        GTEST_SKIP() << "no tmpfs can be mounted here";
    }
    const std::string path = dir.path("disk/mask") + GetParam();
    writeByteVolume(mask(8, 8, 8, 7), path);
    try {
        writeByteVolume(noise(100, 100, 100), path);
        FAIL() << "a 1 MB mask was written on a 256 KB disk";
    } catch (const VolumeWriteError &e) {
        const std::string what = e.what();
        EXPECT_EQ(what.rfind(path, 0), 0u) << what;
        EXPECT_NE(what.find("the disk is full"), std::string::npos) << what;
        EXPECT_EQ(what.find(".part"), std::string::npos) << what;
    }
    EXPECT_EQ(identify(path), std::make_pair(8, 7.0f));
    for (const auto &entry : fs::directory_iterator(dir.path("disk"))) {
        EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos)
            << entry.path();
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, FullDisk,
                         testing::Values(".nii", ".nii.gz", ".hdr", ".mha", ".nrrd"),
                         [](const testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param + 1) == "nii.gz"
                                        ? std::string("nii_gz")
                                        : std::string(info.param + 1);
                         });

struct KillPoint {
    const char *name;
    int step;  // the commit step after which the process dies
    int occurrence;
    bool sameHeader;  // the new pair's header is byte for byte the old one's
};

class KilledWrite : public testing::TestWithParam<KillPoint> {};

int killStep = 0;
int killOccurrence = 0;

// A write killed at any step of its commit leaves the old pair or the new one, once the next
// write into the folder has tidied it.
TEST_P(KilledWrite, LeavesTheOldPairOrTheNew) {
    ScratchDir dir;
    const std::string path = dir.path("mask.hdr");
    writeByteVolume(mask(6, 5, 4, 10), path);
    const int newX = GetParam().sameHeader ? 6 : 7;
    const pid_t pid = fork();
    if (pid == 0) {
        StagedVolume staged = stageByteVolume(mask(newX, 5, 4, 20), path);
        killStep = GetParam().step;
        killOccurrence = GetParam().occurrence;
        setCommitStepObserver([](int step) {
            if (step == killStep && --killOccurrence == 0) {
                raise(SIGKILL);
            }
        });
        staged.commit();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the commit ended before its kill point";

    const auto seen = identify(path);
    const bool oldOrNewOrNone = seen == std::make_pair(6, 10.0f) ||
                                seen == std::make_pair(newX, 20.0f) ||
                                (!fs::exists(path) && !GetParam().sameHeader);
    EXPECT_TRUE(oldOrNewOrNone) << seen.first << " " << seen.second;

    removeStaleStagingFolders(dir.root());
    const auto after = identify(path);
    EXPECT_TRUE(after == std::make_pair(6, 10.0f) || after == std::make_pair(newX, 20.0f))
        << after.first << " " << after.second;
    EXPECT_EQ(entries(dir.root()), 2);
}

INSTANTIATE_TEST_SUITE_P(Steps, KilledWrite,
                         testing::Values(KillPoint{"SameHeaderAfterTheImage", 1, 1, true},
                                         KillPoint{"OtherHeaderAfterTheBackups", 2, 1, false},
                                         KillPoint{"OtherHeaderWithTheOldHeaderGone", 3, 1, false},
                                         KillPoint{"OtherHeaderAfterTheNewImage", 4, 1, false},
                                         KillPoint{"OtherHeaderAfterBoth", 4, 2, false}),
                         [](const testing::TestParamInfo<KillPoint> &info) {
                             return std::string(info.param.name);
                         });

namespace {

// The process id of a child that has ended.
pid_t deadProcessId() {
    const pid_t dead = fork();
    if (dead == 0) {
        _exit(0);
    }
    waitpid(dead, nullptr, 0);
    return dead;
}

}  // namespace

TEST(SafeWrites, StagingFoldersOfDeadRunsAreRemovedAtTheNextWrite) {
    ScratchDir dir;
    const pid_t dead = deadProcessId();
    const std::string stale = dir.path(".mask.hdr.part" + std::to_string(dead) + "-3");
    const std::string live = dir.path(".mask.hdr.part" + std::to_string(getppid()) + "-0");
    fs::create_directory(stale);
    test::writeAnalyze(stale + "/mask.hdr", 2, 2, 2, [](int, int, int) { return 1.f; });
    fs::create_directory(live);
    fs::create_directory(dir.path(".notes.part-x"));

    writeByteVolume(mask(3, 3, 3, 1), dir.path("other.nii"));
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(live));
    EXPECT_TRUE(fs::exists(dir.path(".notes.part-x")));
}

// Process ids are those of a namespace: a folder of this namespace's dead run goes, one of
// another namespace (its process may live there) stays, whatever its id.
TEST(SafeWrites, StagingFoldersOfOtherNamespacesStay) {
    ScratchDir dir;
    const pid_t dead = deadProcessId();
    struct stat ns {};
    ASSERT_EQ(stat("/proc/self/ns/pid", &ns), 0);
    char ours[24];
    std::snprintf(ours, sizeof ours, "%llx", static_cast<unsigned long long>(ns.st_ino));
    const std::string here = dir.path(".m.nii.part" + std::to_string(dead) + "-1-" + ours);
    const std::string there = dir.path(".m.nii.part" + std::to_string(dead) + "-1-" +
                                       (std::string(ours) == "1" ? "2" : "1"));
    fs::create_directory(here);
    fs::create_directory(there);
    writeByteVolume(mask(3, 3, 3, 1), dir.path("other.nii"));
    EXPECT_FALSE(fs::exists(here));
    EXPECT_TRUE(fs::exists(there));
}

// A name of up to 255 bytes is written: the staging folder's name is cut to fit.
TEST(SafeWrites, NamesUpToTheLongestAreWritten) {
    ScratchDir dir;
    for (const std::size_t length : {240u, 251u, 255u}) {
        const std::string name = std::string(length - 7, 'm') + ".nii.gz";
        writeByteVolume(mask(3, 3, 3, 1), dir.path(name));
        EXPECT_TRUE(fs::exists(dir.path(name))) << length;
    }
    for (const auto &entry : fs::directory_iterator(dir.root())) {
        EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos);
    }
}

// Refused before any work: names the writer cannot take.
TEST(SafeWrites, UnwritableNamesFailTheCheckBeforeTheRun) {
    ScratchDir dir;
    for (const char *name : {"x.nii.nii.gz", "x.hdr.nii"}) {
        const std::string path = dir.path(name);
        bool refused = false;
        try {
            checkVolumeWritable(path);
            writeByteVolume(mask(2, 2, 2, 1), path);
            EXPECT_EQ(identify(path), std::make_pair(2, 1.0f)) << name;
        } catch (const VolumeWriteError &e) {
            refused = true;
            EXPECT_EQ(std::string(e.what()).find(".part"), std::string::npos) << e.what();
        }
        if (refused) {
            EXPECT_THROW(writeByteVolume(mask(2, 2, 2, 1), path), VolumeWriteError) << name;
        }
    }
    EXPECT_EQ(entries(dir.root()), 0) << "the check leaves nothing behind";
}

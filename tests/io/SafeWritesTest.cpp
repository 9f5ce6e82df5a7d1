#include <gtest/gtest.h>

#include <sys/stat.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "CommitUnit.h"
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

// What a killed commit writes: a pair alone (its header the same bytes or not), or a map pair and
// a mask in other folders as one unit.
enum class Outputs { SameHeaderPair, OtherHeaderPair, MapAndMask };

struct KillPoint {
    const char *name;
    Outputs outputs;
    CommitStep step;  // the commit step after which the process dies
    int occurrence;
    bool newSet;  // what the folders hold once the next write has tidied them
};

// Test logs name a row, never dump its bytes.
void PrintTo(const KillPoint &c, std::ostream *os) {
    *os << c.name;
}

class KilledWrite : public testing::TestWithParam<KillPoint> {};

CommitStep killStep{};
int killOccurrence = 0;

// Staging folders look as old as a dead run's: the next write may take them for stale.
void ageStagingFolders(const std::string &folder) {
    for (const auto &entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().find(".part") != std::string::npos) {
            const timespec old[2] = {{std::time(nullptr) - 60, 0}, {std::time(nullptr) - 60, 0}};
            utimensat(AT_FDCWD, entry.path().c_str(), old, AT_SYMLINK_NOFOLLOW);
        }
    }
}

// The entries of a folder other than output lock files (kept beside each output).
std::vector<std::string> entriesBesideLocks(const std::string &folder) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (!(name[0] == '.' && name.size() > 5 && name.substr(name.size() - 5) == ".lock")) {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A write killed at any step of its commit leaves the old set until its commit is decided, and
// the new set from then on, once the next write into any of its folders has tidied them; a
// later unrelated write keeps that set.
TEST_P(KilledWrite, LeavesTheOldSetOrTheNew) {
    const KillPoint kill = GetParam();
    ScratchDir dir;
    fs::create_directory(dir.path("a"));
    fs::create_directory(dir.path("b"));
    const bool unit = kill.outputs == Outputs::MapAndMask;
    const std::string map = unit ? dir.path("b/map.hdr") : dir.path("a/mask.hdr");
    const std::string maskPath = dir.path("a/mask.nii");
    writeByteVolume(mask(6, 5, 4, 10), map);
    if (unit) {
        writeByteVolume(mask(3, 3, 3, 1), maskPath);
    }
    const int newX = kill.outputs == Outputs::SameHeaderPair ? 6 : 7;
    const pid_t pid = fork();
    if (pid == 0) {
        CommitUnit outputs;
        outputs.add(stageByteVolume(mask(newX, 5, 4, 20), map));
        if (unit) {
            outputs.add(stageByteVolume(mask(4, 3, 3, 2), maskPath));
        }
        killStep = kill.step;
        killOccurrence = kill.occurrence;
        setCommitStepObserver([](CommitStep step) {
            if (step == killStep && --killOccurrence == 0) {
                raise(SIGKILL);
            }
        });
        outputs.commit();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the commit ended before its kill point";

    const auto oldMap = std::make_pair(6, 10.0f), newMap = std::make_pair(newX, 20.0f);
    const auto oldMask = std::make_pair(3, 1.0f), newMask = std::make_pair(4, 2.0f);
    if (!kill.newSet) {
        EXPECT_EQ(identify(map), oldMap) << "undecided, nothing may change";
    }
    // A decided commit is completed at once; an undecided one's folders go once a few seconds
    // old.
    if (!kill.newSet) {
        ageStagingFolders(dir.path("a"));
        ageStagingFolders(dir.path("b"));
    }
    removeStaleStagingFolders(dir.path("a"));
    // The folders' staging is gone once a write has run in each (an undecided commit's record
    // folder is a dead run's folder like any other).
    const auto noStaging = [&](const char *folder) {
        const std::vector<std::string> names = entriesBesideLocks(dir.path(folder));
        return std::none_of(names.begin(), names.end(),
                            [](const std::string &n) { return n.find(".part") != n.npos; });
    };
    const auto check = [&](const char *when) {
        EXPECT_EQ(identify(map), kill.newSet ? newMap : oldMap) << when;
        if (unit) {
            EXPECT_EQ(identify(maskPath), kill.newSet ? newMask : oldMask) << when;
        }
        EXPECT_TRUE(noStaging("a")) << when;
    };
    check("once tidied");
    writeByteVolume(mask(2, 2, 2, 5), dir.path("a/other.nii"));
    writeByteVolume(mask(2, 2, 2, 5), dir.path("b/other.nii"));
    EXPECT_TRUE(noStaging("b"));
    check("after later writes");
}

INSTANTIATE_TEST_SUITE_P(
    Steps, KilledWrite,
    testing::Values(
        KillPoint{"SameHeaderAfterTheImage", Outputs::SameHeaderPair, CommitStep::FileMoved, 1,
                  true},
        KillPoint{"OtherHeaderWithTheLocks", Outputs::OtherHeaderPair, CommitStep::Locked, 1,
                  false},
        KillPoint{"OtherHeaderOnceDecided", Outputs::OtherHeaderPair, CommitStep::Decided, 1, true},
        KillPoint{"OtherHeaderWithTheOldHeaderGone", Outputs::OtherHeaderPair,
                  CommitStep::OldHeaderRemoved, 1, true},
        KillPoint{"OtherHeaderAfterTheNewImage", Outputs::OtherHeaderPair, CommitStep::FileMoved, 1,
                  true},
        KillPoint{"OtherHeaderAfterBoth", Outputs::OtherHeaderPair, CommitStep::FileMoved, 2, true},
        KillPoint{"OtherHeaderBeforeTheRecordIsRemoved", Outputs::OtherHeaderPair,
                  CommitStep::AllMoved, 1, true},
        KillPoint{"MapAndMaskWithTheLocks", Outputs::MapAndMask, CommitStep::Locked, 1, false},
        KillPoint{"MapAndMaskOnceDecided", Outputs::MapAndMask, CommitStep::Decided, 1, true},
        KillPoint{"MapAndMaskWithTheMapHeaderGone", Outputs::MapAndMask,
                  CommitStep::OldHeaderRemoved, 1, true},
        KillPoint{"MapAndMaskAfterTheMapImage", Outputs::MapAndMask, CommitStep::FileMoved, 1,
                  true},
        KillPoint{"MapAndMaskAfterTheMap", Outputs::MapAndMask, CommitStep::FileMoved, 2, true},
        KillPoint{"MapAndMaskAfterAll", Outputs::MapAndMask, CommitStep::FileMoved, 3, true},
        KillPoint{"MapAndMaskBeforeTheRecordIsRemoved", Outputs::MapAndMask, CommitStep::AllMoved,
                  1, true}),
    [](const testing::TestParamInfo<KillPoint> &info) { return std::string(info.param.name); });

// A dead run's decided commit, completed after another program has replaced one of its outputs,
// gives the others and leaves the later file.
TEST(SafeWrites, ADeadRunsCommitNeverOverwritesALaterWrite) {
    ScratchDir dir;
    const std::string map = dir.path("map.hdr"), maskPath = dir.path("mask.nii");
    writeByteVolume(mask(6, 5, 4, 10), map);
    writeByteVolume(mask(3, 3, 3, 1), maskPath);
    const pid_t pid = fork();
    if (pid == 0) {
        CommitUnit outputs;
        outputs.add(stageByteVolume(mask(7, 5, 4, 20), map));
        outputs.add(stageByteVolume(mask(4, 3, 3, 2), maskPath));
        setCommitStepObserver([](CommitStep step) {
            if (step == CommitStep::Decided) {
                raise(SIGKILL);
            }
        });
        outputs.commit();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    // Another program's write, past our locks and records (made elsewhere, moved in).
    fs::create_directory(dir.path("elsewhere"));
    writeByteVolume(mask(5, 3, 3, 3), dir.path("elsewhere/mask.nii"));
    fs::rename(dir.path("elsewhere/mask.nii"), maskPath);
    fs::remove(dir.path("elsewhere"));
    removeStaleStagingFolders(dir.root());
    EXPECT_EQ(identify(map), std::make_pair(7, 20.0f));
    EXPECT_EQ(identify(maskPath), std::make_pair(5, 3.0f));
    EXPECT_EQ(entriesBesideLocks(dir.root()),
              (std::vector<std::string>{"map.hdr", "map.img", "mask.nii"}));
}

// The record names its folders relative to itself: folders shared by containers or hosts that
// mount them elsewhere are completed all the same.
TEST(SafeWrites, ADecidedCommitIsCompletedWhereverItsFoldersAreMounted) {
    ScratchDir dir;
    fs::create_directories(dir.path("here/a"));
    fs::create_directories(dir.path("here/b"));
    const pid_t pid = fork();
    if (pid == 0) {
        CommitUnit outputs;
        outputs.add(stageByteVolume(mask(7, 5, 4, 20), dir.path("here/b/map.hdr")));
        outputs.add(stageByteVolume(mask(4, 3, 3, 2), dir.path("here/a/mask.nii")));
        setCommitStepObserver([](CommitStep step) {
            if (step == CommitStep::Decided) {
                raise(SIGKILL);
            }
        });
        outputs.commit();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    fs::rename(dir.path("here"), dir.path("there"));
    ageStagingFolders(dir.path("there/a"));
    ageStagingFolders(dir.path("there/b"));
    removeStaleStagingFolders(dir.path("there/a"));
    EXPECT_EQ(identify(dir.path("there/b/map.hdr")), std::make_pair(7, 20.0f));
    EXPECT_EQ(identify(dir.path("there/a/mask.nii")), std::make_pair(4, 2.0f));
}

// Two processes writing one pair over and over, in rounds: after each round the pair is one
// writer's whole, never a header of one with the data of the other.
TEST(SafeWrites, TwoWritersOfOnePairNeverMixIt) {
    ScratchDir dir;
    const std::string path = dir.path("mask.hdr");
    for (int round = 0; round < 24; ++round) {
        pid_t writers[2];
        for (int w = 0; w < 2; ++w) {
            writers[w] = fork();
            if (writers[w] == 0) {
                for (int i = 0; i < 6; ++i) {
                    writeByteVolume(mask(6 + w, 5, 4, static_cast<unsigned char>(10 + 10 * w)),
                                    path);
                }
                _exit(0);
            }
        }
        for (const pid_t w : writers) {
            int status = 0;
            ASSERT_EQ(waitpid(w, &status, 0), w);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed";
        }
        const auto seen = identify(path);
        ASSERT_TRUE(seen == std::make_pair(6, 10.0f) || seen == std::make_pair(7, 20.0f))
            << "round " << round << ": " << seen.first << " " << seen.second;
    }
    EXPECT_EQ(entriesBesideLocks(dir.root()), (std::vector<std::string>{"mask.hdr", "mask.img"}));
}

// A staging folder is another run's while its lock is held, whatever its age, host or
// namespace; once the lock is free and the folder a few seconds old, it is a dead run's.
TEST(SafeWrites, StagingFoldersAreRemovedOnlyWhenTheirLockIsFree) {
    ScratchDir dir;
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        const fs::path folder = stagingFolderFor(dir.path("mask.nii.gz"));
        const std::string made = makeStagingFolder(folder) >= 0 ? folder.string() : "";
        char c = 0;
        if (write(ready[1], made.c_str(), made.size() + 1) < 0 || read(release[0], &c, 1) < 0) {
            _exit(1);
        }
        _exit(0);
    }
    char name[4096] = {};
    ASSERT_GT(read(ready[0], name, sizeof name - 1), 1);
    const fs::path staging = name;
    ASSERT_TRUE(fs::exists(staging));
    ageStagingFolders(dir.root());
    writeByteVolume(mask(2, 2, 2, 1), dir.path("other.nii"));
    EXPECT_TRUE(fs::exists(staging)) << "a live run's folder was removed";

    ASSERT_EQ(write(release[1], "x", 1), 1);
    ASSERT_EQ(waitpid(holder, nullptr, 0), holder);
    fs::create_directory(staging / "fresh");  // changed just now
    writeByteVolume(mask(2, 2, 2, 1), dir.path("other.nii"));
    EXPECT_TRUE(fs::exists(staging)) << "a folder changed just now was taken for stale";
    ageStagingFolders(dir.root());
    writeByteVolume(mask(2, 2, 2, 1), dir.path("other.nii"));
    EXPECT_FALSE(fs::exists(staging));
    for (int fd : {ready[0], ready[1], release[0], release[1]}) {
        close(fd);
    }
}

// Staging names carry random bits beside the process id: unique across hosts and namespaces.
TEST(SafeWrites, StagingNamesAreUniqueAndRandom) {
    const std::string a = stagingFolderFor("/x/mask.nii").filename().string();
    const std::string b = stagingFolderFor("/x/mask.nii").filename().string();
    EXPECT_NE(a, b);
    EXPECT_NE(a.substr(a.rfind('-') + 1), b.substr(b.rfind('-') + 1)) << a << " " << b;
    EXPECT_EQ(a.substr(a.rfind('-') + 1).size(), 16u) << a;
    EXPECT_EQ(a.rfind(".mask.nii.part" + std::to_string(getpid()) + "-", 0), 0u) << a;
}

// A replaced file keeps its permission bits (a pair's each its own); the owner is the writer's.
TEST(SafeWrites, AReplacedFileKeepsItsPermissionBits) {
    ScratchDir dir;
    for (const char *name : {"mask.nii", "mask.hdr"}) {
        const std::string path = dir.path(name);
        writeByteVolume(mask(3, 3, 3, 1), path);
        fs::permissions(path, fs::perms::owner_read | fs::perms::group_read);
        const std::string img = dir.path("mask.img");
        if (fs::path(name).extension() == ".hdr") {
            fs::permissions(img, fs::perms::owner_read | fs::perms::owner_write);
        }
        writeByteVolume(mask(4, 3, 3, 2), path);
        EXPECT_EQ(identify(path), std::make_pair(4, 2.0f)) << name;
        EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::group_read)
            << name;
        if (fs::path(name).extension() == ".hdr") {
            EXPECT_EQ(fs::status(img).permissions(),
                      fs::perms::owner_read | fs::perms::owner_write);
        }
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, geteuid()) << name;
    }
}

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

// An earlier version's replacement of a pair cut short (".committing", backups in ".old") is
// completed forward: its staged pair was whole, and it is never reverted to the backups.
TEST(SafeWrites, AnEarlierVersionsCutShortCommitIsCompletedForward) {
    for (const bool movedBoth : {false, true}) {
        ScratchDir dir;
        const std::string path = dir.path("mask.hdr");
        writeByteVolume(mask(6, 5, 4, 10), path);
        const fs::path staging =
            dir.path(".mask.hdr.part" + std::to_string(deadProcessId()) + "-0");
        fs::create_directories(staging / ".old");
        fs::copy_file(dir.path("mask.hdr"), staging / ".old" / "mask.hdr");
        fs::copy_file(dir.path("mask.img"), staging / ".old" / "mask.img");
        std::ofstream(staging / ".committing") << "mask.hdr\n";
        fs::create_directory(dir.path("new"));
        writeByteVolume(mask(7, 5, 4, 20), dir.path("new/mask.hdr"));
        fs::remove(path);  // the old header goes first
        fs::rename(dir.path("new/mask.img"),
                   movedBoth ? fs::path(dir.path("mask.img")) : staging / "mask.img");
        fs::rename(dir.path("new/mask.hdr"), movedBoth ? fs::path(path) : staging / "mask.hdr");
        fs::remove(dir.path("new"));

        writeByteVolume(mask(2, 2, 2, 1), dir.path("other.nii"));
        EXPECT_EQ(identify(path), std::make_pair(7, 20.0f)) << movedBoth;
        EXPECT_FALSE(fs::exists(staging)) << movedBoth;
    }
}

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

/*
 * Runs the segmentation program as a separate process, on input files it must either refuse or
 * segment and with a standard output that cannot be written, and judges it by exit status, error
 * text and the mask file. Each table row makes its own input in a fresh scratch folder. The last
 * test forks by hand, since it has to replace the child's standard output before the program
 * starts.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "HostileFiles.h"
#include "RunCli.h"
#include "TestVolumes.h"
#include "VolumeReader.h"

using namespace orvane;
using orvane::test::CliResult;
using orvane::test::HostileFile;
using orvane::test::ScratchDir;
namespace fs = std::filesystem;

class CliHostileFiles : public testing::TestWithParam<HostileFile> {};

// Never a crash or a hang: one line naming the file and the reason and no mask, or a mask of
// the file's size.
TEST_P(CliHostileFiles, AreRefusedInOneLineOrSegmented) {
    ScratchDir dir, capture;
    const HostileFile &row = GetParam();
    const std::string input = row.make(dir);
    const std::string mask = dir.path("mask.nii.gz");
    const CliResult r =
        test::runCli({input, "-o", mask, "--seed", "0,0,0", "--quiet"}, capture.root());
    ASSERT_FALSE(r.crashed) << r.err;
    // An empty reason marks a row the program must accept; its mask is then checked for column and
    // slice counts.
    if (row.reason.empty()) {
        EXPECT_EQ(r.status, 0) << r.err;
        const auto size = readVolumeOrSeries(mask)->GetBufferedRegion().GetSize();
        EXPECT_EQ(size[0], unsigned(row.nx));
        EXPECT_EQ(size[2], unsigned(row.nz));
        return;
    }
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(r.errLines().size(), 1u) << r.err;
    // rfind from position 0 can match only at the start, so the line has to begin with the program
    // name and the input path.
    EXPECT_EQ(r.err.rfind("orvane-segment: " + input + ": ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(row.reason), std::string::npos) << r.err;
    // The details part must be there exactly when the row has a text for it. That text is looked
    // for after the marker, and the wording before it may not mention ITK.
    const std::size_t details = r.err.find(". Details: ");
    EXPECT_EQ(details != std::string::npos, !row.details.empty()) << r.err;
    if (details != std::string::npos) {
        EXPECT_NE(r.err.find(row.details, details), std::string::npos) << r.err;
        EXPECT_EQ(r.err.substr(0, details).find("ITK"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(mask));
}

// googletest needs these names to be unique and valid in a test name, so two rows cannot share
// one.
INSTANTIATE_TEST_SUITE_P(Table, CliHostileFiles, testing::ValuesIn(test::hostileFiles()),
                         [](const testing::TestParamInfo<HostileFile> &info) {
                             return info.param.name;
                         });

// Standard output on a full disk: exit 1 and the earlier mask as it was.
TEST(CliOutput, AFullStandardOutputKeepsTheEarlierMask) {
    ScratchDir dir;
    const std::string ct =
        test::writeAnalyze(dir.path("ct.hdr"), 6, 6, 4, [](int, int, int) { return -870.f; });
    const std::string mask = dir.path("m.hdr");
    // Size 3 and value 7 differ from the 6-wide CT, so the kept mask can be told from a new one.
    test::writeAnalyze(mask, 3, 3, 3, [](int, int, int) { return 7.f; });
    const pid_t pid = fork();
    if (pid == 0) {
        const int full = open("/dev/full", O_WRONLY);
        const int null = open("/dev/null", O_WRONLY);
        // Codes 125 and 126 keep a failed set-up or exec apart from the program's own exit 1.
        // _exit leaves stdio buffers copied from the parent unflushed, so their text is not
        // printed twice.
        if (full < 0 || null < 0 || dup2(full, 1) < 0 || dup2(null, 2) < 0) {
            _exit(125);
        }
        execl(ORVANE_SEGMENT_EXE, ORVANE_SEGMENT_EXE, ct.c_str(), "-o", mask.c_str(), "--seed",
              "1,1,1", static_cast<char *>(nullptr));
        _exit(126);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const CtImage::Pointer kept = readVolumeOrSeries(mask);
    EXPECT_EQ(kept->GetBufferedRegion().GetSize()[0], 3u);
    EXPECT_EQ(kept->GetBufferPointer()[0], 7.f);
}

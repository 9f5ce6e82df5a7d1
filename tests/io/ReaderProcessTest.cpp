#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "ReaderProcess.h"
#include "ReaderProtocol.h"
#include "TestVolumes.h"
#include "VolumeReader.h"

using namespace orvane;
using orvane::test::ScratchDir;

namespace {

float ramp(int x, int y, int z) {
    return static_cast<float>(x + 10 * y + 100 * z - 1000);
}

// A stand-in reader program: a shell script doing `body`.
std::string fakeReader(const ScratchDir &dir, const std::string &body) {
    const std::string path = dir.path("fake-reader");
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0755);
    return path;
}

std::string refusal(const std::string &path, const ReaderLimits &limits) {
    try {
        readInReaderProcess(path, ReadSource::File, limits);
    } catch (const VolumeReadError &e) {
        return e.what();
    }
    return "read";
}

}  // namespace

TEST(ReaderProcess, HandsBackTheVoxelsAndGeometry) {
    ScratchDir dir;
    const std::string path = test::writeAnalyze(dir.path("ct.hdr"), 9, 7, 5, ramp, {0.5, 0.6, 2});
    const CtImage::Pointer image = readInReaderProcess(path, ReadSource::File, {});
    const auto size = image->GetBufferedRegion().GetSize();
    ASSERT_EQ(size[0], 9u);
    ASSERT_EQ(size[1], 7u);
    ASSERT_EQ(size[2], 5u);
    EXPECT_NEAR(image->GetSpacing()[1], 0.6, 1e-6);
    EXPECT_NEAR(image->GetSpacing()[2], 2.0, 1e-6);
    for (int z = 0; z < 5; ++z) {
        for (int y = 0; y < 7; ++y) {
            for (int x = 0; x < 9; ++x) {
                ASSERT_EQ(image->GetPixel({{x, y, z}}), ramp(x, y, z));
            }
        }
    }
    // The mapped voxels can be written like any image's.
    image->SetPixel({{0, 0, 0}}, 5.f);
    EXPECT_EQ(image->GetPixel({{0, 0, 0}}), 5.f);
}

// Plans of the reader's answer form: sizes of 0x0101010101010101 voxels; then sizes of 1 x 1 x 1
// and zeros, followed by a byte too many.
const std::string kPlanBytes =
    std::to_string(sizeof(reader::VolumeRecord) + sizeof(reader::RawVoxelsRecord));
const std::string kPlanOfAnImpossibleSize = "printf 'W%0" + kPlanBytes + "d' 0 | tr 0 '\\001' >&4";
const std::string kPlanThenMore =
    "{ printf W; for i in 1 2 3; do printf '\\001\\0\\0\\0\\0\\0\\0\\0'; done; printf '%0" +
    std::to_string(sizeof(reader::VolumeRecord) + sizeof(reader::RawVoxelsRecord) - 24) +
    "d' 0 | tr 0 '\\000'; printf X; } >&4";

struct Misbehaviour {
    const char *name;
    const char *script;
    const char *reason;
};

// Test logs name a row, never dump its bytes.
void PrintTo(const Misbehaviour &c, std::ostream *os) {
    *os << c.name;
}

class ReaderFaults : public testing::TestWithParam<Misbehaviour> {};

// Whatever the reader does, the caller gets one refusal naming the file.
TEST_P(ReaderFaults, BecomeARefusal) {
    ScratchDir dir;
    const std::string path = test::writeAnalyze(dir.path("ct.hdr"), 4, 4, 4, ramp);
    ReaderLimits limits;
    limits.program = fakeReader(dir, GetParam().script);
    limits.seconds = 1;
    const auto started = std::chrono::steady_clock::now();
    const std::string what = refusal(path, limits);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_EQ(what.rfind(path + ": ", 0), 0u) << what;
    EXPECT_NE(what.find(GetParam().reason), std::string::npos) << what;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ReaderFaults,
    testing::Values(Misbehaviour{"Crash", "kill -SEGV $$", "memory fault"},
                    Misbehaviour{"Abort", "kill -ABRT $$", "abort"},
                    Misbehaviour{"Hang", "exec sleep 60", "took longer than 1 s"},
                    Misbehaviour{"HangWithTheAnswerOpen", "sleep 60 &\nwait", "took longer"},
                    Misbehaviour{"SilentExit", "exit 0", "without an answer"},
                    Misbehaviour{"GarbageAnswer", "printf 'V1234' >&4", "makes no sense"},
                    Misbehaviour{"VolumeWithoutVoxels", "printf 'V%0192d' 0 | tr 0 '\\001' >&4",
                                 "makes no sense"},
                    Misbehaviour{"RawPlanCutShort", "printf 'W1234' >&4", "makes no sense"},
                    Misbehaviour{"RawPlanOfAnImpossibleSize", kPlanOfAnImpossibleSize.c_str(),
                                 "makes no sense"},
                    Misbehaviour{"RawPlanThenMore", kPlanThenMore.c_str(), "makes no sense"}),
    [](const testing::TestParamInfo<Misbehaviour> &info) { return std::string(info.param.name); });

// A reader that wants more memory than the declared size allows is stopped.
TEST(ReaderProcess, RunawayAllocationBecomesARefusal) {
    ScratchDir dir;
    const std::string path = test::writeAnalyze(dir.path("big.hdr"), 256, 256, 64, ramp);
    ReaderLimits limits;
    limits.memoryBytes = 8 << 20;  // far below the 16 MB of voxels
    const std::string what = refusal(path, limits);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "no memory limit under a sanitizer";
#endif
    EXPECT_EQ(what.rfind(path + ": ", 0), 0u) << what;
    EXPECT_NE(what.find("memory"), std::string::npos) << what;
}

TEST(ReaderProcess, AMissingReaderProgramIsARefusal) {
    ScratchDir dir;
    const std::string path = test::writeAnalyze(dir.path("ct.hdr"), 4, 4, 4, ramp);
    ReaderLimits limits;
    limits.program = dir.path("no-such-reader");
    EXPECT_NE(refusal(path, limits).find("cannot start the reader"), std::string::npos);
}

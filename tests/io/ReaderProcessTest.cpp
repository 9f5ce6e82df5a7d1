#include <gtest/gtest.h>

#include <sys/stat.h>

#include <itkImageFileWriter.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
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

// A script line that writes `bytes` as the reader's answer.
std::string answerScript(const std::string &bytes) {
    std::string script = "printf '";
    for (const unsigned char c : bytes) {
        char octal[8];
        std::snprintf(octal, sizeof octal, "\\%03o", c);
        script += octal;
    }
    return script + "' >&4";
}

// A kVolume answer of one voxel whose memory the reader says lies at `address`, `bytes` long.
std::string volumeAnswer(std::uint64_t address, std::uint64_t bytes) {
    reader::VolumeRecord record{};
    for (int i = 0; i < 3; ++i) {
        record.size[i] = 1;
        record.spacing[i] = 1;
        record.direction[4 * i] = 1;
    }
    const reader::HandoverRecord handover{address, bytes};
    std::string answer(1, reader::kVolume);
    answer.append(reinterpret_cast<const char *>(&record), sizeof record);
    answer.append(reinterpret_cast<const char *>(&handover), sizeof handover);
    return answer;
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

// A volume of one voxel said to be 8 bytes long; one said to lie in the first page, which no
// process maps (the copy fails, and the reader ends without writing the memfd).
const std::string kVolumeOfAnotherByteCount = answerScript(volumeAnswer(1 << 20, 8));
const std::string kVolumeOutsideItsMemory = answerScript(volumeAnswer(8, 4));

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
                    Misbehaviour{"RawPlanThenMore", kPlanThenMore.c_str(), "makes no sense"},
                    Misbehaviour{"VolumeOfAnotherByteCount", kVolumeOfAnotherByteCount.c_str(),
                                 "makes no sense"},
                    Misbehaviour{"VolumeOutsideItsMemory", kVolumeOutsideItsMemory.c_str(),
                                 "fewer voxels than it read"}),
    [](const testing::TestParamInfo<Misbehaviour> &info) { return std::string(info.param.name); });

// The voxels of a file the reader reads whole come back alike copied from its memory or through
// the memfd (where the system forbids the copy).
TEST(ReaderProcess, HandsOverTheVoxelsByCopyOrThroughTheMemfd) {
    ScratchDir dir;
    const CtImage::Pointer truth = test::makeVolume(33, 17, 9, ramp);
    const std::string path = dir.path("ct.nii.gz");
    auto writer = itk::ImageFileWriter<CtImage>::New();
    writer->SetInput(truth);
    writer->SetFileName(path);
    writer->Update();
    for (const bool copy : {true, false}) {
        ReaderLimits limits;
        limits.copyFromReader = copy;
        limits.declaredVoxels = copy ? 33 * 17 * 9 : 0;
        const CtImage::Pointer image = readInReaderProcess(path, ReadSource::File, limits);
        ASSERT_EQ(image->GetBufferedRegion(), truth->GetBufferedRegion()) << copy;
        EXPECT_EQ(std::memcmp(image->GetBufferPointer(), truth->GetBufferPointer(),
                              33 * 17 * 9 * sizeof(float)),
                  0)
            << copy;
        image->SetPixel({{0, 0, 0}}, 5.f);
        EXPECT_EQ(image->GetPixel({{0, 0, 0}}), 5.f);
    }
}

// Volume files go to the reader without the DICOM library; DICOM and anything else to the
// whole one; $ORVANE_READER replaces both.
TEST(ReaderProcess, VolumeFilesHaveAReaderWithoutDicom) {
    EXPECT_EQ(std::filesystem::path(readerProgram(ReaderFor::VolumeFile)).filename(),
              "orvane-read-volume");
    EXPECT_EQ(std::filesystem::path(readerProgram(ReaderFor::AnyFile)).filename(), "orvane-read");
    setenv("ORVANE_READER", "/stand-in", 1);
    EXPECT_EQ(readerProgram(ReaderFor::VolumeFile), "/stand-in");
    EXPECT_EQ(readerProgram(ReaderFor::AnyFile), "/stand-in");
    unsetenv("ORVANE_READER");
}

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

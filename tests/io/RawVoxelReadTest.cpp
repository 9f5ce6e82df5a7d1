#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "RawVoxelRead.h"
#include "TestVolumes.h"
#include "VolumeReader.h"

using namespace orvane;
using orvane::test::ScratchDir;
using Clock = std::chrono::steady_clock;

namespace {

float ramp(int x, int y, int z) {
    return static_cast<float>(x - 7 * y + 100 * z);
}

RawVoxelLayout int16Pair() {
    RawVoxelLayout layout;
    layout.datatype = 4;
    return layout;
}

}  // namespace

// The buffer made ready, then filled with the file's voxels while the caller's hook runs.
TEST(RawVoxelRead, FillsItsBufferWhileTheCallerWaits) {
    ScratchDir dir;
    const std::string path = test::writeAnalyze(dir.path("ct.hdr"), 64, 48, 40, ramp);
    RawVoxelRead read(64 * 48 * 40);
    read.read(path, int16Pair());
    int hooks = 0;
    ASSERT_TRUE(read.wait(
        Clock::now() + std::chrono::seconds(30), [&] { ++hooks; }, std::chrono::milliseconds(1)));
    float *voxels = read.release();
    ASSERT_NE(voxels, nullptr);
    EXPECT_EQ(voxels[0], ramp(0, 0, 0));
    EXPECT_EQ(voxels[63 + 64 * 47 + 64 * 48 * 39], ramp(63, 47, 39));
    EXPECT_EQ(read.release(), nullptr);  // released once
    delete[] voxels;
}

// The read's refusal reaches the waiter; a wait past its deadline gives up at once.
TEST(RawVoxelRead, ReportsRefusalsAndGivesUpAtTheDeadline) {
    ScratchDir dir;
    const std::string path = test::writeAnalyze(dir.path("ct.hdr"), 8, 8, 8, ramp);
    {
        RawVoxelRead read(8 * 8 * 9);  // one slice more than the file holds
        read.read(path, int16Pair());
        EXPECT_THROW(
            read.wait(Clock::now() + std::chrono::seconds(30), {}, std::chrono::milliseconds(30)),
            VolumeReadError);
    }
    RawVoxelRead late(std::uint64_t{64} << 20);  // 256 MB to make ready
    late.read(path, int16Pair());
    const auto started = Clock::now();
    EXPECT_FALSE(late.wait(started, {}, std::chrono::milliseconds(30)));
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(1));
    // Still there for a later wait (here: the file is far too short for 256 MB).
    EXPECT_THROW(late.wait(Clock::now() + std::chrono::seconds(30), {},
                           std::chrono::milliseconds(30)),
                 VolumeReadError);
}

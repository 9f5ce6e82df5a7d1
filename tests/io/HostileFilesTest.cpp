/*
 * Each row of hostileFiles() becomes one test: the row writes its file into a scratch directory,
 * and readVolumeOrSeries must then either return an image of the row's size or throw
 * VolumeReadError. An empty reason in the row selects the first outcome. A refusal is judged by
 * its text, with the short message and the separate details checked apart.
 */
#include <gtest/gtest.h>

#include "HostileFiles.h"
#include "VolumeReader.h"

using namespace orvane;
using orvane::test::HostileFile;
using orvane::test::ScratchDir;

class HostileFiles : public testing::TestWithParam<HostileFile> {};

// Refused with the file's name and the reason, or read with the size the file has.
TEST_P(HostileFiles, AreRefusedOrReadRight) {
    ScratchDir dir;
    const HostileFile &row = GetParam();
    const std::string path = row.make(dir);
    if (row.reason.empty()) {
        const CtImage::Pointer image = readVolumeOrSeries(path);
        const auto size = image->GetBufferedRegion().GetSize();
        EXPECT_EQ(size[0], unsigned(row.nx));
        EXPECT_EQ(size[1], unsigned(row.ny));
        EXPECT_EQ(size[2], unsigned(row.nz));
        return;
    }
    try {
        readVolumeOrSeries(path);
        FAIL() << "read " << path;
    } catch (const VolumeReadError &e) {
        const std::string what = e.what();
        // Searching backwards from position 0 can match only at the start, so the message has to
        // begin with the path.
        EXPECT_EQ(what.rfind(path, 0), 0u) << what;
        EXPECT_NE(what.find(row.reason), std::string::npos) << what;
        EXPECT_EQ(what.find("0x"), std::string::npos) << what;
        EXPECT_EQ(what.find("itk::"), std::string::npos) << what;
        EXPECT_EQ(what.find("ITK ERROR"), std::string::npos) << what;
        EXPECT_EQ(what.find('\n'), std::string::npos) << what;
        // The library's own words only as details.
        EXPECT_EQ(e.details().empty(), row.details.empty()) << e.details();
        // Empty details are found in any text, so for such rows the emptiness check above is the
        // one that decides.
        EXPECT_NE(e.details().find(row.details), std::string::npos) << e.details();
        EXPECT_EQ(e.details().find("ITK ERROR"), std::string::npos) << e.details();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, HostileFiles, testing::ValuesIn(test::hostileFiles()),
                         [](const testing::TestParamInfo<HostileFile> &info) {
                             return info.param.name;
                         });

/*
 * Checks which display window and series description dicomDisplayTags reports for a path. The
 * tests write small DICOM series with chosen tags into a scratch folder, then query the folder,
 * one of its files, or a path that is no DICOM at all. An empty result for the path and a result
 * without a window are different outcomes, and both are tested.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "DicomDisplayTags.h"
#include "TestVolumes.h"
#include "WriteDicomSeries.h"

using namespace orvane;
using orvane::test::ScratchDir;
using orvane::test::ShortVolume;
namespace fs = std::filesystem;

namespace {

// The voxels are one constant, since these tests look at tags and not at pixels; nz sets the
// number of slices.
ShortVolume::Pointer smallCt(int nz) {
    auto image = ShortVolume::New();
    ShortVolume::RegionType region;
    region.SetSize({8, 6, static_cast<itk::SizeValueType>(nz)});
    image->SetRegions(region);
    image->Allocate();
    image->FillBuffer(-500);
    return image;
}

// Writes one series with the given window strings into a new subfolder and returns its path. The
// strings are passed on as text, so a row can hold several values or no number at all.
std::string series(const ScratchDir &dir, const std::string &name, int slices,
                   const std::string &centre, const std::string &width) {
    const std::string folder = dir.path(name);
    fs::create_directories(folder);
    test::DicomSeriesOptions options;
    options.windowCentre = centre;
    options.windowWidth = width;
    test::writeDicomSeries(smallCt(slices), folder, options);
    return folder;
}

}  // namespace

// The first of several windows, in a folder and in one of its files; no window without the
// tags, for a width below 1 or a value that is not a number.
TEST(DicomDisplayTags, TheFirstDeclaredWindow) {
    ScratchDir dir;
    struct Case {
        const char *centre, *width;
        bool found;
        double expectCentre, expectWidth;
    };
    // DICOM separates multiple values by a backslash, so the second row declares the windows
    // -600/1500 and 40/400, and the first pair must win.
    const Case cases[] = {
        {"40", "400", true, 40, 400}, {"-600\\40", "1500\\400", true, -600, 1500},
        {"", "", false, 0, 0},        {"40", "", false, 0, 0},
        {"40", "0", false, 0, 0},     {"abc", "400", false, 0, 0},
    };
    int n = 0;
    for (const Case &c : cases) {
        // The counter gives each row its own folder, so no row sees the slices of another.
        const std::string folder = series(dir, "s" + std::to_string(n++), 3, c.centre, c.width);
        for (const std::string &path : {folder, folder + "/slice001.dcm"}) {
            const auto tags = dicomDisplayTags(path);
            // Tags must be present even in the rows that expect no window; only the window inside
            // them is then absent.
            ASSERT_TRUE(tags) << path;
            const auto &window = tags->window;
            ASSERT_EQ(window.has_value(), c.found) << path << " " << c.centre << " / " << c.width;
            if (c.found) {
                EXPECT_DOUBLE_EQ(window->centre, c.expectCentre);
                EXPECT_DOUBLE_EQ(window->width, c.expectWidth);
            }
        }
    }
}

// The window and description of the largest series of a folder; nothing for other files and
// missing paths.
TEST(DicomDisplayTags, LargestSeriesAndOtherFiles) {
    ScratchDir dir;
    const std::string folder = dir.path("mixed");
    fs::create_directories(folder);
    test::DicomSeriesOptions small, large;
    // Different patterns keep the second series from overwriting the first. The small one also
    // comes first by name, so taking the first file's tags would give 40 and not -600.
    small.pattern = "a%03d.dcm";
    small.windowCentre = "40";
    small.windowWidth = "400";
    large.pattern = "b%03d.dcm";
    large.windowCentre = "-600";
    large.windowWidth = "1500";
    small.seriesDescription = "Small";
    large.seriesDescription = "Large";
    test::writeDicomSeries(smallCt(2), folder, small);
    test::writeDicomSeries(smallCt(4), folder, large);
    const auto tags = dicomDisplayTags(folder);
    ASSERT_TRUE(tags && tags->window);
    EXPECT_DOUBLE_EQ(tags->window->centre, -600);
    EXPECT_EQ(tags->seriesDescription, "Large");

    const std::string analyze =
        test::writeAnalyze(dir.path("ct.hdr"), 4, 4, 2, [](int, int, int) { return 0.0f; });
    EXPECT_FALSE(dicomDisplayTags(analyze));
    EXPECT_FALSE(dicomDisplayTags(dir.path("absent")));
    EXPECT_FALSE(dicomDisplayTags(dir.path("")));
}

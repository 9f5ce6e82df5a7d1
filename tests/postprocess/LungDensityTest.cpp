#include <gtest/gtest.h>

#include <vector>

#include "LungDensity.h"
#include "LungSplit.h"

using namespace orvane;

namespace {

// A 10 x 10 x 2 grid of 2 x 2 x 2.5 mm (10 uL voxels): slice 0 the right lung, slice 1 the
// left, with the HU values given in order (x fastest); the last voxels of slice 1 are trachea.
struct Grid {
    CtImage::Pointer ct = CtImage::New();
    ByteImage::Pointer labels = ByteImage::New();
    Grid(const std::vector<float> &right, const std::vector<float> &left, int trachea) {
        CtImage::RegionType region;
        region.SetSize({10, 10, 2});
        const double spacing[3] = {2, 2, 2.5};
        for (auto *image : {static_cast<itk::ImageBase<3> *>(ct.GetPointer()),
                            static_cast<itk::ImageBase<3> *>(labels.GetPointer())}) {
            image->SetRegions(region);
            image->SetSpacing(spacing);
        }
        ct->Allocate(true);
        labels->Allocate(true);
        for (std::size_t i = 0; i < right.size(); ++i) {
            ct->GetBufferPointer()[i] = right[i];
            labels->GetBufferPointer()[i] = kLabelRightLung;
        }
        for (std::size_t i = 0; i < left.size(); ++i) {
            ct->GetBufferPointer()[100 + i] = left[i];
            labels->GetBufferPointer()[100 + i] = kLabelLeftLung;
        }
        for (int i = 0; i < trachea; ++i) {
            ct->GetBufferPointer()[199 - i] = -1000;
            labels->GetBufferPointer()[199 - i] = kLabelTrachea;
        }
    }
};

std::vector<float> values(std::initializer_list<std::pair<int, float>> runs) {
    std::vector<float> v;
    for (const auto &[count, hu] : runs) {
        v.insert(v.end(), static_cast<std::size_t>(count), hu);
    }
    return v;
}

// Every figure from a known distribution: volumes, mean, PD15 by nearest rank, and the shares
// strictly below -950 and -910 HU (-950 itself is not below; -950.5 is).
TEST(LungDensity, FiguresOfKnownDistributions) {
    const Grid g(values({{10, -1000}, {10, -960}, {20, -930}, {60, -850}}),
                 values({{5, -950.5f}, {5, -950}, {10, -910}, {70, -800}}), 10);
    const LungDensityReport r = lungDensity(g.ct, g.labels, 3);

    EXPECT_EQ(r.right.voxels, 100);
    EXPECT_NEAR(r.right.millilitres, 1.0, 1e-6);
    EXPECT_DOUBLE_EQ(r.right.meanHu, (-10000.0 - 9600 - 18600 - 51000) / 100);
    EXPECT_EQ(r.right.pd15, -960);  // the 15th of 100 values
    EXPECT_DOUBLE_EQ(r.right.laa950, 20.0);
    EXPECT_DOUBLE_EQ(r.right.laa910, 40.0);

    EXPECT_EQ(r.left.voxels, 90);  // the trachea is not lung
    EXPECT_EQ(r.left.pd15, -910);  // the 14th of 90
    EXPECT_DOUBLE_EQ(r.left.laa950, 100.0 * 5 / 90);
    EXPECT_DOUBLE_EQ(r.left.laa910, 100.0 * 10 / 90);
    EXPECT_NEAR(r.left.meanHu, (5 * -950.5 - 5 * 950 - 10 * 910 - 70 * 800) / 90.0, 1e-9);

    EXPECT_EQ(r.both.voxels, 190);
    EXPECT_NEAR(r.both.millilitres, 1.9, 1e-6);
    EXPECT_EQ(r.both.pd15, -950);  // the 29th of 190
    EXPECT_DOUBLE_EQ(r.both.laa950, 100.0 * 25 / 190);
    EXPECT_DOUBLE_EQ(r.both.laa910, 100.0 * 50 / 190);

    // The plotted histogram: whole HU from -1024 to -200 per lung.
    ASSERT_EQ(r.histogram[0].size(), 825u);
    EXPECT_EQ(r.histogram[0][-1000 - kHistogramLowHu], 10);
    EXPECT_EQ(r.histogram[1][-951 - kHistogramLowHu], 5);
    EXPECT_EQ(r.histogram[1][-800 - kHistogramLowHu], 70);
}

TEST(LungDensity, NoLungGivesZeros) {
    const Grid g({}, {}, 5);
    const LungDensityReport r = lungDensity(g.ct, g.labels);
    EXPECT_EQ(r.both.voxels, 0);
    EXPECT_EQ(r.both.millilitres, 0);
    EXPECT_EQ(r.both.pd15, 0);
    EXPECT_EQ(r.both.laa950, 0);
}

}  // namespace

namespace {

// The 16-bit copy the command line keeps gives the same figures; a scan of fractional HU
// gets none (its values are read as they are).
TEST(LungDensity, WholeHuCopyGivesTheSameFigures) {
    Grid g(values({{30, -1000}, {70, -870}}), values({{50, -960}, {40, 20}}), 3);
    const WholeHu hu = wholeHuValues(g.ct, 2);
    ASSERT_TRUE(hu);
    const LungDensityReport a = lungDensity(g.ct, g.labels);
    const LungDensityReport b = lungDensity(hu.values.get(), g.labels);
    EXPECT_EQ(a.both.meanHu, b.both.meanHu);
    EXPECT_EQ(a.both.pd15, b.both.pd15);
    EXPECT_EQ(a.left.laa950, b.left.laa950);
    EXPECT_EQ(a.histogram, b.histogram);
    g.ct->GetBufferPointer()[150] = -870.25f;
    EXPECT_FALSE(wholeHuValues(g.ct));
    g.ct->GetBufferPointer()[150] = 1e9f;
    EXPECT_FALSE(wholeHuValues(g.ct));
}

}  // namespace

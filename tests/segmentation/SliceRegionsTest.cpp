// The body and the air regions of an axial slice, and whether an object is air inside the body.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <itkImageRegionIteratorWithIndex.h>

#include "AirRegions.h"
#include "BodyRegion.h"
#include "ObjectInsideBody.h"

using namespace orvane;

namespace {

// A slice drawn from rows of characters: '#' tissue (40 HU), '.' air (-1000), 'l' lung
// (-850), 'o' partial volume of air (-350).
struct Slice {
    // Pixel (x, y) sits at values[y * dimX + x], the row order in which bodyRegion and
    // findAirRegions read their bare pointer.
    int dimX = 0, dimY = 0;
    std::vector<float> values;
};

// The first row sets the width for the whole slice, so there must be at least one row and all rows
// must be equally long; a shorter one would shift every pixel after it.
Slice draw(const std::vector<std::string> &rows) {
    Slice s;
    s.dimY = static_cast<int>(rows.size());
    s.dimX = static_cast<int>(rows[0].size());
    for (const std::string &row : rows) {
        for (char c : row) {
            s.values.push_back(c == '#'   ? 40.0f
                               : c == 'l' ? -850.0f
                               : c == 'o' ? -350.0f
                                          : -1000.0f);
        }
    }
    return s;
}

// Turns a mask back into rows of characters, so that a failed comparison prints as a drawing. Any
// non-zero byte becomes 'B'. The mask's size must be a multiple of dimX, because the inner loop
// reads a full row without checking for the end.
std::vector<std::string> picture(const std::vector<unsigned char> &mask, int dimX) {
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < mask.size(); i += dimX) {
        std::string row;
        for (int x = 0; x < dimX; ++x) {
            row += mask[i + x] ? 'B' : '-';
        }
        rows.push_back(row);
    }
    return rows;
}

}  // namespace

// The ring has 7 + 3 + 3 + 7 = 20 tissue pixels. Its two holes, which hold both 'l' and '.'
// pixels, are filled, and that gives the solid 7 x 4 block. The blob of 4 pixels at the right and
// the single pixel at the top touch neither the ring nor each other.
TEST(BodyRegion, IsTheLargestTissueRegionWithItsHolesFilled) {
    const Slice s = draw({
        "..........#.", ".#######....", ".#ll#..#.##.", ".#ll#.l#.##.", ".#######....",
        "............",
        "############",  // the table: 12 pixels, fewer than the ring's 20
    });
    // The ring wins and its holes join it; the other tissue is left out.
    const std::vector<std::string> expected = {
        "------------", "-BBBBBBB----", "-BBBBBBB----", "-BBBBBBB----",
        "-BBBBBBB----", "------------", "------------",
    };
    EXPECT_EQ(picture(bodyRegion(s.values.data(), s.dimX, s.dimY), s.dimX), expected);
}

// The air at (1, 1) to (3, 1) leads down through (1, 2) and along that row to x = 4, the slice's
// last column, so it counts as outside although tissue surrounds most of it.
TEST(BodyRegion, OpenToTheBorderIsNoHole) {
    const Slice s = draw({
        "#####",
        "#lll#",
        "#l...",
        "#####",
    });
    const std::vector<std::string> expected = {"BBBBB", "B---B", "B----", "BBBBB"};
    EXPECT_EQ(picture(bodyRegion(s.values.data(), s.dimX, s.dimY), s.dimX), expected);
}

// Lung values alone make no body. The result still has one byte for each of the 9 pixels, all 0,
// so callers can index it without checking for an empty vector; only a null slice throws.
TEST(BodyRegion, WithoutTissueIsEmpty) {
    const Slice s = draw({"...", "...", ".l."});
    EXPECT_EQ(picture(bodyRegion(s.values.data(), s.dimX, s.dimY), s.dimX),
              (std::vector<std::string>{"---", "---", "---"}));
    EXPECT_THROW(bodyRegion(nullptr, 3, 3), std::invalid_argument);
}

// The last argument, 2, is the smallest area listed. The 5 x 5 region covers x and y from 1 to 5,
// so its centre (3, 3) is 3 pixels from the tissue at x = 0, which is the expected depth.
TEST(AirRegions, AreListedLargestFirstWithTheirDeepestPixel) {
    const Slice s = draw({
        "#############",
        "#lllll#ll#o##",
        "#lllll#ll#oo#",
        "#lllll#######",
        "#lllll#l#l###",
        "#lllll#######",
        "#############",
    });
    const AirRegions air = findAirRegions(s.values.data(), s.dimX, s.dimY, 2);
    ASSERT_EQ(air.regions.size(), 2u);  // the 'o' pixels are not air, single pixels too small
    EXPECT_EQ(air.regions[0].pixels, 25);
    EXPECT_EQ(air.regions[0].deepX, 3);
    EXPECT_EQ(air.regions[0].deepY, 3);
    EXPECT_FLOAT_EQ(air.regions[0].depth, 3.0f);
    EXPECT_EQ(air.regions[1].pixels, 4);
    EXPECT_EQ(air.labelAt(3, 2), air.regions[0].label);
    EXPECT_EQ(air.labelAt(7, 1), air.regions[1].label);
    // Label 0 stands for pixels that are not air. The two single pixels in row 4 are missing from
    // the list but still carry different labels, so a label found in the slice need not have an
    // entry in regions.
    EXPECT_EQ(air.labelAt(0, 0), 0);
    EXPECT_NE(air.labelAt(7, 4), air.labelAt(9, 4));
}

// The two 2 x 2 regions tie at 4 pixels, and the one met first in the scan leads. Inside a region
// ties go the same way: all four pixels of the left one have depth 1, and (0, 0) is reported.
TEST(AirRegions, EqualAreasGoInScanOrderAndTheBorderBoundsTheDepth) {
    const Slice s = draw({
        "ll#ll",
        "ll#ll",
        "#####",
        "lll##",
    });
    const AirRegions air = findAirRegions(s.values.data(), s.dimX, s.dimY, 1);
    ASSERT_EQ(air.regions.size(), 3u);
    EXPECT_EQ(air.regions[0].pixels, 4);
    EXPECT_EQ(air.regions[0].deepX, 0);
    EXPECT_EQ(air.regions[0].deepY, 0);
    EXPECT_FLOAT_EQ(air.regions[0].depth, 1.0f);
    EXPECT_EQ(air.regions[1].deepX, 3);
    EXPECT_EQ(air.regions[2].pixels, 3);
    EXPECT_EQ(air.regions[2].deepX, 0);  // all three are 1 from the border
}

// Objects in a 12 x 10 x 3 volume: a body block with a lung hole, air around it.
class ObjectPlace : public testing::Test {
protected:
    // In each slice the body covers x 2 to 8 and y 2 to 7, and the hole x 4 to 6 and y 4 to 5. The
    // hole is closed by tissue in its own slice, so it belongs to the filled body. Allocate leaves
    // pixels undefined, hence the two fills.
    void SetUp() override {
        ct = CtImage::New();
        CtImage::RegionType region;
        region.SetSize({{12, 10, 3}});
        ct->SetRegions(region);
        ct->Allocate();
        ct->FillBuffer(-1000.0f);
        for (int z = 0; z < 3; ++z) {
            for (int y = 2; y < 8; ++y) {
                for (int x = 2; x < 9; ++x) {
                    const bool hole = x >= 4 && x < 7 && y >= 4 && y < 6;
                    ct->SetPixel({{x, y, z}}, hole ? -900.0f : 40.0f);
                }
            }
        }
        object = MaskImage::New();
        object->SetRegions(region);
        object->Allocate();
        object->FillBuffer(0);
    }
    void mark(int x, int y, int z, unsigned char v = 128) { object->SetPixel({{x, y, z}}, v); }

    CtImage::Pointer ct;
    MaskImage::Pointer object;
};

// The object reaches the first and the last slice, as an airway cut off by the scan does; contact
// with those ends must not count as touching the border.
TEST_F(ObjectPlace, InTheBodysHoleThroughEveryEndSliceIsInside) {
    for (int z = 0; z < 3; ++z) {
        mark(4, 4, z);
        mark(5, 5, z);
    }
    EXPECT_TRUE(objectInsideBody(object, ct));
}

// Two of the three voxels lie in the hole, so a majority alone would say inside. The voxel at x =
// 11, the last column, decides.
TEST_F(ObjectPlace, TouchingTheInPlaneBorderIsOutside) {
    mark(4, 4, 1);
    mark(5, 4, 1);
    mark(11, 5, 1);
    EXPECT_FALSE(objectInsideBody(object, ct));
}

// The share outside goes from 2 of 3 to 2 of 4 and then 3 of 5, so the answer flips only when more
// than half lies outside. These outside voxels stay one step off the border, to keep the border
// rule out of it.
TEST_F(ObjectPlace, MostlyOutsideTheBodyIsOutside) {
    mark(4, 4, 1);
    mark(10, 1, 1);
    mark(10, 2, 1);
    EXPECT_FALSE(objectInsideBody(object, ct));
    mark(5, 4, 1);
    EXPECT_TRUE(objectInsideBody(object, ct));  // half outside is still inside
    mark(10, 3, 1);
    EXPECT_FALSE(objectInsideBody(object, ct));
}

TEST_F(ObjectPlace, OnlyValuesAboveOneCountAndSizesMustAgree) {
    // This corner is on the in-plane border, so counting it would make the object outside.
    mark(0, 0, 0, 1);  // below the marking threshold
    mark(4, 4, 2);
    EXPECT_TRUE(objectInsideBody(object, ct));
    auto small = MaskImage::New();
    MaskImage::RegionType smallRegion;
    smallRegion.SetSize({{4, 4, 1}});
    small->SetRegions(smallRegion);
    small->Allocate();
    EXPECT_THROW(objectInsideBody(small, ct), std::invalid_argument);
    EXPECT_THROW(objectInsideBody(nullptr, ct), std::invalid_argument);
}

// An object that holds only the box of its voxels (a trachea search's) gives the answer of the
// same object on the whole grid.
TEST_F(ObjectPlace, AnObjectHoldingABoxAnswersAsOnTheWholeGrid) {
    struct Mark {
        int x, y, z;
    };
    const std::vector<std::vector<Mark>> cases = {
        {{4, 4, 0}, {5, 5, 0}, {4, 4, 1}, {5, 5, 1}, {4, 4, 2}, {5, 5, 2}},  // inside
        {{4, 4, 1}, {5, 4, 1}, {11, 5, 1}},                                  // on the border
        {{4, 4, 1}, {10, 1, 1}, {10, 2, 1}},                                 // mostly outside
        {{4, 4, 1}, {5, 4, 1}, {10, 1, 1}, {10, 2, 1}},                      // half outside
        {{6, 5, 2}, {4, 4, 2}},
    };
    for (std::size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(k);
        object->FillBuffer(0);
        // Both corners start beyond the grid on the wrong side, so the first mark replaces them on
        // every axis.
        MaskImage::IndexType lo{{99, 99, 99}}, hi{{-1, -1, -1}};
        for (const Mark &m : cases[k]) {
            mark(m.x, m.y, m.z);
            const long at[3] = {m.x, m.y, m.z};
            for (int d = 0; d < 3; ++d) {
                lo[d] = std::min(lo[d], at[d]);
                hi[d] = std::max(hi[d], at[d]);
            }
        }
        MaskImage::RegionType box;
        box.SetIndex(lo);
        for (int d = 0; d < 3; ++d) {
            box.SetSize(d, static_cast<itk::SizeValueType>(hi[d] - lo[d] + 1));
        }
        auto held = MaskImage::New();
        // The three regions are set one by one because SetRegions would make the box the whole
        // grid. The largest region still tells where the real border is: the first case's box
        // spans x 4 to 5, and its voxels touch the box's sides but not the grid's.
        held->SetLargestPossibleRegion(object->GetLargestPossibleRegion());
        held->SetBufferedRegion(box);
        held->SetRequestedRegion(box);
        held->Allocate();
        for (itk::ImageRegionIteratorWithIndex<MaskImage> it(held, box); !it.IsAtEnd(); ++it) {
            it.Set(object->GetPixel(it.GetIndex()));
        }
        EXPECT_EQ(objectInsideBody(held, ct), objectInsideBody(object, ct));
    }
}

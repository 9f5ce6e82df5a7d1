/*
 * Checks the steps that keep a mask's surface within a triangle budget. The triangle count taken
 * from the mask must match what marching cubes produces, and a shrunken mask must keep its labels
 * and its place in space. The built surface must then equal the plain one when it fits, come from
 * a coarser grid when it does not, and be refused when no permitted grid fits. Cancellation and
 * empty input are covered as well.
 */
#include <gtest/gtest.h>

#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkUnsignedCharArray.h>

#include <functional>
#include <random>

#include "BudgetedSurface.h"
#include "ChestPhantom.h"
#include "MaskShrink.h"
#include "MaskSurface.h"
#include "OperationCancelled.h"
#include "PhantomFixtures.h"
#include "SurfaceTriangleCount.h"

using namespace orvane;

namespace {

using VoxelRule = std::function<unsigned char(int x, int y, int z)>;

// Calls the rule once for each voxel, x fastest, then y, then z. noise depends on this order,
// because its rule ignores the coordinates and draws the next random number. Allocate leaves the
// buffer uninitialised, so the rule has to give a value everywhere, zeros included.
MaskImage::Pointer makeMask(int nx, int ny, int nz, const VoxelRule &rule) {
    auto mask = MaskImage::New();
    MaskImage::RegionType region;
    region.SetSize({itk::SizeValueType(nx), itk::SizeValueType(ny), itk::SizeValueType(nz)});
    mask->SetRegions(region);
    mask->Allocate();
    for (int z = 0; z < nz; ++z) {
        for (int y = 0; y < ny; ++y) {
            for (int x = 0; x < nx; ++x) {
                mask->SetPixel({{x, y, z}}, rule(x, y, z));
            }
        }
    }
    return mask;
}

// 255 on voxels [lo, hi] of every axis.
VoxelRule box(int lo, int hi, unsigned char label = 255) {
    // Captures by copy, since the returned rule is called after box has ended. With lo above hi,
    // as in box(1, 0), no voxel qualifies and the mask is all zero.
    return [=](int x, int y, int z) -> unsigned char {
        return x >= lo && x <= hi && y >= lo && y <= hi && z >= lo && z <= hi ? label : 0;
    };
}

// Every voxel 255 with probability `fraction`, from a fixed seed.
MaskImage::Pointer noise(int nx, int ny, int nz, double fraction) {
    std::mt19937 random(29);
    std::bernoulli_distribution on(fraction);
    return makeMask(nx, ny, nz,
                    [&](int, int, int) -> unsigned char { return on(random) ? 255 : 0; });
}

vtkIdType trianglesOf(const MaskImage *mask) {
    // Marching cubes is named explicitly because the exact counts are compared with this method's
    // output.
    MaskSurface surface(mask, SurfaceMethod::MarchingCubes);
    return surface.surface()->GetNumberOfPolys();
}

}  // namespace

TEST(SurfaceTriangleCount, CountsTheTrianglesMarchingCubesMakes) {
    // otherLabels is true just for the rows that contain 128; masks of 0 and 255 alone must report
    // false.
    const struct {
        const char *name;
        MaskImage::Pointer mask;
        bool otherLabels;
    } rows[] = {
        {"one voxel", makeMask(5, 5, 5, box(2, 2)), false},
        {"box", makeMask(9, 8, 7, box(2, 5)), false},
        {"trachea label", makeMask(9, 8, 7, box(2, 5, 128)), true},
        {"touching the border", makeMask(6, 6, 6, box(0, 3)), false},
        {"noise", noise(23, 19, 17, 0.3), false},
        // Long empty stretches, skipped by the word, and voxels just after and at their end.
        {"sparse wide rows", noise(45, 9, 7, 0.02), false},
        {"last voxels of the rows",
         makeMask(45, 6, 6,
                  [](int x, int y, int z) -> unsigned char {
                      // In a row of 45 voxels, x = 44 lies in the remainder of five after 40,
                      // while 8 and 16 each open a new group of eight.
                      return (x == 44 || x == 8 || x == 16) && y == 2 && z == 3 ? 128 : 0;
                  }),
         true},
        {"empty", makeMask(4, 4, 4, box(1, 0)), false},
        {"one slice", makeMask(4, 4, 1, box(0, 3)), false},
    };
    for (const auto &row : rows) {
        for (const int threads : {1, 3}) {
            const SurfaceCount count = countSurfaceTriangles(*row.mask, threads);
            EXPECT_EQ(count.triangles, static_cast<std::uint64_t>(trianglesOf(row.mask)))
                << row.name << ", " << threads << " threads";
            EXPECT_EQ(count.otherLabels, row.otherLabels) << row.name;
        }
    }
}

TEST(SurfaceTriangleCount, CountsTheLungSurface) {
    const Phantom phantom = test::makeCoarsePhantom();
    const SurfaceCount count = countSurfaceTriangles(*phantom.lungs);
    EXPECT_FALSE(count.otherLabels);
    const double counted = double(count.triangles);
    MaskSurface surface(phantom.lungs);
    // The surface is built here without naming a method, unlike in trianglesOf, and the counts
    // need to agree only to one part in a thousand.
    EXPECT_NEAR(counted / double(surface.surface()->GetNumberOfPolys()), 1.0, 0.001);
}

TEST(SurfaceTriangleCount, StopsWhenAsked) {
    auto mask = noise(16, 16, 16, 0.5);
    // The flag is set before the call, so the exception does not depend on timing.
    const std::atomic<bool> stop{true};
    EXPECT_THROW(countSurfaceTriangles(*mask, 2, &stop), OperationCancelled);
}

TEST(MaskShrink, KeepsBlocksThatAreAtLeastHalfInsideWithTheirMostFrequentLabel) {
    // Blocks of 2 x 2 x 2 along x: 4 of 8 lung, 3 of 8 lung, 2 lung and 3 trachea, 5 trachea
    // and 3 lung, and the last block (x = 8) only one voxel wide on a 9-voxel row.
    auto mask = makeMask(9, 2, 2, [](int x, int y, int z) -> unsigned char {
        const int inBlock = (x % 2) + 2 * y + 4 * z;  // 0..7
        switch (x / 2) {
            case 0:
                return inBlock < 4 ? 255 : 0;
            case 1:
                return inBlock < 3 ? 255 : 0;
            case 2:
                return inBlock < 2 ? 255 : inBlock < 5 ? 128 : 0;
            case 3:
                return inBlock < 5 ? 128 : 255;
            default:
                return y + z < 2 ? 255 : 0;  // 3 of the 4 voxels at x = 8
        }
    });
    // ITK copies the three values during the call, so a temporary array is enough. Unequal
    // spacings expose any mix-up of axes.
    mask->SetSpacing(std::array<double, 3>{0.5, 1.0, 2.0}.data());
    mask->SetOrigin(std::array<double, 3>{10.0, 20.0, 30.0}.data());
    MaskImage::DirectionType direction;
    direction.SetIdentity();
    direction[0][0] = -1.0;
    mask->SetDirection(direction);

    MaskImage::Pointer coarse = shrinkMask(*mask, 2, 2);
    // Sizes round up: 9 voxels make four full blocks and a partial one.
    ASSERT_EQ(coarse->GetBufferedRegion().GetSize(), (MaskImage::SizeType{{5, 1, 1}}));
    // Block 0 has exactly half its voxels set and stays; block 1 has 3 of 8 and goes. Block 2 has
    // 5 set, of which 128 leads by 3 to 2. Block 4 has 3 of its 4 existing voxels set and stays,
    // though 3 would be too few if measured against 8.
    const unsigned char expected[] = {255, 0, 128, 128, 255};
    for (int b = 0; b < 5; ++b) {
        EXPECT_EQ(int(coarse->GetPixel({{b, 0, 0}})), int(expected[b])) << "block " << b;
    }
    // Twice the spacing; the first voxel at the centre of the first block, along x reversed.
    EXPECT_DOUBLE_EQ(coarse->GetSpacing()[0], 1.0);
    EXPECT_DOUBLE_EQ(coarse->GetSpacing()[2], 4.0);
    // The shift is half an old voxel per axis: 0.25, 0.5 and 1.0. Only x is subtracted, as its
    // direction is -1.
    EXPECT_DOUBLE_EQ(coarse->GetOrigin()[0], 10.0 - 0.25);
    EXPECT_DOUBLE_EQ(coarse->GetOrigin()[1], 20.5);
    EXPECT_DOUBLE_EQ(coarse->GetOrigin()[2], 31.0);
    EXPECT_EQ(coarse->GetDirection(), direction);

    EXPECT_THROW(shrinkMask(*mask, 0), std::invalid_argument);
    const std::atomic<bool> stop{true};
    EXPECT_THROW(shrinkMask(*mask, 2, 2, &stop), OperationCancelled);
}

TEST(BudgetedSurface, AMaskWithinTheBudgetGivesMaskSurfacesTriangles) {
    const Phantom phantom = test::makeCoarsePhantom();
    const BudgetedSurface built = buildBudgetedSurface(phantom.lungs);
    MaskSurface plain(phantom.lungs);
    vtkPolyData *expected = plain.surface();
    EXPECT_EQ(built.factor, 1);
    EXPECT_FALSE(built.trachea);
    ASSERT_EQ(built.polys->GetNumberOfPolys(), expected->GetNumberOfPolys());
    ASSERT_EQ(built.polys->GetNumberOfPoints(), expected->GetNumberOfPoints());
    // Every 97th point is compared exactly, which also requires both surfaces to list their points
    // in the same order.
    for (vtkIdType i = 0; i < expected->GetNumberOfPoints(); i += 97) {
        double a[3], b[3];
        built.polys->GetPoint(i, a);
        expected->GetPoint(i, b);
        EXPECT_EQ(a[0], b[0]);
        EXPECT_EQ(a[1], b[1]);
        EXPECT_EQ(a[2], b[2]);
    }
    EXPECT_EQ(built.polys->GetPointData()->GetArray(kLabelArray), nullptr);
    EXPECT_NE(built.polys->GetPointData()->GetNormals(), nullptr);
}

TEST(BudgetedSurface, ANoisyMaskOverTheBudgetIsShownOnACoarserGrid) {
    // About 16,000 of the 163,840 voxels are lit, and a lone voxel already takes 8 triangles in
    // marching cubes, so full resolution is far over 20,000.
    auto mask = noise(64, 64, 40, 0.1);
    SurfaceBudget budget;
    budget.maxTriangles = 20000;
    const BudgetedSurface built = buildBudgetedSurface(mask, budget);
    EXPECT_GE(built.factor, 2);
    EXPECT_EQ(built.fullTriangles, static_cast<std::uint64_t>(trianglesOf(mask)));
    EXPECT_GT(built.fullTriangles, budget.maxTriangles);
    EXPECT_LE(static_cast<std::uint64_t>(built.polys->GetNumberOfPolys()), budget.maxTriangles);
}

TEST(BudgetedSurface, ASurfaceOverTheBudgetOnEveryGridIsRefused) {
    // Half the voxels lit at random: every coarser grid is noise still, far above 10 triangles.
    auto mask = noise(32, 32, 32, 0.5);
    SurfaceBudget budget;
    budget.maxTriangles = 10;
    budget.maxFactor = 3;
    // Caught by hand instead of with EXPECT_THROW, because the counts carried by the exception are
    // checked too.
    try {
        buildBudgetedSurface(mask, budget);
        FAIL() << "no refusal";
    } catch (const SurfaceTooLarge &e) {
        EXPECT_EQ(e.fullTriangles, static_cast<std::uint64_t>(trianglesOf(mask)));
        EXPECT_GT(e.coarsestTriangles, 10u);
    }
}

TEST(BudgetedSurface, PointsOnTheTracheaCarryItsLabel) {
    // Lungs on x = 2..5, trachea on x = 8..11, apart.
    auto mask = makeMask(14, 8, 8, [](int x, int y, int z) -> unsigned char {
        if (y < 2 || y > 5 || z < 2 || z > 5) {
            return 0;
        }
        return x >= 2 && x <= 5 ? 255 : x >= 8 && x <= 11 ? 128 : 0;
    });
    const BudgetedSurface built = buildBudgetedSurface(mask);
    ASSERT_TRUE(built.trachea);
    auto *labels =
        vtkUnsignedCharArray::SafeDownCast(built.polys->GetPointData()->GetArray(kLabelArray));
    // SafeDownCast gives null for a missing array and also for one of another type, so this covers
    // both.
    ASSERT_NE(labels, nullptr);
    ASSERT_EQ(labels->GetNumberOfValues(), built.polys->GetNumberOfPoints());
    int lung = 0, trachea = 0;
    for (vtkIdType i = 0; i < built.polys->GetNumberOfPoints(); ++i) {
        double p[3];
        built.polys->GetPoint(i, p);
        // With unit spacing and a zero origin, points equal voxel indices. The lung's surface ends
        // before x = 6 and the trachea's starts after x = 7, so 7.0 separates them.
        const int expected = p[0] < 7.0 ? 255 : 128;
        EXPECT_EQ(int(labels->GetValue(i)), expected) << "point at x = " << p[0];
        (expected == 255 ? lung : trachea)++;
    }
    EXPECT_GT(lung, 0);
    // Both shapes are 4 x 4 x 4 boxes, so their surfaces have equally many points.
    EXPECT_EQ(lung, trachea);
}

TEST(BudgetedSurface, StopsWhenAsked) {
    auto mask = makeMask(8, 8, 8, box(2, 5));
    SurfaceProgress progress;
    progress.stop = true;
    EXPECT_THROW(buildBudgetedSurface(mask, {}, &progress), OperationCancelled);
}

TEST(BudgetedSurface, AMaskWithoutVoxelsGivesAnEmptySurface) {
    EXPECT_EQ(buildBudgetedSurface(nullptr).polys->GetNumberOfPolys(), 0);
    auto unallocated = MaskImage::New();
    EXPECT_EQ(buildBudgetedSurface(unallocated).polys->GetNumberOfPoints(), 0);
    SurfaceProgress progress;
    const BudgetedSurface empty = buildBudgetedSurface(makeMask(4, 4, 4, box(1, 0)), {}, &progress);
    EXPECT_EQ(empty.polys->GetNumberOfPolys(), 0);
    EXPECT_EQ(empty.fullTriangles, 0u);
    // Progress must reach 1 even when there is nothing to build.
    EXPECT_FLOAT_EQ(progress.fraction.load(), 1.0f);
}

/*
 * Builds small cubic masks from a per-voxel rule, turns them into triangle surfaces and compares
 * the geometry with values worked out from the grid. The bridge tests come first, because the
 * surfaces are built on voxels that ITK and VTK share in one buffer. The parameterised tests then
 * run once per extraction filter and reduce a surface to triangle count, area, volume and open
 * edges, or read its bounds. The last test sets both filters against each other on a phantom lung
 * mask.
 */
#include <gtest/gtest.h>

#include <vtkFeatureEdges.h>
#include <vtkImageData.h>
#include <vtkMassProperties.h>
#include <vtkMatrix3x3.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkTriangleFilter.h>

#include <cmath>
#include <functional>

#include "ChestPhantom.h"
#include "MaskSurface.h"
#include "PhantomFixtures.h"
#include "VtkImageBridge.h"

using namespace orvane;

namespace {

using VoxelRule = std::function<unsigned char(int x, int y, int z)>;

// Makes an n x n x n mask and asks the rule for each voxel. Allocate leaves the buffer
// uninitialised, so the loops have to visit the whole grid. The direction stays at ITK's identity
// unless a test sets another one afterwards.
MaskImage::Pointer makeMask(int n, const VoxelRule &rule,
                            std::array<double, 3> spacing = {1.0, 1.0, 1.0},
                            std::array<double, 3> origin = {0.0, 0.0, 0.0}) {
    auto mask = MaskImage::New();
    MaskImage::RegionType region;
    region.SetSize({itk::SizeValueType(n), itk::SizeValueType(n), itk::SizeValueType(n)});
    mask->SetRegions(region);
    mask->SetSpacing(spacing.data());
    mask->SetOrigin(origin.data());
    mask->Allocate();
    for (int z = 0; z < n; ++z) {
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
                mask->SetPixel({{x, y, z}}, rule(x, y, z));
            }
        }
    }
    return mask;
}

// 255 on the voxels [lo, hi] of every axis.
VoxelRule box(int lo, int hi, unsigned char label = 255) {
    // Captures by value, since the returned rule outlives the parameters lo, hi and label.
    return [=](int x, int y, int z) -> unsigned char {
        // Both ends are inclusive: box(2, 5) marks 4 voxels per axis, 64 in all. With lo > hi no
        // index fits, so box(1, 0) gives a mask of zeros.
        const bool in = x >= lo && x <= hi && y >= lo && y <= hi && z >= lo && z <= hi;
        return in ? label : 0;
    };
}

// The defaults are the measures of an empty surface; measure() returns them untouched when there
// are no polygons.
struct Measures {
    vtkIdType triangles = 0;
    double area = 0.0;
    double volume = 0.0;
    vtkIdType openEdges = 0;
};

Measures measure(vtkPolyData *surface) {
    Measures m;
    m.triangles = surface->GetNumberOfPolys();
    // Leaves before the filters run, so that an empty surface reports plain zeros.
    if (m.triangles == 0) {
        return m;
    }
    auto mass = vtkSmartPointer<vtkMassProperties>::New();
    mass->SetInputData(surface);
    mass->Update();
    m.area = mass->GetSurfaceArea();
    m.volume = mass->GetVolume();
    auto edges = vtkSmartPointer<vtkFeatureEdges>::New();
    edges->SetInputData(surface);
    // Boundary edges belong to exactly one polygon. The other three edge kinds are switched off,
    // so the number of output lines is the number of open edges, and 0 means a closed surface.
    edges->BoundaryEdgesOn();
    edges->FeatureEdgesOff();
    edges->NonManifoldEdgesOff();
    edges->ManifoldEdgesOff();
    edges->Update();
    m.openEdges = edges->GetOutput()->GetNumberOfLines();
    return m;
}

// Pairs the filter with a name, which serves both the test suffix and the failure messages.
struct Method {
    const char *name;
    SurfaceMethod method;
};

// Test logs name a row, never dump its bytes.
void PrintTo(const Method &m, std::ostream *os) {
    *os << m.name;
}

// A filter added here runs through all EveryMethod tests without further changes.
const Method kMethods[] = {{"MarchingCubes", SurfaceMethod::MarchingCubes},
                           {"FlyingEdges", SurfaceMethod::FlyingEdges}};

class EveryMethod : public testing::TestWithParam<Method> {};

}  // namespace

TEST(VtkImageBridge, SharesTheVoxelsAndCarriesTheGrid) {
    auto mask = makeMask(6, box(1, 3), {0.7, 0.8, 1.25}, {-10.0, 5.5, 100.0});
    VtkImageBridge bridge(mask);
    vtkImageData *image = bridge.output();

    // Equal addresses prove that the bridge wraps the ITK buffer and holds no copy.
    EXPECT_EQ(image->GetScalarPointer(), static_cast<void *>(mask->GetBufferPointer()));
    int dims[3];
    image->GetDimensions(dims);
    const double *spacing = image->GetSpacing();
    const double *origin = image->GetOrigin();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(dims[i], 6);
        EXPECT_DOUBLE_EQ(spacing[i], mask->GetSpacing()[i]);
        EXPECT_DOUBLE_EQ(origin[i], mask->GetOrigin()[i]);
    }
    EXPECT_EQ(image->GetScalarType(), VTK_UNSIGNED_CHAR);
    EXPECT_EQ(image->GetNumberOfScalarComponents(), 1);
    // x fastest on both sides: a voxel written in ITK is the same voxel in VTK.
    mask->SetPixel({{4, 2, 5}}, 128);
    // The voxel was 0 when the bridge was built, as (4, 2, 5) lies outside box(1, 3). Reading 128
    // now shows both the shared memory and the same index order: 4 + 6 * (2 + 6 * 5) = 196 on
    // either side.
    EXPECT_EQ(image->GetScalarComponentAsDouble(4, 2, 5, 0), 128.0);
}

TEST(VtkImageBridge, DoesNotRerunThePipelineThatMadeTheVolume) {
    // A painted voxel of a filter's output survives the bridge's update.
    auto mask = makeMask(4, box(0, 0));
    mask->SetPixel({{3, 3, 3}}, 255);
    // SetPixel does not touch the modification time, so the change is announced by hand.
    mask->Modified();
    VtkImageBridge bridge(mask);
    EXPECT_EQ(bridge.output()->GetScalarComponentAsDouble(3, 3, 3, 0), 255.0);
}

TEST(VtkImageBridge, RefusesAVolumeWithoutVoxels) {
    auto empty = MaskImage::New();
    // The braces matter: with parentheses the statement would declare a new variable called empty
    // instead of constructing a bridge from the mask.
    EXPECT_THROW(VtkImageBridge{empty}, std::invalid_argument);
}

TEST(MaskSurface, SharesTheMaskVoxels) {
    auto mask = makeMask(8, box(2, 5));
    MaskSurface surface(mask);
    ASSERT_NE(surface.image(), nullptr);
    EXPECT_EQ(surface.image()->GetScalarPointer(), static_cast<void *>(mask->GetBufferPointer()));
}

TEST_P(EveryMethod, SphereIsClosedWithTheSphereVolume) {
    // Radius 12 mm on a grid of 1 x 1.2 x 1.5 mm voxels.
    const double radius = 12.0;
    const std::array<double, 3> spacing = {1.0, 1.2, 1.5};
    const int n = 40;
    // The sphere keeps clear of the border: x covers voxels 8..32, y 10..30 and z 12..28 of 0..39.
    // Without that margin it would be cut open and the check for open edges would fail.
    auto mask = makeMask(
        n,
        [&](int x, int y, int z) -> unsigned char {
            const double dx = (x - 20) * spacing[0], dy = (y - 20) * spacing[1],
                         dz = (z - 20) * spacing[2];
            return dx * dx + dy * dy + dz * dz <= radius * radius ? 255 : 0;
        },
        spacing);
    MaskSurface surface(mask, GetParam().method);
    const Measures m = measure(surface.surface());

    EXPECT_GT(m.triangles, 1000);
    EXPECT_EQ(m.openEdges, 0);
    // The surface lies nearly half a voxel beyond the faces of the outer mask voxels.
    const double pi = std::acos(-1.0);
    // Half the mean spacing: (1 + 1.2 + 1.5) / 6 = 0.617 mm. The expected volume is that of radius
    // 12.617 mm, about 8410 mm^3, against 7238 mm^3 for radius 12, so the 3 % tolerance can tell
    // the two apart.
    const double halfVoxel = (spacing[0] + spacing[1] + spacing[2]) / 6.0;
    const double sphere = 4.0 / 3.0 * pi * std::pow(radius + halfVoxel, 3);
    EXPECT_NEAR(m.volume / sphere, 1.0, 0.03) << m.volume << " vs " << sphere;
    ASSERT_NE(surface.surface()->GetPointData()->GetNormals(), nullptr);
}

TEST_P(EveryMethod, BoxLiesInMillimetresAroundItsVoxels) {
    // Voxels 2..5 of a grid with spacing and origin: the surface reaches almost the centres
    // of the background voxels 1 and 6.
    const std::array<double, 3> spacing = {0.7, 0.8, 1.25};
    const std::array<double, 3> origin = {-10.0, 5.5, 100.0};
    auto mask = makeMask(8, box(2, 5), spacing, origin);
    MaskSurface surface(mask, GetParam().method);
    const Measures m = measure(surface.surface());
    EXPECT_EQ(m.openEdges, 0);
    double bounds[6];
    surface.surface()->GetBounds(bounds);
    for (int i = 0; i < 3; ++i) {
        // For x the limits are -10 + 0.7 = -9.3 and -10 + 6 * 0.7 = -5.8 mm, each within a
        // hundredth of a voxel. A surface in index units, or one without the origin, misses them
        // by far.
        EXPECT_NEAR(bounds[2 * i], origin[i] + 1.0 * spacing[i], 0.01 * spacing[i]);
        EXPECT_NEAR(bounds[2 * i + 1], origin[i] + 6.0 * spacing[i], 0.01 * spacing[i]);
    }
}

TEST_P(EveryMethod, SurfaceFollowsTheMaskDirection) {
    // x runs right to left: voxels 2..5 lie at x = -2..-5 mm.
    auto mask = makeMask(8, box(2, 5));
    MaskImage::DirectionType direction;
    direction.SetIdentity();
    direction[0][0] = -1.0;
    mask->SetDirection(direction);
    MaskSurface surface(mask, GetParam().method);
    EXPECT_EQ(surface.image()->GetDirectionMatrix()->GetElement(0, 0), -1.0);
    double bounds[6];
    surface.surface()->GetBounds(bounds);
    // Mirroring swaps the two ends: background voxel 6 becomes the minimum at -6 and voxel 1 the
    // maximum at -1. The y bounds below stay at 1 and 6, since only the first direction entry
    // changed.
    EXPECT_NEAR(bounds[0], -6.0, 0.01);
    EXPECT_NEAR(bounds[1], -1.0, 0.01);
    EXPECT_NEAR(bounds[2], 1.0, 0.01);
    EXPECT_NEAR(bounds[3], 6.0, 0.01);
}

TEST_P(EveryMethod, MaskTouchingTheBorderIsOpenThere) {
    // Voxels x = 0..3 (the volume's first column) and y, z = 2..5: no padding closes x = 0.
    auto mask = makeMask(8, [](int x, int y, int z) -> unsigned char {
        return x <= 3 && y >= 2 && y <= 5 && z >= 2 && z <= 5 ? 255 : 0;
    });
    MaskSurface surface(mask, GetParam().method);
    vtkPolyData *polys = surface.surface();
    const Measures m = measure(polys);
    ASSERT_GT(m.openEdges, 0);

    // measure() reports just the number of open edges, so the filter runs again here to show where
    // they lie.
    auto edges = vtkSmartPointer<vtkFeatureEdges>::New();
    edges->SetInputData(polys);
    edges->BoundaryEdgesOn();
    edges->FeatureEdgesOff();
    edges->NonManifoldEdgesOff();
    edges->ManifoldEdgesOff();
    edges->Update();
    double bounds[6];
    edges->GetOutput()->GetBounds(bounds);
    // With minimum and maximum x both 0, all open edges lie in the plane x = 0 and the other sides
    // of the box are closed.
    EXPECT_DOUBLE_EQ(bounds[0], 0.0);
    EXPECT_DOUBLE_EQ(bounds[1], 0.0);
}

TEST_P(EveryMethod, TracheaLabelIsInsideTheSurface) {
    auto lung = makeMask(10, box(2, 7, 255));
    auto trachea = makeMask(10, box(2, 7, 128));
    MaskSurface lungSurface(lung, GetParam().method);
    MaskSurface tracheaSurface(trachea, GetParam().method);
    const Measures a = measure(lungSurface.surface());
    const Measures b = measure(tracheaSurface.surface());
    // Both masks cover the same voxels and differ in their label, 255 or 128. Equal triangle
    // counts mean that 128 counts as inside just as 255 does; the volumes get a tolerance because
    // interpolation towards a different label may shift the surface slightly.
    EXPECT_EQ(b.triangles, a.triangles);
    EXPECT_EQ(b.openEdges, 0);
    EXPECT_NEAR(b.volume / a.volume, 1.0, 0.01);
}

TEST_P(EveryMethod, EmptyMaskGivesAnEmptySurface) {
    auto zeros = makeMask(6, box(1, 0));
    MaskSurface allZero(zeros, GetParam().method);
    EXPECT_EQ(allZero.surface()->GetNumberOfPolys(), 0);

    auto unallocated = MaskImage::New();
    // Without voxels there is no VTK image, yet surface() still hands out an empty poly data, so
    // callers need no null check on it. The null mask below behaves the same way.
    MaskSurface noVoxels(unallocated, GetParam().method);
    EXPECT_EQ(noVoxels.image(), nullptr);
    EXPECT_EQ(noVoxels.surface()->GetNumberOfPolys(), 0);
    MaskSurface none(nullptr, GetParam().method);
    EXPECT_EQ(none.surface()->GetNumberOfPoints(), 0);
}

INSTANTIATE_TEST_SUITE_P(Filters, EveryMethod, testing::ValuesIn(kMethods),
                         [](const testing::TestParamInfo<Method> &info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // suffixes, which the names in kMethods must respect.
                             return std::string(info.param.name);
                         });

TEST(MaskSurface, BothFiltersGiveTheSameLungSurface) {
    const Phantom phantom = test::makeCoarsePhantom();
    MaskSurface cubes(phantom.lungs, SurfaceMethod::MarchingCubes);
    MaskSurface edges(phantom.lungs, SurfaceMethod::FlyingEdges);
    const Measures a = measure(cubes.surface());
    const Measures b = measure(edges.surface());
    // Also keeps the ratios below from dividing by zero.
    ASSERT_GT(a.triangles, 10000);
    // The cast avoids integer division, which would turn a ratio just under 1 into 0.
    EXPECT_NEAR(double(b.triangles) / a.triangles, 1.0, 0.001);
    EXPECT_NEAR(b.area / a.area, 1.0, 0.001);
    EXPECT_NEAR(b.volume / a.volume, 1.0, 0.001);
}

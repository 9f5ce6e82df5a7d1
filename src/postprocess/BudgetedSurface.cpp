/*
 * Builds a triangle surface of a mask that stays within a triangle budget. Triangles are counted
 * before any are made, and while the count is too high the mask is shrunk by a growing factor and
 * counted again. The first grid that fits is extracted and, if the mask has other labels than 255,
 * its points are labelled from that same grid. An optional progress object carries the stop
 * request in and the completed fraction out.
 */
#include "BudgetedSurface.h"

#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkUnsignedCharArray.h>

#include <cmath>
#include <string>

#include "MaskShrink.h"
#include "MaskSurface.h"
#include "OperationCancelled.h"
#include "SurfaceTriangleCount.h"

namespace orvane {

namespace {

// Leaves the build by exception, so no partial result is returned; without a progress object there
// is nothing to stop.
void checkStop(const SurfaceProgress *progress) {
    if (progress && progress->stop.load()) {
        throw OperationCancelled();
    }
}

void advance(SurfaceProgress *progress, float fraction) {
    if (progress) {
        progress->fraction.store(fraction);
    }
}

// Each point lies on a cell edge between a background voxel and a labelled one, a few
// thousandths of a voxel from the background end: the labelled end is one voxel further
// along the axis the point is off its grid line.
bool labelPoints(const MaskImage &mask, vtkPolyData *polys, const SurfaceProgress *progress) {
    vtkPoints *points = polys->GetPoints();
    // A surface without triangles may have no point object at all.
    if (!points) {
        return false;
    }
    const auto size = mask.GetBufferedRegion().GetSize();
    const vtkIdType n = points->GetNumberOfPoints();
    auto labels = vtkSmartPointer<vtkUnsignedCharArray>::New();
    labels->SetName(kLabelArray);
    labels->SetNumberOfValues(n);
    bool trachea = false;
    for (vtkIdType i = 0; i < n; ++i) {
        // Polls the stop flag once per 1048576 points, the first included, to keep the atomic load
        // out of most iterations.
        if ((i & 0xfffff) == 0) {
            checkStop(progress);
        }
        double p[3];
        points->GetPoint(i, p);
        MaskImage::PointType point;
        point[0] = p[0];
        point[1] = p[1];
        point[2] = p[2];
        itk::ContinuousIndex<double, 3> c;
        mask.TransformPhysicalPointToContinuousIndex(point, c);
        MaskImage::IndexType voxel;
        bool inside = true;
        for (unsigned a = 0; a < 3; ++a) {
            // Offsets within 5e-4 count as on the grid line. A coordinate of 4.003 rounds to 4
            // with d = 0.003 and gives voxel 5; 6.997 rounds to 7 with d = -0.003 and gives voxel
            // 6.
            const double r = std::round(c[a]);
            const double d = c[a] - r;
            voxel[a] = static_cast<itk::IndexValueType>(r) + (d > 5e-4 ? 1 : d < -5e-4 ? -1 : 0);
            inside =
                inside && voxel[a] >= 0 && voxel[a] < static_cast<itk::IndexValueType>(size[a]);
        }
        // GetPixel does not check bounds, so an index off the grid must not reach it.
        const unsigned char label = inside ? mask.GetPixel(voxel) : 0;
        // Any label between 0 and 255 is shown as 128; background and points off the grid fall
        // back to 255.
        const unsigned char shown = label != 0 && label != 255 ? 128 : 255;
        trachea = trachea || shown == 128;
        labels->SetValue(i, shown);
    }
    // The array is attached only when some point is 128, so its presence agrees with the returned
    // flag.
    if (trachea) {
        polys->GetPointData()->AddArray(labels);
    }
    return trachea;
}

// The surface of mask alone, detached from its pipeline.
vtkSmartPointer<vtkPolyData> extract(const MaskImage *mask) {
    MaskSurface surface(mask);
    auto polys = vtkSmartPointer<vtkPolyData>::New();
    // The copy shares the reference-counted arrays, which therefore outlive the local MaskSurface.
    polys->ShallowCopy(surface.surface());
    return polys;
}

}  // namespace

SurfaceTooLarge::SurfaceTooLarge(std::uint64_t full, std::uint64_t coarsest)
    : std::runtime_error("the surface would have " + std::to_string(full) +
                         " triangles, and still " + std::to_string(coarsest) +
                         " on the coarsest grid"),
      fullTriangles(full),
      coarsestTriangles(coarsest) {}

BudgetedSurface buildBudgetedSurface(const MaskImage *mask, const SurfaceBudget &budget,
                                     SurfaceProgress *progress) {
    BudgetedSurface result;
    // Tested before any pass, as the counting below dereferences the mask.
    if (!mask || !mask->GetBufferPointer() || mask->GetBufferedRegion().GetNumberOfPixels() == 0) {
        result.polys = vtkSmartPointer<vtkPolyData>::New();
        return result;
    }
    const std::atomic<bool> *stop = progress ? &progress->stop : nullptr;
    const SurfaceCount full = countSurfaceTriangles(*mask, budget.threads, stop);
    result.fullTriangles = full.triangles;
    advance(progress, 0.2f);
    MaskImage::Pointer shown;  // the coarser grid, when the mask's own is over budget
    std::uint64_t triangles = result.fullTriangles;
    // Each factor shrinks the original mask, not the previous grid, so losses do not add up. The
    // loop ends as soon as the last count fits.
    for (int factor = 2; triangles > budget.maxTriangles; ++factor) {
        // With maxFactor 8, factor 8 is still tried and the throw comes at 9, reporting the count
        // from the last grid.
        if (factor > budget.maxFactor) {
            throw SurfaceTooLarge(result.fullTriangles, triangles);
        }
        checkStop(progress);
        shown = shrinkMask(*mask, factor, budget.threads, stop);
        triangles = countSurfaceTriangles(*shown, budget.threads, stop).triangles;
        result.factor = factor;
        // Spreads the tries over 0.2..0.5: with maxFactor 8, factor 2 gives about 0.24 and factor
        // 8 gives 0.5. The divisor is at least 1, since factor 2 has passed the limit by now.
        advance(progress, 0.2f + 0.3f * float(factor - 1) / float(budget.maxFactor - 1));
    }
    checkStop(progress);
    // Extraction and labelling must use the same grid, because labelPoints maps points back to
    // voxels through its geometry.
    const MaskImage *grid = shown ? shown.GetPointer() : mask;
    result.polys = extract(grid);
    advance(progress, 0.9f);
    checkStop(progress);
    // Only a mask with trachea voxels needs its points labelled.
    result.trachea = full.otherLabels && labelPoints(*grid, result.polys, progress);
    advance(progress, 1.0f);
    return result;
}

}  // namespace orvane

#pragma once

#include <atomic>
#include <cstdint>
#include <stdexcept>

#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include "ImageTypes.h"

namespace orvane {

// How large the 3-D view's surface may grow.
struct SurfaceBudget {
    // The most triangles drawn (a few hundred bytes each in memory, the surface and its drawing
    // together: 2 million stay well under 1 GB).
    std::uint64_t maxTriangles = 2'000'000;
    // The coarsest grid tried, in voxels of the mask per voxel of the grid along each axis.
    int maxFactor = 8;
    // Threads of the counting and shrinking passes; 0: all usable.
    int threads = 0;
};

// Shared between the thread that builds a surface and the one that waits for it.
struct SurfaceProgress {
    std::atomic<bool> stop{false};      // set to end the build early (OperationCancelled)
    std::atomic<float> fraction{0.0f};  // 0..1, advanced by the build
};

// A surface that fits its budget: on the mask's own grid when it fits there, else on a coarser
// one.
struct BudgetedSurface {
    vtkSmartPointer<vtkPolyData> polys;  // millimetres, with point normals; never null
    int factor = 1;                      // 1: the mask's own grid; else shrinkMask's factor
    std::uint64_t fullTriangles = 0;     // counted on the mask's own grid
    // True when some of the surface lies on trachea voxels: then the points carry the label
    // (128 or 255) of the mask voxel they bound, in the unsigned char point array kLabelArray.
    bool trachea = false;
};

constexpr const char *kLabelArray = "Label";

// Thrown when the surface exceeds the budget even on the coarsest grid.
class SurfaceTooLarge : public std::runtime_error {
public:
    SurfaceTooLarge(std::uint64_t fullTriangles, std::uint64_t coarsestTriangles);
    std::uint64_t fullTriangles;
    std::uint64_t coarsestTriangles;
};

// The mask's surface (MaskSurface's: the same triangles on its own grid) within the budget:
// the triangles are counted first (countSurfaceTriangles); above budget.maxTriangles the mask
// is shrunk (shrinkMask) by 2, 3, ... up to budget.maxFactor until its surface fits, else
// SurfaceTooLarge. The result no longer refers to the mask. A null mask or one without voxels
// gives an empty surface. progress, when given, is advanced and its stop honoured in the
// passes (the extraction excepted: it is within the budget) with OperationCancelled; memory
// shortage throws std::bad_alloc. Any thread may build it.
BudgetedSurface buildBudgetedSurface(const MaskImage *mask, const SurfaceBudget &budget = {},
                                     SurfaceProgress *progress = nullptr);

}  // namespace orvane

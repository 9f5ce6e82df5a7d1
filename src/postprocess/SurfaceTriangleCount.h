#pragma once

#include <atomic>
#include <cstdint>

#include "ImageTypes.h"

namespace orvane {

struct SurfaceCount {
    std::uint64_t triangles = 0;
    bool otherLabels = false;  // some voxel holds a label other than 0 and 255 (the trachea's)
};

// The triangles of a mask's 0.5 iso-surface (every non-zero voxel inside), counted from the
// marching cubes case of each cell without building the surface: what MaskSurface would give,
// to within the few triangles vtkFlyingEdges3D and vtkMarchingCubes differ by. Reads the
// voxels once, on `threads` threads (0: all usable), skipping empty stretches by the word.
// When `stop` is given and becomes true, the count ends early and throws OperationCancelled.
SurfaceCount countSurfaceTriangles(const MaskImage &mask, int threads = 0,
                                   const std::atomic<bool> *stop = nullptr);

}  // namespace orvane

#pragma once

#include <atomic>
#include <cstdint>

#include "ImageTypes.h"

namespace orvane {

// The triangles of a mask's 0.5 iso-surface (every non-zero voxel inside), counted from the
// marching cubes case of each cell without building the surface: what MaskSurface would give,
// to within the few triangles vtkFlyingEdges3D and vtkMarchingCubes differ by. Reads the
// voxels once, on `threads` threads (0: all usable). When `stop` is given and becomes true, the
// count ends early and throws OperationCancelled; `done`, when given, is advanced from 0 to 1.
std::uint64_t countSurfaceTriangles(const MaskImage &mask, int threads = 0,
                                    const std::atomic<bool> *stop = nullptr,
                                    std::atomic<float> *done = nullptr);

}  // namespace orvane

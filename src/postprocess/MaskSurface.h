#pragma once

#include <memory>

#include <vtkSmartPointer.h>

#include "ImageTypes.h"

class vtkAlgorithm;
class vtkAlgorithmOutput;
class vtkImageData;
class vtkPolyData;

namespace orvane {

class VtkImageBridge;

// Surface filters that give the same triangles (the same case table on the same edges).
enum class SurfaceMethod {
    MarchingCubes,  // vtkMarchingCubes, one thread
    FlyingEdges,    // vtkFlyingEdges3D on VTK's threads: 4x faster on 2 cores for the lungs
};

// The iso-surface at 0.5 of a mask, with point normals, in millimetres (the mask's spacing and
// origin): it encloses every non-zero voxel (lung 255 and trachea 128 alike) and is open where
// the mask meets the border of the volume. The mask's voxels are shared, not copied; they must
// not change while the surface is used. A mask without voxels gives an empty surface.
class MaskSurface {
public:
    explicit MaskSurface(const MaskImage *mask, SurfaceMethod method = SurfaceMethod::FlyingEdges);
    ~MaskSurface();
    MaskSurface(const MaskSurface &) = delete;
    MaskSurface &operator=(const MaskSurface &) = delete;

    // VTK's view of the mask; null for a mask without voxels.
    vtkImageData *image() const;
    // The surface as a pipeline output; it is extracted when first pulled (by a mapper).
    vtkAlgorithmOutput *outputPort() const;
    // The surface, extracted if not yet done.
    vtkPolyData *surface();

private:
    std::unique_ptr<VtkImageBridge> bridge;
    vtkSmartPointer<vtkImageData> volume;
    vtkSmartPointer<vtkAlgorithm> source;
};

}  // namespace orvane

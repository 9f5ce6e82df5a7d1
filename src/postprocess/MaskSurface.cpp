/*
 * Builds a small VTK pipeline that turns a mask into a triangle surface on demand. The constructor
 * settles on one source algorithm, either a contour filter over the shared voxels or a producer of
 * empty data, so the accessors need no special case for a mask without voxels.
 */
#include "MaskSurface.h"

#include <vtkFlyingEdges3D.h>
#include <vtkImageData.h>
#include <vtkMarchingCubes.h>
#include <vtkPolyData.h>
#include <vtkTrivialProducer.h>

#include "VtkImageBridge.h"

namespace orvane {

namespace {

// The filters interpolate linearly between voxel centres, so next to a 255 the surface lies 0.5 /
// 255 of the way from the zero voxel, almost at its centre.
constexpr double kIsoValue = 0.5;

template <typename Filter>
vtkSmartPointer<vtkAlgorithm> isoSurface(vtkImageData *volume) {
    auto filter = vtkSmartPointer<Filter>::New();
    filter->SetInputData(volume);
    filter->ComputeNormalsOn();
    // The mapper draws without scalar colouring: a scalar per point would go unused.
    filter->ComputeScalarsOff();
    filter->SetValue(0, kIsoValue);
    return filter;
}

}  // namespace

MaskSurface::MaskSurface(const MaskImage *mask, SurfaceMethod method) {
    if (!mask || !mask->GetBufferPointer() || mask->GetBufferedRegion().GetNumberOfPixels() == 0) {
        auto empty = vtkSmartPointer<vtkTrivialProducer>::New();
        empty->SetOutput(vtkSmartPointer<vtkPolyData>::New());
        source = empty;
        return;
    }
    bridge = std::make_unique<VtkImageBridge>(mask);
    volume = vtkSmartPointer<vtkImageData>::New();
    // Shares the voxel array with the bridge's image instead of duplicating it.
    volume->ShallowCopy(bridge->output());
    source = method == SurfaceMethod::FlyingEdges ? isoSurface<vtkFlyingEdges3D>(volume)
                                                  : isoSurface<vtkMarchingCubes>(volume);
}

// Defined here because unique_ptr needs the complete VtkImageBridge to delete it, and the header
// only declares that class.
MaskSurface::~MaskSurface() = default;

vtkImageData *MaskSurface::image() const {
    return volume;
}

vtkAlgorithmOutput *MaskSurface::outputPort() const {
    return source->GetOutputPort(0);
}

vtkPolyData *MaskSurface::surface() {
    // Runs the filter only when its output is out of date, so repeated calls are cheap. The
    // returned surface belongs to the source and needs this object alive.
    source->Update();
    return vtkPolyData::SafeDownCast(source->GetOutputDataObject(0));
}

}  // namespace orvane

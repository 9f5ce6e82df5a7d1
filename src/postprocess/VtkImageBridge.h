#pragma once

#include <itkVTKImageExport.h>
#include <vtkImageImport.h>
#include <vtkSmartPointer.h>

#include "ImageTypes.h"

class vtkImageData;

namespace orvane {

// Shows an 8-bit ITK volume to VTK without copying its voxels: the VTK image's scalars point
// into the ITK buffer, with the volume's extent, spacing, origin and direction. The bridge
// keeps the buffer alive and is detached from the ITK pipeline that made the volume, so
// updating it never re-runs that pipeline (painted voxels stay). Images that share its
// scalars must not outlive the bridge.
class VtkImageBridge {
public:
    // image must hold its voxels (a buffered region of at least one voxel).
    // Throws std::invalid_argument otherwise.
    explicit VtkImageBridge(const ByteImage *image);

    // The VTK view of the volume, up to date.
    vtkImageData *output();

private:
    using Exporter = itk::VTKImageExport<ByteImage>;

    ByteImage::Pointer shared;  // grafted: the same pixel container, no pipeline
    Exporter::Pointer exporter;
    vtkSmartPointer<vtkImageImport> importer;
};

}  // namespace orvane

/*
 * Wires a zero-copy chain: the constructor grafts the volume onto a private image, makes that the
 * exporter's input and gives the exporter's callbacks to the importer. VTK's questions about
 * extent, geometry and scalars are then answered from the ITK side. The buffer pointer crosses
 * over when output() updates the importer, not during construction.
 */
#include "VtkImageBridge.h"

#include <vtkImageData.h>

#include <stdexcept>

namespace orvane {

VtkImageBridge::VtkImageBridge(const ByteImage *image) {
    if (!image || !image->GetBufferPointer() ||
        image->GetBufferedRegion().GetNumberOfPixels() == 0) {
        throw std::invalid_argument("the volume holds no voxels");
    }
    shared = ByteImage::New();
    shared->Graft(image);

    exporter = Exporter::New();
    exporter->SetInput(shared);

    importer = vtkSmartPointer<vtkImageImport>::New();
    importer->SetUpdateInformationCallback(exporter->GetUpdateInformationCallback());
    importer->SetPipelineModifiedCallback(exporter->GetPipelineModifiedCallback());
    importer->SetWholeExtentCallback(exporter->GetWholeExtentCallback());
    importer->SetSpacingCallback(exporter->GetSpacingCallback());
    importer->SetOriginCallback(exporter->GetOriginCallback());
    importer->SetDirectionCallback(exporter->GetDirectionCallback());
    importer->SetScalarTypeCallback(exporter->GetScalarTypeCallback());
    importer->SetNumberOfComponentsCallback(exporter->GetNumberOfComponentsCallback());
    importer->SetPropagateUpdateExtentCallback(exporter->GetPropagateUpdateExtentCallback());
    importer->SetUpdateDataCallback(exporter->GetUpdateDataCallback());
    importer->SetDataExtentCallback(exporter->GetDataExtentCallback());
    importer->SetBufferPointerCallback(exporter->GetBufferPointerCallback());
    // The exporter itself is the user data handed back to each callback, so it has to live as long
    // as the importer can still update.
    importer->SetCallbackUserData(exporter->GetCallbackUserData());
}

vtkImageData *VtkImageBridge::output() {
    // Update() first asks the exporter whether its input changed. The importer owns the returned
    // image, so the caller must not delete it.
    importer->Update();
    return importer->GetOutput();
}

}  // namespace orvane

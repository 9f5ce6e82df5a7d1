#pragma once

// Where an in-process read puts its voxels.

#include <algorithm>
#include <cstddef>
#include <functional>

#include "ImageTypes.h"

namespace orvane {

// Where a reader puts the float voxels of a volume once it knows their number: memory of the
// caller's that outlives the image (e.g. a mapped memfd). Empty: the image's own.
using VoxelDestination = std::function<float *(std::size_t voxels)>;

// Updates a reader whose output goes straight into the destination's memory (no copy of the
// voxels), or into its own when there is none.
template <typename Reader>
void updateInto(Reader &reader, const VoxelDestination &destination) {
    if (!destination) {
        reader.Update();
        return;
    }
    reader.UpdateOutputInformation();
    CtImage *out = reader.GetOutput();
    const std::size_t n = out->GetLargestPossibleRegion().GetNumberOfPixels();
    float *memory = destination(n);
    auto container = CtImage::PixelContainer::New();
    container->SetImportPointer(memory, n, false);
    out->SetPixelContainer(container);
    reader.ReleaseDataBeforeUpdateFlagOff();
    reader.Update();
    if (out->GetBufferPointer() != memory) {
        std::copy_n(out->GetBufferPointer(), n, memory);
        container->SetImportPointer(memory, n, false);
        out->SetPixelContainer(container);
    }
}

// The image's voxels copied into the destination's memory, when there is one.
inline CtImage::Pointer intoDestination(CtImage::Pointer image,
                                        const VoxelDestination &destination) {
    if (!destination) {
        return image;
    }
    const std::size_t n = image->GetBufferedRegion().GetNumberOfPixels();
    float *memory = destination(n);
    std::copy_n(image->GetBufferPointer(), n, memory);
    auto container = CtImage::PixelContainer::New();
    container->SetImportPointer(memory, n, false);
    image->SetPixelContainer(container);
    return image;
}

}  // namespace orvane

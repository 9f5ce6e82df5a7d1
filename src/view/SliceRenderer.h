#pragma once

#include <QImage>

#include "GreyMapping.h"
#include "ImageTypes.h"

namespace orvane {

enum Orientation { Axial = 1, Coronal = 2, Sagittal = 3 };

struct SliceRequest {
    const CtImage *ct = nullptr;      // grey source, in HU, as loaded
    const MaskImage *mask = nullptr;  // overlay source on the CT's grid; null draws grey only
    int orientation = Axial;
    int slice = 0;  // index along the viewing axis of the displayed volume, inside it
    GreyWindow window;
    // Coronal and sagittal rows count from the last slice: for volumes whose z axis points
    // towards the head, so that the head is at the top.
    bool headAtTop = false;
    // Axes (x, y, z) along which the volume is shown flipped; the CT and the mask are both
    // read through the flip.
    bool flip[3] = {false, false, false};
    // Overlay colour over the grey in percent; 100 draws the colour alone.
    int overlayOpacity = 100;
};

// Renders one slice as an RGB32 image at the volume's proportions, each CT value through the
// window's grey ramp. Axial shows (x, y) of slice z, dimX x dimY; coronal (x, z), dimX wide, and
// sagittal (y, z), dimY wide, have planeRows rows (a millimetre as long down as across): row j
// shows the plane at b = (j + 0.5) * dimZ / rows - 0.5 (within 0..dimZ - 1), the CT
// interpolated linearly between the two nearest slices and the mask of the slice under the
// row's middle, b = floor((j + 0.5) * dimZ / rows), the voxel the pointer maps to. Here z = b,
// or dimZ - 1 - b with headAtTop. With a mask, 255 is drawn blue and 128 red (blended with the
// grey below 100 % opacity); other values keep the slice's grey.
QImage renderSliceImage(const SliceRequest &request);

}  // namespace orvane

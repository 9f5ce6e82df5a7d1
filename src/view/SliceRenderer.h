#pragma once

#include <QImage>

#include "ImageTypes.h"

namespace orvane {

enum Orientation { Axial = 1, Coronal = 2, Sagittal = 3 };

struct SliceRequest {
    const DisplayImage *display = nullptr;  // grey source, 0..255
    const MaskImage *mask = nullptr;        // overlay source; null draws grey only
    int orientation = Axial;
    int slice = 0;  // index along the viewing axis, inside the volume
    float contrast = 20.2f;
    float brightness = 20.0f;
    // Coronal and sagittal rows count from the last slice: for volumes whose z axis points
    // towards the head, so that the head is at the top.
    bool headAtTop = false;
    // Axes (x, y, z) along which the display volume is flipped; the mask is read through the
    // same flip so that the overlay lies on what is shown.
    bool maskFlip[3] = {false, false, false};
    // Overlay colour over the grey in percent; 100 draws the colour alone.
    int overlayOpacity = 100;
};

// Renders one slice as an RGB32 image at the volume's proportions. Axial shows (x, y) of slice
// z, dimX x dimY; coronal (x, z), dimX wide, and sagittal (y, z), dimY wide, resample their
// plane linearly to planeRows rows (a millimetre as long down as across), so row j shows
// b = j * dimZ / rows, where b = z, or dimZ - 1 - z with headAtTop. With a mask, 255 is drawn blue
// and 128 red (blended with the grey below 100 % opacity); a pixel whose (interpolated) mask
// value is anything else keeps the slice's grey.
QImage renderSliceImage(const SliceRequest &request);

}  // namespace orvane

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

// Renders one slice as a dimX x dimY RGB32 image. Axial shows (x, y) of slice z; coronal and
// sagittal resample their (x, z) or (y, z) plane linearly to dimY rows, so row j shows
// b = j * dimZ / dimY (coronal) or j * dimZ / dimX (sagittal), where b = z, or dimZ - 1 - z with
// headAtTop; sagittal columns beyond dimY show display value 0. With a mask, 255 is drawn blue
// and 128 red (blended with the grey below 100 % opacity); a pixel whose (interpolated) mask
// value is anything else keeps the slice's grey.
QImage renderSliceImage(const SliceRequest &request);

}  // namespace orvane

#pragma once

#include <QImage>
#include <QSize>

namespace orvane {

// Grows the canvas to newSize: a white RGB32 image with the previous content at its top-left
// corner, so that canvas pixel (x, y) stays the widget pixel (x, y). Same size: unchanged.
void growCanvas(QImage *image, const QSize &newSize);

}  // namespace orvane

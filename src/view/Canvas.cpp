/*
 * Enlarges an image by painting it, unscaled, onto a new white one that then replaces it.
 */
#include "Canvas.h"

#include <QPainter>

namespace orvane {

void growCanvas(QImage *image, const QSize &newSize) {
    if (image->size() == newSize) {
        return;
    }
    QImage grown(newSize, QImage::Format_RGB32);
    grown.fill(qRgb(255, 255, 255));
    QPainter painter(&grown);
    painter.drawImage(QPoint(0, 0), *image);
    painter.end();
    *image = grown;
}

}  // namespace orvane

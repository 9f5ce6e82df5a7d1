// Mouse input on the slice view: the CT value under the pointer, manual seeds, and strokes
// that add to or erase from the mask.
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "MaskBrush.h"
#include "MaskMeasurement.h"
#include "PointerMapping.h"
#include "ScribbleArea.h"
#include "WindowAdjustment.h"

int ScribbleArea::viewRows() const {
    if (!hasVolume() || orientation == orvane::Axial) {
        return dimY;
    }
    return orvane::planeRows(orientation, *ctVolume());
}

orvane::VoxelIndex ScribbleArea::voxelAt(const QPoint &p) const {
    return voxelAtImagePixel(viewTransform().imagePixel(p));
}

orvane::VoxelIndex ScribbleArea::voxelAtImagePixel(const QPoint &pixel) const {
    const orvane::VoxelIndex shown = orvane::pointerToVoxel(
        orientation, currentSlice, pixel.x(), pixel.y(), dimX, dimY, dimZ, headAtTop(), viewRows());
    return orvane::unflipVoxel(shown, displayFlip, dimX, dimY, dimZ);
}

QVector<QPoint> ScribbleArea::seedMarkers() const {
    QVector<QPoint> markers;
    if (!hasVolume()) {
        return markers;
    }
    for (int i = 0; i < seedCount; ++i) {
        const orvane::VoxelIndex loaded = orvane::decodeSeed(seeds[i], dimX, dimY);
        const orvane::VoxelIndex shown = orvane::unflipVoxel(loaded, displayFlip, dimX, dimY, dimZ);
        int px = 0, py = 0;
        if (orvane::insideVolume(loaded, dimX, dimY, dimZ) &&
            orvane::voxelToPointer(orientation, currentSlice, shown, dimX, dimY, dimZ, headAtTop(),
                                   &px, &py, viewRows())) {
            markers << widgetPoint(QPoint(px, py));
        }
    }
    return markers;
}

void ScribbleArea::clearSeeds() {
    seedCount = 0;
    update();
}

void ScribbleArea::trackCursor(const QPoint &p) {
    if (!hasVolume()) {
        return;
    }
    // Outside the volume there is no voxel and no CT value to show: cursorInside says so, and
    // cursorIntensity keeps the last value.
    const orvane::VoxelIndex v = voxelAt(p);
    cursorInside = rect().contains(p) && orvane::insideVolume(v, dimX, dimY, dimZ);
    if (cursorInside) {
        cursorIntensity = ctVolume()->GetPixel({{v.x, v.y, v.z}});
        cursorVoxel = v;
        focusVoxel = v;
    }
}

void ScribbleArea::startWindowDrag(const QPoint &p) {
    draggingWindow = hasVolume();
    windowDragOrigin = p;
    windowAtDragStart = greyWindow();
}

void ScribbleArea::dragWindow(const QPoint &p) {
    if (!draggingWindow) {
        return;
    }
    const QPoint d = p - windowDragOrigin;
    setGreyWindow(orvane::draggedWindow(windowAtDragStart, d.x(), d.y()));
}

void ScribbleArea::mousePressEvent(QMouseEvent *event) {
    if (event->button() == Qt::RightButton) {
        startWindowDrag(event->pos());
        return;
    }
    if (event->button() == Qt::MiddleButton) {
        panning = hasVolume();
        panFrom = event->pos();
        return;
    }
    if (event->button() != Qt::LeftButton) {
        return;
    }
    lastPoint = event->pos();
    trackCursor(lastPoint);
    if (seedMode) {
        scribbling = true;
        myPenColor = Qt::blue;
        myPenWidth = 5;
        // A click beside the volume, or into a full list, places no seed.
        const orvane::VoxelIndex v = voxelAt(lastPoint);
        if (hasVolume() && orvane::insideVolume(v, dimX, dimY, dimZ)) {
            orvane::appendSeed(seeds, seedCount, orvane::linearIndex(v, dimX, dimY));
            update();
        }
    }
    if (editMode == 1) {
        scribbling = true;
        myPenColor = Qt::green;
    } else if (editMode == 2) {
        scribbling = true;
        myPenColor = Qt::red;
    }
    // A stroke is one undo step, from the press to the release.
    if (editMode != 0 && segmented && hasMask()) {
        history.begin(*mask);
    }
}

void ScribbleArea::mouseMoveEvent(QMouseEvent *event) {
    const QPoint pos = event->pos();
    const QPoint from = lastPoint;  // where the stroke was at the last event
    trackCursor(pos);
    if (draggingWindow && (event->buttons() & Qt::RightButton)) {
        dragWindow(pos);
    }
    if (panning && (event->buttons() & Qt::MiddleButton)) {
        // A pan from the fit keeps the fit's scale.
        if (viewZoom.fitted) {
            const orvane::ViewTransform now = viewTransform();
            viewZoom.fitted = false;
            viewZoom.scale = now.scale;
            viewZoom.pan = QPointF();
        }
        viewZoom.pan += QPointF(pos - panFrom);
        panFrom = pos;
        update();
        emit zoomChanged();
    }
    if (editMode != 0 && segmented) {
        update();  // the brush outline follows the pointer
    }

    if ((event->buttons() & Qt::LeftButton) && scribbling) {
        myPenWidth = 5;
        myPenColor = seedMode ? QColor(Qt::blue) : QColor(Qt::transparent);
        if (editMode == 1 && segmented) {
            myPenColor = Qt::green;
            drawLineTo(pos);
        } else if (editMode == 2 && segmented) {
            myPenColor = Qt::red;
            drawLineTo(pos);
        }
    }

    // Only a held left button edits: the pen was just set from the paint mode above, so a
    // hover after a mode command never paints with the last stroke's pen.
    const bool held = event->buttons() & Qt::LeftButton;
    const bool adding = myPenColor == QColor(Qt::green);
    if (scribbling && held && (adding || myPenColor == QColor(Qt::red)) && hasMask()) {
        modified = true;
        // The brush follows the line the canvas shows since the last event, image pixel by
        // image pixel at any zoom, so that a fast stroke leaves no gaps in the mask.
        const orvane::ViewTransform t = viewTransform();
        const QPointF half(0.5, 0.5);
        const QPointF a = t.toImage(QPointF(from) + half), b = t.toImage(QPointF(pos) + half);
        const QPointF d = b - a;
        const int steps = static_cast<int>(std::ceil(std::max(std::abs(d.x()), std::abs(d.y()))));
        std::int64_t n = 0, trachea = 0;
        orvane::VoxelIndex painted{-1, -1, -1};
        for (int i = 0; i <= steps; ++i) {
            const QPointF q = steps ? a + d * (double(i) / steps) : b;
            const orvane::VoxelIndex v = voxelAtImagePixel(
                QPoint(static_cast<int>(std::floor(q.x())), static_cast<int>(std::floor(q.y()))));
            if (v.x != painted.x || v.y != painted.y || v.z != painted.z) {
                // The brush reaches 3 slices either way in the coronal and sagittal views.
                history.touch(*mask, v.z - 3, v.z + 3);
                n += orvane::paintBrush(maskVolume(), orientation, v, adding, &trachea);
                painted = v;
            }
        }
        const auto &spacing = ctVolume()->GetSpacing();
        const float ml = orvane::voxelsToMillilitres(n, spacing);
        // Trachea voxels painted over leave the trachea; added ones join the lung field.
        const float tracheaMl = orvane::voxelsToMillilitres(trachea, spacing);
        lungVolume = adding ? lungVolume + ml + tracheaMl : lungVolume - ml;
        tracheaVolume = std::max(0.0f, tracheaVolume - tracheaMl);
        update();
    }
}

void ScribbleArea::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() == Qt::RightButton) {
        draggingWindow = false;
    }
    if (event->button() == Qt::MiddleButton) {
        panning = false;
    }
    if (event->button() == Qt::LeftButton && scribbling) {
        drawLineTo(event->pos());
        scribbling = false;
    }
    if (event->button() == Qt::LeftButton && history.changing() && hasMask()) {
        endMaskChange();
        // Counted once the stroke is done: the running sums of the stroke drift in float, and
        // the same mask must show the same volume after an undo and a redo.
        measureTracheaVolume();
        computeLungVolume();
    }
}

void ScribbleArea::drawLineTo(const QPoint &endPoint) {
    // The canvas holds the slice's pixels: the stroke is drawn through the zoom.
    QPainter painter(&image);
    const orvane::ViewTransform t = viewTransform();
    QTransform toImage;
    toImage.scale(1.0 / t.scale, 1.0 / t.scale);
    toImage.translate(-t.origin.x(), -t.origin.y());
    painter.setTransform(toImage);
    // A paint stroke is as wide as the brush's 6 voxels at any zoom; a seed's dot at least one
    // slice pixel.
    const bool painting = editMode != 0 && segmented;
    const double width = painting ? 6.0 * t.scale : std::max<double>(myPenWidth, t.scale);
    painter.setPen(QPen(QBrush(myPenColor, Qt::SolidPattern), width, Qt::SolidLine,
                        Qt::RoundCap, Qt::RoundJoin));
    // Qt draws nothing for a zero-length wide line; a click must still leave its dot.
    if (lastPoint == endPoint) {
        painter.drawPoint(endPoint);
    } else {
        painter.drawLine(lastPoint, endPoint);
    }
    const int rad = static_cast<int>(std::ceil(width / 2)) + 2;
    update(QRect(lastPoint, endPoint).normalized().adjusted(-rad, -rad, +rad, +rad));
    lastPoint = endPoint;
}

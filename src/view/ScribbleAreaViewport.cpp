// Where the slice lies in the view and what is drawn over it: the fit, zoom and pan, the keys
// and the wheel, the slice drawn scaled, the brush outline, the seed markers, the orientation
// letters and the volume texts.
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "OrientationLetters.h"
#include "PointerMapping.h"
#include "ScribbleArea.h"

namespace {

constexpr double kZoomStep = 1.4142135623730951;  // two steps double the size

}  // namespace

// Worked out anew on each call from the current widget size and slice size, so a resize needs no
// extra bookkeeping. Painting, the pointer's voxel and the strokes share this one mapping; a
// second formula elsewhere would let the pointer and the picture drift apart.
orvane::ViewTransform ScribbleArea::viewTransform() const {
    return viewZoom.transform(size(), sliceSize);
}

// Maps the pixel's centre, not its corner, so a marker sits in the middle of an enlarged pixel: at
// scale 4 with the origin at 0, pixel 10 lands on 42. Floor rather than a bare cast, as a panned
// slice has negative positions and a cast would round those towards zero.
QPoint ScribbleArea::widgetPoint(const QPoint &pixel) const {
    const QPointF at = viewTransform().toView(QPointF(pixel) + QPointF(0.5, 0.5));
    return {static_cast<int>(std::floor(at.x())), static_cast<int>(std::floor(at.y()))};
}

QRectF ScribbleArea::shownSlice() const {
    return viewTransform().toView(QRectF(QPointF(0, 0), QSizeF(sliceSize)));
}

int ScribbleArea::axisSize() const {
    return orientation == orvane::Coronal ? dimY : orientation == orvane::Sagittal ? dimX : dimZ;
}

void ScribbleArea::zoomIn() {
    if (hasVolume()) {
        viewZoom.zoomAbout(kZoomStep, QPointF(width() / 2.0, height() / 2.0), size(), sliceSize);
        update();
        emit zoomChanged();
    }
}

void ScribbleArea::zoomOut() {
    if (hasVolume()) {
        viewZoom.zoomAbout(1.0 / kZoomStep, QPointF(width() / 2.0, height() / 2.0), size(),
                           sliceSize);
        update();
        emit zoomChanged();
    }
}

void ScribbleArea::fitToView() {
    viewZoom.toFit();
    update();
    emit zoomChanged();
}

// Ctrl+wheel zooms about the pointer; the plain wheel goes on to the window, which steps
// slices.
void ScribbleArea::wheelEvent(QWheelEvent *event) {
    // An ignored event is what lets Qt pass the wheel on to the parent widget.
    if (!(event->modifiers() & Qt::ControlModifier) || !hasVolume()) {
        event->ignore();
        return;
    }
    // Qt reports 120 for one notch of a common wheel: 240 gives two notches and asks for a factor
    // of 2, -120 gives one step down.
    const int notches = event->angleDelta().y() / 120;
    if (notches != 0) {
        viewZoom.zoomAbout(std::pow(kZoomStep, notches), event->position(), size(), sliceSize);
        update();
        emit zoomChanged();
    }
    event->accept();
}

void ScribbleArea::keyPressEvent(QKeyEvent *event) {
    // Ctrl and Alt combinations are left to the base class, so they never step slices here.
    if (!hasVolume() || event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) {
        QWidget::keyPressEvent(event);
        return;
    }
    const int last = axisSize() - 1;
    int slice = currentSlice;
    switch (event->key()) {
        case Qt::Key_Up:
            slice += 1;
            break;
        case Qt::Key_Down:
            slice -= 1;
            break;
        case Qt::Key_PageUp:
            slice += 10;
            break;
        case Qt::Key_PageDown:
            slice -= 10;
            break;
        case Qt::Key_Home:
            slice = 0;
            break;
        case Qt::Key_End:
            slice = last;
            break;
        default:
            QWidget::keyPressEvent(event);
            return;
    }
    // Only asks for the slice; currentSlice is not changed here. The clamp lets the cases above
    // overshoot: PageDown on slice 4 gives -6 and requests slice 0.
    emit sliceRequested(std::clamp(slice, 0, last));
    event->accept();
}

void ScribbleArea::leaveEvent(QEvent *event) {
    // paintOverlays draws the brush outline only while this is set, so the repaint removes it.
    // trackCursor sets it again once the pointer is over a voxel.
    cursorInside = false;
    update();
    QWidget::leaveEvent(event);
}

QRectF ScribbleArea::brushOutline(const QPoint &p) const {
    const orvane::VoxelIndex centre = voxelAt(p);
    if (!hasVolume() || !orvane::insideVolume(centre, dimX, dimY, dimZ)) {
        return {};
    }
    // The brush's voxels as loaded (offsets -3..+2 in the view's plane), then as shown.
    orvane::VoxelIndex low = centre, high = centre;
    // Must stay in step with the voxels paintBrush changes. The reach is uneven, so it is applied
    // to the voxel as loaded; spreading after the flip would shift the outline by one voxel on a
    // mirrored axis.
    const auto spread = [](int &a, int &b) {
        a -= 3;
        b += 2;
    };
    // Each view spreads the two axes of its plane and leaves the axis across it at the one slice.
    if (orientation != orvane::Sagittal) {
        spread(low.x, high.x);
    }
    if (orientation != orvane::Coronal) {
        spread(low.y, high.y);
    }
    if (orientation != orvane::Axial) {
        spread(low.z, high.z);
    }
    // At the border the outline shrinks to the voxels that exist: a centre at x = 1 spreads to
    // -2..3 and is cut to 0..3.
    low = {std::max(low.x, 0), std::max(low.y, 0), std::max(low.z, 0)};
    high = {std::min(high.x, dimX - 1), std::min(high.y, dimY - 1), std::min(high.z, dimZ - 1)};
    // A flip swaps the ends: with 512 columns, 7 and 12 become 504 and 499. Hence the min and max
    // of a and b below.
    const orvane::VoxelIndex a = orvane::unflipVoxel(low, displayFlip, dimX, dimY, dimZ);
    const orvane::VoxelIndex b = orvane::unflipVoxel(high, displayFlip, dimX, dimY, dimZ);
    // Columns and rows of the slice image the shown voxels cover.
    const int rows = viewRows();
    const auto firstRow = [&](int sliceB) {  // the first row showing display slice sliceB
        // Row j belongs to the slice its middle, (j + 0.5) * dimZ / rows, falls in, and the
        // division rounds up to the first such row. With 100 slices on 250 rows, slice 1 gives n =
        // 400 and (400 + 199) / 200 = row 2, whose middle is at exactly 1.0.
        const long long n = 2LL * sliceB * rows - dimZ;
        return static_cast<int>(std::max(0LL, (n + 2LL * dimZ - 1) / (2LL * dimZ)));
    };
    QRect pixels;
    if (orientation == orvane::Axial) {
        pixels = QRect(QPoint(std::min(a.x, b.x), std::min(a.y, b.y)),
                       QPoint(std::max(a.x, b.x), std::max(a.y, b.y)));
    } else {
        const int u0 = orientation == orvane::Coronal ? std::min(a.x, b.x) : std::min(a.y, b.y);
        const int u1 = orientation == orvane::Coronal ? std::max(a.x, b.x) : std::max(a.y, b.y);
        const bool top = headAtTop();
        // With the head at the top the rows run from the last slice down, so the highest z gives
        // the first row: of 100 slices, z 40..45 become display slices 54..59.
        const int s0 = top ? dimZ - 1 - std::max(a.z, b.z) : std::min(a.z, b.z);
        const int s1 = top ? dimZ - 1 - std::min(a.z, b.z) : std::max(a.z, b.z);
        // The last row is the one before the next slice's first. Where rows are fewer than slices,
        // a slice may own no row, and the max keeps r1 from falling before r0.
        const int r0 = firstRow(s0), r1 = std::max(r0, firstRow(s1 + 1) - 1);
        pixels = QRect(QPoint(u0, r0), QPoint(u1, std::min(r1, rows - 1)));
    }
    // QRect corners are inclusive, so columns 5..10 have a width of 6. Taking the size rather than
    // the right and bottom edges keeps the last column and row in the outline.
    return viewTransform().toView(QRectF(pixels.topLeft(), QSizeF(pixels.size())));
}

void ScribbleArea::paintEvent(QPaintEvent *event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), Qt::black);
    if (!sliceSize.isEmpty()) {
        painter.drawImage(shownSlice(), image, QRectF(QPointF(0, 0), QSizeF(sliceSize)));
    }
    // The overlays change the painter's font and pen, so both are set again afterwards for the
    // volume texts, which lie on top of everything.
    paintOverlays(painter);
    painter.setFont(volumeTextFont());
    painter.setPen(Qt::green);
    for (const VolumeText &t : volumeTexts()) {
        painter.fillRect(t.box, QColor(0, 0, 0, 180));
        painter.drawText(t.box, Qt::AlignCenter, t.text);
    }
}

void ScribbleArea::paintOverlays(QPainter &painter) {
    if (!hasVolume()) {
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    // The voxels the next stroke changes.
    if (cursorInside && editMode != 0 && segmented && hasMask()) {
        // The pointer is read at paint time, so the outline also fits after a zoom without a mouse
        // move. It can then be off the volume although cursorInside is still set, and the outline
        // comes back empty.
        const QRectF brush = brushOutline(mapFromGlobal(QCursor::pos()));
        if (!brush.isEmpty()) {
            painter.setPen(QPen(editMode == 1 ? QColor(0, 255, 0) : QColor(255, 80, 80), 1));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(brush);
        }
    }
    // Seed markers: a ring on a dark outline, seen on air and on tissue alike.
    for (const QPoint &p : seedMarkers()) {
        // The 3 wide dark ring goes first; the 1.5 wide bright one over it leaves a dark rim of
        // 0.75 on either side.
        painter.setPen(QPen(QColor(0, 0, 0, 200), 3));
        painter.drawEllipse(p, 4, 4);
        painter.setPen(QPen(QColor(0, 200, 255), 1.5));
        painter.drawEllipse(p, 4, 4);
    }
    painter.setRenderHint(QPainter::Antialiasing, false);
    // The patient's directions at the edges of the slice as far as it is in the view.
    const orvane::EdgeLetters letters =
        orvane::edgeLetters(ctVolume()->GetDirection(), orientation, headAtTop(), displayFlip);
    // Cut to the widget, so the letters stay visible when the zoomed slice reaches past its edges.
    const QRectF frame = shownSlice() & QRectF(rect());
    QFont f = font();
    f.setPointSize(10);
    f.setBold(true);
    painter.setFont(f);
    painter.setPen(QColor(255, 210, 0));
    const QRectF inner = frame.adjusted(4, 2, -4, -2);
    painter.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter, letters.left);
    painter.drawText(inner, Qt::AlignRight | Qt::AlignVCenter, letters.right);
    painter.drawText(inner, Qt::AlignTop | Qt::AlignHCenter, letters.top);
    painter.drawText(inner, Qt::AlignBottom | Qt::AlignHCenter, letters.bottom);
}

// volumeTexts measures the boxes with this font and paintEvent draws with it; a different font in
// either place would make the text miss its box.
QFont ScribbleArea::volumeTextFont() const {
    QFont f = font();
    f.setPointSize(8);
    return f;
}

// Green on a dark box, right-aligned at the top right corner of the slice as far as it is in
// the view.
QVector<ScribbleArea::VolumeText> ScribbleArea::volumeTexts() const {
    QStringList lines;
    if (lungVolume > 0) {
        lines << "Lung field volume = " + QString::number(lungVolume, 'g', 6) + " ml";
    }
    if (tracheaVolume > 1) {
        lines << "Trachea volume = " + QString::number(tracheaVolume, 'g', 6) + " ml";
    }
    const QFontMetrics metrics(volumeTextFont());
    constexpr int margin = 4, pad = 3, gap = 2;
    const QRect frame = (shownSlice() & QRectF(rect())).toAlignedRect();
    // A slice panned wholly out of view leaves no frame, and the texts then go to the corner of
    // the widget.
    const QRect area = frame.isEmpty() ? rect() : frame;
    int top = area.top() + margin;
    QVector<VolumeText> texts;
    for (const QString &line : lines) {
        const QSize box(metrics.horizontalAdvance(line) + 2 * pad, metrics.height() + 2 * pad);
        // QRect's right() is the last column inside, hence the + 1: in an area of columns 0..799 a
        // box 150 wide starts at 646 and leaves 4 free. In a narrow view the max keeps the start
        // of the text visible and lets its end run out.
        const int left = std::max(margin, area.right() + 1 - margin - box.width());
        texts.push_back({line, QRect(QPoint(left, top), box)});
        top += box.height() + gap;
    }
    return texts;
}

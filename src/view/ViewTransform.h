#pragma once

#include <QPoint>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QSizeF>

#include <algorithm>
#include <cmath>

namespace orvane {

// Where the slice image lies in the view: `scale` view pixels per image pixel, and the view
// position of the image's top-left corner. Image pixel (i, j) covers the view square from
// origin + (i, j) * scale to origin + (i + 1, j + 1) * scale.
struct ViewTransform {
    double scale = 1.0;
    QPointF origin;

    QPointF toImage(const QPointF &view) const { return (view - origin) / scale; }
    QPointF toView(const QPointF &image) const { return origin + image * scale; }
    // The image pixel under the middle of view pixel p; may lie outside the image.
    QPoint imagePixel(const QPoint &p) const {
        const QPointF at = toImage(QPointF(p) + QPointF(0.5, 0.5));
        return {static_cast<int>(std::floor(at.x())), static_cast<int>(std::floor(at.y()))};
    }
    // The view rectangle an image rectangle covers.
    QRectF toView(const QRectF &image) const {
        return {toView(image.topLeft()), image.size() * scale};
    }
};

// How the slice is fitted and zoomed: at the fit (the whole slice in the view, centred) until a
// zoom, then at `scale` with the image's centre `pan` view pixels away from the view's centre.
struct ViewZoom {
    bool fitted = true;
    double scale = 1.0;
    QPointF pan;

    // The most a zoom shows: 16 view pixels per image pixel, or the fit when that is more.
    static constexpr double kMostPixelsPerVoxel = 16.0;

    static double fitScale(const QSize &view, const QSize &image) {
        if (image.isEmpty() || view.isEmpty()) {
            return 1.0;
        }
        return std::min(double(view.width()) / image.width(),
                        double(view.height()) / image.height());
    }

    ViewTransform transform(const QSize &view, const QSize &image) const {
        ViewTransform t;
        t.scale = fitted ? fitScale(view, image) : scale;
        const QPointF centre(view.width() / 2.0, view.height() / 2.0);
        const QPointF half(image.width() * t.scale / 2.0, image.height() * t.scale / 2.0);
        t.origin = centre - half + (fitted ? QPointF() : pan);
        return t;
    }

    // Zooms by `factor` about view point `at`, which keeps the image point under it, between
    // the fit and kMostPixelsPerVoxel.
    void zoomAbout(double factor, const QPointF &at, const QSize &view, const QSize &image) {
        const ViewTransform before = transform(view, image);
        const double fit = fitScale(view, image);
        const double next =
            std::clamp(before.scale * factor, fit, std::max(fit, kMostPixelsPerVoxel));
        const QPointF imagePoint = before.toImage(at);
        fitted = false;
        scale = next;
        pan = QPointF();
        const ViewTransform centred = transform(view, image);
        pan = at - centred.toView(imagePoint);
        if (next <= fit) {
            toFit();
        }
    }

    void toFit() {
        fitted = true;
        pan = QPointF();
    }
};

}  // namespace orvane

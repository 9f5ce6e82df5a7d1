/*
 * Paints two sets of per-HU voxel counts as curves over shared axes. setHistogram() stores the
 * bins and asks for a repaint; paintEvent() then takes its positions from plotArea() and xOf(), so
 * the drawing follows the widget's size. The colours are static so that a legend outside the
 * widget can match the curves.
 */
#include "LungHistogramPlot.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include "LungDensity.h"

LungHistogramPlot::LungHistogramPlot(QWidget *parent) : QWidget(parent) {
    setMinimumSize(360, 180);
    // With this attribute Qt no longer clears the background, so paintEvent() must fill the whole
    // widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void LungHistogramPlot::setHistogram(const std::array<std::vector<std::int64_t>, 2> &bins) {
    bins_ = bins;
    update();
}

QColor LungHistogramPlot::sideColour(int side) {
    return side == 0 ? QColor(210, 50, 50) : QColor(40, 100, 220);
}

QColor LungHistogramPlot::lineColour() {
    return QColor(30, 150, 60);
}

QRect LungHistogramPlot::plotArea() const {
    return rect().adjusted(36, 10, -24, -24);
}

// Rounds to the nearest pixel: in a widget 360 wide the plot starts at 36 and is 300 wide, so -950
// gives 74 / 824 * 300 + 0.5 = 27.4, cut to 27, and x is 63.
int LungHistogramPlot::xOf(double hu) const {
    const QRect a = plotArea();
    const double span = orvane::kHistogramHighHu - orvane::kHistogramLowHu;
    return a.left() + static_cast<int>((hu - orvane::kHistogramLowHu) / span * a.width() + 0.5);
}

void LungHistogramPlot::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    const QRect a = plotArea();
    p.setPen(Qt::black);
    p.drawLine(a.bottomLeft(), a.bottomRight());
    p.drawLine(a.bottomLeft(), a.topLeft());
    for (const int hu : {-1000, -800, -600, -400, -200}) {
        const int x = xOf(hu);
        p.drawLine(x, a.bottom(), x, a.bottom() + 3);
        p.drawText(QRect(x - 30, a.bottom() + 4, 60, 16), Qt::AlignHCenter, QString::number(hu));
    }
    p.save();
    p.translate(12, a.center().y());
    p.rotate(-90);
    p.drawText(QRect(-60, -10, 120, 20), Qt::AlignCenter, tr("voxels"));
    p.restore();

    std::int64_t highest = 0;
    for (const auto &side : bins_) {
        for (const std::int64_t n : side) {
            highest = std::max(highest, n);
        }
    }
    p.setRenderHint(QPainter::Antialiasing);
    for (int side = 0; side < 2; ++side) {
        const auto &b = bins_[static_cast<std::size_t>(side)];
        // Without counts there is no curve to draw, and skipping here avoids dividing by zero
        // below.
        if (b.empty() || highest == 0) {
            continue;
        }
        QPainterPath path;
        for (std::size_t i = 0; i < b.size(); ++i) {
            const double x = xOf(orvane::kHistogramLowHu + static_cast<double>(i));
            // The highest bin lands on a.top(), an empty one on a.bottom().
            const double y = a.bottom() - static_cast<double>(b[i]) / highest * (a.height() - 1);
            if (i == 0) {
                path.moveTo(x, y);
            } else {
                path.lineTo(x, y);
            }
        }
        p.setPen(QPen(sideColour(side), 2));
        p.drawPath(path);
    }
    p.setRenderHint(QPainter::Antialiasing, false);
    const int x950 = xOf(-950);
    p.setPen(QPen(lineColour(), 1, Qt::DashLine));
    p.drawLine(x950, a.top(), x950, a.bottom() - 1);
    p.setPen(lineColour());
    p.drawText(QRect(x950 + 3, a.bottom() - 18, 60, 16), Qt::AlignLeft, QStringLiteral("-950"));
}

#pragma once

#include <QWidget>

#include <array>
#include <cstdint>
#include <vector>

// The lung HU histogram, -1024 to -200 HU: the right lung and the left lung in their colours,
// each scaled to the highest bin of both, with the -950 HU line.
class LungHistogramPlot : public QWidget {
public:
    explicit LungHistogramPlot(QWidget *parent = nullptr);

    // Voxels per whole HU from -1024 to -200, right then left.
    void setHistogram(const std::array<std::vector<std::int64_t>, 2> &bins);

    static QColor sideColour(int side);  // 0 right, 1 left
    static QColor lineColour();
    // The plot's x of an HU value.
    int xOf(double hu) const;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QRect plotArea() const;
    std::array<std::vector<std::int64_t>, 2> bins_;
};

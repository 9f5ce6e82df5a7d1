#pragma once

#include <QColor>
#include <QDialog>
#include <QImage>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QWidget>

#include <itkBinaryThresholdImageFilter.h>
#include <itkRescaleIntensityImageFilter.h>

#include "FuzzyConnectedness.h"
#include "ImageTypes.h"
#include "SeedList.h"
#include "SliceRenderer.h"

class QLabel;
class QProgressBar;
class QSpinBox;

// The central slice view and the store of every volume: the CT volume and its reader, the
// display volume, the mask, the seed list and the view and editing state. The main window
// reads and writes these members directly.
class ScribbleArea : public QWidget {
    Q_OBJECT

public:
    using Rescaler = itk::RescaleIntensityImageFilter<orvane::CtImage, orvane::DisplayImage>;
    using MaskFilter = itk::BinaryThresholdImageFilter<orvane::CtImage, orvane::MaskImage>;

    explicit ScribbleArea(QWidget *parent = nullptr);
    ~ScribbleArea() override;

    // Reads a CT volume and makes its first canvas, the middle axial slice. A file that cannot
    // be read leaves every member as it was and returns false; lastError() then says why.
    bool loadVolume(const QString &fileName);
    QString lastError() const { return loadError; }

    // Draws slice `slice` along the viewing axis of `orientation` into the canvas.
    bool renderSlice(int slice);

    // Opaque grey pixel of display value u under the current contrast and brightness.
    unsigned int greyLevel(int u) const;
    // Grows *image to newSize, white, with the old content at the top-left corner.
    void resizeImage(QImage *image, const QSize &newSize);
    // Regenerates the whole mask from source: 255 where 1 <= v <= 10000, 0 elsewhere.
    void commitMask(orvane::CtImage *source);

    // Fuzzy connectedness of input from the seeds into output, pumping events and moving the
    // progress bar every few tens of milliseconds.
    void computeConnectivity(const int *input, int sigma, int mean, const int *seeds, int seedCount,
                             int *output);

    // Counts the lung-field (255) voxels of the mask into lungVolume in millilitres, repaints
    // and returns it.
    float computeLungVolume();

    // The volumes; null until a volume is loaded.
    orvane::CtImage *ctVolume() const;
    orvane::DisplayImage *displayVolume() const;
    // The mask; empty until the first commit.
    orvane::MaskImage *maskVolume() const;
    bool hasMask() const;

    // Stores in cursorIntensity the CT value of the voxel under widget position p; outside
    // the volume the last value stays.
    void trackCursor(const QPoint &p);

    void setPenColor(const QColor &color) { myPenColor = color; }
    void setPenWidth(int width) { myPenWidth = width; }

    // Image pipeline
    orvane::CtReader::Pointer reader;  // null when the volume came from a DICOM folder
    Rescaler::Pointer rescaler;
    MaskFilter::Pointer maskFilter;
    orvane::CtReader::Pointer maskReader;
    orvane::CtImage::Pointer undoMask;
    orvane::CtImage::Pointer redoMask;

    // Geometry and view state
    int dimX = 0;
    int dimY = 0;
    int dimZ = 0;
    int orientation = 1;
    int currentSlice = 0;
    float contrast = 20.2f;
    float brightness = 20.0f;
    QImage image;
    QImage unzoomedImage;
    QSize canvasSize;
    QString fileName;

    // Editing state
    int editMode = 0;
    bool seedMode = false;
    bool tracheaMode = false;
    bool segmented = false;
    bool scribbling = false;
    QColor myPenColor;
    int myPenWidth = 1;
    QPoint lastPoint;
    int seeds[orvane::kMaxSeeds] = {};
    int seedCount = 0;
    bool modified = false;

    // Measurements
    float lungVolume = 0.0f;
    float tracheaVolume = 0.0f;
    float undoVolume = 0.0f;
    float redoVolume = 0.0f;
    float cursorIntensity = 0.0f;

    // Widgets
    QProgressBar *progressBar = nullptr;
    QDialog thresholdDialog;
    QSpinBox *lowerThresholdSpin = nullptr;
    QSpinBox *upperThresholdSpin = nullptr;
    QLabel *sliceInfoLabel = nullptr;
    QLabel *intensityLabel = nullptr;

public slots:
    void print() {}
    // One segmentation of the loaded volume (mean and sigma in HU): an automatic seed unless
    // seeds are placed by hand, the connectivity map, then the lung mask or, in trachea mode,
    // the trachea marked 128 in the mask. Failures throw (ITK, OpenCV, std exceptions) before
    // the mask is changed.
    bool doFC(int mean, int sigma);
    void flip(bool x, bool y, bool z);
    void medianFilter() {}
    void dilateFilter() {}
    void erodeFilter() {}
    void binaryThresholdFilter() {}
    void gaussianFilter(int) {}
    void binaryHoleFillingFilter() {}
    void imageInfo() {}
    void binary() {}
    void undoFilter() {}
    void redoFilter() {}
    void zoomIn() {}
    void zoomOut() {}
    void reset();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    bool hasVolume() const { return volume && rescaler; }
    // What the renderer needs for a slice of the display volume, with the mask when overlay.
    orvane::SliceRequest sliceRequest(int view, int slice, bool overlay) const;
    // Draws a stroke on the canvas from lastPoint to endPoint, which becomes lastPoint.
    void drawLineTo(const QPoint &endPoint);
    orvane::VoxelIndex voxelAt(const QPoint &widgetPos) const;
    // Finds the trachea in a connectivity map, writes "outhis.hdr" and marks it 128 in the
    // mask; throws when nothing is found.
    void markTrachea(orvane::CtImage *map);
    // A propagation's progress: pumps events and moves the bar every few tens of milliseconds.
    orvane::ConnectivityProgress eventPump();
    // Hides the bar and shows the status labels again, as at the end of every propagation.
    void endConnectivityProgress();

    QString loadError;
    orvane::CtImage::Pointer volume;  // the CT volume: reader's output, or the series read
};

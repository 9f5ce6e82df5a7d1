#pragma once

#include <QColor>
#include <QDialog>
#include <QFont>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QVector>
#include <QWidget>

#include <itkBinaryThresholdImageFilter.h>

#include <optional>
#include <thread>
#include <vector>

#include "Dialogs.h"
#include "GreyMapping.h"
#include "ImageTypes.h"
#include "MaskFilters.h"
#include "MaskHistory.h"
#include "SeedList.h"
#include "SliceRenderer.h"
#include "ViewTransform.h"

class CancelPanel;
class Dialogs;
class QLabel;
class QPainter;
class QProgressBar;
class QSpinBox;

// The central slice view and the store of every volume: the CT volume and its reader, the
// display volume, the mask, the seed list and the view and editing state. The main window
// reads and writes these members directly.
class ScribbleArea : public QWidget {
    Q_OBJECT

public:
    using MaskFilter = itk::BinaryThresholdImageFilter<orvane::CtImage, orvane::MaskImage>;

    explicit ScribbleArea(QWidget *parent = nullptr);
    ~ScribbleArea() override;

    // Reads a CT volume and makes its first canvas, the middle axial slice. A file that cannot
    // be read leaves every member as it was and returns false; lastError() then says why.
    bool loadVolume(const QString &fileName);
    // Why the last loadVolume, saveMask or openMaskFile failed, as one printable line.
    QString lastError() const;
    // The image library's own words on that failure, when a library stopped on the file.
    QString lastErrorDetails() const;
    // The last loadVolume or openMaskFile failed because the user cancelled it.
    bool lastReadCancelled() const { return readCancelled; }

    // Writes the mask (0, 128, 255) on the CT volume's grid to fileName, in the format its
    // extension names. On success modified is cleared; a failure leaves the mask, modified and
    // the files under fileName as they were, returns false and lastError() says why.
    bool saveMask(const QString &fileName);
    // Reads a mask file for the loaded volume into maskReader; true when it is readable and of
    // the volume's size. Otherwise false, maskReader unchanged, and lastError() says why.
    bool openMaskFile(const QString &fileName);
    // Makes the mask read by openMaskFile the mask (1..10000 -> 255, on the CT volume's grid),
    // shows it in add mode and returns the new lung volume in millilitres.
    float applyLoadedMask();

    // Draws slice `slice` along the viewing axis of `orientation` into the canvas.
    bool renderSlice(int slice);

    // Opaque grey pixel of CT value hu under the window shown.
    unsigned int greyLevel(float hu) const;
    // The window shown: the preset moved by brightness and contrast.
    orvane::GreyWindow greyWindow() const;
    // Shows `window`: brightness and contrast are set so that greyWindow() gives it, the slice
    // is drawn again and greyWindowChanged() is emitted.
    void setGreyWindow(const orvane::GreyWindow &window);
    // Grows *image to newSize, white, with the old content at the top-left corner.
    void resizeImage(QImage *image, const QSize &newSize);
    // Regenerates the whole mask from source: 255 where 1 <= v <= 10000, 0 elsewhere (so no
    // trachea volume is left). The mask is an image of its own, never an output of the filter:
    // later updates cannot bring an older mask back.
    void commitMask(orvane::CtImage *source);

    // Counts the lung-field (255) voxels of the mask into lungVolume in millilitres, repaints
    // and returns it.
    float computeLungVolume();

    // The CT volume; null until a volume is loaded.
    orvane::CtImage *ctVolume() const;
    // The mask; empty until the first commit.
    orvane::MaskImage *maskVolume() const;
    // A mask is held, whatever its size.
    bool holdsMask() const;
    // The mask has the size of the volume on display, so it can be shown, painted and saved.
    bool maskFitsVolume() const;
    bool hasMask() const { return maskFitsVolume(); }

    // The coronal and sagittal views draw the head at the top: the volume's z axis points
    // towards the head (its direction has a superior component), so they count rows from the
    // last slice.
    bool headAtTop() const;

    // The volume texts the view draws over the canvas (lung and trachea volume), each in the
    // widget's coordinates with its backing box.
    struct VolumeText {
        QString text;
        QRect box;
    };
    QVector<VolumeText> volumeTexts() const;

    // Where a right-drag that adjusts the window started, and the window then.
    void startWindowDrag(const QPoint &p);
    void dragWindow(const QPoint &p);

    // Stores in cursorIntensity the CT value of the voxel under widget position p, and in
    // cursorVoxel and focusVoxel that voxel; outside the volume (or the widget) cursorInside is
    // false and the last values stay.
    void trackCursor(const QPoint &p);
    // The rows the view on display draws: the slice's for axial, the volume's proportions
    // (planeRows) for coronal and sagittal.
    int viewRows() const;
    // The voxel of the volume as loaded under widget position p: through the zoom, the view's
    // rows and columns and the flip on display. May lie outside the volume.
    orvane::VoxelIndex voxelAt(const QPoint &widgetPos) const;
    // The same for a pixel of the slice image.
    orvane::VoxelIndex voxelAtImagePixel(const QPoint &pixel) const;
    // Where the slice image lies in the widget now: fitted, or zoomed and panned.
    orvane::ViewTransform viewTransform() const;
    // The widget point in the middle of the slice image's pixel (column, row).
    QPoint widgetPoint(const QPoint &pixel) const;
    // The widget rectangle the slice covers (it may reach beyond the widget when zoomed).
    QRectF shownSlice() const;
    // The voxels of the volume as loaded that a stroke at widget position p changes, as the
    // widget rectangle they cover; empty outside the volume.
    QRectF brushOutline(const QPoint &p) const;

    // Where the seeds on the slice on display are drawn, in the widget's coordinates: each
    // seed is marked on its slice in every view, through the flip on display.
    QVector<QPoint> seedMarkers() const;
    // Forgets every seed placed so far and removes their markers.
    void clearSeeds();

    // The Cancel button of the window's long commands (reads, runs, filters, the 3-D view),
    // made on first use beside window().
    CancelPanel *cancelPanel();

    // The dialogs the view's own commands show (the main window's); null: Qt's own.
    void setDialogs(Dialogs *replacement) { dialogSeam = replacement; }

    // An undo or redo step exists (and fits the mask).
    bool canUndo() const;
    bool canRedo() const;

    void setPenColor(const QColor &color) { myPenColor = color; }
    void setPenWidth(int width) { myPenWidth = width; }

    // Image pipeline
    orvane::CtReader::Pointer reader;  // null when the volume came from a DICOM folder
    MaskFilter::Pointer maskFilter;
    orvane::CtReader::Pointer maskReader;
    // Undo and redo of every change of the mask; cleared when another volume is loaded.
    orvane::MaskHistory history;

    // Geometry and view state
    int dimX = 0;
    int dimY = 0;
    int dimZ = 0;
    int orientation = 1;
    int currentSlice = 0;
    float contrast = 20.2f;
    float brightness = 20.0f;
    // The window that brightness and contrast move from (lung at the start), the scan's own
    // window from its DICOM tags, and the CT's smallest and largest value.
    orvane::GreyWindow windowPreset;
    std::optional<orvane::GreyWindow> scanWindow;
    // A DICOM scan's Series Description; empty for other scans.
    QString seriesDescription;
    float ctMinimum = 0.0f;
    float ctMaximum = 0.0f;
    QImage image;
    QImage unzoomedImage;
    // The size of the slice at the canvas's top-left corner, and how it is fitted or zoomed.
    QSize sliceSize;
    orvane::ViewZoom viewZoom;
    // The last voxel (as loaded) hovered or clicked in the volume, for the other views to show.
    std::optional<orvane::VoxelIndex> focusVoxel;
    // The pointer was over the volume at the last trackCursor, on voxel cursorVoxel (as loaded).
    bool cursorInside = false;
    orvane::VoxelIndex cursorVoxel{0, 0, 0};
    QSize canvasSize;
    QString fileName;
    // Axes (x, y, z) the display volume is flipped along: the last flip, none after a load.
    bool displayFlip[3] = {false, false, false};
    // Overlay colour over the grey, in percent.
    int overlayOpacity = 100;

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
    // After a lung run from seeds placed by hand whose mask reaches the air around the body:
    // what is wrong with it; empty otherwise.
    QString lungMaskWarning;

    // Widgets
    QProgressBar *progressBar = nullptr;
    QDialog thresholdDialog;
    QSpinBox *lowerThresholdSpin = nullptr;
    QSpinBox *upperThresholdSpin = nullptr;
    QLabel *sliceInfoLabel = nullptr;
    QLabel *intensityLabel = nullptr;

signals:
    // Undo or redo became possible or impossible.
    void historyChanged();
    // A right-drag changed the window shown.
    void greyWindowChanged();
    // A key asked for another slice of the view (arrows, Page Up/Down, Home, End).
    void sliceRequested(int slice);
    // The zoom or the pan changed.
    void zoomChanged();

public slots:
    void print() {}
    // One segmentation of the loaded volume (mean and sigma in HU): an automatic seed unless
    // seeds are placed by hand, the connectivity map, then the lung mask or, in trachea mode,
    // the trachea marked 128 in the mask. Failures throw (ITK, OpenCV, std exceptions) before
    // the mask is changed; so does a lung mask of automatic seeds that reaches the air around
    // the body (orvane::LungMaskOutsideBody). The propagation runs in a LongWork (the window
    // busy, its events pumped); Cancel throws orvane::OperationCancelled with the seeds and the
    // mask as they were.
    bool doFC(int mean, int sigma);
    void flip(bool x, bool y, bool z);
    // The filters: radius dialog, filter, render, measure; each an undo step.
    void medianFilter();
    void dilateFilter();
    void erodeFilter();
    // Asks for a Hounsfield range; OK runs binary().
    void binaryThresholdFilter();
    // The Gaussian of the mask with variance i (mm^2).
    void gaussianFilter(int i);
    void binaryHoleFillingFilter();
    // A modal report on the loaded volume: name, folder, size, voxel size, range, origin.
    void imageInfo();
    // The threshold dialog's OK: the mask becomes lower <= HU <= upper; a range with lower above
    // upper is refused with a message.
    void binary();
    // One change of the mask back, and forward again, with both volumes measured anew.
    void undoFilter();
    void redoFilter();
    // Zoom in and out about the view's middle by a factor of the square root of 2, from the
    // fit to 16 widget pixels a voxel; back to the fit.
    void zoomIn();
    void zoomOut();
    void fitToView();
    void reset();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    bool hasVolume() const { return volume.IsNotNull(); }
    // What the renderer needs for a slice of the display volume, with the mask when overlay.
    orvane::SliceRequest sliceRequest(int view, int slice, bool overlay) const;
    // Draws a stroke on the canvas from lastPoint to endPoint, which becomes lastPoint.
    void drawLineTo(const QPoint &endPoint);
    QFont volumeTextFont() const;
    // Finds the trachea in a connectivity map and marks it 128 in the mask; throws when nothing
    // is found.
    void markTrachea(orvane::CtImage *map);

    // The undoable filter of that kind: snapshot first, then the radius dialog titled title.
    void undoableFilter(const QString &title, orvane::MaskFilterKind kind);
    // Runs a filter on the mask with the busy feedback and, when it succeeds, makes its result
    // the mask, renders and measures; a failure is shown and leaves the mask as it was, and so
    // does Cancel (at once: the filter goes on with a copy of the mask, its result unused).
    bool runMaskFilter(const orvane::MaskFilterStep &step);
    // Writes mask's voxels over the mask volume (same size) in place, as painting does.
    void replaceMaskVoxels(const orvane::MaskImage &mask);
    // Brackets a change of the whole mask as one undo step: begin before it (a mask of the
    // volume's size is made first when none fits), end once the mask holds the result, or
    // cancel when it failed and left the mask as it was.
    void beginMaskChange();
    void endMaskChange();
    void cancelMaskChange();
    // The trachea volume counted in the mask, after an undo or redo (the lung volume is
    // counted when the mask is shown).
    void measureTracheaVolume();
    // After the mask's voxels changed: marked unsaved, drawn, measured (the volume returned).
    float showChangedMask();

    void buildThresholdDialog();
    Dialogs &dialogs();

    Dialogs *dialogSeam = nullptr;
    CancelPanel *cancelPanel_ = nullptr;
    QString loadError;
    QString loadErrorDetails;
    bool readCancelled = false;
    // Filters cancelled while they ran: they finish on their own copy of the mask, and are
    // waited for when the view goes.
    std::vector<std::thread> abandonedFilters;
    // Paints the brush outline, the seed markers and the orientation letters over the slice.
    void paintOverlays(QPainter &painter);
    // The slices along the view's axis.
    int axisSize() const;
    bool panning = false;
    QPoint panFrom;
    bool draggingWindow = false;
    QPoint windowDragOrigin;
    orvane::GreyWindow windowAtDragStart;
    orvane::CtImage::Pointer volume;  // the CT volume: reader's output, or the series read
    orvane::MaskImage::Pointer mask;  // the mask on display; null until the first commit
};

/*
 * Holds the CT volume and its mask and turns them into the canvas the widget shows. loadVolume
 * reads into locals and replaces the members once the read has succeeded; after that, drawing goes
 * through sliceRequest, which packs volume, mask, grey window and flip for the slice renderer. The
 * state that requests are built from must therefore be set before renderSlice is called. The mask
 * counts as usable while its size equals the volume's, and hasMask decides whether it is overlaid.
 * commitMask swaps in a fresh threshold filter after each run, so that the mask stays independent
 * of the pipeline.
 */
#include "ScribbleArea.h"

#include <QApplication>
#include <QFileInfo>
#include <QProgressBar>
#include <QSpinBox>

#include <algorithm>
#include <tuple>
#include <utility>

#include "CancelPanel.h"
#include "Canvas.h"
#include "DicomDisplayTags.h"
#include "GreyMapping.h"
#include "InProcessReader.h"
#include "LongWork.h"
#include "MaskMeasurement.h"
#include "MessageText.h"
#include "OperationCancelled.h"
#include "SegmentationRun.h"
#include "SliceRenderer.h"
#include "VolumeReader.h"
#include "WindowAdjustment.h"

using orvane::CtImage;

ScribbleArea::ScribbleArea(QWidget *parent) : QWidget(parent) {
    setAttribute(Qt::WA_StaticContents);
    myPenColor = Qt::blue;
    lowerThresholdSpin = new QSpinBox;
    upperThresholdSpin = new QSpinBox;
    maskFilter = MaskFilter::New();
    setAcceptDrops(true);
    progressBar = new QProgressBar(this);
    progressBar->setOrientation(Qt::Horizontal);
    progressBar->setRange(0, 99);
    progressBar->hide();
}

// The spin boxes have no parent until the threshold dialog takes them.
ScribbleArea::~ScribbleArea() {
    // Destroying a std::thread that is still joinable ends the program, so cancelled filters are
    // waited for here; closing the view can block until they finish.
    for (std::thread &filter : abandonedFilters) {
        filter.join();
    }
    // Once buildThresholdDialog has laid the spin boxes out, thresholdDialog is their parent and
    // deletes them; deleting them here as well would free them twice.
    if (!lowerThresholdSpin->parent()) {
        delete lowerThresholdSpin;
    }
    if (!upperThresholdSpin->parent()) {
        delete upperThresholdSpin;
    }
}

// The panel belongs to whatever window() returns at the first call and is kept from then on, so
// the view should already sit in its final window by that time.
CancelPanel *ScribbleArea::cancelPanel() {
    if (!cancelPanel_) {
        cancelPanel_ = new CancelPanel(window());
    }
    return cancelPanel_;
}

QString ScribbleArea::lastError() const {
    return QString::fromStdString(orvane::messageLine(loadError.toStdString()));
}

QString ScribbleArea::lastErrorDetails() const {
    return loadErrorDetails.isEmpty()
               ? QString()
               : QString::fromStdString(orvane::messageLine(loadErrorDetails.toStdString()));
}

unsigned int ScribbleArea::greyLevel(float hu) const {
    return orvane::greyPixel(hu, greyWindow());
}

orvane::GreyWindow ScribbleArea::greyWindow() const {
    return orvane::adjustedWindow(windowPreset, brightness, contrast);
}

// windowPreset stays as it is; only the two offsets from it are solved for, which is why reset()
// can return to the preset. The slice is drawn before the signal, so listeners find the new
// canvas.
void ScribbleArea::setGreyWindow(const orvane::GreyWindow &window) {
    orvane::adjustmentsFor(windowPreset, window, &brightness, &contrast);
    renderSlice(currentSlice);
    emit greyWindowChanged();
}

void ScribbleArea::resizeImage(QImage *canvas, const QSize &newSize) {
    orvane::growCanvas(canvas, newSize);
}

// Records no undo step: a caller that wants one has to bracket this call with beginMaskChange and
// endMaskChange.
void ScribbleArea::commitMask(CtImage *source) {
    maskFilter->SetInput(source);
    orvane::setLungMaskRule(maskFilter);
    maskFilter->Update();
    orvane::MaskImage::Pointer result = maskFilter->GetOutput();
    result->DisconnectPipeline();
    // A fresh filter holds neither the source nor the result: no later update can regenerate
    // the mask from an old input.
    maskFilter = MaskFilter::New();
    // A mask of the right size is overwritten in place, so pointers obtained from maskVolume()
    // stay valid; otherwise the image itself is exchanged and such pointers go stale.
    if (maskFitsVolume()) {
        replaceMaskVoxels(*result);
    } else {
        mask = result;
    }
    tracheaVolume = 0.0f;  // 0 and 255 only: no trachea label left
}

// Needs a loaded volume, whose spacing gives the voxel size, and a mask. Trachea voxels (128) are
// not counted. With a spacing of 0.7 x 0.7 x 1 mm a voxel is 0.49 mm^3, so 1,000,000 voxels of 255
// make 490 ml.
float ScribbleArea::computeLungVolume() {
    progressBar->reset();
    progressBar->show();
    const std::int64_t voxels = orvane::countLabel(
        maskVolume(), 255, [this](int percent) { progressBar->setValue(percent); });
    progressBar->hide();
    lungVolume = orvane::voxelsToMillilitres(voxels, ctVolume()->GetSpacing());
    update();
    return lungVolume;
}

CtImage *ScribbleArea::ctVolume() const {
    return volume;
}

orvane::MaskImage *ScribbleArea::maskVolume() const {
    return mask;
}

// An image object can exist before its voxels are allocated, hence the test of the buffer as well
// as of the pointer.
bool ScribbleArea::holdsMask() const {
    return mask && mask->GetBufferPointer() != nullptr;
}

// Compares the voxel counts along the three axes, not spacing or origin: a 512 x 512 x 300 mask of
// another scan fits any volume of that size.
bool ScribbleArea::maskFitsVolume() const {
    return hasVolume() && holdsMask() &&
           maskVolume()->GetBufferedRegion().GetSize() == ctVolume()->GetBufferedRegion().GetSize();
}

bool ScribbleArea::headAtTop() const {
    // Element (2, 2) is the share of the slice axis that points along the patient's z, which grows
    // towards the head. A slice axis lying fully in the transverse plane gives 0 and so false.
    return volume && volume->GetDirection()(2, 2) > 0;
}

namespace {

// The smallest and largest CT value.
std::pair<float, float> valueRange(const CtImage &ct) {
    const float *v = ct.GetBufferPointer();
    const std::size_t n = ct.GetBufferedRegion().GetNumberOfPixels();
    if (n == 0) {
        return {0.0f, 0.0f};
    }
    // Starting from the first voxel instead of 0 keeps one-sided data right: for -1000 and -50 the
    // maximum is -50.
    float low = v[0], high = v[0];
    for (std::size_t i = 1; i < n; ++i) {
        low = std::min(low, v[i]);
        high = std::max(high, v[i]);
    }
    return {low, high};
}

}  // namespace

bool ScribbleArea::loadVolume(const QString &name) {
    // Read into locals first: a file that fails leaves the loaded volume in place. A folder
    // holds a DICOM series, read without a file reader.
    const std::string path = name.toLocal8Bit().toStdString();
    orvane::CtReader::Pointer newReader;
    orvane::CtImage::Pointer newVolume;
    std::optional<orvane::DicomDisplayTags> tags;
    loadErrorDetails.clear();
    readCancelled = false;
    try {
        LongWork busy(window(), cancelPanel(), tr("Opening %1").arg(QFileInfo(name).fileName()));
        busy.pumpReaderWaits();
        if (QFileInfo(name).isDir()) {
            newVolume = orvane::readDicomSeries(path);
        } else {
            newReader = orvane::readVolume(path);
            newVolume = newReader->GetOutput();
        }
        // Still inside the try block: an exception caught below rejects the file even though its
        // voxels were already read.
        tags = orvane::dicomDisplayTags(path);
    } catch (const orvane::OperationCancelled &) {
        readCancelled = true;
        loadError = name + ": " + tr("the read was cancelled");
        return false;
    } catch (const orvane::VolumeReadError &e) {
        loadError = QString::fromLocal8Bit(e.what());
        loadErrorDetails = QString::fromLocal8Bit(e.details().c_str());
        return false;
    } catch (const itk::ExceptionObject &e) {
        loadError = name + ": " + QString::fromLocal8Bit(orvane::kLibraryStopped);
        loadErrorDetails =
            QString::fromLocal8Bit(orvane::plainLibraryMessage(e.GetDescription()).c_str());
        return false;
    } catch (const std::bad_alloc &) {
        loadError = name + ": " + tr("not enough memory for the volume");
        return false;
    }

    // The read has succeeded; from here on the members of the previous volume are replaced.
    fileName = name;
    // Snapshots of the previous volume's mask must never be restored on this one.
    history.clear();
    undoVolume = 0;
    redoVolume = 0;
    reader = newReader;
    volume = newVolume;
    std::tie(ctMinimum, ctMaximum) = valueRange(*volume);
    // Cleared before the tags are looked at, so a scan without a window or description does not
    // inherit the previous one's.
    scanWindow.reset();
    seriesDescription.clear();
    if (tags && tags->window) {
        scanWindow = orvane::GreyWindow{tags->window->width, tags->window->centre};
    }
    if (tags) {
        seriesDescription = QString::fromStdString(tags->seriesDescription);
    }
    const auto size = volume->GetBufferedRegion().GetSize();
    dimX = static_cast<int>(size[0]);
    dimY = static_cast<int>(size[1]);
    dimZ = static_cast<int>(size[2]);
    displayFlip[0] = displayFlip[1] = displayFlip[2] = false;

    // Draws the axial middle slice without the mask, whatever orientation holds: 300 slices give
    // slice 150. The dimensions and the cleared flip above must be set first, because the request
    // is built from them.
    QImage firstImage = orvane::renderSliceImage(sliceRequest(orvane::Axial, dimZ / 2, false));
    // Taken before the canvas grows: sliceSize is the slice alone, without the white margin.
    sliceSize = firstImage.size();
    focusVoxel.reset();
    cursorInside = false;
    viewZoom.toFit();
    // At least 1000 pixels each way: a 512 x 512 slice gets a 1000 x 1000 canvas, a 1200 x 800 one
    // gets 1200 x 1000.
    canvasSize = firstImage.size().expandedTo(QSize(1000, 1000));
    resizeImage(&firstImage, canvasSize);

    setAttribute(Qt::WA_MouseTracking);
    qApp->installEventFilter(this);  // a second install only moves it to the front

    image = firstImage;
    // A mask of the same size stays on display with its unsaved changes; one of another size
    // can no longer be shown or saved.
    if (!maskFitsVolume()) {
        modified = false;
    }
    update();
    return true;
}

orvane::SliceRequest ScribbleArea::sliceRequest(int view, int slice, bool overlay) const {
    orvane::SliceRequest request;
    request.ct = ctVolume();
    // A null mask tells the renderer to draw plain grey; a mask of another size is left out too,
    // since its voxels would not line up with the CT.
    request.mask = overlay && hasMask() ? maskVolume() : nullptr;
    request.orientation = view;
    request.slice = slice;
    request.window = greyWindow();
    request.headAtTop = headAtTop();
    std::copy(displayFlip, displayFlip + 3, request.flip);
    request.overlayOpacity = overlayOpacity;
    return request;
}

// The slice number is stored and passed on without a range check, so callers keep it within the
// viewing axis.
bool ScribbleArea::renderSlice(int slice) {
    if (!hasVolume()) {
        return false;
    }
    currentSlice = slice;
    // The mask is overlaid only while editMode is above 0; code that wants a new mask to appear
    // sets editMode first.
    QImage canvas = orvane::renderSliceImage(sliceRequest(orientation, slice, editMode > 0));
    sliceSize = canvas.size();
    // The canvas covers at least the widget: a 512 x 512 slice in an 800 x 400 widget gets 800 x
    // 512.
    resizeImage(&canvas, canvas.size().expandedTo(size()));
    image = canvas;
    update();
    return true;
}

// The arguments are the wanted state, not toggles: calling flip(true, false, false) twice leaves x
// flipped.
void ScribbleArea::flip(bool x, bool y, bool z) {
    if (!hasVolume()) {
        return;
    }
    // Every flip starts from the volume as loaded; the renderer reads the CT and the mask
    // through it, so nothing is copied.
    displayFlip[0] = x;
    displayFlip[1] = y;
    displayFlip[2] = z;
    renderSlice(currentSlice);
}

// Reset shows the current slice of the volume as loaded, unflipped, in the preset's window,
// fitted to the view.
void ScribbleArea::reset() {
    brightness = orvane::kStartBrightness;
    contrast = orvane::kStartContrast;
    viewZoom.toFit();
    // Does the drawing, so the grey window and zoom have to be restored before it.
    flip(false, false, false);
    emit zoomChanged();
}

// Installed on the application, this sees the events of every object in the GUI thread; returning
// true would swallow them.
bool ScribbleArea::eventFilter(QObject *, QEvent *) {
    return false;
}

void ScribbleArea::resizeEvent(QResizeEvent *event) {
    if (width() > image.width() || height() > image.height()) {
        // The 128 spare pixels save a new allocation on each small step of a resize, and the
        // canvas never shrinks here: a 1000 x 1000 image in an 1100 x 700 widget becomes 1228 x
        // 1000.
        const QSize grown(qMax(width() + 128, image.width()), qMax(height() + 128, image.height()));
        resizeImage(&image, grown);
        update();
    }
    QWidget::resizeEvent(event);
}

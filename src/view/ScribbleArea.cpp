#include "ScribbleArea.h"

#include <QApplication>
#include <QFileInfo>
#include <QPaintEvent>
#include <QPainter>
#include <QProgressBar>
#include <QSpinBox>

#include <itkFlipImageFilter.h>

#include "Canvas.h"
#include "GreyMapping.h"
#include "MaskMeasurement.h"
#include "SegmentationRun.h"
#include "SliceRenderer.h"
#include "VolumeReader.h"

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
    if (!lowerThresholdSpin->parent()) {
        delete lowerThresholdSpin;
    }
    if (!upperThresholdSpin->parent()) {
        delete upperThresholdSpin;
    }
}

unsigned int ScribbleArea::greyLevel(int u) const {
    return orvane::greyPixel(u, contrast, brightness);
}

void ScribbleArea::resizeImage(QImage *canvas, const QSize &newSize) {
    orvane::growCanvas(canvas, newSize);
}

void ScribbleArea::commitMask(CtImage *source) {
    maskFilter->SetInput(source);
    orvane::setLungMaskRule(maskFilter);
    maskFilter->Update();
}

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

orvane::DisplayImage *ScribbleArea::displayVolume() const {
    return rescaler ? rescaler->GetOutput() : nullptr;
}

orvane::MaskImage *ScribbleArea::maskVolume() const {
    return maskFilter->GetOutput();
}

bool ScribbleArea::hasMask() const {
    const auto *mask = maskFilter->GetOutput();
    return hasVolume() && mask->GetBufferPointer() &&
           mask->GetBufferedRegion().GetSize() == ctVolume()->GetBufferedRegion().GetSize();
}

bool ScribbleArea::loadVolume(const QString &name) {
    // Read and rescale into locals first: a file that fails leaves the loaded volume in place.
    // A folder holds a DICOM series, read without a file reader.
    const std::string path = name.toLocal8Bit().toStdString();
    orvane::CtReader::Pointer newReader;
    orvane::CtImage::Pointer newVolume;
    Rescaler::Pointer newRescaler;
    try {
        if (QFileInfo(name).isDir()) {
            newVolume = orvane::readDicomSeries(path);
        } else {
            newReader = orvane::readVolume(path);
            newVolume = newReader->GetOutput();
        }
        newRescaler = Rescaler::New();
        newRescaler->SetInput(newVolume);
        newRescaler->SetOutputMinimum(0);
        newRescaler->SetOutputMaximum(255);
        newRescaler->UpdateLargestPossibleRegion();
    } catch (const orvane::VolumeReadError &e) {
        loadError = QString::fromLocal8Bit(e.what());
        return false;
    } catch (const itk::ExceptionObject &e) {
        loadError = name + ": " + QString::fromLocal8Bit(e.GetDescription());
        return false;
    } catch (const std::bad_alloc &) {
        loadError = name + ": " + tr("not enough memory for the volume");
        return false;
    }

    fileName = name;
    // Snapshots of the previous volume's mask must never be restored on this one.
    history.clear();
    undoVolume = 0;
    redoVolume = 0;
    reader = newReader;
    volume = newVolume;
    rescaler = newRescaler;
    const auto size = volume->GetBufferedRegion().GetSize();
    dimX = static_cast<int>(size[0]);
    dimY = static_cast<int>(size[1]);
    dimZ = static_cast<int>(size[2]);

    QImage firstImage = orvane::renderSliceImage(sliceRequest(orvane::Axial, dimZ / 2, false));
    canvasSize = firstImage.size().expandedTo(QSize(1000, 1000));
    resizeImage(&firstImage, canvasSize);

    setAttribute(Qt::WA_MouseTracking);
    qApp->installEventFilter(this);  // a second install only moves it to the front

    image = firstImage;
    modified = false;
    update();
    return true;
}

orvane::SliceRequest ScribbleArea::sliceRequest(int view, int slice, bool overlay) const {
    orvane::SliceRequest request;
    request.display = displayVolume();
    request.mask = overlay && hasMask() ? maskVolume() : nullptr;
    request.orientation = view;
    request.slice = slice;
    request.contrast = contrast;
    request.brightness = brightness;
    return request;
}

bool ScribbleArea::renderSlice(int slice) {
    if (!hasVolume()) {
        return false;
    }
    currentSlice = slice;
    QImage canvas = orvane::renderSliceImage(sliceRequest(orientation, slice, editMode > 0));
    resizeImage(&canvas, canvas.size().expandedTo(size()));
    image = canvas;
    modified = false;
    update();
    return true;
}

void ScribbleArea::flip(bool x, bool y, bool z) {
    if (!hasVolume()) {
        return;
    }
    using Flipper = itk::FlipImageFilter<CtImage>;
    auto flipper = Flipper::New();
    flipper->SetInput(volume);
    Flipper::FlipAxesArrayType axes;
    axes[0] = x;
    axes[1] = y;
    axes[2] = z;
    flipper->SetFlipAxes(axes);
    flipper->Update();
    rescaler->SetInput(flipper->GetOutput());
    rescaler->SetOutputMinimum(0);
    rescaler->SetOutputMaximum(255);
    rescaler->UpdateLargestPossibleRegion();
    renderSlice(currentSlice);
}

// No zoom ever saves an unzoomed canvas, so Reset draws the current slice afresh.
void ScribbleArea::reset() {
    renderSlice(currentSlice);
}

bool ScribbleArea::eventFilter(QObject *, QEvent *) {
    return false;
}

void ScribbleArea::paintEvent(QPaintEvent *event) {
    QPainter painter(this);
    const QRect dirty = event->rect();
    painter.drawImage(dirty, image, dirty);
    QFont font = painter.font();
    font.setPointSize(8);
    painter.setFont(font);
    if (lungVolume > 0) {
        painter.setPen(Qt::green);
        painter.drawText(QPointF(dimX - 170, 15.0),
                         "Lung field volume = " + QString::number(lungVolume, 'g', 6) + " ml");
    }
    if (tracheaVolume > 1) {
        painter.setPen(Qt::green);
        painter.drawText(QPointF(dimX - 170, 30.0),
                         "Trachea volume = " + QString::number(tracheaVolume, 'g', 6) + " ml");
    }
}

void ScribbleArea::resizeEvent(QResizeEvent *event) {
    if (width() > image.width() || height() > image.height()) {
        const QSize grown(qMax(width() + 128, image.width()), qMax(height() + 128, image.height()));
        resizeImage(&image, grown);
        update();
    }
    QWidget::resizeEvent(event);
}

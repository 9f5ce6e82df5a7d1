// View and display commands: slices, orientations, brightness and contrast, flips, the
// CT value read-out.
#include "MainWindow.h"

#include <QAction>
#include <QCursor>
#include <QLabel>
#include <QMouseEvent>
#include <QSlider>
#include <QStatusBar>
#include <QWheelEvent>

#include <cmath>

#include "PointerMapping.h"
#include "ScribbleArea.h"

namespace {

// The three sizes with the sliced axis replaced by the slice number: "512,512,150".
QString sliceInfo(const ScribbleArea *view, int value) {
    int xyz[3] = {view->dimX, view->dimY, view->dimZ};
    xyz[3 - view->orientation] = value;
    const QString n = QObject::tr("%1");
    return n.arg(xyz[0]) + "," + n.arg(xyz[1]) + "," + n.arg(xyz[2]);
}

}  // namespace

void MainWindow::valueChangedSlot(int value) {
    ScribbleArea *view = scribbleArea;
    if (view->orientation >= 1 && view->orientation <= 3) {
        view->sliceInfoLabel->setText(sliceInfo(view, value));
    }
    mainStatusBar->show();
    view->renderSlice(value);
    showSlicePosition();
    // A pointer resting on the view now points into the new slice: show its value there.
    const QPoint pointer = view->mapFromGlobal(QCursor::pos());
    if (view->isVisible() && view->rect().contains(pointer)) {
        view->trackCursor(pointer);
        showCursorIntensity();
    }
}

void MainWindow::showCursorIntensity() {
    QLabel *label = scribbleArea->intensityLabel;
    if (!scribbleArea->cursorInside) {
        label->clear();
        voxelLabel->clear();
        return;
    }
    label->setText("(" + tr("%1").arg(static_cast<double>(scribbleArea->cursorIntensity), 0, 'g') +
                   ")HU");
    label->setAlignment(Qt::AlignLeft);
    const orvane::VoxelIndex &v = scribbleArea->cursorVoxel;
    voxelLabel->setText(tr("(%1, %2, %3)").arg(v.x).arg(v.y).arg(v.z));
    mainStatusBar->show();
}

void MainWindow::showSlicePosition() {
    const ScribbleArea *view = scribbleArea;
    const orvane::CtImage *ct = view->ctVolume();
    if (!ct) {
        slicePositionLabel->clear();
        return;
    }
    // The slice's middle voxel as loaded, and its place in the world along the axis the
    // slice's own axis points to most.
    const int axis = 3 - view->orientation;
    const int sizes[3] = {view->dimX, view->dimY, view->dimZ};
    const int slice = view->currentSlice;
    itk::Index<3> middle = {{(sizes[0] - 1) / 2, (sizes[1] - 1) / 2, (sizes[2] - 1) / 2}};
    middle[axis] = view->displayFlip[axis] ? sizes[axis] - 1 - slice : slice;
    itk::Point<double, 3> at;
    ct->TransformIndexToPhysicalPoint(middle, at);
    const auto &d = ct->GetDirection();
    int world = 0;
    for (int k = 1; k < 3; ++k) {
        if (std::abs(d(k, axis)) > std::abs(d(world, axis))) {
            world = k;
        }
    }
    static const char *const views[] = {"Axial", "Coronal", "Sagittal"};
    static const char *const names[] = {"x", "y", "z"};
    slicePositionLabel->setText(tr("%1 %2/%3, %4 %5 mm")
                                    .arg(tr(views[view->orientation - 1]))
                                    .arg(slice + 1)
                                    .arg(sizes[axis])
                                    .arg(names[world])
                                    .arg(at[world], 0, 'f', 1));
}

void MainWindow::switchView(int orientation, QAction *checked, int axisSize) {
    // With no volume there is nothing to slice; only the check marks follow the command.
    axialAct->setChecked(checked == axialAct);
    coronalAct->setChecked(checked == coronalAct);
    sagittalAct->setChecked(checked == sagittalAct);
    if (!hasVolume()) {
        return;
    }
    ScribbleArea *view = scribbleArea;
    view->orientation = orientation;
    // The slice through the voxel last hovered or clicked, as shown; the middle before any.
    int slice = axisSize / 2;
    if (view->focusVoxel) {
        const orvane::VoxelIndex shown = orvane::unflipVoxel(*view->focusVoxel, view->displayFlip,
                                                             view->dimX, view->dimY, view->dimZ);
        slice = orientation == 1 ? shown.z : orientation == 2 ? shown.y : shown.x;
    }
    sliceSlider->setMaximum(axisSize - 1);
    sliceSlider->setValue(slice);
    view->renderSlice(slice);
    view->sliceInfoLabel->setText(sliceInfo(view, slice));
    showSlicePosition();
}

void MainWindow::viewAxial() {
    switchView(1, axialAct, scribbleArea->dimZ);
}

void MainWindow::viewCoronal() {
    switchView(2, coronalAct, scribbleArea->dimY);
}

void MainWindow::viewSagittal() {
    switchView(3, sagittalAct, scribbleArea->dimX);
}

void MainWindow::wheelEvent(QWheelEvent *event) {
    if (!hasVolume()) {
        return;
    }
    sliceSlider->setValue(sliceSlider->value() + event->angleDelta().y() / 120);
}

// Brightness moves the level and contrast the width of the window (WindowAdjustment.h).
void MainWindow::Brightness() {
    scribbleArea->brightness = static_cast<float>(brightnessSlider->value() + 20);
    scribbleArea->renderSlice(sliceSlider->value());
    showGreyWindow();
}

void MainWindow::Contrast() {
    scribbleArea->contrast = static_cast<float>(contrastSlider->value() + 20.2);
    scribbleArea->renderSlice(sliceSlider->value());
    showGreyWindow();
}

void MainWindow::iBrightness() {
    if (!hasVolume()) {
        return;
    }
    scribbleArea->brightness += 10.0f;
    brightnessSlider->setValue(brightnessSlider->value() + 1);
    scribbleArea->renderSlice(sliceSlider->value());
    showGreyWindow();
}

void MainWindow::dBrightness() {
    if (!hasVolume()) {
        return;
    }
    scribbleArea->brightness -= 10.0f;
    scribbleArea->renderSlice(sliceSlider->value());
    brightnessSlider->setValue(brightnessSlider->value() - 1);
    showGreyWindow();
}

void MainWindow::iContrast() {
    if (!hasVolume()) {
        return;
    }
    scribbleArea->contrast = static_cast<float>(contrastSlider->value() / 2 + 20.2);
    scribbleArea->renderSlice(sliceSlider->value());
    contrastSlider->setValue(contrastSlider->value() + 1);
    showGreyWindow();
}

void MainWindow::dContrast() {
    if (!hasVolume()) {
        return;
    }
    scribbleArea->contrast = static_cast<float>(scribbleArea->contrast - 0.2);
    scribbleArea->renderSlice(sliceSlider->value());
    contrastSlider->setValue(contrastSlider->value() - 1);
    showGreyWindow();
}

// Each flip shows the volume as loaded flipped along one axis, however often it is triggered;
// the marks then show that flip, whatever Qt's toggle made of them.
void MainWindow::flipHorizontal() {
    scribbleArea->flip(true, false, false);
    showFlipMarks();
    showSlicePosition();
}

void MainWindow::flipVerticle() {
    scribbleArea->flip(false, true, false);
    showFlipMarks();
    showSlicePosition();
}

void MainWindow::flipZ() {
    scribbleArea->flip(false, false, true);
    showFlipMarks();
    showSlicePosition();
}

void MainWindow::showFlipMarks() {
    const bool *shown = scribbleArea->displayFlip;
    flipHorizontalAct->setChecked(shown[0]);
    flipVerticleAct->setChecked(shown[1]);
    flipZAct->setChecked(shown[2]);
}

// The volume as loaded, unflipped, in the preset's window.
void MainWindow::reset() {
    scribbleArea->reset();
    showFlipMarks();
    followGreyWindow();
    showSlicePosition();
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::MouseMove) {
        // The view stores the value under the pointer only when it handles the move, after
        // this filter: look it up now so the label shows this move's value.
        if (watched == scribbleArea) {
            scribbleArea->trackCursor(static_cast<QMouseEvent *>(event)->pos());
        }
        showCursorIntensity();
    }
    return false;
}

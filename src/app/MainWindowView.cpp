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

#include "ScribbleArea.h"

void MainWindow::valueChangedSlot(int value) {
    ScribbleArea *view = scribbleArea;
    // The three sizes with the sliced axis replaced by the slice number.
    int xyz[3] = {view->dimX, view->dimY, view->dimZ};
    if (view->orientation >= 1 && view->orientation <= 3) {
        xyz[3 - view->orientation] = value;
        const QString n = tr("%1");
        view->sliceInfoLabel->setText(n.arg(xyz[0]) + "," + n.arg(xyz[1]) + "," + n.arg(xyz[2]));
    }
    mainStatusBar->show();
    view->renderSlice(value);
    // A pointer resting on the view now points into the new slice: show its value there.
    const QPoint pointer = view->mapFromGlobal(QCursor::pos());
    if (view->isVisible() && view->rect().contains(pointer)) {
        view->trackCursor(pointer);
        showCursorIntensity();
    }
}

void MainWindow::showCursorIntensity() {
    QLabel *label = scribbleArea->intensityLabel;
    label->setText("(" + tr("%1").arg(static_cast<double>(scribbleArea->cursorIntensity), 0, 'g') +
                   ")HU");
    label->setAlignment(Qt::AlignLeft);
    mainStatusBar->show();
}

void MainWindow::switchView(int orientation, QAction *checked, int axisSize) {
    // With no volume there is nothing to slice; only the check marks follow the command.
    axialAct->setChecked(checked == axialAct);
    coronalAct->setChecked(checked == coronalAct);
    sagittalAct->setChecked(checked == sagittalAct);
    if (!hasVolume()) {
        return;
    }
    scribbleArea->orientation = orientation;
    sliceSlider->setMaximum(axisSize - 1);
    sliceSlider->setValue(axisSize / 2);
    scribbleArea->renderSlice(axisSize / 2);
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
}

void MainWindow::flipVerticle() {
    scribbleArea->flip(false, true, false);
    showFlipMarks();
}

void MainWindow::flipZ() {
    scribbleArea->flip(false, false, true);
    showFlipMarks();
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

// The Filtering and Edit menus: the mask filters, the binary threshold, undo and redo.
#include <QAction>
#include <QApplication>

#include "MainWindow.h"
#include "ScribbleArea.h"

// Passes the filter, threshold, undo and redo commands on to ScribbleArea, which does the work on
// the mask, and sets which of them can be chosen. Five filters need both the caller's word that a
// mask exists and hasMask() to agree; the threshold needs only a volume, because it can make the
// first mask.
void MainWindow::enableFilterCommands(bool maskExists) {
    binaryThresholdAct->setEnabled(hasVolume());
    const bool filters = maskExists && scribbleArea->hasMask();
    for (QAction *action : {medianAct, dilateAct, erodeAct, gaussianAct, binaryHoleFillingAct}) {
        action->setEnabled(filters);
    }
}

// Passing false still leaves the threshold on when a volume is loaded.
void MainWindow::resetFilterCommands() {
    enableFilterCommands(false);
    undoAct->setEnabled(false);
    redoAct->setEnabled(false);
}

void MainWindow::runUndoableFilter(void (ScribbleArea::*filter)()) {
    (scribbleArea->*filter)();
}

void MainWindow::updateUndoCommands() {
    undoAct->setEnabled(scribbleArea->canUndo());
    redoAct->setEnabled(scribbleArea->canRedo());
}

void MainWindow::median() {
    runUndoableFilter(&ScribbleArea::medianFilter);
}

void MainWindow::binaryHoleFilling() {
    runUndoableFilter(&ScribbleArea::binaryHoleFillingFilter);
}

void MainWindow::erode() {
    runUndoableFilter(&ScribbleArea::erodeFilter);
}

void MainWindow::dilate() {
    runUndoableFilter(&ScribbleArea::dilateFilter);
}

void MainWindow::gaussian() {
    if (!scribbleArea->hasMask()) {
        return;
    }
    bool ok = false;
    // The number starts at 2 and runs from 0 to 10; ok, not the number, tells a cancelled dialog.
    const int variance =
        dialogs->getInt(this, tr("Gaussian Filter"), tr("Set Variance:"), 2, 0, 10, 1, &ok);
    if (!ok) {
        return;
    }
    // Override cursors stack, so this one needs its restore below; a return in between would leave
    // the wait cursor on.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    scribbleArea->gaussianFilter(variance);
    QApplication::restoreOverrideCursor();
}

// Save, Add and Erase once the threshold has made a mask; a cancelled dialog enables nothing
// that has no mask to act on.
void MainWindow::binaryThreshold() {
    scribbleArea->binaryThresholdFilter();
    if (scribbleArea->segmented && scribbleArea->hasMask()) {
        for (QAction *action : {saveAct, addSegAct, subSegAct}) {
            action->setEnabled(true);
        }
        enableFilterCommands(true);
    }
    updateMaskCommands();
}

void MainWindow::undo() {
    scribbleArea->undoFilter();
}

void MainWindow::redo() {
    scribbleArea->redoFilter();
}

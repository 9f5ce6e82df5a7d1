// Opening a volume: the File menu's open command, drag and drop.
#include "MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCursor>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>

#include "ScribbleArea.h"

void MainWindow::open() {
    // A cancelled dialog gives no name: nothing changes, whether or not a volume is loaded.
    openPath(dialogs->getOpenFileName(
        this, tr("Open File"), QDir::currentPath(),
        tr("Analyze files (*.hdr);; DICOM (*.dcm);; NIfTI (*.nii *.nii.gz);; MetaImage (*.mha "
           "*.mhd);; NRRD (*.nrrd *.nhdr);; All files (*)")));
}

void MainWindow::openPath(const QString &path) {
    if (path.isEmpty()) {
        return;
    }
    // Unsaved changes of the mask are saved, discarded or kept by cancelling the open.
    if (!askToSaveChanges()) {
        return;
    }

    // The view settings are reset before the read, because the first image is drawn with them.
    // A failed or cancelled read puts them back, and the name of what is shown (the 3-D
    // window's title) is only taken once the read succeeded.
    ScribbleArea *view = scribbleArea;
    const float oldContrast = view->contrast;
    const float oldBrightness = view->brightness;
    const int oldOrientation = view->orientation;
    const QString oldReadout = view->intensityLabel->text();
    view->contrast = 20.2f;
    view->brightness = 20.0f;
    view->intensityLabel->setText("loading...");
    view->orientation = 1;
    if (!view->loadVolume(path)) {
        view->contrast = oldContrast;
        view->brightness = oldBrightness;
        view->orientation = oldOrientation;
        view->intensityLabel->setText(oldReadout);
        if (!view->lastReadCancelled()) {
            dialogs->message(QMessageBox::Critical, this, tr("Open File"),
                             tr("The volume cannot be opened.\n%1").arg(view->lastError()),
                             QMessageBox::Ok, QMessageBox::NoButton, QString(),
                             view->lastErrorDetails());
        }
        return;
    }
    curFile = path;
    tracheaCheck->hide();
    tracheaCheck->setChecked(false);
    leaveTracheaMode();
    clearAct->setEnabled(false);
    resetFilterCommands();
    axialAct->setChecked(true);
    coronalAct->setChecked(false);
    sagittalAct->setChecked(false);

    // The checked preset made for this scan, before its first slice is drawn.
    presetsForScan();
    sliceSlider->setMaximum(view->dimZ - 1);
    sliceSlider->setEnabled(true);
    if (sliceSlider->value() == view->dimZ / 2) {
        view->renderSlice(view->dimZ / 2);
    }
    sliceSlider->setValue(view->dimZ / 2);

    brightnessSlider->setEnabled(true);
    contrastSlider->setEnabled(true);
    segmentButton->setEnabled(true);
    manualSeedCheck->setEnabled(true);

    QFont infoFont = view->sliceInfoLabel->font();
    infoFont.setPointSize(10);
    infoFont.setWeight(QFont::Bold);
    view->sliceInfoLabel->setFont(infoFont);
    view->sliceInfoLabel->setText(
        QString("%1,%2,%3").arg(view->dimX).arg(view->dimY).arg(view->dimZ / 2));

    mainStatusBar->setMaximumHeight(22);
    if (!statusWidgetsAdded) {
        mainStatusBar->addPermanentWidget(windowLabel, 0);
        mainStatusBar->addPermanentWidget(slicePositionLabel, 0);
        mainStatusBar->addPermanentWidget(view->sliceInfoLabel, 200);
        mainStatusBar->addPermanentWidget(view->progressBar, 0);
        view->progressBar->hide();
        statusWidgetsAdded = true;
    }
    mainStatusBar->show();

    QString title = tr("Orvane - ") + QFileInfo(curFile).fileName();
    if (!view->seriesDescription.isEmpty()) {
        title += " - " + view->seriesDescription;
    }
    setWindowTitle(title);
    // The read is over: the pointer's voxel, or nothing, instead of "loading...".
    view->trackCursor(view->mapFromGlobal(QCursor::pos()));
    showCursorIntensity();
    showSlicePosition();
    for (QAction *zoom : {zoomInAct, zoomOutAct, fitAct}) {
        zoom->setEnabled(true);
    }
    view->setFocus();

    // Nothing of the previous scan's figures stays on the new one.
    view->lungVolume = 0;
    view->tracheaVolume = 0;
    view->segmented = false;
    view->seedCount = 0;
    view->editMode = 0;
    view->seedMode = false;
    manualSeedCheck->setChecked(false);

    openBinaryAct->setEnabled(true);
    imageInfoAct->setEnabled(true);
    for (QMenu *menu : {filterMenu, imageMenu, optionMenu, viewMenu}) {
        menu->setEnabled(true);
    }

    // The new volume is shown unflipped. Undo and redo start afresh (resetFilterCommands); a
    // mask kept from a volume of the same size may be filtered, one of another size waits.
    showFlipMarks();
    enableFilterCommands(view->holdsMask() && view->maskFitsVolume());
    updateMaskCommands();

    setAttribute(Qt::WA_MouseTracking);
    qApp->installEventFilter(this);
}

void MainWindow::openDicomSeries() {
    const QString folder =
        dialogs->getExistingDirectory(this, tr("Open DICOM Series"), QDir::currentPath());
    openPath(folder);
}

void MainWindow::dragEnterEvent(QDragEnterEvent *event) {
    event->acceptProposedAction();
}

void MainWindow::dragMoveEvent(QDragMoveEvent *event) {
    event->accept();
}

void MainWindow::dropEvent(QDropEvent *event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty()) {
        return;
    }
    openPath(urls.first().toLocalFile());
}

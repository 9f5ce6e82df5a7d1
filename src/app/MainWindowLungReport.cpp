// Image > Lung Report: the dialog, and its report made again after every change of the mask.
#include <QTimer>

#include "LungReportDialog.h"
#include "MainWindow.h"
#include "MaskGrid.h"
#include "ScribbleArea.h"

void MainWindow::lungReport() {
    if (!lungReportDialog) {
        lungReportDialog = new LungReportDialog(*dialogs, this);
        lungReportTimer = new QTimer(this);
        lungReportTimer->setSingleShot(true);
        lungReportTimer->setInterval(250);
        connect(lungReportTimer, &QTimer::timeout, this, &MainWindow::updateLungReport);
    }
    lungReportDialog->show();
    lungReportDialog->raise();
    updateLungReport();
}

void MainWindow::scheduleLungReport() {
    if (lungReportDialog && lungReportDialog->isVisible()) {
        lungReportTimer->start();
    }
}

void MainWindow::updateLungReport() {
    ScribbleArea *view = scribbleArea;
    if (!view->holdsMask() || !view->maskFitsVolume()) {
        lungReportDialog->showNoMask();
        return;
    }
    // A copy: the mask may be painted while the report is made.
    lungReportDialog->compute(view->ctVolume(), orvane::maskCopy(*view->maskVolume()),
                              view->fileName, view->tracheaVolume);
}

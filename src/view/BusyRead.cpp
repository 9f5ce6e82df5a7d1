/*
 * Sets up the busy state of a window around a read and undoes it on destruction, also when the
 * read throws. In between, the reader's wait hook pumps events and turns a Cancel press into an
 * exception.
 */
#include "BusyRead.h"

#include <QApplication>
#include <QWidget>

#include "CancelPanel.h"
#include "OperationCancelled.h"
#include "ReaderProcess.h"

BusyRead::BusyRead(QWidget *window, CancelPanel *panel, const QString &what)
    : window_(window), panel_(panel), wasEnabled_(window->isEnabled()) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    window_->setEnabled(false);
    if (panel_) {
        panel_->begin(what);
    }
    orvane::setReaderWaitHook([panel] {
        QCoreApplication::processEvents();
        if (panel && panel->requested()) {
            throw orvane::OperationCancelled();
        }
    });
}

BusyRead::~BusyRead() {
    orvane::setReaderWaitHook({});
    if (panel_) {
        panel_->end();
    }
    // A window that was already disabled stays disabled.
    window_->setEnabled(wasEnabled_);
    QApplication::restoreOverrideCursor();
}

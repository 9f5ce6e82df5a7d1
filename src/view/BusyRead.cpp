#include "BusyRead.h"

#include <QApplication>
#include <QWidget>

#include "ReaderProcess.h"

BusyRead::BusyRead(QWidget *window) : window_(window), wasEnabled_(window->isEnabled()) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    window_->setEnabled(false);
    orvane::setReaderWaitHook([] { QCoreApplication::processEvents(); });
}

BusyRead::~BusyRead() {
    orvane::setReaderWaitHook({});
    window_->setEnabled(wasEnabled_);
    QApplication::restoreOverrideCursor();
}

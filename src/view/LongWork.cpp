/*
 * Holds a window in its busy state during a long command and keeps its events flowing, either from
 * a wait loop beside a worker thread or from the reader's wait hook. Both ways watch the panel's
 * Cancel flag, and the destructor undoes the busy state.
 */
#include "LongWork.h"

#include <QApplication>
#include <QProgressBar>
#include <QWidget>

#include <algorithm>

#include "CancelPanel.h"
#include "ReaderProcess.h"

LongWork::LongWork(QWidget *window, CancelPanel *panel, const QString &what, QProgressBar *bar)
    : window_(window), panel_(panel), bar_(bar), wasEnabled_(window->isEnabled()) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    window_->setEnabled(false);
    if (bar_) {
        bar_->reset();
        bar_->show();
    }
    panel_->begin(what);
}

LongWork::~LongWork() {
    // The hook is shared by the whole program, so it is cleared only if this object set it.
    if (readerHook_) {
        orvane::setReaderWaitHook({});
    }
    panel_->end();
    if (bar_) {
        bar_->hide();
    }
    window_->setEnabled(wasEnabled_);
    QApplication::restoreOverrideCursor();
}

bool LongWork::cancelled() const {
    return panel_->requested();
}

const std::atomic<bool> &LongWork::stopFlag() const {
    return panel_->flag();
}

void LongWork::pumpReaderWaits() {
    // The reader calls its hook every few tens of milliseconds.
    CancelPanel *panel = panel_;
    orvane::setReaderWaitHook([panel] {
        QCoreApplication::processEvents();
        if (panel->requested()) {
            throw orvane::OperationCancelled();
        }
    });
    readerHook_ = true;
}

bool LongWork::waitFor(const std::function<bool()> &ended, const Watch &watch) {
    // Once at once, so that the busy window is drawn even for work shorter than the interval.
    QCoreApplication::processEvents();
    bool stopped = false;
    while (!ended()) {
        if (cancelled()) {
            // The stopped flag keeps stop() to a single call, though the loop may go round many
            // times after Cancel.
            if (!stopped && watch.stop) {
                watch.stop();
            }
            stopped = true;
            // Without leftThreads there is nowhere to put the running thread, so the loop waits
            // for its end.
            if (watch.mayLeave && watch.leftThreads && watch.mayLeave()) {
                return true;
            }
        }
        if (bar_ && watch.fraction) {
            // Held at 99 while the work runs, even when the fraction is already 1.
            bar_->setValue(std::clamp(static_cast<int>(watch.fraction() * 100), 0, 99));
        }
        QCoreApplication::processEvents();
    }
    return false;
}

// The 3-D view of the mask.
#include "MainWindow.h"

#include <QApplication>
#include <QFileInfo>
#include <QProgressBar>

#include <algorithm>
#include <chrono>
#include <future>

#include "BudgetedSurface.h"
#include "CancelPanel.h"
#include "OperationCancelled.h"
#include "RenderDialog.h"
#include "ScribbleArea.h"

namespace {

constexpr int kPumpIntervalMs = 30;

}  // namespace

void MainWindow::renderedImage() {
    ScribbleArea *view = scribbleArea;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    setEnabled(false);
    view->progressBar->reset();
    view->progressBar->show();
    CancelPanel *panel = view->cancelPanel();
    panel->begin(tr("Building the 3-D view"));
    // Built anew from the mask of the moment, painted strokes included, on a thread of its own
    // while this one keeps the window painted; the window takes no input meanwhile, so the
    // mask stays as it is. The surface holds no reference to the mask afterwards.
    orvane::SurfaceProgress progress;
    const orvane::MaskImage *mask = view->maskVolume();
    const orvane::SurfaceBudget budget = surfaceBudget;
    std::future<orvane::BudgetedSurface> build = std::async(
        std::launch::async, [&] { return orvane::buildBudgetedSurface(mask, budget, &progress); });
    QCoreApplication::processEvents();
    while (build.wait_for(std::chrono::milliseconds(kPumpIntervalMs)) !=
           std::future_status::ready) {
        if (panel->requested()) {
            progress.stop = true;
        }
        view->progressBar->setValue(std::clamp(int(progress.fraction * 100), 0, 99));
        QCoreApplication::processEvents();
    }
    orvane::BudgetedSurface surface;
    QString failure;
    // A surface that came after Cancel is not shown either.
    bool cancelled = panel->requested();
    try {
        surface = build.get();
    } catch (const orvane::OperationCancelled &) {
        cancelled = true;
    } catch (const orvane::SurfaceTooLarge &e) {
        failure = tr("The surface of this mask is too large to show: it would have %L1 "
                     "triangles, and still %L2 at 1/%3 of the resolution (at most %L4 are "
                     "shown).\nThe mask is unchanged.")
                      .arg(qulonglong(e.fullTriangles))
                      .arg(qulonglong(e.coarsestTriangles))
                      .arg(budget.maxFactor)
                      .arg(qulonglong(budget.maxTriangles));
    } catch (const std::bad_alloc &) {
        failure = tr("There is not enough memory for the 3-D view.\nThe mask is unchanged.");
    } catch (const std::exception &e) {
        failure = tr("The 3-D view cannot be built: %1\nThe mask is unchanged.")
                      .arg(QString::fromLocal8Bit(e.what()));
    }
    panel->end();
    view->progressBar->hide();
    setEnabled(true);
    QApplication::restoreOverrideCursor();
    if (cancelled) {
        return;
    }
    if (!failure.isEmpty()) {
        dialogs->message(QMessageBox::Critical, this, tr("Render"), failure);
        return;
    }
    try {
        RenderDialog dialog(surface, "Rendering-" + QFileInfo(curFile).fileName(), this);
        dialogs->exec(dialog);
    } catch (const std::bad_alloc &) {
        dialogs->message(QMessageBox::Critical, this, tr("Render"),
                         tr("There is not enough memory to draw the 3-D view.\nThe mask is "
                            "unchanged."));
    }
}

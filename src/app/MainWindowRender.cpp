// The 3-D view of the mask.
#include "MainWindow.h"

#include <QFileInfo>

#include "BudgetedSurface.h"
#include "LongWork.h"
#include "OperationCancelled.h"
#include "RenderDialog.h"
#include "ScribbleArea.h"

void MainWindow::renderedImage() {
    ScribbleArea *view = scribbleArea;
    // Built anew from the mask of the moment, painted strokes included, on a thread of its own;
    // the window takes no input meanwhile, so the mask stays as it is. The surface holds no
    // reference to the mask afterwards.
    orvane::SurfaceProgress progress;
    const orvane::MaskImage *mask = view->maskVolume();
    const orvane::SurfaceBudget budget = surfaceBudget;
    LongWork::Watch watch;
    watch.fraction = [&progress] { return progress.fraction.load(); };
    watch.stop = [&progress] { progress.stop = true; };
    orvane::BudgetedSurface surface;
    QString failure;
    // A surface that came after Cancel is not shown either.
    bool cancelled = false;
    try {
        LongWork busy(this, view->cancelPanel(), tr("Building the 3-D view"), view->progressBar);
        surface =
            busy.run([&] { return orvane::buildBudgetedSurface(mask, budget, &progress); }, watch);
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

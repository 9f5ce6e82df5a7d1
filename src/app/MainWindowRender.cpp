// The 3-D view of the mask.
#include "MainWindow.h"

#include <QApplication>
#include <QFileInfo>

#include "MaskSurface.h"
#include "RenderDialog.h"
#include "ScribbleArea.h"

void MainWindow::renderedImage() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Built anew from the mask of the moment, painted strokes included; the surface shares
    // the mask's voxels, which the modal dialog keeps anyone from editing meanwhile.
    const orvane::MaskSurface surface(scribbleArea->maskVolume());
    RenderDialog dialog(surface.outputPort(), "Rendering-" + QFileInfo(curFile).fileName(), this);
    QApplication::restoreOverrideCursor();
    dialogs->exec(dialog);
}

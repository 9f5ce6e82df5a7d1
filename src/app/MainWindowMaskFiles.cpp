// Mask files: opening a mask onto the loaded volume, saving it, and the prompt on closing.
#include "MainWindow.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "MaskFile.h"
#include "ScribbleArea.h"

namespace {

// The first suffix a file-dialog filter names ("NIfTI (*.nii *.nii.gz)" gives ".nii").
QString firstSuffix(const QString &filter) {
    const QRegularExpressionMatch m = QRegularExpression(R"(\*(\.[^\s)]+))").match(filter);
    return m.hasMatch() ? m.captured(1) : QString(".hdr");
}

}  // namespace

QString MainWindow::maskFileFilters() const {
    return tr("Analyze files (*.hdr)") + ";;" + tr("NIfTI (*.nii *.nii.gz)") + ";;" +
           tr("MetaImage (*.mha *.mhd)") + ";;" + tr("NRRD (*.nrrd *.nhdr)");
}

void MainWindow::openBinary() {
    const QString path = dialogs->getOpenFileName(this, tr("Open Segmentation"),
                                                  QDir::currentPath(), maskFileFilters());
    // Only a mask that is shown names the 3-D window; a cancelled or refused one does not.
    if (path.isEmpty()) {
        return;
    }
    if (!scribbleArea->openMaskFile(path)) {
        if (scribbleArea->lastReadCancelled()) {
            return;
        }
        dialogs->message(QMessageBox::Critical, this, tr("Invalid Segmentation!!"),
                         tr("The segmentation does not appear to be valid.\n"), QMessageBox::Ok,
                         QMessageBox::NoButton, scribbleArea->lastError(),
                         scribbleArea->lastErrorDetails());
        return;
    }
    // The loaded mask replaces the one shown: its unsaved changes first.
    if (!askToSaveChanges()) {
        return;
    }
    curFile = path;
    scribbleArea->applyLoadedMask();
    for (QAction *action : {saveAct, renderAct, addSegAct, subSegAct}) {
        action->setEnabled(true);
    }
    enableFilterCommands(true);
    // The trachea can be added to a lung mask corrected and saved earlier.
    tracheaCheck->show();
    updateMaskCommands();
}

bool MainWindow::save() {
    QString selected = tr("Analyze files (*.hdr)");
    QString path =
        dialogs->getSaveFileName(this, tr("Save Binary"), ".", maskFileFilters(), &selected);
    if (path.isEmpty()) {
        return false;
    }
    // The format follows the extension; a name without one gets the selected filter's.
    if (!orvane::hasMaskExtension(QFile::encodeName(path).toStdString())) {
        path += firstSuffix(selected);
    }
    if (!scribbleArea->saveMask(path)) {
        dialogs->message(
            QMessageBox::Critical, this, tr("Save Binary"),
            tr("The segmentation could not be saved as %1.").arg(QDir::toNativeSeparators(path)),
            QMessageBox::Ok, QMessageBox::NoButton, scribbleArea->lastError(),
            scribbleArea->lastErrorDetails());
        return false;
    }
    return true;
}

void MainWindow::closeEvent(QCloseEvent *event) {
    if (askToSaveChanges()) {
        event->accept();
    } else {
        event->ignore();
    }
}

bool MainWindow::askToSaveChanges() {
    if (!scribbleArea->modified) {
        return true;
    }
    const QMessageBox::StandardButton answer = dialogs->message(
        QMessageBox::Warning, this, tr("Scribble"),
        tr("The image has been modified.\nDo you want to save your changes?"),
        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::NoButton);
    if (answer == QMessageBox::Save) {
        return save();
    }
    return answer == QMessageBox::Discard;
}

// The segmentation commands: the Segment button, the lung and trachea runs, the seed boxes.
#include "MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QSlider>

#include <itkMacro.h>

#include "ScribbleArea.h"

void MainWindow::segmentationSwitch() {
    if (tracheaCheck->isChecked()) {
        clearAct->setChecked(true);
        scribbleArea->editMode = 0;
        scribbleArea->seedMode = true;
        scribbleArea->segmented = false;
        scribbleArea->renderSlice(sliceSlider->value());
        Trachea();
    } else {
        FC();
    }
}

void MainWindow::FC() {
    runSegmentation(manualSeedCheck, -870, tr("The image has been segmented."), true);
}

void MainWindow::Trachea() {
    runSegmentation(tracheaCheck, -970, tr("Trachea has been segmented."), false);
}

void MainWindow::runSegmentation(QCheckBox *seedBox, int mean, const QString &finished,
                                 bool lungs) {
    if (seedBox->isChecked() && scribbleArea->seedCount == 0) {
        dialogs->message(QMessageBox::Critical, this, tr("No Input Seed!!"),
                         tr("You have selected to input manual seeds, please\nmanually input seeds "
                            "or switch to automatic seed\nselection mode."));
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Events are pumped during the run: no input may start another run meanwhile.
    setEnabled(false);
    QString failure;
    try {
        scribbleArea->doFC(mean, 50);
    } catch (const itk::ExceptionObject &e) {
        failure = QString::fromLocal8Bit(e.GetDescription());
    } catch (const std::bad_alloc &) {
        failure = tr("There is not enough memory for the segmentation.");
    } catch (const std::exception &e) {
        failure = QString::fromLocal8Bit(e.what());
    }
    QApplication::restoreOverrideCursor();
    setEnabled(true);
    if (!failure.isEmpty()) {
        dialogs->message(QMessageBox::Critical, this, tr("Segmentation failed"), failure);
        return;
    }

    saveAct->setEnabled(false);
    dialogs->message(QMessageBox::Information, this, tr("Finished"), finished);
    for (QAction *action : {saveAct, renderAct, addSegAct, subSegAct}) {
        action->setEnabled(true);
    }
    scribbleArea->computeLungVolume();
    enableFilterCommands(true);
    tracheaCheck->show();
    if (lungs) {
        clearAct->setEnabled(true);
    }
}

void MainWindow::seedFlag() {
    ScribbleArea *view = scribbleArea;
    if (tracheaCheck->isChecked()) {
        segmentButton->setText("Segment Trachea");
        view->seedCount = 0;
        view->editMode = 0;
        view->tracheaMode = true;
    } else if (view->tracheaMode) {
        leaveTracheaMode();
    }
    // Also after the trachea box: its clicks place seeds only with the manual box checked.
    view->seedMode = manualSeedCheck->isChecked();
}

void MainWindow::leaveTracheaMode() {
    scribbleArea->tracheaMode = false;
    segmentButton->setText("Segment");
}

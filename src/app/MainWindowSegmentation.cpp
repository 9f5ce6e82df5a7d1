// The segmentation commands: the Segment button, the lung and trachea runs, the seed boxes.
#include "MainWindow.h"

#include <QAction>
#include <QCheckBox>
#include <QFileInfo>
#include <QPushButton>
#include <QSlider>

#include <itkMacro.h>

#include "OperationCancelled.h"
#include "ScribbleArea.h"
#include "SegmentationRun.h"

// Runs the trachea or the lung segmentation, as the trachea box says. For the trachea the view's
// state is copied first and then put into seeding state, with the overlay cleared, edit mode 0,
// seeding on and segmented false. The copies let a run that ends without a result be undone here.
void MainWindow::segmentationSwitch() {
    if (tracheaCheck->isChecked()) {
        ScribbleArea *view = scribbleArea;
        const bool wasCleared = clearAct->isChecked();
        const int editMode = view->editMode;
        const bool seedMode = view->seedMode;
        const bool segmented = view->segmented;
        clearAct->setChecked(true);
        view->editMode = 0;
        view->seedMode = true;
        view->segmented = false;
        view->renderSlice(sliceSlider->value());
        // Returns normally when the run is refused, cancelled or fails too, since runSegmentation
        // handles those cases itself. The outcome is therefore read from segmented, which was set
        // to false just before.
        Trachea();
        // Only a finished run sets segmented: a refused or failed one gives the view back. The
        // trachea box hid the overlay for seeding; a mask that existed is shown again.
        if (view->segmented) {
            clearAct->setChecked(false);  // the mask is on display
        } else {
            clearAct->setChecked(wasCleared);
            view->seedMode = seedMode;
            view->segmented = segmented;
            view->editMode = editMode;
            // Ticking the trachea box already set editMode to 0 in seedFlag, so the saved value
            // can be 0 although a mask exists. The mode is then taken from the menu: 2 when
            // subSegAct is checked, otherwise 1. Without this, a cancelled run would leave the
            // mask shown but the view in mode 0.
            if (segmented && editMode == 0) {
                view->editMode = subSegAct->isChecked() ? 2 : 1;
            }
            view->renderSlice(sliceSlider->value());
        }
    } else {
        FC();
    }
}

// The lung run takes its seeds from clicks when the manual box is checked and uses a mean of -870.
// Declining the save question ends the command before anything has changed.
void MainWindow::FC() {
    // A lung run replaces the mask: its unsaved changes first.
    if (scribbleArea->hasMask() && !askToSaveChanges()) {
        return;
    }
    runSegmentation(manualSeedCheck, -870, tr("The image has been segmented."), true);
}

// The trachea run uses a mean of -970 and asks no save question. Its seed box is the trachea box
// itself, so from segmentationSwitch it cannot start without a placed seed.
void MainWindow::Trachea() {
    runSegmentation(tracheaCheck, -970, tr("Trachea has been segmented."), false);
}

// Shared course of both runs: check the seeds, run doFC, turn each kind of failure into a text,
// then either report it or enable the commands that need a mask. The specific exceptions are
// caught before std::exception, because a handler for the base class placed earlier would take
// them and lose their advice.
void MainWindow::runSegmentation(QCheckBox *seedBox, int mean, const QString &finished,
                                 bool lungs) {
    if (seedBox->isChecked() && scribbleArea->seedCount == 0) {
        // The trachea has no automatic seed to switch to.
        const QString text =
            lungs ? tr("You have selected to input manual seeds, please\nmanually input seeds "
                       "or switch to automatic seed\nselection mode.")
                  : tr("The trachea is found from seeds you place.\nClick one or more seeds "
                       "inside the trachea (the dark air\ntube in the slices near the neck) and "
                       "press \"Segment Trachea\" again.");
        dialogs->message(QMessageBox::Critical, this, tr("No Input Seed!!"), text);
        return;
    }
    // The run shows the busy window and Cancel while it lasts (ScribbleArea::doFC).
    QString title = tr("Segmentation failed");
    // Stays empty on success; any text in it means the run failed. Cancelling has its own flag,
    // because it ends the command without a message.
    QString failure;
    bool cancelled = false;
    try {
        // A false return is reported as a missing volume; the other failures arrive as exceptions.
        if (!scribbleArea->doFC(mean, 50)) {
            failure =
                segmentationFailure(lungs, tr("No volume is loaded: open one first."), QString());
        }
    } catch (const orvane::NoTracheaFound &e) {
        failure = segmentationFailure(
            lungs,
            tr("No trachea was found from the seeds you placed.\nClick one or more seeds inside "
               "the trachea (the dark air tube in the slices near the neck) and segment again."),
            QString::fromLocal8Bit(e.what()));
    } catch (const orvane::LungMaskOutsideBody &e) {
        title = tr("No Lungs Found");
        failure = segmentationFailure(
            lungs,
            tr("The automatic seeds grew into the air around the body (%1).\nThe mask is as it "
               "was. Check \"Manual Seed Select.\", click a seed in each lung and segment again.")
                .arg(QString::fromStdString(e.what())),
            QString());
    } catch (const orvane::NoSeedError &e) {
        title = tr("No Seed Found");
        failure = tr("No seed was found in the lungs: %1.\nCheck \"Manual Seed Select.\" and "
                     "click seeds in the lungs.")
                      .arg(QString::fromStdString(e.what()));
    } catch (const orvane::OperationCancelled &) {
        cancelled = true;  // stopped in the propagation, before the mask changed
    } catch (const std::bad_alloc &) {
        failure = segmentationFailure(
            lungs,
            tr("There is not enough memory for the segmentation.\nClose other programs, or open "
               "a smaller volume, and segment again."),
            QString());
    } catch (const itk::ExceptionObject &e) {
        failure = segmentationFailure(lungs, QString(), QString::fromLocal8Bit(e.GetDescription()));
    } catch (const std::exception &e) {
        failure = segmentationFailure(lungs, QString(), QString::fromLocal8Bit(e.what()));
    }
    // Done before the outcome is looked at, so the commands are brought up to date after a
    // cancelled or failed run as well.
    updateMaskCommands();
    if (cancelled) {
        return;
    }
    if (!failure.isEmpty()) {
        dialogs->message(QMessageBox::Critical, this, title, failure);
        return;
    }

    // Save stays disabled while the closing message is put up; the loop below enables it again
    // along with the other mask commands.
    saveAct->setEnabled(false);
    // The warning is looked at for lung runs only, so one left from an earlier lung run is not
    // repeated after a trachea run.
    if (lungs && !scribbleArea->lungMaskWarning.isEmpty()) {
        dialogs->message(QMessageBox::Warning, this, tr("Finished"),
                         finished + "\n\n" +
                             tr("Warning: %1. The seeds you placed may lie outside the "
                                "lungs: check the mask, or click a seed in each lung and "
                                "segment again.")
                                 .arg(scribbleArea->lungMaskWarning));
    } else {
        dialogs->message(QMessageBox::Information, this, tr("Finished"), finished);
    }
    for (QAction *action : {saveAct, renderAct, addSegAct, subSegAct}) {
        action->setEnabled(true);
    }
    scribbleArea->computeLungVolume();
    enableFilterCommands(true);
    // The trachea box is offered once a run has succeeded.
    tracheaCheck->show();
    if (lungs) {
        clearAct->setEnabled(true);
    }
}

// Builds the message in up to three parts: which organ of which file failed, the cause, and the
// technical detail. An empty cause is replaced by general advice, as for an ITK error; an empty
// detail leaves out the last part.
QString MainWindow::segmentationFailure(bool lungs, const QString &cause,
                                        const QString &detail) const {
    const QString file = QFileInfo(scribbleArea->fileName).fileName();
    QString text = lungs ? tr("The lungs of %1 could not be segmented.").arg(file)
                         : tr("The trachea of %1 could not be segmented.").arg(file);
    text += "\n" + (cause.isEmpty() ? tr("The mask is as it was. Check that the volume is a chest "
                                         "CT in Hounsfield units; place seeds by hand (\"Manual "
                                         "Seed Select.\") inside the lungs, or open the volume "
                                         "again, and segment again.")
                                    : cause);
    if (!detail.isEmpty()) {
        text += "\n\n" + tr("Details: %1").arg(detail.trimmed());
    }
    return text;
}

// Brings the button text, the mode and the seeding state in line with the two seed boxes.
void MainWindow::seedFlag() {
    ScribbleArea *view = scribbleArea;
    if (tracheaCheck->isChecked()) {
        segmentButton->setText("Segment Trachea");
        // Seeds placed earlier do not count for the trachea: with the count at 0, runSegmentation
        // refuses to start until a new one is clicked.
        view->seedCount = 0;
        view->editMode = 0;
        view->tracheaMode = true;
    } else if (view->tracheaMode) {
        leaveTracheaMode();
    }
    // The trachea is found from clicked seeds only: its box makes clicks place them, as the
    // manual box does.
    view->seedMode = manualSeedCheck->isChecked() || tracheaCheck->isChecked();
}

// Resets only the mode and the button text. seedMode and seedCount are left alone, so a caller
// that needs them changed does it itself, as seedFlag does for seedMode.
void MainWindow::leaveTracheaMode() {
    scribbleArea->tracheaMode = false;
    segmentButton->setText("Segment");
}

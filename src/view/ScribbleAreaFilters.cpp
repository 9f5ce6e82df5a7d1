// The Filtering menu's operations on the mask, the binary threshold, undo and redo.
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <atomic>
#include <cstring>
#include <memory>

#include <itkMacro.h>

#include "Dialogs.h"
#include "LongWork.h"
#include "MaskFilters.h"
#include "MaskGrid.h"
#include "MaskMeasurement.h"
#include "ScribbleArea.h"
#include "SegmentationRun.h"

// The static fallback is built on first use and shared by all views; a replacement set through
// setDialogs is not owned here and must outlive its use.
Dialogs &ScribbleArea::dialogs() {
    static QtDialogs qtDialogs;
    return dialogSeam ? *dialogSeam : qtDialogs;
}

bool ScribbleArea::canUndo() const {
    return hasMask() && history.canUndo();
}

bool ScribbleArea::canRedo() const {
    return hasMask() && history.canRedo();
}

// Copies into the existing image, so the mask pointer and its grid stay the same. On a size
// mismatch it returns silently with mask and trachea volume untouched; callers make sure of the
// size first.
void ScribbleArea::replaceMaskVoxels(const orvane::MaskImage &result) {
    orvane::MaskImage *target = maskVolume();
    const std::size_t n = target->GetBufferedRegion().GetNumberOfPixels();
    if (result.GetBufferedRegion().GetSize() != target->GetBufferedRegion().GetSize()) {
        return;
    }
    // The voxel count serves as the byte count, which relies on mask voxels of one byte.
    std::memcpy(target->GetBufferPointer(), result.GetBufferPointer(), n);
    tracheaVolume = 0.0f;  // filter results hold 0 and 255 only
}

void ScribbleArea::beginMaskChange() {
    if (!maskFitsVolume()) {
        // Nothing to give back of a mask of another size; an empty one stands for "no mask".
        history.clear();
        mask = orvane::maskOnGrid(ctVolume());
        // This blank mask is what the snapshot below records, so undoing the first change gives an
        // all-zero mask.
        mask->FillBuffer(0);
    }
    // The snapshot has to be taken while the mask still holds its old voxels; touchAll then marks
    // the whole mask as about to change, where painting would touch only a part.
    history.begin(*mask);
    history.touchAll(*mask);
}

void ScribbleArea::endMaskChange() {
    history.commit(*mask);
    emit historyChanged();
}

void ScribbleArea::cancelMaskChange() {
    history.cancel();
    emit historyChanged();
}

void ScribbleArea::measureTracheaVolume() {
    tracheaVolume = orvane::voxelsToMillilitres(orvane::countLabel(mask, orvane::kTracheaLabel),
                                                ctVolume()->GetSpacing());
}

// Works in two stages: the thread computes a result from a private copy, then this function writes
// it into the mask. Until the second stage nothing visible has changed, so cancel and failure need
// no rollback and leave no undo step.
bool ScribbleArea::runMaskFilter(const orvane::MaskFilterStep &step) {
    // The filter runs on a thread of its own, on its own copy of the mask, so that Cancel can
    // return at once and leave it to finish with what it holds.
    struct Work {
        orvane::FilterProgress progress;
        orvane::MaskImage::Pointer input;
        std::atomic<bool> copied{false};
    };
    // Shared ownership, because after a cancel the thread outlives this call and still uses the
    // progress and its copy.
    auto work = std::make_shared<Work>();
    // Read by the thread until copied becomes true; mayLeave keeps this function from returning
    // before that, so the mask cannot change under the copy.
    const orvane::MaskImage *mask = maskVolume();
    LongWork::Watch watch;
    watch.fraction = [work] { return work->progress.fraction(); };
    // Cancelled: the mask is let go of once the copy is made (a few milliseconds).
    watch.mayLeave = [work] { return work->copied.load(); };
    // A thread left behind by Cancel is handed to this list, which the destructor joins.
    watch.leftThreads = &abandonedFilters;
    orvane::MaskImage::Pointer result;
    QString failure;
    try {
        LongWork busy(window(), cancelPanel(), tr("Filtering the mask"), progressBar);
        result = busy.run(
            [work, mask, step] {
                try {
                    work->input = orvane::maskCopy(*mask);
                } catch (...) {
                    // Set on failure too; otherwise a cancel would wait for a copy that is never
                    // going to be made.
                    work->copied = true;
                    throw;
                }
                work->copied = true;
                orvane::MaskImage::Pointer filtered =
                    orvane::applyMaskFilter(*work->input, step, &work->progress);
                // Frees the copy as soon as it has been used, instead of when the last owner of
                // work goes.
                work->input = nullptr;
                return filtered;
            },
            watch);
    } catch (const orvane::OperationCancelled &) {
        // Cancelling was the user's own choice, so no message is shown.
        return false;
    } catch (const itk::ExceptionObject &e) {
        failure = QString::fromLocal8Bit(e.GetDescription());
    } catch (const std::bad_alloc &) {
        failure = tr("There is not enough memory for the filter.");
    } catch (const std::exception &e) {
        failure = QString::fromLocal8Bit(e.what());
    }
    // A null result stands for all three failures above, with failure holding the text for the
    // message.
    if (!result) {
        dialogs().message(QMessageBox::Critical, this, tr("Filter failed"),
                          tr("The mask is unchanged.\n%1").arg(failure));
        return false;
    }
    beginMaskChange();
    replaceMaskVoxels(*result);
    // The voxels are in the mask now; the result's memory is given back before drawing and
    // measuring.
    result = nullptr;
    endMaskChange();
    redoVolume = showChangedMask();
    return true;
}

float ScribbleArea::showChangedMask() {
    modified = true;  // unsaved until the next save, also after an earlier one
    renderSlice(currentSlice);
    // Measured each time: a volume kept from an earlier undo may belong to another mask.
    return computeLungVolume();
}

void ScribbleArea::undoableFilter(const QString &title, orvane::MaskFilterKind kind) {
    if (!hasMask()) {
        return;
    }
    // ok tells a cancelled dialog from an accepted one; the number alone cannot, as 0 is a valid
    // radius. The dialog starts at 2 and accepts 0 to 10.
    bool ok = false;
    const int radius = dialogs().getInt(this, title, tr("Set Radius:"), 2, 0, 10, 1, &ok);
    if (!ok) {
        return;
    }
    QCoreApplication::processEvents();  // the dialog leaves the screen before the work
    runMaskFilter({kind, radius});
}

void ScribbleArea::medianFilter() {
    undoableFilter(tr("Median Filter"), orvane::MaskFilterKind::Median);
}

void ScribbleArea::binaryHoleFillingFilter() {
    undoableFilter(tr("Binary Hole Filling Filter"), orvane::MaskFilterKind::HoleFilling);
}

void ScribbleArea::dilateFilter() {
    undoableFilter(tr("Dilate Filter"), orvane::MaskFilterKind::Dilate);
}

void ScribbleArea::erodeFilter() {
    undoableFilter(tr("Erode Filter"), orvane::MaskFilterKind::Erode);
}

void ScribbleArea::gaussianFilter(int i) {
    if (!hasMask()) {
        return;
    }
    // The step's second value, a radius for the other kinds, carries the variance here.
    runMaskFilter({orvane::MaskFilterKind::Gaussian, i});
}

void ScribbleArea::undoFilter() {
    // history.undo writes the earlier voxels into the mask in place and reports false when there
    // is no step, in which case nothing is redrawn or signalled.
    if (hasMask() && history.undo(*mask)) {
        // A restored mask can hold trachea voxels again, so their volume is counted anew rather
        // than assumed to be 0.
        measureTracheaVolume();
        undoVolume = showChangedMask();
        emit historyChanged();
    }
}

void ScribbleArea::redoFilter() {
    if (hasMask() && history.redo(*mask)) {
        measureTracheaVolume();
        redoVolume = showChangedMask();
        emit historyChanged();
    }
}

void ScribbleArea::buildThresholdDialog() {
    thresholdDialog.setWindowTitle(tr("Binary threshold"));
    auto *rows = new QVBoxLayout(&thresholdDialog);
    rows->setContentsMargins(4, 4, 4, 4);
    rows->setSpacing(2);
    const auto row = [rows](const QString &text, QSpinBox *spin) {
        auto *line = new QHBoxLayout;
        line->setSpacing(2);
        line->addWidget(new QLabel(text));
        line->addWidget(spin);
        // Adding the line to the dialog's layout makes the dialog the parent of the label and the
        // spin box, which is what the view's destructor tests.
        rows->addLayout(line);
        spin->setRange(-3000, 3000);
        spin->setSingleStep(1);
    };
    row(tr("Lower thresold (HU) = "), lowerThresholdSpin);
    row(tr("Upper thresold (HU) = "), upperThresholdSpin);
    auto *ok = new QPushButton(tr("OK"));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    rows->addLayout(buttons);
    connect(ok, &QPushButton::released, this, &ScribbleArea::binary);
    // 200 x 100, or larger where the rows would not fit in it at the user's font.
    rows->activate();
    // Each side is enlarged separately: a size hint of 230 x 90 gives 230 x 100.
    thresholdDialog.setFixedSize(QSize(200, 100).expandedTo(thresholdDialog.sizeHint()));
}

void ScribbleArea::binaryThresholdFilter() {
    if (!hasVolume()) {
        return;
    }
    // The layout doubles as the sign that the dialog was built. Building it again would add a
    // second OK button and move the spin boxes.
    if (!thresholdDialog.layout()) {
        buildThresholdDialog();
    }
    lowerThresholdSpin->setValue(0);
    upperThresholdSpin->setValue(0);
    dialogs().exec(thresholdDialog);
}

void ScribbleArea::binary() {
    // Closes the dialog first, so that a message or the work that follows does not run behind it;
    // the spin boxes keep their values.
    thresholdDialog.done(QDialog::Accepted);
    if (!hasVolume()) {
        return;
    }
    const int lower = lowerThresholdSpin->value();
    const int upper = upperThresholdSpin->value();
    // Equal limits are allowed: 0 and 0 select the voxels of exactly 0 HU.
    if (lower > upper) {
        dialogs().message(QMessageBox::Warning, this, tr("Binary threshold"),
                          tr("The lower threshold (%1 HU) is above the upper threshold (%2 HU).\n"
                             "The mask is unchanged.")
                              .arg(lower)
                              .arg(upper));
        return;
    }
    try {
        maskFilter->SetInput(ctVolume());
        maskFilter->SetOutsideValue(0);
        maskFilter->SetInsideValue(255);
        // Both limits belong to the range: with -950 and -400 a voxel of -950 or -400 becomes 255
        // and one of -399 becomes 0.
        maskFilter->SetLowerThreshold(static_cast<float>(lower));
        maskFilter->SetUpperThreshold(static_cast<float>(upper));
        maskFilter->Update();
        orvane::MaskImage::Pointer result = maskFilter->GetOutput();
        result->DisconnectPipeline();
        // The filter lets go of the CT volume and of the result: the mask is its own image.
        maskFilter = MaskFilter::New();
        // Opened only once the threshold result exists. It also creates a mask of the volume's
        // size when none fits, which replaceMaskVoxels needs.
        beginMaskChange();
        replaceMaskVoxels(*result);
        endMaskChange();
    } catch (const std::bad_alloc &) {
        // The failed filter still refers to the CT volume; a fresh one lets go of it.
        maskFilter = MaskFilter::New();
        cancelMaskChange();
        dialogs().message(QMessageBox::Critical, this, tr("Binary threshold"),
                          tr("There is not enough memory for the mask."));
        return;
    }
    segmented = true;
    // Has to come before renderSlice, which leaves the mask out while editMode is 0.
    editMode = 1;
    tracheaVolume = 0.0f;
    renderSlice(currentSlice);
    modified = true;
    redoVolume = computeLungVolume();
}

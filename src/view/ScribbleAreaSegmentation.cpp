// A segmentation run on the loaded volume: seeds, connectivity, then the lung mask or the
// trachea marks.
#include <QProgressBar>

#include <algorithm>
#include <atomic>
#include <iostream>

#include "LongWork.h"
#include "MaskMeasurement.h"
#include "OperationCancelled.h"
#include "ScribbleArea.h"
#include "SegmentationRun.h"

bool ScribbleArea::doFC(int mean, int sigma) {
    const orvane::CtImage *ct = ctVolume();
    if (!ct) {
        return false;
    }
    LongWork busy(window(), cancelPanel(),
                  tracheaMode ? tr("Segmenting the trachea") : tr("Segmenting the lungs"),
                  progressBar);
    std::vector<int> seedList(seeds, seeds + seedCount);
    orvane::ConnectivityRun run;
    run.mean = mean;
    run.sigma = sigma;
    run.automaticSeed = !seedMode;
    run.checkLungMask = !tracheaMode;
    run.moveSeedsToLumen = tracheaMode;
    run.tracheaSearchLevels = tracheaMode;
    orvane::ConnectivityRunReport report;
    run.report = &report;
    run.seedLines = &std::cout;
    // Straight from the CT values into the map, on the busy window's thread: the progress calls
    // only note the level for the bar, and stop the propagation once Cancel was pressed. Cancel
    // leaves the seeds and the mask as they are, also when pressed after the last call.
    std::atomic<int> level{10000};
    const std::atomic<bool> &stop = busy.stopFlag();
    run.progress = [&level, &stop](int l) {
        level = l;
        if (stop) {
            throw orvane::OperationCancelled();
        }
    };
    LongWork::Watch watch;
    watch.fraction = [&level] { return float(10000 - level.load()) / 10000.0f; };
    const orvane::CtImage::Pointer map =
        busy.run([&] { return orvane::runConnectivity(ct, seedList, run); }, watch);
    // The automatic seed stays in the list, as every run's seeds do.
    seedCount = static_cast<int>(seedList.size());
    std::copy(seedList.begin(), seedList.end(), seeds);

    // One undo step, also for the first mask (undone to an empty one).
    beginMaskChange();
    try {
        if (tracheaMode) {
            markTrachea(map);
        } else {
            commitMask(map);
            lungMaskWarning = QString::fromStdString(report.lungMaskWarning);
        }
    } catch (...) {
        cancelMaskChange();
        throw;
    }
    endMaskChange();
    segmented = true;
    editMode = 1;
    renderSlice(currentSlice);
    modified = true;
    return true;
}

void ScribbleArea::markTrachea(orvane::CtImage *map) {
    progressBar->reset();
    progressBar->show();
    orvane::TracheaRun run;
    try {
        // The object stays in memory: nothing is written into the working folder.
        run = orvane::extractTrachea(ctVolume(), map, maskVolume(), "");
    } catch (...) {
        progressBar->hide();
        throw;
    }
    progressBar->hide();
    // Every trachea voxel of the mask: marks of an earlier run from other seeds stay, and count.
    measureTracheaVolume();
}

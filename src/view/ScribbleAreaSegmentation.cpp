// A segmentation run on the loaded volume: seeds, connectivity, then the lung mask or the
// trachea marks.
#include <QLabel>
#include <QProgressBar>

#include <algorithm>
#include <atomic>
#include <functional>
#include <iostream>
#include <memory>

#include "FuzzyConnectedness.h"
#include "LongWork.h"
#include "MaskMeasurement.h"
#include "OperationCancelled.h"
#include "ScribbleArea.h"
#include "SegmentationRun.h"

void ScribbleArea::showStatusLabels() {
    if (sliceInfoLabel) {
        sliceInfoLabel->show();
    }
    if (intensityLabel) {
        intensityLabel->show();
    }
}

orvane::CtImage::Pointer ScribbleArea::propagate(
    LongWork &busy,
    const std::function<orvane::CtImage::Pointer(orvane::ConnectivityProgress)> &work) {
    // The propagation runs on a thread of its own; its progress calls only note the level and
    // stop it once Cancel was pressed.
    auto level = std::make_shared<std::atomic<int>>(10000);
    const std::atomic<bool> &stop = busy.stopFlag();
    LongWork::Watch watch;
    watch.fraction = [level] { return float(10000 - level->load()) / 10000.0f; };
    try {
        orvane::CtImage::Pointer map = busy.run(
            [&work, level, &stop] {
                return work([level, &stop](int l) {
                    level->store(l);
                    if (stop) {
                        throw orvane::OperationCancelled();
                    }
                });
            },
            watch);
        showStatusLabels();
        return map;
    } catch (...) {
        showStatusLabels();
        throw;
    }
}

void ScribbleArea::computeConnectivity(const int *input, int sigma, int mean, const int *seedList,
                                       int count, int *output) {
    const orvane::ConnectivityParams params = orvane::connectivityParams(ctVolume(), mean, sigma);
    LongWork busy(window(), cancelPanel(), tr("Segmenting the lungs"), progressBar);
    propagate(busy, [&](orvane::ConnectivityProgress progress) {
        orvane::computeFuzzyConnectedness(input, params, seedList, count, output, progress);
        return orvane::CtImage::Pointer();
    });
}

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
    // Straight from the CT values into the map; Cancel leaves the seeds and the mask as they
    // are, also when pressed after the propagation's last progress call.
    orvane::CtImage::Pointer map = propagate(busy, [&](orvane::ConnectivityProgress progress) {
        run.progress = std::move(progress);
        return orvane::runConnectivity(ct, seedList, run);
    });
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

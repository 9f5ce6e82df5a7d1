// A segmentation run on the loaded volume: seeds, connectivity, then the lung mask or the
// trachea marks.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>

#include <algorithm>
#include <iostream>
#include <memory>

#include "CancelPanel.h"
#include "FuzzyConnectedness.h"
#include "MaskMeasurement.h"
#include "OperationCancelled.h"
#include "ScribbleArea.h"
#include "SegmentationRun.h"

orvane::ConnectivityProgress ScribbleArea::eventPump() {
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    return [this, clock](int level) {
        if (clock->elapsed() < kPumpIntervalMs) {
            return;
        }
        clock->restart();
        QCoreApplication::processEvents();
        if (cancelPanel()->requested()) {
            throw orvane::OperationCancelled();
        }
        progressBar->show();
        progressBar->setValue((10000 - level) * 100 / 10000);
    };
}

void ScribbleArea::endConnectivityProgress() {
    progressBar->hide();
    if (sliceInfoLabel) {
        sliceInfoLabel->show();
    }
    if (intensityLabel) {
        intensityLabel->show();
    }
}

void ScribbleArea::computeConnectivity(const int *input, int sigma, int mean, const int *seedList,
                                       int count, int *output) {
    const orvane::ConnectivityParams params = orvane::connectivityParams(ctVolume(), mean, sigma);
    try {
        orvane::computeFuzzyConnectedness(input, params, seedList, count, output, eventPump());
    } catch (...) {
        endConnectivityProgress();
        throw;
    }
    endConnectivityProgress();
}

bool ScribbleArea::doFC(int mean, int sigma) {
    const orvane::CtImage *ct = ctVolume();
    if (!ct) {
        return false;
    }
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
    // The same propagation as computeConnectivity, straight from the CT values into the map.
    run.progress = eventPump();
    orvane::CtImage::Pointer map;
    try {
        map = orvane::runConnectivity(ct, seedList, run);
    } catch (...) {
        endConnectivityProgress();
        throw;
    }
    endConnectivityProgress();
    // Cancel pressed after the last progress call: the seeds and the mask stay as they are.
    if (cancelPanel()->requested()) {
        throw orvane::OperationCancelled();
    }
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

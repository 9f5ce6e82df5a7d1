// A segmentation run on the loaded volume: seeds, connectivity, then the lung mask or the
// trachea marks.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>

#include <algorithm>
#include <iostream>
#include <stdexcept>

#include "AutomaticSeed.h"
#include "ConnectivityInput.h"
#include "FuzzyConnectedness.h"
#include "MaskMeasurement.h"
#include "ScribbleArea.h"
#include "TracheaSearch.h"
#include "VolumeWriter.h"

namespace {

// Progress and event pumping at most this often during the propagation.
constexpr qint64 kPumpIntervalMs = 30;

}  // namespace

void ScribbleArea::computeConnectivity(const int *input, int sigma, int mean, const int *seedList,
                                       int count, int *output) {
    orvane::ConnectivityParams params;
    params.dimX = dimX;
    params.dimY = dimY;
    params.dimZ = dimZ;
    const auto spacing = ctVolume()->GetSpacing();
    for (int i = 0; i < 3; ++i) {
        params.spacing[i] = spacing[i];
    }
    params.sigma = sigma;
    params.mean = mean;

    QElapsedTimer clock;
    clock.start();
    const auto pump = [&](int level) {
        if (clock.elapsed() < kPumpIntervalMs) {
            return;
        }
        clock.restart();
        QCoreApplication::processEvents();
        progressBar->show();
        progressBar->setValue((10000 - level) * 100 / 10000);
    };
    const auto finish = [this] {
        progressBar->hide();
        if (sliceInfoLabel) {
            sliceInfoLabel->show();
        }
        if (intensityLabel) {
            intensityLabel->show();
        }
    };
    try {
        orvane::computeFuzzyConnectedness(input, params, seedList, count, output, pump);
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

bool ScribbleArea::doFC(int mean, int sigma) {
    const orvane::CtImage *ct = ctVolume();
    if (!ct) {
        return false;
    }
    std::vector<int> input = orvane::integerCopy(ct);
    if (!seedMode && seedCount < orvane::kMaxSeeds) {
        const orvane::AutomaticSeedResult seed = orvane::findAutomaticSeed(ct);
        if (seed.found) {
            orvane::appendSeed(seeds, seedCount, seed.linearIndex);
        }
    }
    for (int i = 0; i < seedCount; ++i) {
        std::cout << orvane::seedLine(seeds[i], dimX, dimY, input) << std::endl;
    }

    std::vector<int> connectivity(input.size(), 0);
    computeConnectivity(input.data(), sigma, mean, seeds, seedCount, connectivity.data());
    input = {};
    orvane::CtImage::Pointer map = orvane::connectivityImage(ct, connectivity);
    connectivity = {};

    if (tracheaMode) {
        markTrachea(map);
    } else {
        commitMask(map);
    }
    segmented = true;
    editMode = 1;
    renderSlice(currentSlice);
    modified = true;
    return true;
}

void ScribbleArea::markTrachea(orvane::CtImage *map) {
    const orvane::TracheaSearchResult found = orvane::searchTracheaThreshold(map);
    const auto *object = found.object->GetBufferPointer();
    const std::size_t n = found.object->GetBufferedRegion().GetNumberOfPixels();
    if (std::none_of(object, object + n, [](unsigned char v) { return v > 1; })) {
        throw std::runtime_error(tr("No trachea was found from these seeds.").toStdString());
    }
    // Written before the mask is touched, so that a failed write changes nothing.
    orvane::writeByteVolume(found.unfiltered, "outhis.hdr");

    if (!hasMask()) {
        auto empty = orvane::CtImage::New();
        empty->CopyInformation(map);
        empty->SetRegions(map->GetBufferedRegion());
        empty->Allocate(true);
        commitMask(empty);
    }
    progressBar->reset();
    progressBar->show();
    const std::int64_t marked = orvane::markTrachea(found.object, maskVolume());
    maskFilter->Update();
    progressBar->hide();
    tracheaVolume = orvane::voxelsToMillilitres(marked, ctVolume()->GetSpacing());
}

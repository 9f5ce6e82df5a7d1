#include "SegmentationRun.h"

#include <algorithm>
#include <stdexcept>

#include "AutomaticSeed.h"
#include "ConnectivityInput.h"
#include "ObjectInsideBody.h"
#include "SeedList.h"
#include "VolumeWriter.h"

namespace orvane {

void setLungMaskRule(MaskCommitFilter *filter) {
    filter->SetOutsideValue(0);
    filter->SetInsideValue(255);
    filter->SetLowerThreshold(1.0f);
    filter->SetUpperThreshold(10000.0f);
}

ConnectivityParams connectivityParams(const CtImage *ct, int mean, int sigma, int threads) {
    const auto size = ct->GetBufferedRegion().GetSize();
    ConnectivityParams params;
    params.dimX = static_cast<int>(size[0]);
    params.dimY = static_cast<int>(size[1]);
    params.dimZ = static_cast<int>(size[2]);
    for (int d = 0; d < 3; ++d) {
        params.spacing[d] = ct->GetSpacing()[d];
    }
    params.mean = mean;
    params.sigma = sigma;
    params.threads = threads;
    return params;
}

CtImage::Pointer runConnectivity(const CtImage *ct, std::vector<int> &seeds,
                                 const ConnectivityRun &run) {
    std::vector<int> used = seeds;
    if (run.automaticSeed && static_cast<int>(used.size()) < kMaxSeeds) {
        const AutomaticSeedResult automatic = findAutomaticSeed(ct);
        for (const SeedPoint &seed : automatic.seeds) {
            if (static_cast<int>(used.size()) < kMaxSeeds) {
                used.push_back(seed.linearIndex);
            }
        }
        if (used.empty()) {
            throw NoSeedError(automatic.failure);
        }
    }
    VoxelBuffer input = integerCopy(ct);
    const auto size = ct->GetBufferedRegion().GetSize();
    const int dimX = static_cast<int>(size[0]);
    const int dimY = static_cast<int>(size[1]);
    if (run.seedLines) {
        for (int s : used) {
            *run.seedLines << seedLine(s, dimX, dimY, input) << std::endl;
        }
    }

    VoxelBuffer connectivity = zeroBuffer(input.size());
    if (run.propagate) {
        run.propagate(input.data(), used.data(), static_cast<int>(used.size()),
                      connectivity.data());
    } else {
        const ConnectivityParams params = connectivityParams(ct, run.mean, run.sigma, run.threads);
        computeFuzzyConnectedness(input.data(), params, used.data(), static_cast<int>(used.size()),
                                  connectivity.data(), run.progress);
    }
    input = VoxelBuffer(0);
    CtImage::Pointer map = connectivityImage(ct, connectivity);
    seeds = std::move(used);
    return map;
}

TracheaRun extractTrachea(const CtImage *ct, const CtImage *map, MaskImage *mask,
                          const std::string &objectPath) {
    TracheaRun run;
    run.search = searchTracheaThreshold(map);
    const auto *object = run.search.object->GetBufferPointer();
    const std::size_t n = run.search.object->GetBufferedRegion().GetNumberOfPixels();
    if (std::none_of(object, object + n, [](unsigned char v) { return v > 1; }) ||
        !objectInsideBody(run.search.object, ct)) {
        throw NoTracheaFound("No trachea was found from these seeds.");
    }
    if (!objectPath.empty()) {
        writeByteVolume(run.search.unfiltered, objectPath);
    }
    run.marked = markTrachea(run.search.object, mask);
    return run;
}

}  // namespace orvane

/*
 * Turns seed voxels in a CT volume into a connectivity map and then finds the trachea on such a
 * map. Both public run functions go through runInto, which completes the seed list, makes every
 * reading of the CT it needs, and only then propagates, because the map may overwrite the CT's own
 * memory. The caller's seed list is replaced as the last step, so an exception leaves it as it
 * was. The trachea functions take a finished map, and so need a CT volume that still holds its
 * values.
 */
#include "SegmentationRun.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include "AutomaticSeed.h"
#include "ConnectivityInput.h"
#include "HugePages.h"
#include "LumenSeed.h"
#include "ObjectInsideBody.h"
#include "OutsideAirCheck.h"
#include "PropagationBox.h"
#include "SeedList.h"
#include "VolumeWriter.h"

namespace orvane {

void setLungMaskRule(MaskCommitFilter *filter) {
    filter->SetOutsideValue(0);
    filter->SetInsideValue(kLungLabel);
    // Both thresholds are inclusive in ITK, so connectivity 1 and 10000 themselves get the label.
    filter->SetLowerThreshold(kLungMaskLower);
    filter->SetUpperThreshold(kLungMaskUpper);
}

MaskImage::Pointer maskOnGrid(const CtImage *ct) {
    auto mask = MaskImage::New();
    mask->CopyInformation(ct);
    // CopyInformation brings the geometry but sets no buffered region, which Allocate needs to
    // size the memory.
    mask->SetRegions(ct->GetBufferedRegion());
    mask->Allocate();
    preferHugePages(mask->GetBufferPointer(), mask->GetBufferedRegion().GetNumberOfPixels());
    return mask;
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

namespace {

// The run, its map into `map` (the CT volume itself for a run in place), or into a map of its
// own when map is null.
CtImage::Pointer runInto(const CtImage *ct, CtImage *mapInCt, std::vector<int> &seeds,
                         const ConnectivityRun &run) {
    // Seeds are int linear indices, so the last voxel's index must fit an int. A 512 x 512 volume
    // of 8191 slices passes with 2147221504 voxels; 8192 slices make 2147483648, one above the
    // limit.
    const std::size_t voxels = ct->GetBufferedRegion().GetNumberOfPixels();
    if (voxels > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        throw std::invalid_argument("the volume has " + std::to_string(voxels) +
                                    " voxels, more than a 32-bit index can address");
    }
    // The mask is later filled through a bare pointer by the CT's voxel index, so a smaller one
    // would be written past its end.
    if (run.lungMask &&
        run.lungMask->GetBufferedRegion().GetSize() != ct->GetBufferedRegion().GetSize()) {
        throw std::invalid_argument("runConnectivity: the mask's size differs from the volume's");
    }
    using Clock = std::chrono::steady_clock;
    const auto since = [](Clock::time_point t) {
        return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
    };
    auto start = Clock::now();
    // Work on a copy: the exceptions below must leave the caller's list unchanged.
    std::vector<int> used = seeds;
    // Seeds already given keep their places and the automatic ones fill what is left: with 98
    // given, only the first two are taken.
    if (run.automaticSeed && static_cast<int>(used.size()) < kMaxSeeds) {
        const AutomaticSeedResult automatic = findAutomaticSeed(ct);
        for (const SeedPoint &seed : automatic.seeds) {
            if (static_cast<int>(used.size()) < kMaxSeeds) {
                used.push_back(seed.linearIndex);
            }
        }
        // A failed automatic search is an error only when the caller gave no seed either.
        if (used.empty()) {
            throw NoSeedError(automatic.failure);
        }
    }
    // A report object may be reused, so a warning from an earlier run is cleared before this one
    // can fail.
    if (run.report) {
        run.report->lungMaskWarning.clear();
        run.report->seedMs = since(start);
    }
    // The moved seeds serve the propagation alone; `used` goes to the seed lines and back to the
    // caller.
    const std::vector<int> grown =
        run.moveSeedsToLumen ? moveToLumen(ct, used, run.mean, run.sigma) : used;
    if (run.seedLines) {
        for (int s : used) {
            *run.seedLines << seedLine(s, ct) << std::endl;
        }
    }
    // Before the propagation: a run in place overwrites the CT values.
    std::optional<OutsideAirCheck> outsideAir;
    if (run.checkLungMask) {
        outsideAir.emplace(ct);
    }
    start = Clock::now();
    ConnectivityParams params = connectivityParams(ct, run.mean, run.sigma, run.threads);
    // The level is derived from the moved seeds, the ones the propagation starts from, and while
    // the CT values are still intact.
    if (run.tracheaSearchLevels) {
        params.lowestLevel = tracheaSearchLowestLevel(ct, grown, run.mean, run.sigma);
    }
    // propagateInBox throws when no seed lies inside the volume, so such a list takes the
    // whole-volume path below instead.
    const std::int64_t voxelCount = static_cast<std::int64_t>(voxels);
    // A map of the high values alone, with no mask to fill: the box the propagation reaches.
    if (params.lowestLevel > 1 && !mapInCt && !run.lungMask && !outsideAir &&
        std::any_of(grown.begin(), grown.end(),
                    [voxelCount](int s) { return s >= 0 && s < voxelCount; })) {
        std::int64_t reached = 0;
        CtImage::Pointer map = propagateInBox(ct, params, grown, run.progress, &reached);
        if (run.report) {
            run.report->propagationMs = since(start);
            run.report->reached = reached;
        }
        seeds = std::move(used);
        return map;
    }
    // In a run in place, the map pointer is a second reference to the CT image, so source and
    // destination below are the same buffer.
    CtImage::Pointer map = mapInCt ? CtImage::Pointer(mapInCt) : mapOnGrid(ct);
    // The mask's rule in the map's last pass: every reached voxel (1..10000) gets the label.
    static_assert(kLungMaskLower == 1.0f && kLungMaskUpper == float(kConnectivityTop));
    ReachedVoxels reached;
    // Without a mask the pointer stays null, and the reached voxels are still counted for the
    // report.
    reached.mask = run.lungMask ? run.lungMask->GetBufferPointer() : nullptr;
    reached.label = kLungLabel;
    computeFuzzyConnectednessMap(ct->GetBufferPointer(), params, grown.data(),
                                 static_cast<int>(grown.size()), map->GetBufferPointer(),
                                 run.progress, &reached);
    if (run.report) {
        run.report->propagationMs = since(start);
        run.report->reached = reached.count;
    }
    if (outsideAir) {
        const std::string problem =
            run.lungMask ? outsideAir->problem(run.lungMask) : outsideAir->problem(map);
        if (!problem.empty()) {
            // This throws even when the caller's own seeds were in the list too. The caller's list
            // is still untouched here, but a mask, or a CT used in place, has already been
            // overwritten.
            if (run.automaticSeed) {
                throw LungMaskOutsideBody("the lung mask " + problem);
            }
            if (run.report) {
                run.report->lungMaskWarning = "the lung mask " + problem;
            }
        }
    }
    seeds = std::move(used);
    return map;
}

}  // namespace

CtImage::Pointer runConnectivity(const CtImage *ct, std::vector<int> &seeds,
                                 const ConnectivityRun &run) {
    return runInto(ct, nullptr, seeds, run);
}

CtImage::Pointer runConnectivityInPlace(CtImage *ct, std::vector<int> &seeds,
                                        const ConnectivityRun &run) {
    // A non-null map also rules out the box path, so this always returns the whole grid.
    return runInto(ct, ct, seeds, run);
}

TracheaRun findTrachea(const CtImage *ct, const CtImage *map) {
    TracheaRun run;
    run.search = searchTracheaThreshold(map, TracheaObjects::Box);
    const auto *object = run.search.object->GetBufferPointer();
    const std::size_t n = run.search.object->GetBufferedRegion().GetNumberOfPixels();
    // The seeds alone, or a few voxels around them, are no trachea.
    if (std::count_if(object, object + n, [](unsigned char v) { return v > 1; }) <=
            kFewestTracheaVoxels ||
        !objectInsideBody(run.search.object, ct)) {
        throw NoTracheaFound("No trachea was found from these seeds.");
    }
    return run;
}

TracheaRun extractTrachea(const CtImage *ct, const CtImage *map, MaskImage *mask,
                          const std::string &objectPath) {
    TracheaRun run = findTrachea(ct, map);
    // The file gets the search's unfiltered object, while the mask is marked from the other one.
    // Writing comes first so that a failed write leaves the mask unmarked.
    if (!objectPath.empty()) {
        writeByteVolume(onWholeGrid(run.search.unfiltered), objectPath);
    }
    run.marked = markTrachea(run.search.object, mask);
    return run;
}

}  // namespace orvane

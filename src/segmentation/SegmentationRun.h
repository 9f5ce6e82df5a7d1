#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <itkBinaryThresholdImageFilter.h>

#include "FuzzyConnectedness.h"
#include "ImageTypes.h"
#include "TracheaSearch.h"

namespace orvane {

// The propagation a run uses: input, seeds, seed count, output (cleared), as
// computeFuzzyConnectedness takes them.
using Propagation =
    std::function<void(const int *input, const int *seeds, int seedCount, int *output)>;

struct ConnectivityRun {
    int mean = -870;                    // HU: -870 for the lungs, -970 for the trachea
    int sigma = 50;                     // HU
    int threads = 0;                    // for the default propagation; 0 = all cores
    bool automaticSeed = true;          // append one automatic seed, unless the list is full
    std::ostream *seedLines = nullptr;  // gets "x y z: value" per seed when set
    ConnectivityProgress progress;      // for the default propagation
    Propagation propagate;              // replaces the default propagation when set
};

using MaskCommitFilter = itk::BinaryThresholdImageFilter<CtImage, MaskImage>;

// Sets up the lung mask rule on a threshold filter: connectivity 1..10000 -> 255, else 0.
void setLungMaskRule(MaskCommitFilter *filter);

// Propagation parameters for the CT volume: its size and spacing, with mean, sigma and threads.
ConnectivityParams connectivityParams(const CtImage *ct, int mean, int sigma, int threads = 0);

// One connectivity run of the CT volume: the integer copy, the automatic seed (appended to
// seeds, which holds at most kMaxSeeds), the seed lines, the propagation. Returns the map on the
// CT grid (float 0..10000). Throws std::invalid_argument for a volume beyond a 32-bit index;
// std::bad_alloc, ITK and OpenCV exceptions propagate. Nothing but `seeds` is changed.
CtImage::Pointer runConnectivity(const CtImage *ct, std::vector<int> &seeds,
                                 const ConnectivityRun &run);

// The trachea search found no trachea from the seeds given.
class NoTracheaFound : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TracheaRun {
    TracheaSearchResult search;
    std::int64_t marked = 0;  // voxels set to 128
};

// The trachea step on a connectivity map: the threshold search, the thresholded object written
// to objectPath (skipped when empty), then the trachea marked 128 in mask. Throws
// NoTracheaFound when the search leaves no trachea, and VolumeWriteError when the object
// cannot be written; in both cases before the mask is touched.
TracheaRun extractTrachea(const CtImage *map, MaskImage *mask, const std::string &objectPath);

}  // namespace orvane

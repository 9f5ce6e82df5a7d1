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
    bool automaticSeed = true;          // append the automatic seeds, as many as the list takes
    std::ostream *seedLines = nullptr;  // gets "x y z: value" per seed when set
    ConnectivityProgress progress;      // for the default propagation
    Propagation propagate;              // replaces the default propagation when set
};

using MaskCommitFilter = itk::BinaryThresholdImageFilter<CtImage, MaskImage>;

// Sets up the lung mask rule on a threshold filter: connectivity 1..10000 -> 255, else 0.
void setLungMaskRule(MaskCommitFilter *filter);

// Propagation parameters for the CT volume: its size and spacing, with mean, sigma and threads.
ConnectivityParams connectivityParams(const CtImage *ct, int mean, int sigma, int threads = 0);

// A run that has no seed to grow from: the automatic seed step found none and the list was
// empty. what() is the step's reason, e.g. "slice 32, the middle one, holds no air inside the
// body".
class NoSeedError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One connectivity run of the CT volume: the integer copy, the automatic seeds (appended in
// order to seeds, which holds at most kMaxSeeds; the step is skipped for a full list), the seed
// lines, the propagation. Returns the map on the CT grid (float 0..10000). Throws NoSeedError
// when automaticSeed is set and the list stays empty, std::invalid_argument for a volume beyond
// a 32-bit index; std::bad_alloc, ITK and OpenCV exceptions propagate. Nothing but `seeds` is
// changed, and nothing at all when an exception leaves.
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

// The trachea step on a connectivity map of the CT volume ct: the threshold search, the
// thresholded object written to objectPath (skipped when empty), then the trachea marked 128 in
// mask. Throws NoTracheaFound when the search leaves no trachea, or an object that is not air
// inside the body (see objectInsideBody), and VolumeWriteError when the object cannot be
// written; in all these cases before the mask is touched or a file written.
TracheaRun extractTrachea(const CtImage *ct, const CtImage *map, MaskImage *mask,
                          const std::string &objectPath);

}  // namespace orvane

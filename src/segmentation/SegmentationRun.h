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

// What a run reports besides its map.
struct ConnectivityRunReport {
    double seedMs = 0;         // wall time of the automatic seed
    double propagationMs = 0;  // of the map's memory and the propagation (with the mask)
    std::int64_t reached = 0;  // voxels of connectivity >= 1
    // With checkLungMask: why the mask of a run from seeds the caller gave is no lung mask
    // (OutsideAirCheck::problem), "" when it is one.
    std::string lungMaskWarning;
};

struct ConnectivityRun {
    int mean = -870;                    // HU: -870 for the lungs, -970 for the trachea
    int sigma = 50;                     // HU
    int threads = 0;                    // 0 = the CPUs this process may use
    bool automaticSeed = true;          // append the automatic seeds, as many as the list takes
    std::ostream *seedLines = nullptr;  // gets "x y z: value" per seed when set
    ConnectivityProgress progress;      // as computeFuzzyConnectedness calls it
    // When set, a mask on the CT grid that receives the lung mask rule of the map (255 where
    // the connectivity is 1..10000, else 0) in the propagation's last pass.
    MaskImage *lungMask = nullptr;
    ConnectivityRunReport *report = nullptr;  // filled when set
    // A lung run: the reached voxels must not be the air around the body. A run with the
    // automatic seeds throws LungMaskOutsideBody (whatever seeds the list held before); one from
    // seeds the caller gave alone reports the problem in report->lungMaskWarning.
    bool checkLungMask = false;
    // A trachea run: the propagation starts from each seed moved to a representative voxel of
    // its lumen (moveToLumen); the seed lines and the seed list keep the seeds given.
    bool moveSeedsToLumen = false;
    // A map for the trachea search only: the propagation stops below the lowest value the
    // search reads (tracheaSearchLowestLevel); lower values are 0. Without lungMask and
    // checkLungMask, for a lowest level above 1, the map holds only the box the propagation
    // reached (propagateInBox: its buffered region, inside the CT's grid as its largest possible
    // region), which searchTracheaThreshold reads as the whole map.
    bool tracheaSearchLevels = false;
};

using MaskCommitFilter = itk::BinaryThresholdImageFilter<CtImage, MaskImage>;

// The lung mask rule: connectivity kLungMaskLower..kLungMaskUpper -> kLungLabel, else 0.
constexpr float kLungMaskLower = 1.0f;
constexpr float kLungMaskUpper = 10000.0f;  // the top connectivity: every reached voxel
constexpr unsigned char kLungLabel = 255;
// The label the trachea run marks the trachea with.
constexpr unsigned char kTracheaLabel = 128;

// Sets up the lung mask rule on a threshold filter.
void setLungMaskRule(MaskCommitFilter *filter);

// An 8-bit image on the CT volume's grid, allocated but not filled.
MaskImage::Pointer maskOnGrid(const CtImage *ct);

// Propagation parameters for the CT volume: its size and spacing, with mean, sigma and threads.
ConnectivityParams connectivityParams(const CtImage *ct, int mean, int sigma, int threads = 0);

// A run that has no seed to grow from: the automatic seed step found none and the list was
// empty. what() is the step's reason, e.g. "slice 32, the middle one, holds no air inside the
// body".
class NoSeedError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A lung run with the automatic seeds reached the air around the body. what() says how,
// e.g. "the lung mask reaches the edge of the image, in the air around the body".
class LungMaskOutsideBody : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One connectivity run of the CT volume: the automatic seeds (appended in order to seeds, which
// holds at most kMaxSeeds; the step is skipped for a full list), the seed lines, the
// propagation on the CT values truncated toward zero. Returns the map on the CT grid (float
// 0..10000; only a box of it for tracheaSearchLevels, see there); beside the CT volume, only the
// map's memory and the queues are allocated. Throws
// NoSeedError when automaticSeed is set and the list stays empty, LungMaskOutsideBody (after the
// propagation; lungMask may then hold the refused mask) as checkLungMask says,
// std::invalid_argument for a
// volume beyond a 32-bit index; std::bad_alloc, ITK and OpenCV exceptions and the progress
// callback's exceptions propagate. Nothing but `seeds` is changed, and nothing at all when an
// exception leaves.
CtImage::Pointer runConnectivity(const CtImage *ct, std::vector<int> &seeds,
                                 const ConnectivityRun &run);

// The same run with the map in the CT volume's own memory, for a caller that needs the CT
// values no more: the volume holds the map afterwards (4 bytes a voxel less than a map of its
// own) and is returned. Throws as runConnectivity, with ct unchanged until the propagation
// starts; an exception from the propagation (the progress callback's, std::bad_alloc) leaves
// ct's values lost.
CtImage::Pointer runConnectivityInPlace(CtImage *ct, std::vector<int> &seeds,
                                        const ConnectivityRun &run);

// The trachea search found no trachea from the seeds given.
class NoTracheaFound : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A trachea object of no more voxels than a seed's 3 x 3 x 3 neighbourhood is no trachea.
constexpr std::int64_t kFewestTracheaVoxels = 27;

struct TracheaRun {
    // Its objects hold the box around the object (TracheaObjects::Box); onWholeGrid gives them
    // on the CT's grid.
    TracheaSearchResult search;
    std::int64_t marked = 0;  // voxels set to 128
};

// The trachea found on a connectivity map of the CT volume ct (the whole map or a box of it): the
// threshold search and its checks, nothing marked. Throws NoTracheaFound when the search leaves
// no trachea (kFewestTracheaVoxels or fewer), or an object that is not air inside the body (see
// objectInsideBody).
TracheaRun findTrachea(const CtImage *ct, const CtImage *map);

// The trachea step: findTrachea, the thresholded object written on the CT's grid to objectPath
// (skipped when empty), then the trachea marked 128 in mask. Throws as findTrachea, and
// VolumeWriteError when the object cannot be written; in all these cases before the mask is
// touched or a file written.
TracheaRun extractTrachea(const CtImage *ct, const CtImage *map, MaskImage *mask,
                          const std::string &objectPath);

}  // namespace orvane

#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "ImageTypes.h"

namespace orvane {

struct TracheaSearchResult {
    int threshold = 0;           // lower end of the final object [threshold, maximum]
    bool dropRuleFired = false;  // the search stopped on "under 35 mL after a drop over 100 mL"
    bool fallbackUsed = false;   // no drop stop: fallbackThreshold's pass was taken instead
    bool lumenLargerThanLimit = false;     // ... the lumen's, larger than 35 mL
    int maximum = 0;                       // maximum of the connectivity map
    std::vector<int> passes;               // thresholds visited by the search, in order
    std::vector<std::int64_t> passCounts;  // voxels in [pass, maximum], one per pass
    MaskImage::Pointer object;             // final object after the radius-2 median, 128 / 0
    MaskImage::Pointer unfiltered;         // final object before the median, 128 / 0
};

// Where the search's object images hold their voxels: the map's whole grid, or a box of it (the
// image's buffered region, inside its largest possible region, the grid) that holds every
// object voxel and the median's reach around the voxels searched; voxels outside it are 0.
enum class TracheaObjects { WholeGrid, Box };

// Finds the connectivity threshold that cuts the airway tree off the lungs. From t = half the
// map's maximum m, in steps of 20 while m > t, it counts the voxels in [t, m] and stops at the
// first t whose object is under 35 mL after shrinking by more than 100 mL in one step. When that
// never happens, the lowest visited t with an object under 35 mL is taken, if there is one, else
// the value the loop ended on. The final object is the map thresholded to [threshold, m] and
// median filtered; objects and counts use the map's spacing and geometry. The map is expected to
// hold integer connectivity 0..10000; it may hold only a box of its grid (its buffered region
// inside its largest possible region, which starts at 0), every other voxel counting as 0, and
// the result is the whole map's. Throws std::invalid_argument for a null or empty map, a buffer
// off the grid or a maximum beyond +-2^24.
TracheaSearchResult searchTracheaThreshold(const CtImage *connectivity,
                                           TracheaObjects objects = TracheaObjects::WholeGrid);

// The lowest connectivity searchTracheaThreshold reads in the map of a propagation from these
// seeds (linear indices into ct, at most the volume's voxels) with this mean and sigma: its first
// threshold, from the seeds' strongest link (the highest value the map holds under theirs). A
// map that holds only the values at or above it (ConnectivityParams::lowestLevel) gives the
// same search, threshold and object as the whole map. 1 when no seed lies inside the volume.
int tracheaSearchLowestLevel(const CtImage *ct, const std::vector<int> &seeds, int mean, int sigma);

// The trachea object's median reaches this far (mm) from a voxel along each axis, in whole
// voxels, at most 2 (the 5 x 5 x 5 median of scans of 1.25 mm and finer): never wider than the
// lumen of a coarse scan, where it is 0 (no median along that axis).
constexpr double kMedianReachMm = 2.5;

// The median's radius along x, y and z for the object's spacing.
std::array<int, 3> tracheaMedianRadius(const MaskImage *object);

// The median of an object image (0 outside the object) with tracheaMedianRadius, same geometry
// and buffered box. For an image that holds a box of its grid, the box must hold the median's
// reach around the object (or end at the grid's edge): the median is kept within the box. Throws
// std::invalid_argument for a buffer off the grid.
MaskImage::Pointer medianNearObject(const MaskImage *object);

// Sets mask to 128 wherever object > 1 and returns the number of voxels set; every other voxel
// keeps its value. The object may hold a box of the mask's grid. Throws std::invalid_argument
// when the object's grid and the mask differ in size.
std::int64_t markTrachea(const MaskImage *object, MaskImage *mask);

// The linear indices on the object's grid of its voxels above 1, in increasing order: the object
// in 4 bytes a voxel of it, for a caller that keeps it while the volume's memory is needed.
// Throws std::invalid_argument for null, a buffer off the grid or a grid beyond int indices.
std::vector<int> objectVoxels(const MaskImage *object);

// Sets mask to 128 at these linear indices (objectVoxels of an object on its grid) and returns
// their number. Throws std::invalid_argument for an index outside the mask.
std::int64_t markTrachea(const std::vector<int> &voxels, MaskImage *mask);

// An object image that holds a box of its grid on the whole grid (0 outside the box), same
// geometry; a copy also of one on the whole grid. Throws std::invalid_argument for null or a
// buffer off the grid.
MaskImage::Pointer onWholeGrid(const MaskImage *object);

}  // namespace orvane

/*
 * Computes the fuzzy connectedness map on a box around the seeds and enlarges the box only where
 * the result demands it. The box's CT values are copied into an image that the propagation
 * overwrites in place, and the faces lying inside the volume are then searched for reached voxels.
 * A side that was reached moves out to the volume's edge, and the computation starts over from
 * freshly copied CT values. The image returned keeps the volume's grid as its largest region but
 * buffers just the box.
 */
#include "PropagationBox.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "HugePages.h"
#include "SeedList.h"

namespace orvane {
namespace {

// A box of voxels, inclusive bounds per axis.
struct VoxelBox {
    // In voxels of the whole volume, not relative to another box.
    long lo[3], hi[3];
    long extent(int d) const { return hi[d] - lo[d] + 1; }
};

// The box's map, its CT values copied in first.
CtImage::Pointer boxCopy(const CtImage *ct, const VoxelBox &box) {
    auto map = CtImage::New();
    map->CopyInformation(ct);
    CtImage::RegionType region;
    for (int d = 0; d < 3; ++d) {
        region.SetIndex(d, box.lo[d]);
        region.SetSize(d, static_cast<itk::SizeValueType>(box.extent(d)));
    }
    // The largest region is the volume's and the buffered region starts at the box's corner, so a
    // voxel keeps the index it has in the CT.
    map->SetLargestPossibleRegion(ct->GetBufferedRegion());
    map->SetBufferedRegion(region);
    map->SetRequestedRegion(region);
    // The memory is left uninitialised, as the copy below fills every voxel of the box.
    map->Allocate(false);
    const std::size_t voxels = region.GetNumberOfPixels();
    // Comes before the copy because memory is normally backed by pages when it is first written.
    preferHugePages(map->GetBufferPointer(), voxels * sizeof(float));
    const auto size = ct->GetBufferedRegion().GetSize();
    const long dimX = long(size[0]), dimY = long(size[1]);
    const float *in = ct->GetBufferPointer();
    float *out = map->GetBufferPointer();
    const std::size_t rowBytes = static_cast<std::size_t>(box.extent(0)) * sizeof(float);
    for (long z = box.lo[2]; z <= box.hi[2]; ++z) {
        for (long y = box.lo[1]; y <= box.hi[1]; ++y, out += box.extent(0)) {
            std::memcpy(out, in + (z * dimY + y) * dimX + box.lo[0], rowBytes);
        }
    }
    return map;
}

// Whether a reached voxel (value > 0) lies on the face of the box at side (0: lo, 1: hi) of
// axis d.
bool faceReached(const float *map, const VoxelBox &box, int d, int side) {
    const long e[3] = {box.extent(0), box.extent(1), box.extent(2)};
    const long at = side ? e[d] - 1 : 0;
    long lo[3] = {0, 0, 0}, hi[3] = {e[0] - 1, e[1] - 1, e[2] - 1};
    // Collapsing axis d to a single plane makes the three loops below cover exactly that face.
    lo[d] = hi[d] = at;
    for (long z = lo[2]; z <= hi[2]; ++z) {
        for (long y = lo[1]; y <= hi[1]; ++y) {
            const float *row = map + (z * e[1] + y) * e[0];
            for (long x = lo[0]; x <= hi[0]; ++x) {
                if (row[x] > 0.0f) {
                    return true;
                }
            }
        }
    }
    return false;
}

}  // namespace

CtImage::Pointer propagateInBox(const CtImage *ct, const ConnectivityParams &params,
                                const std::vector<int> &seeds, const ConnectivityProgress &progress,
                                std::int64_t *reached) {
    const auto size = ct->GetBufferedRegion().GetSize();
    const long dims[3] = {long(size[0]), long(size[1]), long(size[2])};
    if (params.lowestLevel <= 1) {
        throw std::invalid_argument("propagateInBox: every voxel may be reached");
    }
    if (params.dimX != dims[0] || params.dimY != dims[1] || params.dimZ != dims[2]) {
        throw std::invalid_argument("propagateInBox: the parameters' size is not the volume's");
    }
    const long voxels = dims[0] * dims[1] * dims[2];
    std::vector<VoxelIndex> inside;
    // Seeds outside the volume are dropped without notice; it is an error only when none is left.
    for (const int s : seeds) {
        if (s >= 0 && s < voxels) {
            inside.push_back(decodeSeed(s, int(dims[0]), int(dims[1])));
        }
    }
    if (inside.empty()) {
        throw std::invalid_argument("propagateInBox: no seed inside the volume");
    }
    // Starts inverted, with lo past the volume and hi before it, so that the first seed sets both
    // bounds.
    VoxelBox box{{dims[0], dims[1], dims[2]}, {-1, -1, -1}};
    for (int d = 0; d < 3; ++d) {
        const double s = params.spacing[d];
        // Rounded up and at least one voxel: with no margin the outermost seeds would lie on the
        // box's faces and could force it to grow. The spacing must be above zero.
        const long reach = std::max(1L, static_cast<long>(std::ceil(kFirstBoxReachMm / s)));
        for (const VoxelIndex &v : inside) {
            const long at = d == 0 ? v.x : d == 1 ? v.y : v.z;
            box.lo[d] = std::min(box.lo[d], at);
            box.hi[d] = std::max(box.hi[d], at);
        }
        box.lo[d] = std::max(0L, box.lo[d] - reach);
        box.hi[d] = std::min(dims[d] - 1, box.hi[d] + reach);
    }
    // Each box's map is freed before the next one is allocated.
    for (;;) {
        CtImage::Pointer map = boxCopy(ct, box);
        // Only the size changes for the box; levels, spacing and the other parameters stay as
        // given.
        ConnectivityParams p = params;
        p.dimX = static_cast<int>(box.extent(0));
        p.dimY = static_cast<int>(box.extent(1));
        p.dimZ = static_cast<int>(box.extent(2));
        std::vector<int> local;
        // Seeds are renumbered for the box in each round, since both its corner and its row length
        // can change. A seed at x = 120 in a box starting at 90 gets x = 30.
        for (const VoxelIndex &v : inside) {
            local.push_back(
                linearIndex({int(v.x - box.lo[0]), int(v.y - box.lo[1]), int(v.z - box.lo[2])},
                            p.dimX, p.dimY));
        }
        ReachedVoxels count;
        // Input and output are the same buffer, so the CT values in the map are gone after this
        // call.
        computeFuzzyConnectednessMap(map->GetBufferPointer(), p, local.data(),
                                     static_cast<int>(local.size()), map->GetBufferPointer(),
                                     progress, &count);
        // A face reached inside the volume: chains may go on beyond it.
        VoxelBox grown = box;
        bool grows = false;
        for (int d = 0; d < 3; ++d) {
            if (box.lo[d] > 0 && faceReached(map->GetBufferPointer(), box, d, 0)) {
                // Goes all the way to the edge instead of by a step. Each side can thus move only
                // once, which limits the loop to seven rounds.
                grown.lo[d] = 0;
                grows = true;
            }
            if (box.hi[d] < dims[d] - 1 && faceReached(map->GetBufferPointer(), box, d, 1)) {
                grown.hi[d] = dims[d] - 1;
                grows = true;
            }
        }
        if (!grows) {
            // The count is taken from the last round alone, as every round computes its map from
            // the start.
            if (reached) {
                *reached = count.count;
            }
            return map;
        }
        box = grown;
    }
}

}  // namespace orvane

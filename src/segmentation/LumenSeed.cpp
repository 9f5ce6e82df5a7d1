/*
 * Moves each trachea seed to the voxel of its surrounding dark lumen that is tied most strongly to
 * its neighbours. For each seed a breadth-first flood walks the voxels below kLumenHU inside a box
 * centred on it, and each voxel visited is scored by its summed affinity to the six face
 * neighbours. The best one replaces the seed, so the result has one entry per input seed, in the
 * same order. The flood's buffers are shared by all seeds and reset for each.
 */
#include "LumenSeed.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "Affinity.h"
#include "FuzzyConnectedness.h"
#include "SeedList.h"

namespace orvane {

std::vector<int> moveToLumen(const CtImage *ct, const std::vector<int> &seeds, int mean,
                             int sigma) {
    const auto size = ct->GetBufferedRegion().GetSize();
    const int dim[3] = {int(size[0]), int(size[1]), int(size[2])};
    double spacing[3];
    int reach[3];
    for (int d = 0; d < 3; ++d) {
        spacing[d] = ct->GetSpacing()[d];
        // The cast rounds down: at 0.7 mm spacing the reach is 11 voxels, and at 5 mm the 1 is
        // raised to 2. A zero, negative or non-finite spacing is never divided by.
        reach[d] = spacing[d] > 0.0 && std::isfinite(spacing[d])
                       ? std::max(2, static_cast<int>(kLumenSeedReachMm / spacing[d]))
                       : 2;
    }
    const float *hu = ct->GetBufferPointer();
    const auto value = [&](const VoxelIndex &p) {
        return hu[p.x + static_cast<std::size_t>(dim[0]) *
                            (p.y + static_cast<std::size_t>(dim[1]) * p.z)];
    };
    const auto inside = [&](const VoxelIndex &p) {
        return p.x >= 0 && p.y >= 0 && p.z >= 0 && p.x < dim[0] && p.y < dim[1] && p.z < dim[2];
    };
    const int faces[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
    // The sum of the links to the face neighbours; a voxel on the volume's border links to
    // nothing.
    const auto linkSum = [&](const VoxelIndex &p) {
        const int fp = truncatedHU(value(p));
        int sum = 0;
        for (const auto &f : faces) {
            const VoxelIndex n{p.x + f[0], p.y + f[1], p.z + f[2]};
            if (!inside(n)) {
                return 0;
            }
            sum += affinity(fp, truncatedHU(value(n)), f[0], f[1], f[2], spacing, sigma, mean);
        }
        return sum;
    };

    std::vector<int> moved;
    moved.reserve(seeds.size());
    const int box[3] = {2 * reach[0] + 1, 2 * reach[1] + 1, 2 * reach[2] + 1};
    std::vector<unsigned char> seen(static_cast<std::size_t>(box[0]) * box[1] * box[2]);
    std::vector<VoxelIndex> queue;
    for (const int s : seeds) {
        const VoxelIndex v = decodeSeed(s, dim[0], dim[1]);
        // Such seeds pass through unchanged, which keeps the output aligned with the input. The
        // negated comparison also sends a NaN voxel this way.
        if (s < 0 || !inside(v) || !(value(v) < kLumenHU)) {
            moved.push_back(s);
            continue;
        }
        // Position in the seed's box, with the seed at its centre. It holds only for voxels within
        // reach of the seed.
        const auto boxIndex = [&](const VoxelIndex &p) {
            return static_cast<std::size_t>(p.x - v.x + reach[0]) +
                   static_cast<std::size_t>(box[0]) *
                       ((p.y - v.y + reach[1]) +
                        static_cast<std::size_t>(box[1]) * (p.z - v.z + reach[2]));
        };
        // The lumen around the seed: a flood through face neighbours inside the box.
        std::fill(seen.begin(), seen.end(), 0);
        queue.assign(1, v);
        seen[boxIndex(v)] = 1;
        VoxelIndex best = v;
        int bestLink = -1;
        long bestDistance = 0;
        for (std::size_t head = 0; head < queue.size(); ++head) {
            const VoxelIndex p = queue[head];
            const int link = linkSum(p);
            const long dx = p.x - v.x, dy = p.y - v.y, dz = p.z - v.z;
            const long distance = dx * dx + dy * dy + dz * dz;
            // The complete tie order makes the choice independent of the order in which the flood
            // visits voxels.
            if (link > bestLink ||
                (link == bestLink &&
                 (distance < bestDistance ||
                  (distance == bestDistance &&
                   linearIndex(p, dim[0], dim[1]) < linearIndex(best, dim[0], dim[1]))))) {
                best = p;
                bestLink = link;
                bestDistance = distance;
            }
            for (const auto &f : faces) {
                const VoxelIndex n{p.x + f[0], p.y + f[1], p.z + f[2]};
                // Both tests must come before the lines below: the first guards the read of the CT
                // value, the second the index into seen.
                if (!inside(n) || std::abs(n.x - v.x) > reach[0] ||
                    std::abs(n.y - v.y) > reach[1] || std::abs(n.z - v.z) > reach[2]) {
                    continue;
                }
                unsigned char &mark = seen[boxIndex(n)];
                if (!mark && value(n) < kLumenHU) {
                    // Marked when queued rather than when visited, so no voxel enters the queue
                    // twice and the loop ends.
                    mark = 1;
                    queue.push_back(n);
                }
            }
        }
        moved.push_back(linearIndex(best, dim[0], dim[1]));
    }
    return moved;
}

}  // namespace orvane

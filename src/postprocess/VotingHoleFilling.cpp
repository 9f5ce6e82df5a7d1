/*
 * Fills holes in a mask by repeated voting: a zero voxel turns to 255 when enough voxels of the
 * box around it are 255. Each pass reads one buffer and writes another, so its votes all come from
 * the state before the pass, and the buffers trade roles in between. The passes hand on which
 * slices changed, which lets the next one copy slices whose votes cannot differ. The loop ends
 * after a pass without births or at the iteration limit.
 */
#include "VotingHoleFilling.h"

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "BoxSums.h"
#include "MaskGrid.h"
#include "SlabThreads.h"

namespace orvane {

namespace {

// One voting pass from `src` into `dst` over the slices marked in `work` (the others are
// copied); marks in `changed` the slices where a voxel differs from `src`. Returns the births.
std::int64_t votingPass(const unsigned char *src, unsigned char *dst, const MaskGrid &g, int r,
                        unsigned birth, const std::vector<char> &work, std::vector<char> &changed,
                        int threads) {
    std::atomic<std::int64_t> births{0};
    // Only 255 votes. The largest box, 21^3 = 9261 voxels at radius 10, fits the 16-bit sums.
    const auto count = [](unsigned char v) -> std::uint16_t { return v == 255; };
    forEachSlab(g.nz, threads, [&](int z0, int z1, int) {
        std::int64_t slabBirths = 0;
        int z = z0;
        while (z < z1) {
            int end = z;
            // Groups neighbouring slices that are all voted on or all copied, so box sums are set
            // up once per group.
            while (end < z1 && work[end] == work[z]) {
                ++end;
            }
            if (!work[z]) {
                // Skipped slices still have to be copied, because dst may hold the mask of an
                // older pass or, at first, nothing meaningful.
                std::memcpy(dst + z * g.plane(), src + z * g.plane(),
                            std::size_t(end - z) * g.plane());
                for (int k = z; k < end; ++k) {
                    changed[k] = 0;
                }
            } else {
                int lastZ = -1;
                bool sliceChanged = false;
                boxSumSlab<std::uint16_t>(
                    src, g, r, z, end, count, [&](int zz, int y, const std::uint16_t *votes) {
                        // Rows of a slice arrive one after another, so a new zz means the previous
                        // slice is complete and its flag can be stored. The last slice of the
                        // group has no successor and is stored after the call.
                        if (zz != lastZ) {
                            if (lastZ >= 0) {
                                changed[lastZ] = sliceChanged;
                            }
                            lastZ = zz;
                            sliceChanged = false;
                        }
                        const std::size_t at = zz * g.plane() + std::size_t(y) * g.nx;
                        const unsigned char *__restrict s = src + at;
                        unsigned char *__restrict o = dst + at;
                        const std::uint16_t *__restrict v = votes;
                        const unsigned b = birth;
                        const int n = g.nx;
                        int rowBirths = 0;
                        unsigned rowChanged = 0;
                        for (int x = 0; x < n; ++x) {
                            const unsigned zero = s[x] == 0;
                            const unsigned born = zero & unsigned(v[x] >= b);
                            // Zero remains only where no birth took place; any non-zero voxel
                            // becomes 255, so a 128 is relabelled by the first pass.
                            const unsigned char value = (zero & ~born) ? 0 : 255;
                            rowBirths += int(born);
                            // Covers relabelled voxels as well as births, since a 128 turned 255
                            // starts to vote and can tip its neighbours in the next pass.
                            rowChanged |= unsigned(value != s[x]);
                            o[x] = value;
                        }
                        slabBirths += rowBirths;
                        sliceChanged |= rowChanged != 0;
                    });
                changed[lastZ] = sliceChanged;
            }
            z = end;
        }
        births += slabBirths;
    });
    return births;
}

}  // namespace

HoleFillingResult votingHoleFilling(const MaskImage &mask, const HoleFillingSettings &s) {
    const MaskGrid g = checkedMaskGrid(mask, s.radius);
    if (s.majorityThreshold < 0 || s.maximumIterations < 0) {
        throw std::invalid_argument("hole filling needs a majority threshold and iterations >= 0");
    }
    HoleFillingResult result;
    result.mask = newMaskLike(mask);
    unsigned char *out = result.mask->GetBufferPointer();
    if (g.voxels() == 0) {
        return result;
    }
    // Without a pass the voxels are copied as they are, so labels other than 255 survive here.
    if (s.maximumIterations == 0) {
        std::memcpy(out, mask.GetBufferPointer(), g.voxels());
        return result;
    }
    const int n = (2 * s.radius + 1) * (2 * s.radius + 1) * (2 * s.radius + 1);
    // Half of the box without its centre, plus the threshold: radius 1 has 27 voxels, so a
    // majorityThreshold of 1 needs 13 + 1 = 14 votes.
    const unsigned birth = unsigned((n - 1) / 2 + s.majorityThreshold);

    // Ping-pong between the output and one scratch mask; the pass that writes the output last
    // must end in `out`, so the scratch is only allocated when a second pass runs.
    std::vector<unsigned char> scratch;
    // The first pass must visit every slice: nothing is known about earlier changes, and it
    // reduces the labels to 0 and 255, which later copies rely on.
    std::vector<char> work(g.nz, 1), changed(g.nz, 0);
    const unsigned char *src = mask.GetBufferPointer();
    unsigned char *dst = out;
    while (result.iterations < s.maximumIterations) {
        const std::int64_t births =
            votingPass(src, dst, g, s.radius, birth, work, changed, s.threads);
        ++result.iterations;
        // Adds births only; voxels relabelled to 255 are not included.
        result.pixelsChanged += births;
        // Leaves before the buffers are exchanged, so dst is still the one written last.
        if (births == 0 || result.iterations == s.maximumIterations) {
            break;
        }
        // A slice can gain a voxel next pass only if its box saw a change in this one.
        for (int z = 0; z < g.nz; ++z) {
            work[z] = 0;
        }
        for (int z = 0; z < g.nz; ++z) {
            if (changed[z]) {
                // Spreads each changed slice by the radius, clamped to the volume: with radius 2 a
                // change in slice 5 marks slices 3 to 7.
                for (int k = std::max(0, z - s.radius); k <= std::min(g.nz - 1, z + s.radius);
                     ++k) {
                    work[k] = 1;
                }
            }
        }
        if (scratch.empty()) {
            scratch.resize(g.voxels());
        }
        src = dst;
        // Pass 1 writes out, pass 2 the scratch, pass 3 out again. The caller's mask is read by
        // the first pass and never written.
        dst = (dst == out) ? scratch.data() : out;
    }
    // After an even number of passes the final mask is in the scratch and has to be brought over.
    if (dst != out) {
        std::memcpy(out, dst, g.voxels());
    }
    return result;
}

// Keeps the default majority threshold and iteration limit of HoleFillingSettings and drops the
// counts.
MaskImage::Pointer votingHoleFilling(const MaskImage &mask, int radius, int threads) {
    HoleFillingSettings s;
    s.radius = radius;
    s.threads = threads;
    return votingHoleFilling(mask, s).mask;
}

}  // namespace orvane

/*
 * Computes the median of a three-label mask by counting instead of sorting. boxSumSlab slides a
 * box sum of packed counts over each slab, and the callback unpacks the two counts and picks the
 * label at which the running count passes half the box.
 */
#include "BoxCountMedian.h"

#include <cstdint>

#include "BoxSums.h"
#include "MaskGrid.h"
#include "SlabThreads.h"

namespace orvane {

MaskImage::Pointer boxCountMedian(const MaskImage &mask, int radius, int threads) {
    const MaskGrid g = checkedMaskGrid(mask, radius);
    auto out = newMaskLike(mask);
    const unsigned char *in = mask.GetBufferPointer();
    unsigned char *dst = out->GetBufferPointer();
    if (g.voxels() == 0) {
        return out;
    }
    // Two 16-bit counts in one word: zeros in the low half, values <= 128 in the high half.
    // A box holds at most 21^3 = 9261 voxels, so neither half overflows.
    const auto count = [](unsigned char v) -> std::uint32_t {
        return std::uint32_t(v == 0) | (std::uint32_t(v <= 128) << 16);
    };
    // Rounded down, as the box size is odd: for radius 1, 27 / 2 = 13, so a label needs 14 voxels.
    const std::uint32_t half =
        std::uint32_t((2 * radius + 1) * (2 * radius + 1) * (2 * radius + 1)) / 2;
    forEachSlab(g.nz, threads, [&](int z0, int z1, int) {
        boxSumSlab<std::uint32_t>(
            in, g, radius, z0, z1, count, [&](int z, int y, const std::uint32_t *sums) {
                unsigned char *__restrict o = dst + z * g.plane() + std::size_t(y) * g.nx;
                const std::uint32_t *__restrict c = sums;
                const std::uint32_t h = half;
                const int n = g.nx;
                for (int x = 0; x < n; ++x) {
                    const std::uint32_t zeros = c[x] & 0xffffu;
                    const std::uint32_t low = c[x] >> 16;
                    // Zeros are also counted in low, so they are tested first. With 10 zeros and
                    // five 128s among 27, 10 > 13 fails but 15 > 13 holds, giving 128.
                    o[x] = zeros > h ? 0 : (low > h ? 128 : 255);
                }
            });
    });
    return out;
}

}  // namespace orvane

#pragma once

#include <cstdint>

#include "Affinity.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvane::detail {

// Division by a fixed 32-bit divisor with a multiply (exact for all 32-bit numerators).
class FastDivider {
public:
#ifdef __SIZEOF_INT128__
    // m = ceil(2^64 / d) does not fit for d == 1, which keeps m = 0 and divides by returning n.
    explicit FastDivider(std::uint32_t d) : m_(d == 1 ? 0 : ~std::uint64_t{0} / d + 1) {}
    std::uint32_t operator()(std::uint32_t n) const {
        if (m_ == 0) {
            return n;
        }
        return static_cast<std::uint32_t>((static_cast<unsigned __int128>(m_) * n) >> 64);
    }

private:
    std::uint64_t m_;
#else
    explicit FastDivider(std::uint32_t d) : d_(d) {}
    std::uint32_t operator()(std::uint32_t n) const {
        return n / d_;
    }

private:
    std::uint32_t d_;
#endif
};

// The first step of expanding a voxel: which of its 26 neighbours hold a working word below a
// level's, i.e. might be raised. Words are 32-bit, one per voxel, x fastest; they only grow
// while a level is worked off.
class NeighbourScan {
public:
    NeighbourScan(int dimX, int dimY, int dimZ)
        : dimX_(dimX),
          dimY_(dimY),
          dimZ_(dimZ),
          divX_(static_cast<std::uint32_t>(dimX)),
          divY_(static_cast<std::uint32_t>(dimY)) {
        for (int dx = -1; dx <= 1; ++dx) {
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dz = -1; dz <= 1; ++dz) {
                    const int k = offsetIndex(dx, dy, dz);
                    offset_[k] = dx + dimX * (dy + dimY * dz);
                    dx_[k] = dx;
                    dy_[k] = dy;
                    dz_[k] = dz;
                }
            }
        }
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dz = -1; dz <= 1; ++dz) {
                rowOffset_[(dy + 1) * 3 + (dz + 1)] = dimX * (dy + dimY * dz) - 1;
            }
        }
    }

    // Linear index offset of neighbour k (offsetIndex order).
    int offset(int k) const { return offset_[k]; }

    // Reads a word; Shared: other threads may raise it meanwhile (a relaxed atomic load).
    template <bool Shared>
    static int load(const int *word, int q) {
        if (Shared) {
            return __atomic_load_n(&word[q], __ATOMIC_RELAXED);
        }
        return word[q];
    }

    // Bit k set for each neighbour k of p (inside the volume) whose word is below levelWord. p
    // itself holds the level and never shows. A word read before another thread raised it can
    // only add a bit, which the caller rechecks.
    template <bool Shared>
    std::uint32_t candidates(const int *word, int p, int levelWord) const {
        const std::uint32_t yz = divX_(static_cast<std::uint32_t>(p));
        const int x = p - static_cast<int>(yz) * dimX_;
        const std::uint32_t z = divY_(yz);
        const int y = static_cast<int>(yz) - static_cast<int>(z) * dimY_;
        const int zi = static_cast<int>(z);
        std::uint32_t mask = 0;
        if (x >= 1 && x + 1 < dimX_ && y >= 1 && y + 1 < dimY_ && zi >= 1 && zi + 1 < dimZ_) {
            // Per row (dy, dz), the words at dx = -1, 0, 1 land on bits r, 9 + r, 18 + r.
            for (int r = 0; r < 9; ++r) {
                const int *row = word + p + rowOffset_[r];
#if defined(__SSE2__)
                if (!Shared && x + 2 < dimX_) {
                    // Four words read at once, the fourth ignored (x + 2 is still in the row).
                    static constexpr std::uint32_t kSpread[8] = {
                        0x0, 0x1, 0x200, 0x201, 0x40000, 0x40001, 0x40200, 0x40201};
                    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row));
                    const int m = _mm_movemask_ps(_mm_castsi128_ps(
                                      _mm_cmplt_epi32(v, _mm_set1_epi32(levelWord)))) &
                                  7;
                    mask |= kSpread[m] << r;
                    continue;
                }
#endif
                mask |= (static_cast<std::uint32_t>(load<Shared>(row, 0) < levelWord) << r) |
                        (static_cast<std::uint32_t>(load<Shared>(row, 1) < levelWord) << (9 + r)) |
                        (static_cast<std::uint32_t>(load<Shared>(row, 2) < levelWord) << (18 + r));
            }
            return mask;
        }
        for (int k = 0; k < kOffsetCount; ++k) {
            const int xx = x + dx_[k], yy = y + dy_[k], zz = zi + dz_[k];
            if (xx < 0 || xx >= dimX_ || yy < 0 || yy >= dimY_ || zz < 0 || zz >= dimZ_) {
                continue;
            }
            mask |= static_cast<std::uint32_t>(load<Shared>(word, p + offset_[k]) < levelWord) << k;
        }
        return mask;
    }

private:
    const int dimX_, dimY_, dimZ_;
    const FastDivider divX_, divY_;
    int offset_[kOffsetCount];
    int dx_[kOffsetCount], dy_[kOffsetCount], dz_[kOffsetCount];
    int rowOffset_[9];  // to x - 1 of row (dy, dz), index (dy + 1) * 3 + (dz + 1)
};

}  // namespace orvane::detail

#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "MaskGrid.h"

namespace orvane {

// Sums of count(v) over the (2r+1)^3 box around every voxel of slices [z0, z1), the box clamped
// to the volume the way ITK's zero-flux Neumann boundary reads it: an index past an edge reads
// the edge voxel, so edge voxels count once per clamped position. Separable running sums, one
// pass per axis, O(1) per voxel whatever r. `Word` must hold (2r+1)^3 times the largest count
// (several counts may be packed in one Word as long as no lane overflows). emit(z, y, sums)
// receives the nx sums of row y of slice z, rows in order. Scratch: one slice and two rows of
// Words.
template <typename Word, typename Count, typename Emit>
void boxSumSlab(const unsigned char *voxels, const MaskGrid &g, int r, int z0, int z1, Count count,
                Emit emit) {
    const std::size_t plane = g.plane();
    const int nx = g.nx, ny = g.ny, nz = g.nz;
    std::vector<Word> zsum(plane, Word(0)), ysum(nx), padded(std::size_t(nx) + 2 * r);
    std::vector<Word> xsum(nx);
    auto slice = [&](int z) { return voxels + plane * std::size_t(std::clamp(z, 0, nz - 1)); };
    auto row = [&](int y) { return zsum.data() + std::size_t(std::clamp(y, 0, ny - 1)) * nx; };

    for (int dz = -r; dz <= r; ++dz) {
        const unsigned char *s = slice(z0 + dz);
        for (std::size_t i = 0; i < plane; ++i) {
            zsum[i] = Word(zsum[i] + count(s[i]));
        }
    }
    for (int z = z0; z < z1; ++z) {
        if (z > z0) {
            const unsigned char *in = slice(z + r);
            const unsigned char *out = slice(z - r - 1);
            if (in != out) {
                for (std::size_t i = 0; i < plane; ++i) {
                    zsum[i] = Word(zsum[i] + count(in[i]) - count(out[i]));
                }
            }
        }
        std::fill(ysum.begin(), ysum.end(), Word(0));
        for (int dy = -r; dy <= r; ++dy) {
            const Word *src = row(dy);
            for (int x = 0; x < nx; ++x) {
                ysum[x] = Word(ysum[x] + src[x]);
            }
        }
        for (int y = 0; y < ny; ++y) {
            if (y > 0) {
                const Word *in = row(y + r);
                const Word *out = row(y - r - 1);
                if (in != out) {
                    for (int x = 0; x < nx; ++x) {
                        ysum[x] = Word(ysum[x] + in[x] - out[x]);
                    }
                }
            }
            std::fill(padded.begin(), padded.begin() + r, ysum[0]);
            std::copy(ysum.begin(), ysum.end(), padded.begin() + r);
            std::fill(padded.begin() + r + nx, padded.end(), ysum[nx - 1]);
            const Word *__restrict p = padded.data();
            Word *__restrict out = xsum.data();
            Word s = Word(0);
            for (int k = 0; k <= 2 * r; ++k) {
                s = Word(s + p[k]);
            }
            out[0] = s;
            for (int x = 1; x < nx; ++x) {
                const Word step = Word(p[x + 2 * r] - p[x - 1]);  // off the chain of sums
                s = Word(s + step);
                out[x] = s;
            }
            emit(z, y, out);
        }
    }
}

}  // namespace orvane

/*
 * Dilates and erodes masks by thresholding squared distances instead of visiting each voxel of the
 * ball. ballDilate and ballErode differ in two small functions, one picking the source voxels and
 * one choosing the output value, which ballFilter hands to ballSlab for each slab of slices. Slabs
 * read the shared input and write just their own slices of the output. The threshold comes from a
 * table that ballSquaredRadius fills once from ITK's own element.
 */
#include "BallMorphology.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "MaskGrid.h"
#include "SlabThreads.h"

namespace orvane {

ItkBall itkBall(int radius) {
    ItkBall ball;
    itk::Size<3> size;
    size.Fill(itk::SizeValueType(radius));
    ball.SetRadius(size);
    ball.CreateStructuringElement();
    return ball;
}

namespace {

// Measures ITK's element: the largest squared offset inside it and the smallest one outside. For
// radius 1 these are 2, from (1,1,0), and 3, from (1,1,1), so the result is 2.
int ballSquaredRadiusFromItk(int radius) {
    const ItkBall ball = itkBall(radius);
    // -1 means none seen yet; outside stays -1 when the element has no voxel outside the ball, as
    // for radius 0.
    long inside = -1, outside = -1;
    for (std::size_t i = 0; i < ball.Size(); ++i) {
        const auto offset = ball.GetOffset(i);
        long d2 = 0;
        for (unsigned k = 0; k < 3; ++k) {
            d2 += long(offset[k]) * offset[k];
        }
        if (ball[i] > 0) {
            inside = std::max(inside, d2);
        } else if (outside < 0 || d2 < outside) {
            outside = d2;
        }
    }
    // A single threshold can stand for the element only if its inside offsets are all nearer than
    // its outside ones.
    if (inside < 0 || (outside >= 0 && outside <= inside)) {
        throw std::logic_error("ITK's ball element is not a digital ball");
    }
    return int(inside);
}

// Squared distance to the nearest voxel where `set(v)` holds, capped at `cap` = T + 1, for the
// slices [z0, z1), then out = decide(distance <= T, input voxel).
template <typename Set, typename Decide>
void ballSlab(const unsigned char *in, unsigned char *out, const MaskGrid &g, int r, int t, int z0,
              int z1, Set set, Decide decide) {
    const int nx = g.nx, ny = g.ny, nz = g.nz;
    const std::size_t plane = g.plane();
    const std::size_t stride = std::size_t(nx) + 2 * r;  // rows padded with the cap along x
    // With the largest radius, 10, T is 110 and the cap 111. The sums below add at most T to at
    // most the cap, 221 in all, so they fit 8 bits.
    const auto cap = static_cast<std::uint8_t>(t + 1);
    std::vector<std::uint8_t> zd(plane), yd(stride * ny, cap), xd(nx);
    for (int z = z0; z < z1; ++z) {
        std::fill(zd.begin(), zd.end(), cap);
        for (int dz = -r; dz <= r; ++dz) {
            const int w = dz * dz;
            // Slices outside the volume are skipped and so hold no source: dilation sees
            // background there, erosion sees foreground.
            if (z + dz < 0 || z + dz >= nz || w > t) {
                continue;
            }
            const unsigned char *s = in + std::size_t(z + dz) * plane;
            const auto wv = static_cast<std::uint8_t>(w);
            for (std::size_t i = 0; i < plane; ++i) {
                const std::uint8_t c = set(s[i]) ? wv : cap;
                zd[i] = std::min(zd[i], c);
            }
        }
        for (int y = 0; y < ny; ++y) {
            // Skips the r cells of left padding. The fill below covers just the nx real cells, so
            // the padding keeps the cap from one slice to the next.
            std::uint8_t *row = yd.data() + std::size_t(y) * stride + r;
            std::fill(row, row + nx, cap);
            for (int dy = -r; dy <= r; ++dy) {
                const int w = dy * dy;
                if (y + dy < 0 || y + dy >= ny || w > t) {
                    continue;
                }
                const std::uint8_t *s = zd.data() + std::size_t(y + dy) * nx;
                for (int x = 0; x < nx; ++x) {
                    row[x] = std::min<std::uint8_t>(row[x], std::uint8_t(s[x] + w));
                }
            }
        }
        for (int y = 0; y < ny; ++y) {
            const std::uint8_t *row = yd.data() + std::size_t(y) * stride + r;
            std::fill(xd.begin(), xd.end(), cap);
            for (int dx = -r; dx <= r; ++dx) {
                const int w = dx * dx;
                if (w > t) {
                    continue;
                }
                // Shifted by up to r cells either way, this reads into the padding, whose cap acts
                // as "no source" and spares the inner loop a bounds test.
                const std::uint8_t *s = row + dx;
                for (int x = 0; x < nx; ++x) {
                    xd[x] = std::min<std::uint8_t>(xd[x], std::uint8_t(s[x] + w));
                }
            }
            const std::size_t at = std::size_t(z) * plane + std::size_t(y) * nx;
            for (int x = 0; x < nx; ++x) {
                // For radius 1, a source at offset (1,1,0) adds up to 2 <= T and is near; one at
                // (1,1,1) adds up to 3, the cap, and is not.
                out[at + x] = decide(xd[x] <= t, in[at + x]);
            }
        }
    }
}

template <typename Set, typename Decide>
MaskImage::Pointer ballFilter(const MaskImage &mask, int radius, int threads, Set set,
                              Decide decide) {
    const MaskGrid g = checkedMaskGrid(mask, radius);
    // Looked up before the slabs start, so an exception from the table surfaces in the calling
    // thread.
    const int t = ballSquaredRadius(radius);
    auto out = newMaskLike(mask);
    if (g.voxels() == 0) {
        return out;
    }
    const unsigned char *in = mask.GetBufferPointer();
    unsigned char *dst = out->GetBufferPointer();
    forEachSlab(g.nz, threads,
                [&](int z0, int z1, int) { ballSlab(in, dst, g, radius, t, z0, z1, set, decide); });
    return out;
}

}  // namespace

int ballSquaredRadius(int radius) {
    // Has to precede the lookup, since the radius indexes the table directly.
    if (radius < 0 || radius > kMaxMaskFilterRadius) {
        throw std::invalid_argument("ball radius outside 0..10");
    }
    static std::once_flag once;
    static std::array<int, kMaxMaskFilterRadius + 1> table;
    // Concurrent first callers wait here until the table is full. If filling it throws, the flag
    // stays unset and the next call tries again.
    std::call_once(once, [] {
        for (int r = 0; r <= kMaxMaskFilterRadius; ++r) {
            table[r] = ballSquaredRadiusFromItk(r);
        }
    });
    return table[radius];
}

MaskImage::Pointer ballDilate(const MaskImage &mask, int radius, int threads) {
    return ballFilter(
        mask, radius, threads, [](unsigned char v) { return v == 255; },
        [](bool near, unsigned char v) -> unsigned char { return near ? 255 : v; });
}

// Both 0 and 128 are sources here, so a 255 voxel next to either is cleared.
MaskImage::Pointer ballErode(const MaskImage &mask, int radius, int threads) {
    return ballFilter(
        mask, radius, threads, [](unsigned char v) { return v != 255; },
        [](bool near, unsigned char v) -> unsigned char { return (v == 255 && near) ? 0 : v; });
}

}  // namespace orvane

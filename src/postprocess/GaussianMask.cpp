/*
 * Smooths a mask with ITK's Gaussian kernels, one axis after another, and skips the parts that can
 * only come out zero. smoothMask first records the non-zero columns of each row, then runs
 * smoothSlab on slabs of slices, which filters along z, y and x and hands over finished rows. The
 * two public functions differ in what they do with a row: gaussianSmoothMask stores the floats,
 * gaussianCommittedMask thresholds them to 0 or 255.
 */
#include "GaussianMask.h"

#include <itkGaussianOperator.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "MaskGrid.h"
#include "SlabThreads.h"

namespace orvane {

namespace {

struct Kernel {
    std::vector<double> c;  // taps for offsets -radius .. +radius
    int radius = 0;
};

// The kernel ITK's filter builds for one axis.
Kernel itkKernel(unsigned axis, double variance, double spacing) {
    itk::GaussianOperator<double, 3> op;
    op.SetDirection(axis);
    // Converts the variance from physical units to voxels: variance 1 at spacing 0.5 becomes 4.
    op.SetVariance(variance / (spacing * spacing));
    // The error and width limits decide where the kernel is cut off, and so its radius; changing
    // either changes both the output and how far non-zero values spread.
    op.SetMaximumError(0.01);
    op.SetMaximumKernelWidth(32);
    // Gives the operator extent along its own axis alone, so iterating over it yields just that
    // axis's taps in order.
    op.CreateDirectional();
    Kernel k;
    k.radius = int(op.GetRadius(axis));
    for (auto it = op.Begin(); it != op.End(); ++it) {
        k.c.push_back(*it);
    }
    return k;
}

// Columns [lo, hi) of a row outside which it holds only zeros; lo >= hi for a row of zeros.
struct Extent {
    int lo, hi;
    // Smallest range covering both, gaps included: {2,4} and {7,9} give {2,9}. Empty ranges have
    // to be dropped first, or merging {0,0} with {5,8} would stretch it to {0,8}.
    Extent merged(const Extent &o) const {
        if (o.lo >= o.hi)
            return *this;
        if (lo >= hi)
            return o;
        return {std::min(lo, o.lo), std::max(hi, o.hi)};
    }
    bool empty() const { return lo >= hi; }
};

// Inner product of one axis over columns [lo, hi) of a row: acc[x] = sum over k in order of
// c[k] * src(k)[x], each sum started at 0.0 as ITK starts it.
template <typename Src, typename Row>
void accumulate(double *acc, int lo, int hi, const Kernel &kernel, Row rowOf) {
    std::fill(acc + lo, acc + hi, 0.0);
    // Taps are the outer loop, so the inner one runs along contiguous columns. The order of k
    // matters too: floating-point sums depend on it.
    for (int k = 0; k <= 2 * kernel.radius; ++k) {
        const Src *s = rowOf(k);
        const double c = kernel.c[k];
        for (int x = lo; x < hi; ++x) {
            acc[x] += c * double(s[x]);
        }
    }
}

// Smooths slices [z0, z1) and hands each row of float results to emit(z, y, row). Where a
// sum can only meet zeros it is +0.0 in ITK too, so rows and columns beyond the reach of any
// non-zero voxel are written as zeros without being summed.
template <typename Emit>
void smoothSlab(const unsigned char *in, const std::vector<Extent> &extents, const MaskGrid &g,
                const Kernel &kx, const Kernel &ky, const Kernel &kz, int z0, int z1, Emit emit) {
    const int nx = g.nx, ny = g.ny, nz = g.nz;
    const std::size_t plane = g.plane();
    // Scratch reused for each row. accumulate sets just [lo, hi), and the cells beyond hold
    // leftovers from other rows, so readers must keep to the same range.
    std::vector<double> acc(nx);
    std::vector<float> zs(plane), padded(std::size_t(nx) + 2 * kx.radius), row(nx);
    std::vector<Extent> zext(ny);
    for (int z = z0; z < z1; ++z) {
        for (int y = 0; y < ny; ++y) {
            Extent e{0, 0};
            // Clamped exactly like the rows summed below, so the merged range covers the non-zero
            // columns of each row the kernel reads, edge slices repeated past the border included.
            for (int k = 0; k <= 2 * kz.radius; ++k) {
                e = e.merged(
                    extents[std::size_t(std::clamp(z + k - kz.radius, 0, nz - 1)) * ny + y]);
            }
            zext[y] = e;
            float *out = zs.data() + std::size_t(y) * nx;
            std::fill(out, out + nx, 0.0f);
            if (e.empty()) {
                continue;
            }
            accumulate<unsigned char>(acc.data(), e.lo, e.hi, kz, [&](int k) {
                return in + plane * std::size_t(std::clamp(z + k - kz.radius, 0, nz - 1)) +
                       std::size_t(y) * nx;
            });
            for (int x = e.lo; x < e.hi; ++x) {
                out[x] = float(acc[x]);
            }
        }
        // A separate loop, because the y pass reads rows on both sides and needs the whole slice
        // of z results.
        for (int y = 0; y < ny; ++y) {
            Extent e{0, 0};
            for (int k = 0; k <= 2 * ky.radius; ++k) {
                e = e.merged(zext[std::clamp(y + k - ky.radius, 0, ny - 1)]);
            }
            std::fill(row.begin(), row.end(), 0.0f);
            if (!e.empty()) {
                accumulate<float>(acc.data(), e.lo, e.hi, ky, [&](int k) {
                    return zs.data() + std::size_t(std::clamp(y + k - ky.radius, 0, ny - 1)) * nx;
                });
                // Clears what the previous row left outside the current range.
                std::fill(padded.begin(), padded.end(), 0.0f);
                for (int x = e.lo; x < e.hi; ++x) {
                    padded[x + kx.radius] = float(acc[x]);
                }
                // Repeats the edge columns into the padding, as clamping does along z and y. They
                // are zero when the range does not touch that edge.
                std::fill(padded.begin(), padded.begin() + kx.radius, padded[kx.radius]);
                std::fill(padded.begin() + kx.radius + nx, padded.end(),
                          padded[kx.radius + nx - 1]);
                // The x pass spreads values by the kernel radius: range {10,12} with radius 3
                // becomes [7,15), cut to the row.
                const int lo = std::max(0, e.lo - kx.radius), hi = std::min(nx, e.hi + kx.radius);
                accumulate<float>(acc.data(), lo, hi, kx, [&](int k) { return padded.data() + k; });
                for (int x = lo; x < hi; ++x) {
                    row[x] = float(acc[x]);
                }
            }
            // Rows of zeros are handed over too, so the callers' output buffers are filled
            // completely.
            emit(z, y, row.data());
        }
    }
}

template <typename Emit>
void smoothMask(const MaskImage &mask, double variance, int threads, Emit emit) {
    // Written as a negated >= so that NaN is refused too; infinity needs the second test.
    if (!(variance >= 0.0) || !std::isfinite(variance)) {
        throw std::invalid_argument("Gaussian variance must be finite and >= 0");
    }
    const MaskGrid g = checkedMaskGrid(mask, 0);
    const auto spacing = mask.GetSpacing();
    const Kernel kx = itkKernel(0, variance, spacing[0]);
    const Kernel ky = itkKernel(1, variance, spacing[1]);
    const Kernel kz = itkKernel(2, variance, spacing[2]);
    if (g.voxels() == 0) {
        return;
    }
    const unsigned char *in = mask.GetBufferPointer();
    // One range per row, at index z * ny + y.
    std::vector<Extent> extents(std::size_t(g.ny) * g.nz);
    // A pass of its own: smoothing a slab reads ranges up to kz.radius slices beyond it, which
    // belong to other slabs.
    forEachSlab(g.nz, threads, [&](int z0, int z1, int) {
        for (std::size_t r = std::size_t(z0) * g.ny; r < std::size_t(z1) * g.ny; ++r) {
            const unsigned char *v = in + r * g.nx;
            int lo = 0, hi = g.nx;
            // For a row of zeros lo runs up to nx, and the second loop stops at once, leaving the
            // empty range {nx, nx}.
            while (lo < hi && v[lo] == 0)
                ++lo;
            while (hi > lo && v[hi - 1] == 0)
                --hi;
            extents[r] = {lo, hi};
        }
    });
    forEachSlab(g.nz, threads, [&](int z0, int z1, int) {
        smoothSlab(in, extents, g, kx, ky, kz, z0, z1, [&](int z, int y, const float *row) {
            emit(z * g.plane() + std::size_t(y) * g.nx, row, g.nx);
        });
    });
}

}  // namespace

CtImage::Pointer gaussianSmoothMask(const MaskImage &mask, double variance, int threads) {
    auto out = CtImage::New();
    out->CopyInformation(&mask);
    out->SetRegions(mask.GetLargestPossibleRegion());
    // Left uninitialised, which is fine because smoothMask emits each row in full.
    out->Allocate(false);
    float *dst = out->GetBufferPointer();
    smoothMask(mask, variance, threads,
               [&](std::size_t at, const float *row, int n) { std::copy(row, row + n, dst + at); });
    return out;
}

// The input's 128 label enters the sums with its own value, about half of 255, and does not
// survive: the result holds just 0 and 255.
MaskImage::Pointer gaussianCommittedMask(const MaskImage &mask, double variance, int threads) {
    auto out = newMaskLike(mask);
    unsigned char *dst = out->GetBufferPointer();
    smoothMask(mask, variance, threads, [&](std::size_t at, const float *row, int n) {
        for (int x = 0; x < n; ++x) {
            // On the mask's 0..255 scale, 1 is a small share of full foreground, so faintly
            // blurred voxels around an object are set as well: 0.9 gives 0, 1.0 gives 255.
            dst[at + x] = (row[x] >= 1.0f && row[x] <= 10000.0f) ? 255 : 0;
        }
    });
    return out;
}

}  // namespace orvane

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
    op.SetVariance(variance / (spacing * spacing));
    op.SetMaximumError(0.01);
    op.SetMaximumKernelWidth(32);
    op.CreateDirectional();
    Kernel k;
    k.radius = int(op.GetRadius(axis));
    for (auto it = op.Begin(); it != op.End(); ++it) {
        k.c.push_back(*it);
    }
    return k;
}

// Smooths slices [z0, z1) and hands each row of float results to emit(z, y, row).
template <typename Emit>
void smoothSlab(const unsigned char *in, const MaskGrid &g, const Kernel &kx, const Kernel &ky,
                const Kernel &kz, int z0, int z1, Emit emit) {
    const int nx = g.nx, ny = g.ny, nz = g.nz;
    const std::size_t plane = g.plane();
    std::vector<double> acc(plane), accRow(nx);
    std::vector<float> zs(plane), padded(std::size_t(nx) + 2 * kx.radius), row(nx);
    for (int z = z0; z < z1; ++z) {
        std::fill(acc.begin(), acc.end(), 0.0);
        for (int k = 0; k <= 2 * kz.radius; ++k) {
            const unsigned char *s = in + plane * std::size_t(std::clamp(z + k - kz.radius, 0, nz - 1));
            const double c = kz.c[k];
            for (std::size_t i = 0; i < plane; ++i) {
                acc[i] += c * double(s[i]);
            }
        }
        for (std::size_t i = 0; i < plane; ++i) {
            zs[i] = float(acc[i]);
        }
        for (int y = 0; y < ny; ++y) {
            std::fill(accRow.begin(), accRow.end(), 0.0);
            for (int k = 0; k <= 2 * ky.radius; ++k) {
                const float *s = zs.data() + std::size_t(std::clamp(y + k - ky.radius, 0, ny - 1)) * nx;
                const double c = ky.c[k];
                for (int x = 0; x < nx; ++x) {
                    accRow[x] += c * double(s[x]);
                }
            }
            for (int x = 0; x < nx; ++x) {
                padded[x + kx.radius] = float(accRow[x]);
            }
            std::fill(padded.begin(), padded.begin() + kx.radius, padded[kx.radius]);
            std::fill(padded.begin() + kx.radius + nx, padded.end(), padded[kx.radius + nx - 1]);
            std::fill(accRow.begin(), accRow.end(), 0.0);
            for (int k = 0; k <= 2 * kx.radius; ++k) {
                const float *s = padded.data() + k;
                const double c = kx.c[k];
                for (int x = 0; x < nx; ++x) {
                    accRow[x] += c * double(s[x]);
                }
            }
            for (int x = 0; x < nx; ++x) {
                row[x] = float(accRow[x]);
            }
            emit(z, y, row.data());
        }
    }
}

template <typename Emit>
void smoothMask(const MaskImage &mask, double variance, int threads, Emit emit) {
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
    forEachSlab(g.nz, threads, [&](int z0, int z1, int) {
        smoothSlab(in, g, kx, ky, kz, z0, z1, [&](int z, int y, const float *row) {
            emit(z * g.plane() + std::size_t(y) * g.nx, row, g.nx);
        });
    });
}

}  // namespace

CtImage::Pointer gaussianSmoothMask(const MaskImage &mask, double variance, int threads) {
    auto out = CtImage::New();
    out->CopyInformation(&mask);
    out->SetRegions(mask.GetLargestPossibleRegion());
    out->Allocate(false);
    float *dst = out->GetBufferPointer();
    smoothMask(mask, variance, threads,
               [&](std::size_t at, const float *row, int n) { std::copy(row, row + n, dst + at); });
    return out;
}

MaskImage::Pointer gaussianCommittedMask(const MaskImage &mask, double variance, int threads) {
    auto out = newMaskLike(mask);
    unsigned char *dst = out->GetBufferPointer();
    smoothMask(mask, variance, threads, [&](std::size_t at, const float *row, int n) {
        for (int x = 0; x < n; ++x) {
            dst[at + x] = (row[x] >= 1.0f && row[x] <= 10000.0f) ? 255 : 0;
        }
    });
    return out;
}

}  // namespace orvane

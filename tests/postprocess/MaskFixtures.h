#pragma once

#include <itkBinaryThresholdImageFilter.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChestPhantom.h"
#include "ImageTypes.h"

namespace orvane::test {

using FloatImage = itk::Image<float, 3>;

inline MaskImage::Pointer blankMask(int nx, int ny, int nz, unsigned char fill = 0) {
    auto mask = MaskImage::New();
    MaskImage::RegionType region;
    region.SetSize({itk::SizeValueType(nx), itk::SizeValueType(ny), itk::SizeValueType(nz)});
    mask->SetRegions(region);
    MaskImage::SpacingType spacing;
    spacing[0] = 0.7;
    spacing[1] = 0.8;
    spacing[2] = 1.25;
    mask->SetSpacing(spacing);
    mask->Allocate();
    mask->FillBuffer(fill);
    return mask;
}

// A mask as a user's looks after segmenting and painting, in miniature: balls of 255 with
// holes of 0 and 128 inside, one-voxel walls and gaps, a 128 patch, blobs touching the border,
// a sprinkle of noise of all three labels. Same seed, same mask.
inline MaskImage::Pointer randomMask(int nx, int ny, int nz, std::uint32_t seed) {
    auto mask = blankMask(nx, ny, nz);
    std::mt19937 rng(seed);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto put = [&](int x, int y, int z, unsigned char v) {
        if (x >= 0 && y >= 0 && z >= 0 && x < nx && y < ny && z < nz) {
            mask->SetPixel({{x, y, z}}, v);
        }
    };
    const int balls = 1 + uni(0, 3);
    for (int b = 0; b < balls; ++b) {
        const int cx = uni(-2, nx + 1), cy = uni(-2, ny + 1), cz = uni(-2, nz + 1);
        const int rad = uni(1, std::max(2, std::min({nx, ny, nz})));
        for (int z = cz - rad; z <= cz + rad; ++z)
            for (int y = cy - rad; y <= cy + rad; ++y)
                for (int x = cx - rad; x <= cx + rad; ++x) {
                    const int d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy) + (z - cz) * (z - cz);
                    if (d2 <= rad * rad) {
                        put(x, y, z, 255);
                    }
                }
    }
    const int holes = uni(0, nx * ny * nz / 40 + 1);
    for (int h = 0; h < holes; ++h) {
        const int x = uni(0, nx - 1), y = uni(0, ny - 1), z = uni(0, nz - 1);
        const unsigned char v = uni(0, 3) == 0 ? 128 : 0;
        const int ext = uni(0, 1);
        for (int k = 0; k <= ext; ++k) {
            put(x + k, y, z, v);
        }
    }
    if (uni(0, 1)) {  // a one-voxel wall of 255 across the volume
        const int x = uni(0, nx - 1);
        for (int z = 0; z < nz; ++z)
            for (int y = 0; y < ny; ++y) {
                put(x, y, z, 255);
            }
    }
    if (uni(0, 1)) {  // a one-voxel gap of 0 across the volume
        const int y = uni(0, ny - 1);
        for (int z = 0; z < nz; ++z)
            for (int x = 0; x < nx; ++x) {
                put(x, y, z, 0);
            }
    }
    {  // a 128 patch, as the trachea leaves it
        const int x0 = uni(0, nx - 1), y0 = uni(0, ny - 1), z0 = uni(0, nz - 1);
        const int w = uni(1, 4), h = uni(1, 4), d = uni(1, nz);
        for (int z = z0; z < z0 + d; ++z)
            for (int y = y0; y < y0 + h; ++y)
                for (int x = x0; x < x0 + w; ++x) {
                    put(x, y, z, 128);
                }
    }
    const int noise = uni(0, nx * ny * nz / 15 + 1);
    const unsigned char labels[3] = {0, 128, 255};
    for (int i = 0; i < noise; ++i) {
        put(uni(0, nx - 1), uni(0, ny - 1), uni(0, nz - 1), labels[uni(0, 2)]);
    }
    return mask;
}

// A block of 255 with cuboid cavities of 0 and a few of 128, some open to the border: the
// voting hole filling closes them over several passes, in some slices only.
inline MaskImage::Pointer cavityMask(int nx, int ny, int nz, std::uint32_t seed) {
    auto mask = blankMask(nx, ny, nz, 255);
    std::mt19937 rng(seed);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const int cavities = 1 + uni(0, 6);
    for (int c = 0; c < cavities; ++c) {
        const int w = uni(1, 7), h = uni(1, 7), d = uni(1, 5);
        const int x0 = uni(-1, nx - 1), y0 = uni(-1, ny - 1), z0 = uni(-1, nz - 1);
        const unsigned char v = uni(0, 4) == 0 ? 128 : 0;
        for (int z = std::max(0, z0); z < std::min(nz, z0 + d); ++z)
            for (int y = std::max(0, y0); y < std::min(ny, y0 + h); ++y)
                for (int x = std::max(0, x0); x < std::min(nx, x0 + w); ++x) {
                    mask->SetPixel({{x, y, z}}, v);
                }
    }
    return mask;
}

// A small phantom's lungs (255) with its trachea marked 128, as a segmentation leaves them.
inline MaskImage::Pointer phantomLungMask() {
    PhantomParams params;
    params.sizeX = 64;
    params.sizeY = 61;
    params.sizeZ = 37;
    const Phantom phantom = makeChestPhantom(params);
    auto mask = blankMask(64, 61, 37);
    const std::size_t n = mask->GetBufferedRegion().GetNumberOfPixels();
    for (std::size_t i = 0; i < n; ++i) {
        mask->GetBufferPointer()[i] =
            phantom.trachea->GetBufferPointer()[i] ? 128 : phantom.lungs->GetBufferPointer()[i];
    }
    return mask;
}

struct FixtureSize {
    int nx, ny, nz;
};

// Sizes that are no multiple of any block or slab size, some thinner than a box.
inline const std::vector<FixtureSize> &fixtureSizes() {
    static const std::vector<FixtureSize> sizes = {{23, 19, 17}, {13, 29, 7}, {5, 3, 11},
                                                   {1, 17, 9},   {31, 1, 2},  {9, 11, 1}};
    return sizes;
}

// The commit: a voxel of at least 1.0 (and at most 10000.0) becomes 255, any other 0.
inline unsigned char committed(float v) {
    return (v >= 1.0f && v <= 10000.0f) ? 255 : 0;
}

// First voxel where `fast` differs from ITK's output, raw or after the commit; "" when none.
template <typename ItkImage>
std::string firstDifference(const MaskImage &fast, const ItkImage &itkOut, bool raw) {
    const auto n = fast.GetBufferedRegion().GetNumberOfPixels();
    if (itkOut.GetBufferedRegion().GetSize() != fast.GetBufferedRegion().GetSize()) {
        return "sizes differ";
    }
    const auto size = fast.GetBufferedRegion().GetSize();
    const unsigned char *a = fast.GetBufferPointer();
    const auto *b = itkOut.GetBufferPointer();
    for (std::size_t i = 0; i < n; ++i) {
        const bool same =
            raw ? float(a[i]) == float(b[i]) : committed(a[i]) == committed(float(b[i]));
        if (!same) {
            const std::size_t x = i % size[0], y = i / size[0] % size[1], z = i / size[0] / size[1];
            return "at (" + std::to_string(x) + ", " + std::to_string(y) + ", " +
                   std::to_string(z) + "): fast " + std::to_string(int(a[i])) + ", ITK " +
                   std::to_string(float(b[i]));
        }
    }
    return "";
}

}  // namespace orvane::test

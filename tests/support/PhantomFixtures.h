#pragma once

#include <itkCastImageFilter.h>
#include <itkImageFileReader.h>
#include <itkImageFileWriter.h>

#include <cmath>
#include <string>

#include "ChestPhantom.h"
#include "ImageTypes.h"

namespace orvane::test {

// The anatomy of a 512 x 512 x 300 scan on a coarse 160 x 160 x 64 grid, so that volumes in mL
// (the trachea search's limits) are those of a real chest.
// The options of variant (a couch, padding, ...) are kept; size and spacing are the coarse grid's.
inline Phantom makeCoarsePhantom(const PhantomParams &variant) {
    PhantomParams params = variant;
    params.sizeX = 160;
    params.sizeY = 160;
    params.sizeZ = 64;
    params.spacingX = params.spacingY = 0.7 * 512 / 160;
    params.spacingZ = 1.25 * 300 / 64;
    return makeChestPhantom(params);
}

inline Phantom makeCoarsePhantom(float lungHU = -870.0f, bool leftBronchusBlocked = false) {
    PhantomParams params;
    params.leftBronchusBlocked = leftBronchusBlocked;
    params.lungHU = lungHU;
    return makeCoarsePhantom(params);
}

// The phantom's CT as the float volume the program reads.
inline CtImage::Pointer phantomCt(const Phantom &phantom) {
    auto cast = itk::CastImageFilter<itk::Image<short, 3>, CtImage>::New();
    cast->SetInput(phantom.ct);
    cast->Update();
    CtImage::Pointer ct = cast->GetOutput();
    ct->DisconnectPipeline();
    return ct;
}

// The phantom with the trachea of a noisy scan (lumen noise 50 HU, streaks near the neck) on
// square slices of sizeXY voxels of `spacing` mm and sizeZ slices of spacingZ mm.
inline Phantom noisyTracheaPhantom(int sizeXY, int sizeZ, double spacing, double spacingZ) {
    PhantomParams p;
    p.sizeX = p.sizeY = sizeXY;
    p.sizeZ = sizeZ;
    p.spacingX = p.spacingY = spacing;
    p.spacingZ = spacingZ;
    p.lumenNoiseHU = 50.0f;
    p.tracheaStreaks = true;
    return makeChestPhantom(p);
}

// The slice k slices from the neck end, whichever end of the volume the neck lies at (the
// end whose slice holds trachea but no lung).
inline int neckSlice(const Phantom &phantom, int k) {
    const auto size = phantom.trachea->GetLargestPossibleRegion().GetSize();
    const int last = int(size[2]) - 1;
    long first = 0;
    for (int y = 0; y < int(size[1]); ++y) {
        for (int x = 0; x < int(size[0]); ++x) {
            first += phantom.trachea->GetPixel({{x, y, 0}}) != 0;
        }
    }
    return first > 0 ? k : last - k;
}

// The trachea voxel of slice z nearest the middle of the ground truth's trachea there.
inline VoxelIndex tracheaSeed(const Phantom &phantom, int z) {
    const auto size = phantom.trachea->GetLargestPossibleRegion().GetSize();
    long sx = 0, sy = 0, n = 0;
    for (int y = 0; y < int(size[1]); ++y) {
        for (int x = 0; x < int(size[0]); ++x) {
            if (phantom.trachea->GetPixel({{x, y, z}})) {
                sx += x;
                sy += y;
                ++n;
            }
        }
    }
    return n ? VoxelIndex{int(sx / n), int(sy / n), z} : VoxelIndex{-1, -1, z};
}

inline std::string seedArgument(const VoxelIndex &v) {
    return std::to_string(v.x) + "," + std::to_string(v.y) + "," + std::to_string(v.z);
}

template <typename Image>
typename Image::Pointer readImage(const std::string &path) {
    auto reader = itk::ImageFileReader<Image>::New();
    reader->SetFileName(path);
    reader->Update();
    return reader->GetOutput();
}

template <typename Image>
void writeImage(const Image *image, const std::string &path) {
    auto writer = itk::ImageFileWriter<Image>::New();
    writer->SetInput(image);
    writer->SetFileName(path);
    writer->Update();
}

// Number of voxels where the buffers differ, or -1 when their sizes differ.
template <typename A, typename B>
long differingVoxels(const A *a, const B *b) {
    if (a->GetBufferedRegion().GetSize() != b->GetBufferedRegion().GetSize()) {
        return -1;
    }
    const auto n = a->GetBufferedRegion().GetNumberOfPixels();
    long differ = 0;
    for (std::size_t i = 0; i < n; ++i) {
        differ += double(a->GetBufferPointer()[i]) != double(b->GetBufferPointer()[i]);
    }
    return differ;
}

// Spacing, origin and direction equal within tol.
template <typename A, typename B>
bool sameGrid(const A *a, const B *b, double tol = 1e-5) {
    for (int i = 0; i < 3; ++i) {
        if (std::abs(a->GetSpacing()[i] - b->GetSpacing()[i]) > tol ||
            std::abs(a->GetOrigin()[i] - b->GetOrigin()[i]) > tol) {
            return false;
        }
        for (int j = 0; j < 3; ++j) {
            if (std::abs(a->GetDirection()[i][j] - b->GetDirection()[i][j]) > tol) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace orvane::test

#pragma once

#include <array>
#include <functional>
#include <string>

#include "ImageTypes.h"

namespace orvane::test {

using VoxelFunction = std::function<float(int x, int y, int z)>;

// An in-memory float volume of the given size and spacing, each voxel from f.
CtImage::Pointer makeVolume(int nx, int ny, int nz, const VoxelFunction &f,
                            std::array<double, 3> spacing = {0.7, 0.7, 1.25});

// Writes an int16 Analyze pair (path ends in .hdr) of the given voxels; returns path.
std::string writeAnalyze(const std::string &path, int nx, int ny, int nz, const VoxelFunction &f,
                         std::array<double, 3> spacing = {0.7, 0.7, 1.25});

// Dice overlap of the voxels equal to `label` in mask with the non-zero voxels of truth.
double dice(const MaskImage *mask, unsigned char label, const MaskImage *truth);

// A fresh, empty directory under the system's temporary directory, removed on destruction.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    std::string path(const std::string &name) const;
    const std::string &root() const { return dir; }

private:
    std::string dir;
};

}  // namespace orvane::test

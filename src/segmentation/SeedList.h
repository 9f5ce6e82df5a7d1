#pragma once

#include "ImageTypes.h"

namespace orvane {

// The seed list holds at most this many linear voxel indices.
constexpr int kMaxSeeds = 100;

// Appends a linear voxel index to a seed list of kMaxSeeds entries. A full list takes nothing
// and returns false.
inline bool appendSeed(int (&seeds)[kMaxSeeds], int &seedCount, int index) {
    if (seedCount < 0 || seedCount >= kMaxSeeds) {
        return false;
    }
    seeds[seedCount++] = index;
    return true;
}

// Linear index x + dimX * (y + dimY * z), and back.
inline int linearIndex(const VoxelIndex &v, int dimX, int dimY) {
    return v.x + dimX * (v.y + dimY * v.z);
}

inline VoxelIndex decodeSeed(int s, int dimX, int dimY) {
    const int x = s % dimX;
    const int y = ((s - x) / dimX) % dimY;
    const int z = (s - dimX * y - x) / (dimX * dimY);
    return {x, y, z};
}

}  // namespace orvane

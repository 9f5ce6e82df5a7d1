#pragma once

#include "ImageTypes.h"

namespace orvane {

// The displayed voxel under widget position (px, py) of a view: axial (px, py, slice); coronal
// (px, slice, b) with b = dimZ * py / dimY; sagittal (slice, px, b) with b = dimZ * py / dimX;
// the plane views' z is b, or dimZ - 1 - b when the head is drawn at the top. Integer division,
// the inverse of the slice rendering. The result may lie outside the volume.
inline VoxelIndex pointerToVoxel(int orientation, int slice, int px, int py, int dimX, int dimY,
                                 int dimZ, bool headAtTop = false) {
    const auto planeZ = [&](int rows) {
        const int b = rows ? dimZ * py / rows : 0;
        return headAtTop ? dimZ - 1 - b : b;
    };
    switch (orientation) {
        case 2:
            return {px, slice, planeZ(dimY)};
        case 3:
            return {slice, px, planeZ(dimX)};
        default:
            return {px, py, slice};
    }
}

// Where a displayed voxel lies in a view showing `slice`: the widget position of its pixel
// (the middle of its rows in the plane views), or false when the voxel is not on that slice.
// The inverse of pointerToVoxel.
inline bool voxelToPointer(int orientation, int slice, const VoxelIndex &v, int dimX, int dimY,
                           int dimZ, bool headAtTop, int *px, int *py) {
    const auto planeRow = [&](int rows) {
        const int b = headAtTop ? dimZ - 1 - v.z : v.z;
        return dimZ ? (2 * b + 1) * rows / (2 * dimZ) : 0;
    };
    switch (orientation) {
        case 2:
            *px = v.x;
            *py = planeRow(dimY);
            return v.y == slice;
        case 3:
            *px = v.y;
            *py = planeRow(dimX);
            return v.x == slice;
        default:
            *px = v.x;
            *py = v.y;
            return v.z == slice;
    }
}

// The voxel of the volume as loaded that a voxel of the flipped display volume shows (and,
// flips being their own inverse, the displayed voxel that shows a loaded one).
inline VoxelIndex unflipVoxel(const VoxelIndex &v, const bool flip[3], int dimX, int dimY,
                              int dimZ) {
    return {flip[0] ? dimX - 1 - v.x : v.x, flip[1] ? dimY - 1 - v.y : v.y,
            flip[2] ? dimZ - 1 - v.z : v.z};
}

inline bool insideVolume(const VoxelIndex &v, int dimX, int dimY, int dimZ) {
    return v.x >= 0 && v.x < dimX && v.y >= 0 && v.y < dimY && v.z >= 0 && v.z < dimZ;
}

}  // namespace orvane

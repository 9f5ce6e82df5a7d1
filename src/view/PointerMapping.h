#pragma once

#include "ImageTypes.h"

namespace orvane {

// The voxel under widget position (px, py) of a view: axial (px, py, slice); coronal
// (px, slice, dimZ * py / dimY); sagittal (slice, px, dimZ * py / dimX). Integer division, the
// inverse of the slice rendering. The result may lie outside the volume.
inline VoxelIndex pointerToVoxel(int orientation, int slice, int px, int py, int dimX, int dimY,
                                 int dimZ) {
    switch (orientation) {
        case 2:
            return {px, slice, dimY ? dimZ * py / dimY : 0};
        case 3:
            return {slice, px, dimX ? dimZ * py / dimX : 0};
        default:
            return {px, py, slice};
    }
}

inline bool insideVolume(const VoxelIndex &v, int dimX, int dimY, int dimZ) {
    return v.x >= 0 && v.x < dimX && v.y >= 0 && v.y < dimY && v.z >= 0 && v.z < dimZ;
}

}  // namespace orvane

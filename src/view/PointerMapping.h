#pragma once

#include <algorithm>
#include <cmath>

#include "ImageTypes.h"

namespace orvane {

// The rows of a coronal (2) or sagittal (3) view, so that a millimetre is as long down as
// across: dimZ slices of spacing[2] mm over columns of spacing[0] (coronal) or spacing[1]
// (sagittal) mm, at least one row and at most 16 times the slice's larger side. Spacings that
// are not positive and finite give the rows of the slice's grid (dimY, or dimX).
inline int planeRows(int orientation, int dimX, int dimY, int dimZ, const double spacing[3]) {
    const double across = orientation == 2 ? spacing[0] : spacing[1];
    const double down = spacing[2];
    const int grid = orientation == 2 ? dimY : dimX;
    if (!(across > 0.0) || !(down > 0.0) || !std::isfinite(across) || !std::isfinite(down)) {
        return grid;
    }
    const double rows = std::round(dimZ * down / across);
    const double most = 16.0 * std::max(dimX, dimY);
    return static_cast<int>(std::clamp(rows, 1.0, std::max(most, 1.0)));
}

// The same for a volume, from its size and spacing.
inline int planeRows(int orientation, const itk::ImageBase<3> &volume) {
    const auto size = volume.GetBufferedRegion().GetSize();
    const auto &s = volume.GetSpacing();
    const double spacing[3] = {s[0], s[1], s[2]};
    return planeRows(orientation, static_cast<int>(size[0]), static_cast<int>(size[1]),
                     static_cast<int>(size[2]), spacing);
}

// The slice b (in display order) that row j of a plane view of `rows` rows over `depth`
// slices shows: the one under the row's middle, floor((j + 0.5) * depth / rows). Rows above the
// view give -1, rows below it depth or more.
inline int planeSliceOfRow(int j, int rows, int depth) {
    if (j < 0) {
        return -1;
    }
    return rows > 0 ? static_cast<int>((2LL * j + 1) * depth / (2LL * rows)) : 0;
}

// The displayed voxel under widget position (px, py) of a view: axial (px, py, slice); coronal
// (px, slice, b) and sagittal (slice, px, b) with b = planeSliceOfRow(py), rows the view's
// (planeRows; 0 takes dimY for coronal, dimX for sagittal); the plane views' z is b, or
// dimZ - 1 - b when the head is drawn at the top. The inverse of the slice rendering. The
// result may lie outside the volume.
inline VoxelIndex pointerToVoxel(int orientation, int slice, int px, int py, int dimX, int dimY,
                                 int dimZ, bool headAtTop = false, int rows = 0) {
    const auto planeZ = [&](int gridRows) {
        const int b = planeSliceOfRow(py, rows > 0 ? rows : gridRows, dimZ);
        return headAtTop && b >= 0 ? dimZ - 1 - b : b;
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
                           int dimZ, bool headAtTop, int *px, int *py, int rows = 0) {
    const auto planeRow = [&](int gridRows) {
        const long long n = rows > 0 ? rows : gridRows;
        const int b = headAtTop ? dimZ - 1 - v.z : v.z;
        return dimZ ? static_cast<int>((2 * b + 1) * n / (2LL * dimZ)) : 0;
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

/*
 * Stamps one square of the brush straight into the mask's buffer, one voxel thick along the view's
 * normal, and tallies the old labels as it overwrites them.
 */
#include "MaskBrush.h"

namespace orvane {

std::int64_t paintBrush(MaskImage *mask, int orientation, const VoxelIndex &centre, bool add,
                        std::int64_t *tracheaOverwritten) {
    const auto size = mask->GetBufferedRegion().GetSize();
    const auto start = mask->GetBufferedRegion().GetIndex();
    const auto *offsets = mask->GetOffsetTable();
    unsigned char *buffer = mask->GetBufferPointer();
    // Voxels already holding the written value are not counted, so repeating a stroke at the same
    // place returns 0.
    const unsigned char counted = add ? 0 : 255;
    const unsigned char written = add ? 255 : 0;
    std::int64_t changed = 0;
    std::int64_t trachea = 0;
    for (int a = -3; a <= 2; ++a) {
        for (int b = -3; b <= 2; ++b) {
            VoxelIndex v = centre;
            if (orientation == 2) {
                v.x += a;
                v.z += b;
            } else if (orientation == 3) {
                v.y += a;
                v.z += b;
            } else {
                v.x += a;
                v.y += b;
            }
            if (v.x < 0 || v.y < 0 || v.z < 0 || v.x >= static_cast<int>(size[0]) ||
                v.y >= static_cast<int>(size[1]) || v.z >= static_cast<int>(size[2])) {
                continue;
            }
            // Strides come from the offset table: in a 512 x 512 x n buffer, a row is 512 and a
            // slice 262144.
            unsigned char &voxel = buffer[(v.x - start[0]) + (v.y - start[1]) * offsets[1] +
                                          (v.z - start[2]) * offsets[2]];
            // Both tallies need the old label, so they precede the write through the same
            // reference.
            changed += voxel == counted;
            trachea += voxel == 128;
            voxel = written;
        }
    }
    if (tracheaOverwritten) {
        *tracheaOverwritten += trachea;
    }
    return changed;
}

}  // namespace orvane

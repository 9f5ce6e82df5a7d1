/*
 * Tells whether a segmented object is air inside the body, in two passes over the box that its
 * buffer holds. The first pass classifies each slice of the box, and an object voxel on the
 * in-plane border rejects the object. The second samples the slices that hold the object, finds
 * the air reached from the slice's border in the CT and counts object voxels in and out of it.
 * Each callback writes only the entries of its own slices, and these are combined after
 * forEachSlab.
 */
#include "ObjectInsideBody.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <stdexcept>
#include <vector>

#include <opencv2/core.hpp>

#include "BodyRegion.h"
#include "SlabThreads.h"

namespace orvane {

bool objectInsideBody(const MaskImage *object, const CtImage *ct) {
    if (object == nullptr || ct == nullptr) {
        throw std::invalid_argument("objectInsideBody: missing image");
    }
    const auto size = ct->GetBufferedRegion().GetSize();
    const auto grid = object->GetLargestPossibleRegion();
    const auto held = object->GetBufferedRegion();
    // The object's grid must match the CT and start at index 0, while its buffer may cover a part
    // of it. The offsets x0, y0 and z0 below depend on this.
    if (grid.GetSize() != size || grid.GetIndex() != CtImage::IndexType{{0, 0, 0}} ||
        !grid.IsInside(held) || held.GetNumberOfPixels() == 0) {
        throw std::invalid_argument("objectInsideBody: object and CT differ in size");
    }
    const int dimX = static_cast<int>(size[0]);
    const int dimY = static_cast<int>(size[1]);
    const std::size_t slicePixels = static_cast<std::size_t>(dimX) * dimY;
    // The object's voxels lie in its buffered box: x0 <= x < x0 + hx, the same for y and z.
    const int x0 = static_cast<int>(held.GetIndex(0)), hx = static_cast<int>(held.GetSize(0));
    const int y0 = static_cast<int>(held.GetIndex(1)), hy = static_cast<int>(held.GetSize(1));
    const int z0 = static_cast<int>(held.GetIndex(2)), hz = static_cast<int>(held.GetSize(2));
    const std::size_t heldPixels = static_cast<std::size_t>(hx) * hy;
    // Per slice of the box: 0 without object voxels, 1 with, 2 with one on the in-plane border.
    std::vector<unsigned char> heldSlices(static_cast<std::size_t>(hz), 0);
    forEachSlab(hz, 0, [&](int k0, int k1, int) {
        for (int k = k0; k < k1; ++k) {
            const unsigned char *o = object->GetBufferPointer() + k * heldPixels;
            unsigned char &h = heldSlices[static_cast<std::size_t>(k)];
            // A slice marked 2 is settled, so its remaining rows are skipped.
            for (int j = 0; j < hy && h < 2; ++j, o += hx) {
                const int y = y0 + j;
                const bool edgeRow = y == 0 || y == dimY - 1;
                for (int i = 0; i < hx; ++i) {
                    if (o[i] > 1) {
                        const int x = x0 + i;
                        // The maximum keeps a 2 set earlier in the same row from falling back to
                        // 1.
                        h = edgeRow || x == 0 || x == dimX - 1 ? 2 : std::max<unsigned char>(h, 1);
                    }
                }
            }
        }
    });
    std::vector<int> slices;  // those holding the object
    for (int k = 0; k < hz; ++k) {
        if (heldSlices[static_cast<std::size_t>(k)] == 2) {
            return false;
        }
        if (heldSlices[static_cast<std::size_t>(k)]) {
            slices.push_back(z0 + k);
        }
    }
    // The air around the body of slices spread evenly over the object's: what the slice's border
    // reaches without crossing tissue.
    const int sampled = static_cast<int>(std::min(slices.size(), kSampledObjectSlices));
    std::vector<std::int64_t> outsideOf(static_cast<std::size_t>(sampled), 0);
    std::vector<std::int64_t> insideOf(static_cast<std::size_t>(sampled), 0);
    forEachSlab(sampled, 0, [&](int k0, int k1, int) {
        // Declared inside the callback, so that slabs do not share it while the slices of one slab
        // reuse its memory.
        cv::Mat tissue;
        for (int k = k0; k < k1; ++k) {
            // Takes the middle of each of sampled equal parts of the list. With 100 slices and 32
            // samples the positions are 1, 4, 7 and so on up to 98; with 32 slices or fewer each
            // is taken once.
            const int z = slices[(2 * std::size_t(k) + 1) * slices.size() / (2 * sampled)];
            const cv::Mat values(dimY, dimX, CV_32F,
                                 const_cast<float *>(ct->GetBufferPointer()) + z * slicePixels);
            cv::compare(values, kBodyThresholdHU, tissue, cv::CMP_GT);
            const std::vector<unsigned char> around = reachedFromBorder(tissue);
            const unsigned char *o = object->GetBufferPointer() + (z - z0) * heldPixels;
            for (int j = 0; j < hy; ++j, o += hx) {
                // The air map covers the whole slice but the object's rows only the box, so the
                // pointer is shifted to the box's corner to let both run on the same i.
                const unsigned char *a =
                    around.data() + static_cast<std::size_t>(y0 + j) * dimX + x0;
                for (int i = 0; i < hx; ++i) {
                    if (o[i] > 1) {
                        (a[i] ? outsideOf : insideOf)[static_cast<std::size_t>(k)] += 1;
                    }
                }
            }
        }
    });
    const std::int64_t outside = std::accumulate(outsideOf.begin(), outsideOf.end(), 0LL);
    const std::int64_t inside = std::accumulate(insideOf.begin(), insideOf.end(), 0LL);
    // A tie counts as inside, and so does 0 against 0 for an object without voxels.
    return outside <= inside;
}

}  // namespace orvane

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
    if (object->GetBufferedRegion().GetSize() != size) {
        throw std::invalid_argument("objectInsideBody: object and CT differ in size");
    }
    const int dimX = static_cast<int>(size[0]);
    const int dimY = static_cast<int>(size[1]);
    const int dimZ = static_cast<int>(size[2]);
    const std::size_t slicePixels = static_cast<std::size_t>(dimX) * dimY;
    // Per slice: 0 without object voxels, 1 with, 2 with one on the in-plane border.
    std::vector<unsigned char> held(static_cast<std::size_t>(dimZ), 0);
    forEachSlab(dimZ, 0, [&](int z0, int z1, int) {
        for (int z = z0; z < z1; ++z) {
            const unsigned char *o = object->GetBufferPointer() + z * slicePixels;
            unsigned char &h = held[static_cast<std::size_t>(z)];
            for (int y = 0; y < dimY && h < 2; ++y, o += dimX) {
                const bool edgeRow = y == 0 || y == dimY - 1;
                for (int x = 0; x < dimX; ++x) {
                    if (o[x] > 1) {
                        h = edgeRow || x == 0 || x == dimX - 1 ? 2 : std::max<unsigned char>(h, 1);
                    }
                }
            }
        }
    });
    std::vector<int> slices;  // those holding the object
    for (int z = 0; z < dimZ; ++z) {
        if (held[static_cast<std::size_t>(z)] == 2) {
            return false;
        }
        if (held[static_cast<std::size_t>(z)]) {
            slices.push_back(z);
        }
    }
    // The air around the body of slices spread evenly over the object's: what the slice's border
    // reaches without crossing tissue.
    const int sampled = static_cast<int>(std::min(slices.size(), kSampledObjectSlices));
    std::vector<std::int64_t> outsideOf(static_cast<std::size_t>(sampled), 0);
    std::vector<std::int64_t> insideOf(static_cast<std::size_t>(sampled), 0);
    forEachSlab(sampled, 0, [&](int k0, int k1, int) {
        cv::Mat tissue;
        for (int k = k0; k < k1; ++k) {
            const int z = slices[(2 * std::size_t(k) + 1) * slices.size() / (2 * sampled)];
            const cv::Mat values(dimY, dimX, CV_32F,
                                 const_cast<float *>(ct->GetBufferPointer()) + z * slicePixels);
            cv::compare(values, kBodyThresholdHU, tissue, cv::CMP_GT);
            const std::vector<unsigned char> around = reachedFromBorder(tissue);
            const unsigned char *o = object->GetBufferPointer() + z * slicePixels;
            for (std::size_t i = 0; i < slicePixels; ++i) {
                if (o[i] > 1) {
                    (around[i] ? outsideOf : insideOf)[static_cast<std::size_t>(k)] += 1;
                }
            }
        }
    });
    const std::int64_t outside = std::accumulate(outsideOf.begin(), outsideOf.end(), 0LL);
    const std::int64_t inside = std::accumulate(insideOf.begin(), insideOf.end(), 0LL);
    return outside <= inside;
}

}  // namespace orvane

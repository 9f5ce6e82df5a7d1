#include "ObjectInsideBody.h"

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "BodyRegion.h"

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
    std::int64_t inside = 0, outside = 0;
    for (int z = 0; z < dimZ; ++z) {
        const unsigned char *o = object->GetBufferPointer() + z * slicePixels;
        bool any = false;
        for (int y = 0; y < dimY; ++y) {
            for (int x = 0; x < dimX; ++x) {
                if (o[static_cast<std::size_t>(y) * dimX + x] <= 1) {
                    continue;
                }
                if (x == 0 || y == 0 || x == dimX - 1 || y == dimY - 1) {
                    return false;
                }
                any = true;
            }
        }
        if (!any) {
            continue;
        }
        const std::vector<unsigned char> body =
            bodyRegion(ct->GetBufferPointer() + z * slicePixels, dimX, dimY);
        for (std::size_t i = 0; i < slicePixels; ++i) {
            if (o[i] > 1) {
                (body[i] ? inside : outside) += 1;
            }
        }
    }
    return outside <= inside;
}

}  // namespace orvane

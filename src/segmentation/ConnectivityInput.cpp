#include "ConnectivityInput.h"

#include <limits>
#include <sstream>
#include <stdexcept>

#include "SeedList.h"

namespace orvane {

std::vector<int> integerCopy(const CtImage *ct) {
    const std::size_t n = ct->GetBufferedRegion().GetNumberOfPixels();
    if (n > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        throw std::invalid_argument("the volume has " + std::to_string(n) +
                                    " voxels, more than a 32-bit index can address");
    }
    std::vector<int> copy(n);
    const float *hu = ct->GetBufferPointer();
    for (std::size_t i = 0; i < n; ++i) {
        copy[i] = static_cast<int>(hu[i]);
    }
    return copy;
}

CtImage::Pointer connectivityImage(const CtImage *ct, const std::vector<int> &connectivity) {
    auto map = CtImage::New();
    CtImage::RegionType region;
    region.SetSize(ct->GetBufferedRegion().GetSize());
    map->SetRegions(region);
    map->SetSpacing(ct->GetSpacing());
    map->SetOrigin(ct->GetOrigin());
    map->SetDirection(ct->GetDirection());
    map->Allocate();
    float *out = map->GetBufferPointer();
    for (std::size_t i = 0; i < connectivity.size(); ++i) {
        out[i] = static_cast<float>(connectivity[i]);
    }
    return map;
}

std::string seedLine(int seed, int dimX, int dimY, const std::vector<int> &input) {
    const VoxelIndex v = decodeSeed(seed, dimX, dimY);
    std::ostringstream line;
    line << v.x << " " << v.y << " " << v.z << ": " << input.at(static_cast<std::size_t>(seed));
    return line.str();
}

}  // namespace orvane

/*
 * Prepares the memory for a connectivity map on the CT volume's grid and describes a seed as text,
 * both working from the buffered region of the volume.
 */
#include "ConnectivityInput.h"

#include <sstream>
#include <stdexcept>

#include "FuzzyConnectedness.h"
#include "HugePages.h"
#include "SeedList.h"

namespace orvane {

CtImage::Pointer mapOnGrid(const CtImage *ct) {
    auto map = CtImage::New();
    CtImage::RegionType region;
    // Just the size is taken over; the start index stays 0 whatever the CT volume's is.
    region.SetSize(ct->GetBufferedRegion().GetSize());
    map->SetRegions(region);
    map->SetSpacing(ct->GetSpacing());
    map->SetOrigin(ct->GetOrigin());
    map->SetDirection(ct->GetDirection());
    map->Allocate();
    preferHugePages(map->GetBufferPointer(),
                    map->GetBufferedRegion().GetNumberOfPixels() * sizeof(float));
    return map;
}

std::string seedLine(int seed, const CtImage *ct) {
    const auto size = ct->GetBufferedRegion().GetSize();
    // This test must come first, since the seed also indexes the voxel buffer below. On a 512 x
    // 512 grid, seed 262657 is voxel 1 1 1.
    if (seed < 0 || static_cast<std::size_t>(seed) >= ct->GetBufferedRegion().GetNumberOfPixels()) {
        throw std::out_of_range("seed " + std::to_string(seed) + " lies outside the volume");
    }
    const VoxelIndex v = decodeSeed(seed, static_cast<int>(size[0]), static_cast<int>(size[1]));
    std::ostringstream line;
    line << v.x << " " << v.y << " " << v.z << ": "
         << truncatedHU(ct->GetBufferPointer()[static_cast<std::size_t>(seed)]);
    return line.str();
}

}  // namespace orvane

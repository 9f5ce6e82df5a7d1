#include "ConnectivityInput.h"

#include <itkMultiThreaderBase.h>

#include <algorithm>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "FuzzyConnectedness.h"
#include "HugePages.h"
#include "SeedList.h"

namespace orvane {
namespace {

// Runs f(i) for i in 0..n-1 on ITK's threads, in blocks large enough to hide the scheduling.
template <typename F>
void inBlocks(std::size_t n, F f) {
    constexpr std::size_t kBlock = 1 << 18;
    const std::size_t blocks = (n + kBlock - 1) / kBlock;
    itk::MultiThreaderBase::New()->ParallelizeArray(
        0, blocks,
        [n, &f](itk::SizeValueType b) {
            const std::size_t end = std::min(n, (b + 1) * kBlock);
            for (std::size_t i = b * kBlock; i < end; ++i) {
                f(i);
            }
        },
        nullptr);
}

}  // namespace

VoxelBuffer integerCopy(const CtImage *ct) {
    const std::size_t n = ct->GetBufferedRegion().GetNumberOfPixels();
    if (n > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        throw std::invalid_argument("the volume has " + std::to_string(n) +
                                    " voxels, more than a 32-bit index can address");
    }
    VoxelBuffer copy(n);
    const float *hu = ct->GetBufferPointer();
    int *out = copy.data();
    inBlocks(n, [hu, out](std::size_t i) { out[i] = truncatedHU(hu[i]); });
    return copy;
}

CtImage::Pointer mapOnGrid(const CtImage *ct) {
    auto map = CtImage::New();
    CtImage::RegionType region;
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

#include "SurfaceTriangleCount.h"

#include <vtkMarchingCubesTriangleCases.h>

#include <array>
#include <vector>

#include "OperationCancelled.h"
#include "SlabThreads.h"

namespace orvane {

namespace {

// Triangles of a cell by its two faces across x: the left one's corners (y, z), (y + 1, z),
// (y, z + 1), (y + 1, z + 1) as bits 0..3 of `left`, the right one's in `right`.
std::array<std::uint8_t, 256> trianglesByFaces() {
    const vtkMarchingCubesTriangleCases *cases = vtkMarchingCubesTriangleCases::GetCases();
    std::array<std::uint8_t, 256> table{};
    for (int left = 0; left < 16; ++left) {
        for (int right = 0; right < 16; ++right) {
            const auto bit = [](int face, int b) { return (face >> b) & 1; };
            // VTK's corners: 0 (0,0,0), 1 (1,0,0), 2 (1,1,0), 3 (0,1,0), 4..7 the same at z + 1.
            const int index = bit(left, 0) | bit(right, 0) << 1 | bit(right, 1) << 2 |
                              bit(left, 1) << 3 | bit(left, 2) << 4 | bit(right, 2) << 5 |
                              bit(right, 3) << 6 | bit(left, 3) << 7;
            int edges = 0;
            while (edges < 16 && cases[index].edges[edges] >= 0) {
                ++edges;
            }
            table[left * 16 + right] = static_cast<std::uint8_t>(edges / 3);
        }
    }
    return table;
}

}  // namespace

std::uint64_t countSurfaceTriangles(const MaskImage &mask, int threads,
                                    const std::atomic<bool> *stop, std::atomic<float> *done) {
    const auto size = mask.GetBufferedRegion().GetSize();
    const unsigned char *v = mask.GetBufferPointer();
    if (!v || size[0] < 2 || size[1] < 2 || size[2] < 2) {
        return 0;
    }
    static const std::array<std::uint8_t, 256> table = trianglesByFaces();
    const std::size_t nx = size[0], ny = size[1];
    const std::size_t plane = nx * ny;
    const int cellSlices = static_cast<int>(size[2]) - 1;
    const int slabs = resolveThreadCount(threads);
    std::vector<std::uint64_t> counts(static_cast<std::size_t>(slabs), 0);
    std::atomic<int> slicesDone{0};
    forEachSlab(cellSlices, slabs, [&](int z0, int z1, int slab) {
        std::uint64_t count = 0;
        for (int z = z0; z < z1; ++z) {
            if (stop && stop->load(std::memory_order_relaxed)) {
                throw OperationCancelled();
            }
            for (std::size_t y = 0; y + 1 < ny; ++y) {
                const unsigned char *r00 = v + z * plane + y * nx;
                const unsigned char *r10 = r00 + nx;
                const unsigned char *r01 = r00 + plane;
                const unsigned char *r11 = r01 + nx;
                const auto face = [&](std::size_t x) {
                    return (r00[x] != 0) | (r10[x] != 0) << 1 | (r01[x] != 0) << 2 |
                           (r11[x] != 0) << 3;
                };
                int left = face(0);
                for (std::size_t x = 1; x < nx; ++x) {
                    const int right = face(x);
                    count += table[left * 16 + right];
                    left = right;
                }
            }
            const int finished = ++slicesDone;
            if (done && slab == 0) {
                done->store(float(finished) / float(cellSlices), std::memory_order_relaxed);
            }
        }
        counts[static_cast<std::size_t>(slab)] = count;
    });
    std::uint64_t total = 0;
    for (const std::uint64_t c : counts) {
        total += c;
    }
    return total;
}

}  // namespace orvane

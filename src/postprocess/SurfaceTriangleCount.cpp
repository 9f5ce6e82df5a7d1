/*
 * Counts the triangles marching cubes would make of a mask by looking up each cell's case instead
 * of building geometry. A table gives the triangles for the two faces of a cell across x; each row
 * of cells is then walked with the right face of one cell becoming the left face of the next, so
 * only four new voxels are read per cell. Slabs of cell slices are counted in parallel and summed
 * at the end.
 */
#include "SurfaceTriangleCount.h"

#include <vtkMarchingCubesTriangleCases.h>

#include <algorithm>
#include <array>
#include <cstring>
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
            // A case lists three edges per triangle and ends with a negative entry. With left = 15
            // and right = 0 the index is 1 + 8 + 16 + 128 = 153, a flat cut through the cell: 6
            // edges, 2 triangles.
            while (edges < 16 && cases[index].edges[edges] >= 0) {
                ++edges;
            }
            table[left * 16 + right] = static_cast<std::uint8_t>(edges / 3);
        }
    }
    return table;
}

// A word of 8 voxels of a row, as it lies in memory.
std::uint64_t word(const unsigned char *p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

}  // namespace

SurfaceCount countSurfaceTriangles(const MaskImage &mask, int threads,
                                   const std::atomic<bool> *stop) {
    const auto size = mask.GetBufferedRegion().GetSize();
    const unsigned char *v = mask.GetBufferPointer();
    SurfaceCount total;
    // A cell needs two voxels on each axis, so a thinner mask has none and the default result is
    // returned without reading the labels.
    if (!v || size[0] < 2 || size[1] < 2 || size[2] < 2) {
        return total;
    }
    // Built by the first call that gets here and then only read, so the slabs can share it.
    static const std::array<std::uint8_t, 256> table = trianglesByFaces();
    const std::size_t nx = size[0], ny = size[1];
    const std::size_t plane = nx * ny;
    // Cell slice z spans voxel slices z and z + 1, hence one fewer than the voxel slices.
    // Neighbouring slabs both read the voxel slice between them, which is harmless as nothing
    // writes it.
    const int cellSlices = static_cast<int>(size[2]) - 1;
    const int slabs = resolveThreadCount(threads);
    // One entry per slab: the threads tally in locals and store once, so no lock or atomic counter
    // is needed.
    std::vector<SurfaceCount> counts(static_cast<std::size_t>(slabs));
    forEachSlab(cellSlices, slabs, [&](int z0, int z1, int slab) {
        std::uint64_t count = 0;
        bool other = false;
        for (int z = z0; z < z1; ++z) {
            if (stop && stop->load(std::memory_order_relaxed)) {
                throw OperationCancelled();
            }
            for (std::size_t y = 0; y + 1 < ny; ++y) {
                const unsigned char *r00 = v + std::size_t(z) * plane + y * nx;
                const unsigned char *r10 = r00 + nx;
                const unsigned char *r01 = r00 + plane;
                const unsigned char *r11 = r01 + nx;
                // Bit b of a face: corner b inside; a label other than 0 and 255 is noted.
                const auto face = [&](std::size_t x) {
                    const unsigned char a = r00[x], b = r10[x], c = r01[x], d = r11[x];
                    // In eight bits 255 + 1 wraps to 0 and 0 + 1 is 1, while 128 gives 129, so one
                    // comparison singles out the other labels. Without the cast the sum would be
                    // the int 256 and 255 would be noted as well.
                    other = other || std::uint8_t(a + 1) > 1 || std::uint8_t(b + 1) > 1 ||
                            std::uint8_t(c + 1) > 1 || std::uint8_t(d + 1) > 1;
                    return (a != 0) | (b != 0) << 1 | (c != 0) << 2 | (d != 0) << 3;
                };
                int left = face(0);
                std::size_t x = 1;
                while (x < nx) {
                    // Eight empty faces after an empty one: no triangle.
                    if (left == 0 && x + 8 <= nx &&
                        (word(r00 + x) | word(r10 + x) | word(r01 + x) | word(r11 + x)) == 0) {
                        // left stays 0, which is right for the next cell too, since the last face
                        // skipped was empty. The x + 8 <= nx test keeps the words within the row.
                        x += 8;
                        continue;
                    }
                    // Goes on for up to eight cells before testing for an empty stretch again, so
                    // dense regions pay for that test once per eight cells.
                    const std::size_t end = std::min(nx, x + 8);
                    for (; x < end; ++x) {
                        const int right = face(x);
                        count += table[left * 16 + right];
                        left = right;
                    }
                }
            }
        }
        counts[static_cast<std::size_t>(slab)] = {count, other};
    });
    for (const SurfaceCount &c : counts) {
        total.triangles += c.triangles;
        total.otherLabels = total.otherLabels || c.otherLabels;
    }
    return total;
}

}  // namespace orvane

#include "LungSplit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <optional>
#include <vector>

#include "HugePages.h"
#include "MaskGrid.h"
#include "SlabThreads.h"

namespace orvane {
namespace {

constexpr unsigned char kLung = 255;
constexpr unsigned char kTrachea = 128;
constexpr double kBlockMm = 3.0;  // the coarse grid's voxel
constexpr double kLevelMm = 0.5;  // depth levels of the erosion
constexpr float kDeepestMm = 1000.f;
constexpr double kSmallerShare = 0.2;  // the smaller part at least a fifth of the larger
constexpr double kLeastShare = 0.01;   // and at least 1 % of the field
constexpr double kNeckShare = 0.6;     // a neck: shallower than both parts' depths by this

using Index = std::int64_t;

// The lung field on a grid of blocks of about 2 mm, one block of margin around the lungs' box.
struct Coarse {
    int factor[3];  // full-resolution voxels per block along each axis
    int box0[3];    // the lungs' box in full-resolution voxels, first and past-last
    int box1[3];
    int size[3];                        // blocks, margin included
    double spacing[3];                  // of a block, mm
    std::vector<unsigned char> inside;  // the block is mostly lung
    std::vector<float> depth;           // mm to the nearest block outside the field
    Index at(int x, int y, int z) const {
        return (static_cast<Index>(z) * size[1] + y) * size[0] + x;
    }
    // The block (margin counted) of each voxel of the box along `axis`.
    std::vector<int> blockTable(int axis) const {
        std::vector<int> table(static_cast<std::size_t>(box1[axis] - box0[axis]));
        for (std::size_t i = 0; i < table.size(); ++i) {
            table[i] = static_cast<int>(i) / factor[axis] + 1;
        }
        return table;
    }
};

// Lungs' box of 255 voxels; false when there is none.
bool lungBox(const MaskImage *mask, int threads, int box0[3], int box1[3]) {
    const auto dims = mask->GetBufferedRegion().GetSize();
    const int nx = static_cast<int>(dims[0]), ny = static_cast<int>(dims[1]),
              nz = static_cast<int>(dims[2]);
    const unsigned char *m = mask->GetBufferPointer();
    const int slabs = resolveThreadCount(threads);
    std::vector<std::array<int, 6>> boxes(static_cast<std::size_t>(slabs),
                                          {nx, ny, nz, -1, -1, -1});
    forEachSlab(nz, slabs, [&](int z0, int z1, int slab) {
        auto &b = boxes[static_cast<std::size_t>(slab)];
        for (int z = z0; z < z1; ++z) {
            for (int y = 0; y < ny; ++y) {
                const unsigned char *row = m + (static_cast<Index>(z) * ny + y) * nx;
                const void *first = std::memchr(row, kLung, static_cast<std::size_t>(nx));
                if (!first) {
                    continue;
                }
                const void *last = memrchr(row, kLung, static_cast<std::size_t>(nx));
                const int x0 = static_cast<int>(static_cast<const unsigned char *>(first) - row);
                const int x1 = static_cast<int>(static_cast<const unsigned char *>(last) - row);
                b[0] = std::min(b[0], x0), b[3] = std::max(b[3], x1);
                b[1] = std::min(b[1], y), b[4] = std::max(b[4], y);
                b[2] = std::min(b[2], z), b[5] = std::max(b[5], z);
            }
        }
    });
    std::array<int, 6> all = {nx, ny, nz, -1, -1, -1};
    for (const auto &b : boxes) {
        for (int a = 0; a < 3; ++a) {
            all[a] = std::min(all[a], b[a]);
            all[a + 3] = std::max(all[a + 3], b[a + 3]);
        }
    }
    for (int a = 0; a < 3; ++a) {
        box0[a] = all[a];
        box1[a] = all[a + 3] + 1;
    }
    return all[3] >= 0;
}

Coarse coarseField(const MaskImage *mask, int threads, const int box0[3], const int box1[3]) {
    Coarse c;
    const auto dims = mask->GetBufferedRegion().GetSize();
    const auto sp = mask->GetSpacing();
    for (int a = 0; a < 3; ++a) {
        c.factor[a] = std::max(1, static_cast<int>(std::lround(kBlockMm / std::abs(sp[a]))));
        c.box0[a] = box0[a];
        c.box1[a] = box1[a];
        c.size[a] = (box1[a] - box0[a] + c.factor[a] - 1) / c.factor[a] + 2;
        c.spacing[a] = c.factor[a] * std::abs(sp[a]);
    }
    const Index blocks = static_cast<Index>(c.size[0]) * c.size[1] * c.size[2];
    c.inside.assign(static_cast<std::size_t>(blocks), 0);
    const int nx = static_cast<int>(dims[0]), ny = static_cast<int>(dims[1]);
    const unsigned char *m = mask->GetBufferPointer();
    // A block is in the field when at least half of its voxels inside the box are lung.
    const auto extent = [&c](int axis, int block) {
        return std::min(c.factor[axis], c.box1[axis] - c.box0[axis] - block * c.factor[axis]);
    };
    const std::vector<int> blockOfX = c.blockTable(0);
    forEachSlab(c.size[2] - 2, threads, [&](int b0, int b1, int) {
        std::vector<int> counts(static_cast<std::size_t>(c.size[0]));
        for (int bz = b0; bz < b1; ++bz) {
            for (int by = 0; by < c.size[1] - 2; ++by) {
                std::fill(counts.begin(), counts.end(), 0);
                for (int z = box0[2] + bz * c.factor[2];
                     z < std::min(box1[2], box0[2] + (bz + 1) * c.factor[2]); ++z) {
                    for (int y = box0[1] + by * c.factor[1];
                         y < std::min(box1[1], box0[1] + (by + 1) * c.factor[1]); ++y) {
                        const unsigned char *row = m + (static_cast<Index>(z) * ny + y) * nx;
                        for (int x = box0[0]; x < box1[0]; ++x) {
                            counts[static_cast<std::size_t>(
                                blockOfX[static_cast<std::size_t>(x - box0[0])])] +=
                                row[x] == kLung;
                        }
                    }
                }
                for (int bx = 1; bx < c.size[0] - 1; ++bx) {
                    c.inside[static_cast<std::size_t>(c.at(bx, by + 1, bz + 1))] =
                        2 * counts[static_cast<std::size_t>(bx)] >=
                        extent(0, bx - 1) * extent(1, by) * extent(2, bz);
                }
            }
        }
    });

    // Chamfer distance in mm to the nearest block outside the field. The margin is outside,
    // except where the lungs' box meets the volume's edge: a cut-off volume erodes no lung.
    const float far = std::numeric_limits<float>::max() / 4;
    c.depth.assign(static_cast<std::size_t>(blocks), 0.f);
    for (Index i = 0; i < blocks; ++i) {
        if (c.inside[static_cast<std::size_t>(i)]) {
            c.depth[static_cast<std::size_t>(i)] = far;
        }
    }
    for (int a = 0; a < 3; ++a) {
        const bool low = box0[a] == 0, high = box1[a] == static_cast<int>(dims[a]);
        if (!low && !high) {
            continue;
        }
        for (int z = 0; z < c.size[2]; ++z) {
            for (int y = 0; y < c.size[1]; ++y) {
                for (int x = 0; x < c.size[0]; ++x) {
                    const int p[3] = {x, y, z};
                    if ((low && p[a] == 0) || (high && p[a] == c.size[a] - 1)) {
                        c.depth[static_cast<std::size_t>(c.at(x, y, z))] = far;
                    }
                }
            }
        }
    }
    struct Step {
        Index offset;
        float mm;
    };
    std::vector<Step> before;  // the 13 neighbours that come earlier in memory order
    for (int dz = -1; dz <= 1; ++dz) {
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                const Index offset = (static_cast<Index>(dz) * c.size[1] + dy) * c.size[0] + dx;
                if (offset < 0) {
                    before.push_back(
                        {offset, static_cast<float>(std::sqrt(std::pow(dx * c.spacing[0], 2) +
                                                              std::pow(dy * c.spacing[1], 2) +
                                                              std::pow(dz * c.spacing[2], 2)))});
                }
            }
        }
    }
    float *d = c.depth.data();
    const auto interior = [&c](auto &&visit, bool forward) {
        for (int zi = 1; zi < c.size[2] - 1; ++zi) {
            const int z = forward ? zi : c.size[2] - 1 - zi;
            for (int yi = 1; yi < c.size[1] - 1; ++yi) {
                const int y = forward ? yi : c.size[1] - 1 - yi;
                for (int xi = 1; xi < c.size[0] - 1; ++xi) {
                    visit(c.at(forward ? xi : c.size[0] - 1 - xi, y, z));
                }
            }
        }
    };
    interior(
        [&](Index i) {
            if (c.inside[static_cast<std::size_t>(i)]) {
                for (const Step &s : before) {
                    d[i] = std::min(d[i], d[i + s.offset] + s.mm);
                }
            }
        },
        true);
    interior(
        [&](Index i) {
            if (c.inside[static_cast<std::size_t>(i)]) {
                for (const Step &s : before) {
                    d[i] = std::min(d[i], d[i - s.offset] + s.mm);
                }
            }
        },
        false);
    return c;
}

std::vector<Index> neighbourOffsets(const Coarse &c) {
    std::vector<Index> offsets;
    for (int dz = -1; dz <= 1; ++dz) {
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                if (dx || dy || dz) {
                    offsets.push_back((static_cast<Index>(dz) * c.size[1] + dy) * c.size[0] + dx);
                }
            }
        }
    }
    return offsets;
}

// The field's blocks by depth level, deepest first.
struct Levels {
    std::vector<int> level;                 // per block; -1 outside the field
    std::vector<std::vector<Index>> order;  // blocks of each level
    Index fieldBlocks = 0;
};

Levels depthLevels(const Coarse &c) {
    Levels l;
    l.level.assign(c.inside.size(), -1);
    int top = 0;
    for (std::size_t i = 0; i < c.inside.size(); ++i) {
        if (c.inside[i]) {
            // A field with no block outside it on some way (it fills the volume) is deep
            // without end: such depths are one level.
            l.level[i] = static_cast<int>(std::min(c.depth[i], kDeepestMm) / kLevelMm);
            top = std::max(top, l.level[i]);
            ++l.fieldBlocks;
        }
    }
    l.order.resize(static_cast<std::size_t>(top) + 1);
    for (std::size_t i = 0; i < c.inside.size(); ++i) {
        if (c.inside[i]) {
            l.order[static_cast<std::size_t>(l.level[i])].push_back(static_cast<Index>(i));
        }
    }
    return l;
}

// The cut between the lungs: the depth level of the neck (-1: parts that never join) and the
// deepest block of each part.
struct Cut {
    int level = -1;
    Index a = -1, b = -1;
};

// Blocks added deepest first, joined with their neighbours already added. A join of two parts
// of comparable size that lie side by side (apart more across the patient than along any other
// axis) through a neck shallower than both is a candidate cut; the last one, the shallowest, is
// the cut between the lungs. Parts that never join beat every candidate.
class DepthMerge {
public:
    DepthMerge(const Coarse &c, const Levels &l, const double acrossAxis[3])
        : c_(c),
          l_(l),
          parent_(c.inside.size(), -1),
          size_(c.inside.size(), 0),
          deepest_(c.inside.size(), -1),
          offsets_(neighbourOffsets(c)) {
        for (int a = 0; a < 3; ++a) {
            across_[a] = acrossAxis[a];
        }
    }

    std::optional<Cut> run() {
        std::optional<Cut> cut;
        const auto least = std::max<Block>(1, static_cast<Block>(kLeastShare * l_.fieldBlocks));
        for (std::size_t q = l_.order.size(); q-- > 0;) {
            for (const Index v : l_.order[q]) {
                const auto vb = static_cast<Block>(v);
                parent_[static_cast<std::size_t>(v)] = vb;
                size_[static_cast<std::size_t>(v)] = 1;
                deepest_[static_cast<std::size_t>(v)] = vb;
                for (const Index o : offsets_) {
                    const Index n = v + o;
                    if (parent_[static_cast<std::size_t>(n)] < 0) {
                        continue;
                    }
                    Block a = root(vb), b = root(static_cast<Block>(n));
                    if (a == b) {
                        continue;
                    }
                    Block sa = size_[static_cast<std::size_t>(a)],
                          sb = size_[static_cast<std::size_t>(b)];
                    const double neck = static_cast<double>(q) * kLevelMm;
                    if (comparable(a, b, least) &&
                        neck < kNeckShare * std::min(depthOf(a), depthOf(b))) {
                        cut = Cut{static_cast<int>(q), deepest_[static_cast<std::size_t>(a)],
                                  deepest_[static_cast<std::size_t>(b)]};
                    }
                    if (sa < sb) {
                        std::swap(a, b);
                        std::swap(sa, sb);
                    }
                    parent_[static_cast<std::size_t>(b)] = a;
                    size_[static_cast<std::size_t>(a)] = sa + sb;
                    if (depthOf(b) > depthOf(a)) {
                        deepest_[static_cast<std::size_t>(a)] =
                            deepest_[static_cast<std::size_t>(b)];
                    }
                }
            }
        }
        // The two largest parts at the end, when the field never joined into one.
        Block first = -1, second = -1;
        for (std::size_t i = 0; i < parent_.size(); ++i) {
            if (parent_[i] != static_cast<Block>(i)) {
                continue;
            }
            const auto v = static_cast<Block>(i);
            if (first < 0 || size_[i] > size_[static_cast<std::size_t>(first)]) {
                second = first;
                first = v;
            } else if (second < 0 || size_[i] > size_[static_cast<std::size_t>(second)]) {
                second = v;
            }
        }
        if (second >= 0 && comparable(first, second, least)) {
            cut = Cut{-1, deepest_[static_cast<std::size_t>(first)],
                      deepest_[static_cast<std::size_t>(second)]};
        }
        return cut;
    }

private:
    using Block = std::int32_t;

    Block root(Block v) {
        while (parent_[static_cast<std::size_t>(v)] != v) {
            const Block up = parent_[static_cast<std::size_t>(v)];
            parent_[static_cast<std::size_t>(v)] = parent_[static_cast<std::size_t>(up)];
            v = up;
        }
        return v;
    }
    double depthOf(Block part) const {
        return std::min(
            c_.depth[static_cast<std::size_t>(deepest_[static_cast<std::size_t>(part)])],
            kDeepestMm);
    }
    bool comparable(Block a, Block b, Block least) const {
        const Block sa = size_[static_cast<std::size_t>(a)],
                    sb = size_[static_cast<std::size_t>(b)];
        return std::min(sa, sb) >= least && std::min(sa, sb) >= kSmallerShare * std::max(sa, sb) &&
               sideBySide(deepest_[static_cast<std::size_t>(a)],
                          deepest_[static_cast<std::size_t>(b)]);
    }
    bool sideBySide(Index a, Index b) const {
        const Index plane = static_cast<Index>(c_.size[0]) * c_.size[1];
        const Index ia[3] = {a % c_.size[0], a / c_.size[0] % c_.size[1], a / plane};
        const Index ib[3] = {b % c_.size[0], b / c_.size[0] % c_.size[1], b / plane};
        // Apart across the patient (the volume's left-right axis) more than along the others.
        double delta[3];
        for (int k = 0; k < 3; ++k) {
            delta[k] = static_cast<double>(ib[k] - ia[k]) * c_.spacing[k];
        }
        const double lateral =
            std::abs(delta[0] * across_[0] + delta[1] * across_[1] + delta[2] * across_[2]);
        const double whole2 = delta[0] * delta[0] + delta[1] * delta[1] + delta[2] * delta[2];
        return lateral * lateral >= 0.5 * whole2;
    }

    const Coarse &c_;
    const Levels &l_;
    std::vector<Block> parent_, size_, deepest_;
    std::vector<Index> offsets_;
    double across_[3];
};

// The two parts of a cut, sides 1 and 2: the blocks deeper than its neck joined to its deepest
// blocks (every block of the field when the parts never join).
void coreSides(const Coarse &c, const Levels &l, const Cut &cut, std::vector<unsigned char> &side) {
    const std::vector<Index> offsets = neighbourOffsets(c);
    const Index starts[2] = {cut.a, cut.b};
    for (int s = 0; s < 2; ++s) {
        std::vector<Index> todo = {starts[s]};
        side[static_cast<std::size_t>(starts[s])] = static_cast<unsigned char>(s + 1);
        while (!todo.empty()) {
            const Index v = todo.back();
            todo.pop_back();
            for (const Index o : offsets) {
                const auto n = static_cast<std::size_t>(v + o);
                if (c.inside[n] && !side[n] && l.level[n] > cut.level) {
                    side[n] = static_cast<unsigned char>(s + 1);
                    todo.push_back(v + o);
                }
            }
        }
    }
}

// Seeded flood of the field from two cores, deepest blocks first: each block takes the side of
// the neighbour it is reached from, so the sides meet where the field is thinnest.
void floodSides(const Coarse &c, const Levels &l, std::vector<unsigned char> &side) {
    const std::vector<Index> offsets = neighbourOffsets(c);
    std::vector<std::vector<Index>> queue(l.order.size());
    for (std::size_t i = 0; i < side.size(); ++i) {
        if (side[i]) {
            queue[static_cast<std::size_t>(l.level[i])].push_back(static_cast<Index>(i));
        }
    }
    for (std::size_t q = queue.size(); q-- > 0;) {
        // Blocks pushed at this level while it is emptied are taken in turn.
        for (std::size_t k = 0; k < queue[q].size(); ++k) {
            const Index v = queue[q][k];
            for (const Index o : offsets) {
                const auto n = static_cast<std::size_t>(v + o);
                if (c.inside[n] && !side[n]) {
                    side[n] = side[static_cast<std::size_t>(v)];
                    queue[std::min(q, static_cast<std::size_t>(l.level[n]))].push_back(v + o);
                }
            }
        }
        queue[q].clear();
        queue[q].shrink_to_fit();
    }
}

// 3 where the mask holds the trachea, 0 elsewhere.
void tracheaLabels(const unsigned char *__restrict mask, unsigned char *__restrict out, Index n) {
    for (Index i = 0; i < n; ++i) {
        out[i] = mask[i] == kTrachea ? kLabelTrachea : 0;
    }
}

// The unit vector of the volume's index space that points to the patient's left (physical +x).
void leftwardAxis(const MaskImage *mask, double axis[3]) {
    const auto &dir = mask->GetDirection();
    // Physical x of one step along index axis k is dir[0][k]; per millimetre of that axis.
    double norm = 0;
    for (int k = 0; k < 3; ++k) {
        axis[k] = dir[0][k];
        norm += axis[k] * axis[k];
    }
    norm = std::sqrt(norm);
    for (int k = 0; k < 3; ++k) {
        axis[k] = norm > 0 ? axis[k] / norm : (k == 0 ? 1.0 : 0.0);
    }
}

}  // namespace

LungSides splitLungs(const MaskImage *mask, int threads) {
    LungSides result;
    result.labels = newMaskLike(*mask);
    preferHugePages(result.labels->GetBufferPointer(),
                    result.labels->GetBufferedRegion().GetNumberOfPixels());
    const auto dims = mask->GetBufferedRegion().GetSize();
    const int nx = static_cast<int>(dims[0]), ny = static_cast<int>(dims[1]),
              nz = static_cast<int>(dims[2]);
    const unsigned char *m = mask->GetBufferPointer();
    unsigned char *out = result.labels->GetBufferPointer();
    const Index plane = static_cast<Index>(nx) * ny;
    forEachSlab(nz, threads, [&](int z0, int z1, int) {
        tracheaLabels(m + z0 * plane, out + z0 * plane, (z1 - z0) * plane);
    });
    int box0[3], box1[3];
    if (!lungBox(mask, threads, box0, box1)) {
        result.note = "the mask holds no lung";
        return result;
    }

    const Coarse c = coarseField(mask, threads, box0, box1);
    const Levels l = depthLevels(c);
    double across[3];
    leftwardAxis(mask, across);
    // Sides of the coarse blocks: 1 and 2 for the two parts, mapped to right and left below.
    std::vector<unsigned char> side(c.inside.size(), 0);
    bool two = false;
    if (l.fieldBlocks > 1) {
        if (const std::optional<Cut> cut = DepthMerge(c, l, across).run()) {
            coreSides(c, l, *cut, side);
            floodSides(c, l, side);
            two = true;
        }
    }

    // Which part lies on the patient's left: the larger mean coordinate along `across`.
    const auto acrossOf = [&](double x, double y, double z) {
        const auto sp = mask->GetSpacing();
        return x * std::abs(sp[0]) * across[0] + y * std::abs(sp[1]) * across[1] +
               z * std::abs(sp[2]) * across[2];
    };
    double sum[3] = {0, 0, 0};
    Index count[3] = {0, 0, 0};
    for (int bz = 1; bz < c.size[2] - 1; ++bz) {
        for (int by = 1; by < c.size[1] - 1; ++by) {
            for (int bx = 1; bx < c.size[0] - 1; ++bx) {
                const unsigned char s = side[static_cast<std::size_t>(c.at(bx, by, bz))];
                if (c.inside[static_cast<std::size_t>(c.at(bx, by, bz))]) {
                    const double p = acrossOf(box0[0] + (bx - 0.5) * c.factor[0],
                                              box0[1] + (by - 0.5) * c.factor[1],
                                              box0[2] + (bz - 0.5) * c.factor[2]);
                    sum[s] += p;
                    ++count[s];
                }
            }
        }
    }
    unsigned char label[3] = {0, kLabelRightLung, kLabelLeftLung};
    if (two) {
        if (sum[1] / std::max<Index>(1, count[1]) > sum[2] / std::max<Index>(1, count[2])) {
            std::swap(label[1], label[2]);
        }
        result.sides = 2;
    } else {
        const double centre = acrossOf((nx - 1) / 2.0, (ny - 1) / 2.0, (nz - 1) / 2.0);
        const double field =
            (sum[0] + sum[1] + sum[2]) / std::max<Index>(1, count[0] + count[1] + count[2]);
        label[0] = field > centre ? kLabelLeftLung : kLabelRightLung;
        result.sides = 1;
        result.note = std::string("one lung only: the ") +
                      (label[0] == kLabelLeftLung ? "left" : "right") +
                      " (the lung field does not fall into two)";
    }

    // Full resolution: each lung voxel takes its block's side; voxels of blocks outside the
    // coarse field take a side from a neighbour, and any left over the side they lie on.
    const std::vector<int> blockOfX = c.blockTable(0), blockOfY = c.blockTable(1),
                           blockOfZ = c.blockTable(2);
    const int slabs = resolveThreadCount(threads);
    std::vector<std::vector<Index>> opens(static_cast<std::size_t>(slabs));
    forEachSlab(box1[2] - box0[2], slabs, [&](int z0, int z1, int slab) {
        std::vector<Index> &open = opens[static_cast<std::size_t>(slab)];
        for (int z = box0[2] + z0; z < box0[2] + z1; ++z) {
            for (int y = box0[1]; y < box1[1]; ++y) {
                const Index row = z * plane + static_cast<Index>(y) * nx;
                const Index blockRow = c.at(0, blockOfY[static_cast<std::size_t>(y - box0[1])],
                                            blockOfZ[static_cast<std::size_t>(z - box0[2])]);
                for (int x = box0[0]; x < box1[0]; ++x) {
                    const Index i = row + x;
                    if (m[i] != kLung) {
                        continue;
                    }
                    const auto b = static_cast<std::size_t>(
                        blockRow + blockOfX[static_cast<std::size_t>(x - box0[0])]);
                    if (!two) {
                        out[i] = label[0];
                    } else if (c.inside[b] && side[b]) {
                        out[i] = label[side[b]];
                    } else {
                        out[i] = 0;
                        open.push_back(i);
                    }
                }
            }
        }
    });
    std::vector<Index> open;
    for (const auto &o : opens) {
        open.insert(open.end(), o.begin(), o.end());
    }
    for (bool changed = true; changed && !open.empty();) {
        changed = false;
        std::vector<Index> still;
        for (const Index i : open) {
            const int x = static_cast<int>(i % nx), y = static_cast<int>(i / nx % ny),
                      z = static_cast<int>(i / plane);
            unsigned char found = 0;
            if (x > 0 && (out[i - 1] == 1 || out[i - 1] == 2))
                found = out[i - 1];
            else if (x + 1 < nx && (out[i + 1] == 1 || out[i + 1] == 2))
                found = out[i + 1];
            else if (y > 0 && (out[i - nx] == 1 || out[i - nx] == 2))
                found = out[i - nx];
            else if (y + 1 < ny && (out[i + nx] == 1 || out[i + nx] == 2))
                found = out[i + nx];
            else if (z > 0 && (out[i - plane] == 1 || out[i - plane] == 2))
                found = out[i - plane];
            else if (z + 1 < nz && (out[i + plane] == 1 || out[i + plane] == 2))
                found = out[i + plane];
            if (found) {
                out[i] = found;
                changed = true;
            } else {
                still.push_back(i);
            }
        }
        open.swap(still);
    }
    if (!open.empty()) {
        const double middle =
            (sum[1] / std::max<Index>(1, count[1]) + sum[2] / std::max<Index>(1, count[2])) / 2;
        for (const Index i : open) {
            const double p = acrossOf(static_cast<double>(i % nx), static_cast<double>(i / nx % ny),
                                      static_cast<double>(i / plane));
            out[i] = p > middle ? kLabelLeftLung : kLabelRightLung;
        }
    }
    return result;
}

}  // namespace orvane

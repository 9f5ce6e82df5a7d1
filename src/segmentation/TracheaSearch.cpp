#include "TracheaSearch.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <unordered_set>

#include "Affinity.h"
#include "FuzzyConnectedness.h"
#include "SlabThreads.h"

namespace orvane {
namespace {

constexpr int kStep = 20;
constexpr float kSmallObjectMm3 = 35000.0f;     // 35 mL left
constexpr float kDropMm3 = 100000.0f;           // 100 mL lost in one step
constexpr float kLargestMaximum = 16777216.0f;  // every integer threshold is exact in float

// A box of voxels, inclusive bounds per axis; empty while hi < lo.
struct Box {
    long lo[3] = {0, 0, 0};
    long hi[3] = {-1, -1, -1};
    bool empty() const { return hi[0] < lo[0]; }
    void add(long x, long y, long z) {
        const long v[3] = {x, y, z};
        for (int d = 0; d < 3; ++d) {
            lo[d] = empty() || v[d] < lo[d] ? v[d] : lo[d];
        }
        for (int d = 0; d < 3; ++d) {
            hi[d] = std::max(hi[d], v[d]);
        }
    }
    void add(const Box &other) {
        if (!other.empty()) {
            add(other.lo[0], other.lo[1], other.lo[2]);
            add(other.hi[0], other.hi[1], other.hi[2]);
        }
    }
    // The voxels of row (y, z), width long, for which inside(value) holds.
    template <typename T, typename Inside>
    void addRow(const T *row, long width, long y, long z, Inside inside) {
        const T *first = std::find_if(row, row + width, inside);
        if (first == row + width) {
            return;
        }
        long last = width - 1;
        while (!inside(row[last])) {
            --last;
        }
        add(first - row, y, z);
        add(last, y, z);
    }
};

// An 8-bit image on the grid of `like` (its largest possible region), buffered over `box` of it,
// all 0, its pages first touched by every CPU.
MaskImage::Pointer zeroedMask(const itk::ImageBase<3> *like, const Box &box) {
    auto mask = MaskImage::New();
    mask->CopyInformation(like);
    MaskImage::RegionType region;
    for (int d = 0; d < 3; ++d) {
        region.SetIndex(d, box.lo[d]);
        region.SetSize(d, static_cast<itk::SizeValueType>(box.hi[d] - box.lo[d] + 1));
    }
    mask->SetLargestPossibleRegion(like->GetLargestPossibleRegion());
    mask->SetBufferedRegion(region);
    mask->SetRequestedRegion(region);
    mask->Allocate(false);
    const std::size_t plane = region.GetSize(0) * region.GetSize(1);
    forEachSlab(static_cast<int>(region.GetSize(2)), 0, [&](int z0, int z1, int) {
        std::fill(mask->GetBufferPointer() + z0 * plane, mask->GetBufferPointer() + z1 * plane, 0);
    });
    return mask;
}

// The buffered box of an image, in the coordinates of its largest possible region (which starts
// at index 0).
Box bufferedBox(const itk::ImageBase<3> *image) {
    const auto region = image->GetBufferedRegion();
    Box box;
    if (region.GetNumberOfPixels() == 0) {
        return box;
    }
    box.add(region.GetIndex(0), region.GetIndex(1), region.GetIndex(2));
    box.add(region.GetIndex(0) + long(region.GetSize(0)) - 1,
            region.GetIndex(1) + long(region.GetSize(1)) - 1,
            region.GetIndex(2) + long(region.GetSize(2)) - 1);
    return box;
}

// Whether an image's buffer is a box of its largest possible region, which starts at 0.
bool bufferedInsideGrid(const itk::ImageBase<3> *image) {
    const auto grid = image->GetLargestPossibleRegion();
    for (int d = 0; d < 3; ++d) {
        if (grid.GetIndex(d) != 0) {
            return false;
        }
    }
    return grid.IsInside(image->GetBufferedRegion());
}

// The whole grid of a volume of size dims.
Box wholeBox(const long dims[3]) {
    Box box;
    box.add(0, 0, 0);
    box.add(dims[0] - 1, dims[1] - 1, dims[2] - 1);
    return box;
}

// Calls f(value) for every voxel of box in a volume of size dims whose values outside `held`
// are 0 and inside it are those of v (x fastest over held's extent).
template <typename F>
void forEachValueInBox(const float *v, const Box &held, const Box &box, F &&f) {
    const long hx = held.hi[0] - held.lo[0] + 1, hy = held.hi[1] - held.lo[1] + 1;
    for (long z = box.lo[2]; z <= box.hi[2]; ++z) {
        for (long y = box.lo[1]; y <= box.hi[1]; ++y) {
            const bool rowHeld =
                z >= held.lo[2] && z <= held.hi[2] && y >= held.lo[1] && y <= held.hi[1];
            const float *row =
                rowHeld ? v + ((z - held.lo[2]) * hy + (y - held.lo[1])) * hx - held.lo[0]
                        : nullptr;
            const long x0 = row ? std::max(box.lo[0], held.lo[0]) : box.hi[0] + 1;
            const long x1 = row ? std::min(box.hi[0], held.hi[0]) : box.hi[0];
            long x = box.lo[0];
            for (; x < x0 && x <= box.hi[0]; ++x) {
                f(0.0f, x, y, z);
            }
            for (; x <= x1; ++x) {
                f(row[x], x, y, z);
            }
            for (; x <= box.hi[0]; ++x) {
                f(0.0f, x, y, z);
            }
        }
    }
}

// Voxel counts in [t_k, m] for the thresholds t_k = t0 + 20 k, k < passes, from one pass over
// the voxels of box (all those of the map that may reach t0). A voxel goes to the bin of the
// highest threshold it reaches (compared in float, as the threshold filter does); summing the
// bins from the top gives each count.
std::vector<std::int64_t> countsPerPass(const float *v, const Box &held, const Box &box, float m,
                                        int t0, int passes) {
    std::vector<std::int64_t> bins(static_cast<std::size_t>(passes), 0);
    if (passes == 0) {
        return bins;
    }
    const float lowest = static_cast<float>(t0);
    const auto reaches = [t0](float value, int k) {
        return static_cast<float>(t0 + kStep * k) <= value;
    };
    forEachValueInBox(v, held, box, [&](float value, long, long, long) {
        if (!(value >= lowest && value <= m)) {
            return;
        }
        double guess = std::floor((static_cast<double>(value) - t0) / kStep);
        int k = static_cast<int>(std::min(guess, static_cast<double>(passes - 1)));
        while (k + 1 < passes && reaches(value, k + 1)) {
            ++k;
        }
        while (k > 0 && !reaches(value, k)) {
            --k;
        }
        ++bins[static_cast<std::size_t>(k)];
    });
    for (int k = passes - 2; k >= 0; --k) {
        bins[static_cast<std::size_t>(k)] += bins[static_cast<std::size_t>(k) + 1];
    }
    return bins;
}

// The search's first threshold for a map of maximum m whose strongest link under the seeds'
// top connectivity is `link`. The seeds hold the top connectivity, whatever their links. The
// search runs from half the maximum while a seed links above that; below, from half the
// strongest link, on the same grid of steps, so that it reaches the object at all.
struct SearchStart {
    int t0;
    float top;  // the search runs while top > t
};
SearchStart searchStart(float m, float link) {
    const bool weakSeeds =
        m >= static_cast<float>(kConnectivityTop) && link > 0.0f && !(link > m * 0.5f);
    const int half = static_cast<int>(m * 0.5f);
    if (!weakSeeds) {
        return {half, m};
    }
    return {half - kStep * ((half - static_cast<int>(link * 0.5f) + kStep - 1) / kStep), link};
}

// Where the drop rule did not stop the search (the lungs fell away over several steps, or before
// the first pass): the first pass when its object is under 100 mL and shrinks by less than 1 % in
// the next step, that is, the lungs have fallen away and the object is the lumen, which may be
// larger than 35 mL (higher thresholds only break it into pieces around the seeds, which depend
// on where they lie); else the lowest pass under 35 mL; else `ended`.
int fallbackThreshold(TracheaSearchResult &r, float vv, int ended) {
    const std::vector<std::int64_t> &c = r.passCounts;
    const auto under = [vv](std::int64_t count, float limit) {
        return static_cast<float>(count) * vv < limit;
    };
    if (c.size() > 1 && under(c[0], kDropMm3) && 100 * (c[0] - c[1]) < c[0]) {
        r.fallbackUsed = true;
        r.lumenLargerThanLimit = !under(c[0], kSmallObjectMm3);
        return r.passes[0];
    }
    for (std::size_t k = 0; k < c.size(); ++k) {
        if (under(c[k], kSmallObjectMm3)) {
            r.fallbackUsed = true;
            return r.passes[k];
        }
    }
    return ended;
}

// The box of the object's voxels (value != 0) in its grid's coordinates, from slabs of slices on
// every CPU.
Box objectBox(const MaskImage *object) {
    const Box held = bufferedBox(object);
    const auto size = object->GetBufferedRegion().GetSize();
    const long hd[3] = {long(size[0]), long(size[1]), long(size[2])};
    std::vector<Box> slabBoxes(static_cast<std::size_t>(resolveThreadCount(0)));
    const std::size_t plane = static_cast<std::size_t>(hd[0] * hd[1]);
    forEachSlab(static_cast<int>(hd[2]), static_cast<int>(slabBoxes.size()),
                [&](int z0, int z1, int slab) {
                    Box &box = slabBoxes[static_cast<std::size_t>(slab)];
                    for (long z = z0; z < z1; ++z) {
                        const unsigned char *p = object->GetBufferPointer() + z * plane;
                        for (long y = 0; y < hd[1]; ++y, p += hd[0]) {
                            box.addRow(p, hd[0], y, z, [](unsigned char v) { return v != 0; });
                        }
                    }
                });
    Box box;
    for (const Box &b : slabBoxes) {
        if (!b.empty()) {
            box.add(b.lo[0] + held.lo[0], b.lo[1] + held.lo[1], b.lo[2] + held.lo[2]);
            box.add(b.hi[0] + held.lo[0], b.hi[1] + held.lo[1], b.hi[2] + held.lo[2]);
        }
    }
    return box;
}

// An object image on the box of its voxels alone (one voxel of it when it has none).
MaskImage::Pointer croppedToObject(const MaskImage *object) {
    const Box held = bufferedBox(object);
    Box box = objectBox(object);
    if (box.empty()) {
        box.add(held.lo[0], held.lo[1], held.lo[2]);
    }
    const MaskImage::Pointer cropped = zeroedMask(object, box);
    const long hx = held.hi[0] - held.lo[0] + 1, hy = held.hi[1] - held.lo[1] + 1;
    const long width = box.hi[0] - box.lo[0] + 1;
    unsigned char *out = cropped->GetBufferPointer();
    for (long z = box.lo[2]; z <= box.hi[2]; ++z) {
        for (long y = box.lo[1]; y <= box.hi[1]; ++y, out += width) {
            const unsigned char *in = object->GetBufferPointer() +
                                      ((z - held.lo[2]) * hy + (y - held.lo[1])) * hx +
                                      (box.lo[0] - held.lo[0]);
            std::copy(in, in + width, out);
        }
    }
    return cropped;
}

// The median's radius along each axis for a spacing (mm).
std::array<int, 3> medianRadius(const itk::Vector<double, 3> &spacing) {
    std::array<int, 3> radius{};
    for (int d = 0; d < 3; ++d) {
        const double s = spacing[d];
        radius[d] = s > 0.0 && std::isfinite(s)
                        ? static_cast<int>(std::min(2.0, std::floor(kMedianReachMm / s)))
                        : 2;
    }
    return radius;
}

}  // namespace

TracheaSearchResult searchTracheaThreshold(const CtImage *connectivity, TracheaObjects objects) {
    if (connectivity == nullptr) {
        throw std::invalid_argument("searchTracheaThreshold: no connectivity map");
    }
    if (connectivity->GetBufferedRegion().GetNumberOfPixels() == 0) {
        throw std::invalid_argument("searchTracheaThreshold: empty connectivity map");
    }
    if (!bufferedInsideGrid(connectivity)) {
        throw std::invalid_argument("searchTracheaThreshold: the map's buffer lies off its grid");
    }
    const float *v = connectivity->GetBufferPointer();
    const auto size = connectivity->GetLargestPossibleRegion().GetSize();
    const long dims[3] = {long(size[0]), long(size[1]), long(size[2])};
    // The voxels the map holds; all others are 0.
    const Box held = bufferedBox(connectivity);
    const long hd[3] = {held.hi[0] - held.lo[0] + 1, held.hi[1] - held.lo[1] + 1,
                        held.hi[2] - held.lo[2] + 1};
    const bool wholeGrid = hd[0] == dims[0] && hd[1] == dims[1] && hd[2] == dims[2];

    // The maximum, the strongest link (the highest value under the seeds' top connectivity) and
    // the box of the positive values, in one pass: a map that stopped at a lowest level is 0
    // nearly everywhere, and the search reads only its box.
    struct Summary {
        float m = std::numeric_limits<float>::lowest();
        float link = 0.0f;
        Box positive;  // in the coordinates of the held box
    };
    std::vector<Summary> slabs(static_cast<std::size_t>(resolveThreadCount(0)));
    forEachSlab(
        static_cast<int>(hd[2]), static_cast<int>(slabs.size()), [&](int z0, int z1, int slab) {
            Summary &sum = slabs[static_cast<std::size_t>(slab)];
            const float *p = v + static_cast<std::size_t>(z0) * hd[0] * hd[1];
            for (long z = z0; z < z1; ++z) {
                for (long y = 0; y < hd[1]; ++y, p += hd[0]) {
                    float rowMax = sum.m, rowLink = sum.link;
                    bool positive = false;
                    for (long x = 0; x < hd[0]; ++x) {
                        const float value = p[x];
                        rowMax = value > rowMax ? value : rowMax;
                        rowLink = value < static_cast<float>(kConnectivityTop) && value > rowLink
                                      ? value
                                      : rowLink;
                        positive |= value > 0.0f;
                    }
                    sum.m = rowMax;
                    sum.link = rowLink;
                    if (positive) {
                        sum.positive.addRow(p, hd[0], y, z, [](float v) { return v > 0.0f; });
                    }
                }
            }
        });
    // The zeros outside the held box count as values of the map.
    float m = wholeGrid ? std::numeric_limits<float>::lowest() : 0.0f;
    float link = 0.0f;
    Box positive;
    for (const Summary &sum : slabs) {
        m = std::max(m, sum.m);
        link = std::max(link, sum.link);
        if (!sum.positive.empty()) {
            positive.add(sum.positive.lo[0] + held.lo[0], sum.positive.lo[1] + held.lo[1],
                         sum.positive.lo[2] + held.lo[2]);
            positive.add(sum.positive.hi[0] + held.lo[0], sum.positive.hi[1] + held.lo[1],
                         sum.positive.hi[2] + held.lo[2]);
        }
    }
    if (!(m >= -kLargestMaximum && m <= kLargestMaximum)) {
        throw std::invalid_argument("searchTracheaThreshold: maximum out of range");
    }

    const CtImage::SpacingType &sp = connectivity->GetSpacing();
    const float vv = static_cast<float>(sp[0] * sp[1] * sp[2]);

    const SearchStart start = searchStart(m, link);
    const int t0 = start.t0;
    const float top = start.top;

    TracheaSearchResult result;
    result.maximum = static_cast<int>(m);
    int passes = 0;
    for (int t = t0; top > t; t += kStep) {
        ++passes;
    }
    // Thresholds of 0 and below also take the voxels outside the positive box.
    const Box searched = t0 <= 0 ? wholeBox(dims) : positive;
    const std::vector<std::int64_t> counts = countsPerPass(v, held, searched, m, t0, passes);

    int t = t0;
    std::int64_t prev = 0;
    for (int k = 0; top > t; ++k) {
        const std::int64_t cur = counts[static_cast<std::size_t>(k)];
        result.passes.push_back(t);
        result.passCounts.push_back(cur);
        if (k == 0) {
            prev = cur;
        }
        // Volumes in mm3, products in single precision.
        const float left = static_cast<float>(cur) * vv;
        const float dropped = static_cast<float>(prev - cur) * vv;
        if (left < kSmallObjectMm3 && dropped > kDropMm3) {
            result.dropRuleFired = true;
            break;
        }
        prev = cur;
        t += kStep;
    }
    if (!result.dropRuleFired) {
        t = fallbackThreshold(result, vv, t);
    }
    result.threshold = t;

    // The images: the whole grid, or the searched voxels and the median's reach around them
    // (a single voxel when nothing was searched).
    Box box = wholeBox(dims);
    if (objects == TracheaObjects::Box) {
        const std::array<int, 3> reach = medianRadius(sp);
        box = Box{};
        box.add(0, 0, 0);
        if (!searched.empty()) {
            for (int d = 0; d < 3; ++d) {
                box.lo[d] = std::max(0L, searched.lo[d] - reach[d]);
                box.hi[d] = std::min(dims[d] - 1, searched.hi[d] + reach[d]);
            }
        }
    }
    // The map in [t, max(m, t)] (compared in float); when the loop ran past m the range [t, t]
    // holds no voxel: an empty object.
    result.unfiltered = zeroedMask(connectivity, box);
    unsigned char *object = result.unfiltered->GetBufferPointer();
    const long bx = box.hi[0] - box.lo[0] + 1, by = box.hi[1] - box.lo[1] + 1;
    const float lower = static_cast<float>(t);
    const float upper = std::max(m, lower);
    if (!searched.empty()) {
        forEachValueInBox(v, held, searched, [&](float value, long x, long y, long z) {
            if (value >= lower && value <= upper) {
                object[((z - box.lo[2]) * by + (y - box.lo[1])) * bx + (x - box.lo[0])] = 128;
            }
        });
    }

    result.object = medianNearObject(result.unfiltered);
    if (objects == TracheaObjects::Box) {
        result.unfiltered = croppedToObject(result.unfiltered);
        result.object = croppedToObject(result.object);
    }
    return result;
}

int tracheaSearchLowestLevel(const CtImage *ct, const std::vector<int> &seeds, int mean,
                             int sigma) {
    const auto size = ct->GetBufferedRegion().GetSize();
    const int dims[3] = {static_cast<int>(size[0]), static_cast<int>(size[1]),
                         static_cast<int>(size[2])};
    const std::int64_t voxels = static_cast<std::int64_t>(dims[0]) * dims[1] * dims[2];
    const float *hu = ct->GetBufferPointer();
    double spacing[3];
    for (int d = 0; d < 3; ++d) {
        spacing[d] = ct->GetSpacing()[d];
    }
    const std::unordered_set<int> seedSet(seeds.begin(), seeds.end());
    // Every chain from a seed starts with a link to a neighbour: the strongest such link to a
    // voxel that is no seed is the highest value under the seeds' own.
    bool inside = false;
    int link = 0;
    for (int s : seeds) {
        if (s < 0 || s >= voxels) {
            continue;
        }
        inside = true;
        const int x = s % dims[0], y = s / dims[0] % dims[1], z = s / (dims[0] * dims[1]);
        for (int dx = -1; dx <= 1; ++dx) {
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dz = -1; dz <= 1; ++dz) {
                    const int xx = x + dx, yy = y + dy, zz = z + dz;
                    if ((dx == 0 && dy == 0 && dz == 0) || xx < 0 || yy < 0 || zz < 0 ||
                        xx >= dims[0] || yy >= dims[1] || zz >= dims[2]) {
                        continue;
                    }
                    const int q = xx + dims[0] * (yy + dims[1] * zz);
                    if (seedSet.count(q)) {
                        continue;
                    }
                    link = std::max(link, affinity(truncatedHU(hu[s]), truncatedHU(hu[q]), dx, dy,
                                                   dz, spacing, sigma, mean));
                }
            }
        }
    }
    if (!inside) {
        return 1;
    }
    return std::max(1,
                    searchStart(static_cast<float>(kConnectivityTop), static_cast<float>(link)).t0);
}

std::array<int, 3> tracheaMedianRadius(const MaskImage *object) {
    return medianRadius(object->GetSpacing());
}

// The median of a 0 / 128 object is 128 where more than half of its box holds the object. Box
// counts by running sums along x, then y, then z, only within the radius of the object's
// bounding box: everywhere else every box is all 0. Reads past the volume's edge take the edge
// voxel, as ITK's median does, so the result equals ITK's median of the whole volume.
MaskImage::Pointer medianNearObject(const MaskImage *object) {
    if (!bufferedInsideGrid(object)) {
        throw std::invalid_argument("medianNearObject: the object's buffer lies off its grid");
    }
    const std::array<int, 3> reach = tracheaMedianRadius(object);
    const Box held = bufferedBox(object);
    const MaskImage::Pointer filtered = zeroedMask(object, held);

    const auto size = object->GetLargestPossibleRegion().GetSize();
    const long dims[3] = {long(size[0]), long(size[1]), long(size[2])};
    const long hd[3] = {held.hi[0] - held.lo[0] + 1, held.hi[1] - held.lo[1] + 1,
                        held.hi[2] - held.lo[2] + 1};
    const Box box = objectBox(object);
    if (box.empty()) {
        return filtered;
    }
    // The voxels whose box may hold object voxels, and the counts there in near's coordinates.
    Box near;
    long extent[3];
    for (int d = 0; d < 3; ++d) {
        near.lo[d] = std::max(held.lo[d], box.lo[d] - reach[d]);
        near.hi[d] = std::min(held.hi[d], box.hi[d] + reach[d]);
        extent[d] = near.hi[d] - near.lo[d] + 1;
    }
    const long stride[3] = {1, extent[0], extent[0] * extent[1]};
    std::vector<std::uint16_t> counts(static_cast<std::size_t>(extent[0] * extent[1] * extent[2]));

    // Running sums over 2 r + 1 along axis d of every line, in place. A read past the volume's
    // edge takes the edge; one outside near (all 0 there) takes 0. value(local index of near)
    // gives what is summed; along x it reads the object itself.
    const auto sumAlong = [&](int d, auto value) {
        const int r = reach[d];
        const long n = extent[d];
        const int a = d == 0 ? 1 : 0, b = d == 2 ? 1 : 2;  // the axes across the lines
        forEachSlab(static_cast<int>(extent[b]), 0, [&](int j0, int j1, int) {
            std::vector<int> padded(static_cast<std::size_t>(n + 2 * r));
            for (long j = j0; j < j1; ++j) {
                for (long i = 0; i < extent[a]; ++i) {
                    const long base = i * stride[a] + j * stride[b];
                    for (long k = -r; k < n + r; ++k) {
                        const long local = std::clamp(near.lo[d] + k, 0L, dims[d] - 1) - near.lo[d];
                        padded[static_cast<std::size_t>(k + r)] =
                            local >= 0 && local < n ? value(base, local, d) : 0;
                    }
                    int sum = 0;
                    for (int k = 0; k < 2 * r; ++k) {
                        sum += padded[static_cast<std::size_t>(k)];
                    }
                    for (long k = 0; k < n; ++k) {
                        sum += padded[static_cast<std::size_t>(k + 2 * r)];
                        counts[static_cast<std::size_t>(base + k * stride[d])] =
                            static_cast<std::uint16_t>(sum);
                        sum -= padded[static_cast<std::size_t>(k)];
                    }
                }
            }
        });
    };
    const unsigned char *in = object->GetBufferPointer();
    // Along x the lines start at (near.lo[0], y, z) of the object.
    sumAlong(0, [&](long base, long local, int) -> int {
        const long y = base / stride[1] % extent[1], z = base / stride[2];
        const long row =
            ((near.lo[2] - held.lo[2] + z) * hd[1] + near.lo[1] - held.lo[1] + y) * hd[0] +
            near.lo[0] - held.lo[0];
        return in[row + local] != 0;
    });
    const auto counted = [&](long base, long local, int d) -> int {
        return counts[static_cast<std::size_t>(base + local * stride[d])];
    };
    sumAlong(1, counted);
    sumAlong(2, counted);

    const int majority = ((2 * reach[0] + 1) * (2 * reach[1] + 1) * (2 * reach[2] + 1) + 1) / 2;
    unsigned char *out = filtered->GetBufferPointer();
    for (long z = near.lo[2]; z <= near.hi[2]; ++z) {
        for (long y = near.lo[1]; y <= near.hi[1]; ++y) {
            const std::uint16_t *c =
                counts.data() + (z - near.lo[2]) * stride[2] + (y - near.lo[1]) * stride[1];
            unsigned char *o =
                out + ((z - held.lo[2]) * hd[1] + y - held.lo[1]) * hd[0] + near.lo[0] - held.lo[0];
            for (long x = 0; x < extent[0]; ++x) {
                o[x] = c[x] >= majority ? 128 : 0;
            }
        }
    }
    return filtered;
}

std::int64_t markTrachea(const MaskImage *object, MaskImage *mask) {
    if (object == nullptr || mask == nullptr) {
        throw std::invalid_argument("markTrachea: missing image");
    }
    if (!bufferedInsideGrid(object) ||
        object->GetLargestPossibleRegion().GetSize() != mask->GetBufferedRegion().GetSize()) {
        throw std::invalid_argument("markTrachea: object and mask differ in size");
    }
    const Box held = bufferedBox(object);
    const auto size = mask->GetBufferedRegion().GetSize();
    const long dims[3] = {long(size[0]), long(size[1]), long(size[2])};
    const long width = held.hi[0] - held.lo[0] + 1;
    const unsigned char *in = object->GetBufferPointer();
    unsigned char *out = mask->GetBufferPointer();
    std::int64_t marked = 0;
    for (long z = held.lo[2]; z <= held.hi[2]; ++z) {
        for (long y = held.lo[1]; y <= held.hi[1]; ++y, in += width) {
            unsigned char *o = out + (z * dims[1] + y) * dims[0] + held.lo[0];
            for (long x = 0; x < width; ++x) {
                if (in[x] > 1) {
                    o[x] = 128;
                    ++marked;
                }
            }
        }
    }
    return marked;
}

std::vector<int> objectVoxels(const MaskImage *object) {
    if (object == nullptr || !bufferedInsideGrid(object)) {
        throw std::invalid_argument("objectVoxels: no object on a grid");
    }
    const auto size = object->GetLargestPossibleRegion().GetSize();
    const long dims[3] = {long(size[0]), long(size[1]), long(size[2])};
    if (object->GetLargestPossibleRegion().GetNumberOfPixels() >
        static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        throw std::invalid_argument("objectVoxels: more voxels than an int indexes");
    }
    const Box held = bufferedBox(object);
    const long width = held.hi[0] - held.lo[0] + 1;
    const unsigned char *in = object->GetBufferPointer();
    std::vector<int> voxels;
    for (long z = held.lo[2]; z <= held.hi[2]; ++z) {
        for (long y = held.lo[1]; y <= held.hi[1]; ++y, in += width) {
            const long row = (z * dims[1] + y) * dims[0] + held.lo[0];
            for (long x = 0; x < width; ++x) {
                if (in[x] > 1) {
                    voxels.push_back(static_cast<int>(row + x));
                }
            }
        }
    }
    return voxels;
}

std::int64_t markTrachea(const std::vector<int> &voxels, MaskImage *mask) {
    if (mask == nullptr) {
        throw std::invalid_argument("markTrachea: missing image");
    }
    const std::size_t n = mask->GetBufferedRegion().GetNumberOfPixels();
    if (std::any_of(voxels.begin(), voxels.end(),
                    [n](int i) { return i < 0 || static_cast<std::size_t>(i) >= n; })) {
        throw std::invalid_argument("markTrachea: a voxel outside the mask");
    }
    unsigned char *out = mask->GetBufferPointer();
    for (const int i : voxels) {
        out[i] = 128;
    }
    return static_cast<std::int64_t>(voxels.size());
}

MaskImage::Pointer onWholeGrid(const MaskImage *object) {
    if (object == nullptr || !bufferedInsideGrid(object)) {
        throw std::invalid_argument("onWholeGrid: no object on a grid");
    }
    const auto size = object->GetLargestPossibleRegion().GetSize();
    const long dims[3] = {long(size[0]), long(size[1]), long(size[2])};
    const MaskImage::Pointer whole = zeroedMask(object, wholeBox(dims));
    const Box held = bufferedBox(object);
    const long width = held.hi[0] - held.lo[0] + 1;
    const unsigned char *in = object->GetBufferPointer();
    unsigned char *out = whole->GetBufferPointer();
    for (long z = held.lo[2]; z <= held.hi[2]; ++z) {
        for (long y = held.lo[1]; y <= held.hi[1]; ++y, in += width) {
            std::copy(in, in + width, out + (z * dims[1] + y) * dims[0] + held.lo[0]);
        }
    }
    return whole;
}

}  // namespace orvane

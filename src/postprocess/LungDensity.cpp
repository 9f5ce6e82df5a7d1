/*
 * Counts the voxels of each lung into whole-HU bins and derives volume, mean, percentile and
 * low-attenuation shares from them. Each slab of slices fills its own tally; the tallies are added
 * up, and right, left and both are worked out from the totals without going back to the voxels.
 * The float and 16-bit entries share one template. A 16-bit copy from wholeHuValues must be tested
 * before use, as it is empty when a value does not fit.
 */
#include "LungDensity.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "HugePages.h"
#include "LungSplit.h"
#include "MaskMeasurement.h"
#include "SlabThreads.h"

namespace orvane {
namespace {

// Whole-HU bins of every value; values beyond them are counted in the end bins.
constexpr int kLowestBin = -4096;
constexpr int kHighestBin = 4095;
constexpr int kBins = kHighestBin - kLowestBin + 1;

// Index 0 is the right lung, 1 the left. One tally per slab lets the workers count without locks.
// The sums take the values unrounded, since a mean taken from the bins would be too low for
// fractional HU.
struct Tally {
    std::vector<std::int64_t> bins[2];
    double sum[2] = {0, 0};
    Tally() {
        bins[0].assign(kBins, 0);
        bins[1].assign(kBins, 0);
    }
};

// Rounds down, not towards zero: -950.5 goes to -951, bin 3145, and so counts as below -950.
// Clamping before the cast keeps infinities and huge values within int.
int binOf(float hu) {
    const double whole = std::floor(static_cast<double>(hu));
    return static_cast<int>(std::clamp(whole, double(kLowestBin), double(kHighestBin))) -
           kLowestBin;
}

LungFigures figures(const std::vector<std::int64_t> &bins, double sum,
                    const CtImage::SpacingType &spacing) {
    LungFigures f;
    for (const std::int64_t n : bins) {
        f.voxels += n;
    }
    // Avoids dividing by zero below. It also makes rank at least 1, so empty leading bins cannot
    // reach it.
    if (f.voxels == 0) {
        return f;
    }
    f.millilitres = voxelsToMillilitres(f.voxels, spacing);
    f.meanHu = sum / static_cast<double>(f.voxels);
    // Nearest rank: the ceil(0.15 N)-th value in increasing order.
    const auto rank = static_cast<std::int64_t>(std::ceil(0.15 * static_cast<double>(f.voxels)));
    std::int64_t below950 = 0, below910 = 0, seen = 0;
    bool found = false;
    for (int b = 0; b < kBins; ++b) {
        const int hu = b + kLowestBin;
        seen += bins[static_cast<std::size_t>(b)];
        // With 10 voxels rank is 2: if bin -980 holds 1 and bin -960 holds 3, seen goes from 1 to
        // 4 and pd15 is -960.
        if (!found && seen >= rank) {
            f.pd15 = hu;
            found = true;
        }
        // A whole-HU bin h holds values in [h, h + 1): below -950 means bins up to -951.
        if (hu <= -951) {
            below950 += bins[static_cast<std::size_t>(b)];
        }
        if (hu <= -911) {
            below910 += bins[static_cast<std::size_t>(b)];
        }
    }
    f.laa950 = 100.0 * static_cast<double>(below950) / static_cast<double>(f.voxels);
    f.laa910 = 100.0 * static_cast<double>(below910) / static_cast<double>(f.voxels);
    return f;
}

template <typename Value>
LungDensityReport densityOf(const Value *v, const ByteImage *labels, int threads) {
    const auto dims = labels->GetBufferedRegion().GetSize();
    const int nz = static_cast<int>(dims[2]);
    const std::int64_t plane = static_cast<std::int64_t>(dims[0]) * dims[1];
    const unsigned char *l = labels->GetBufferPointer();
    const int slabs = resolveThreadCount(threads);
    // No more tallies than slices: 16 threads on 5 slices make 5. Their number is also the slab
    // count passed on, so slab stays a valid index.
    std::vector<Tally> tallies(static_cast<std::size_t>(std::min(slabs, std::max(1, nz))));
    forEachSlab(nz, static_cast<int>(tallies.size()), [&](int z0, int z1, int slab) {
        Tally &t = tallies[static_cast<std::size_t>(slab)];
        const std::int64_t end = z1 * plane;
        for (std::int64_t i = z0 * plane; i < end; ++i) {
            // Eight labels at a time outside the lungs.
            if ((i & 7) == 0 && i + 8 <= end) {
                // The bounds test keeps this read inside the slab. The skip adds 7 because the
                // loop adds the eighth; a word with any label set, the trachea's included, is gone
                // through voxel by voxel.
                std::uint64_t word;
                std::memcpy(&word, l + i, 8);
                if (word == 0) {
                    i += 7;
                    continue;
                }
            }
            const unsigned char side = l[i];
            if (side == kLabelRightLung || side == kLabelLeftLung) {
                const int s = side - kLabelRightLung;
                ++t.bins[s][static_cast<std::size_t>(binOf(static_cast<float>(v[i])))];
                t.sum[s] += v[i];
            }
        }
    });
    Tally all;
    for (const Tally &t : tallies) {
        for (int s = 0; s < 2; ++s) {
            for (int b = 0; b < kBins; ++b) {
                all.bins[s][static_cast<std::size_t>(b)] += t.bins[s][static_cast<std::size_t>(b)];
            }
            all.sum[s] += t.sum[s];
        }
    }
    LungDensityReport r;
    const auto spacing = labels->GetSpacing();
    r.right = figures(all.bins[0], all.sum[0], spacing);
    r.left = figures(all.bins[1], all.sum[1], spacing);
    // The percentile of both lungs does not follow from the two separate ones, so the bins are
    // added and evaluated afresh.
    std::vector<std::int64_t> both(kBins);
    for (int b = 0; b < kBins; ++b) {
        both[static_cast<std::size_t>(b)] =
            all.bins[0][static_cast<std::size_t>(b)] + all.bins[1][static_cast<std::size_t>(b)];
    }
    r.both = figures(both, all.sum[0] + all.sum[1], spacing);
    for (int s = 0; s < 2; ++s) {
        // Bins 3072 to 3896, the last included by the + 1: 825 counts. Voxels outside this range
        // still count in the figures.
        r.histogram[s].assign(all.bins[s].begin() + (kHistogramLowHu - kLowestBin),
                              all.bins[s].begin() + (kHistogramHighHu - kLowestBin) + 1);
    }
    return r;
}

}  // namespace

LungDensityReport lungDensity(const CtImage *ct, const ByteImage *labels, int threads) {
    return densityOf(ct->GetBufferPointer(), labels, threads);
}

LungDensityReport lungDensity(const std::int16_t *hu, const ByteImage *labels, int threads) {
    return densityOf(hu, labels, threads);
}

namespace {

// Copies n values; false when one is not a whole number in 16 bits.
bool copyWholeHu(const float *__restrict v, std::int16_t *__restrict hu, std::int64_t n) {
    // Mismatches are gathered without leaving the loop, so it has no early exit: -3.5 becomes -3,
    // compares unequal and sets bad.
    int bad = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        const float x = v[i];
        // Clamped first (NaN to -32768), so that the conversion is always defined.
        const float clamped = std::min(32767.f, std::max(-32768.f, x));
        const int k = static_cast<int>(clamped);
        bad |= int(static_cast<float>(k) != x);  // NaN too
        hu[i] = static_cast<std::int16_t>(k);
    }
    return bad == 0;
}

}  // namespace

WholeHu wholeHuValues(const CtImage *ct, int threads) {
    const auto dims = ct->GetBufferedRegion().GetSize();
    const std::int64_t plane = static_cast<std::int64_t>(dims[0]) * dims[1];
    WholeHu hu{std::unique_ptr<std::int16_t[]>(
        new std::int16_t[static_cast<std::size_t>(plane * dims[2])])};
    // Asked for before the workers first write the array, which new leaves uninitialised; the size
    // is in bytes, two per value.
    preferHugePages(hu.values.get(), static_cast<std::size_t>(plane * dims[2]) * 2);
    const float *v = ct->GetBufferPointer();
    std::atomic<bool> whole{true};
    forEachSlab(static_cast<int>(dims[2]), threads, [&](int z0, int z1, int) {
        if (!copyWholeHu(v + z0 * plane, hu.values.get() + z0 * plane, (z1 - z0) * plane)) {
            whole = false;
        }
    });
    // One unfit voxel anywhere rejects the whole copy, so a caller never sees clamped or truncated
    // values.
    if (!whole) {
        hu.values.reset();
    }
    return hu;
}

}  // namespace orvane

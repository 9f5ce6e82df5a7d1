#include "TracheaSearch.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <itkBinaryThresholdImageFilter.h>
#include <itkImageRegionConstIterator.h>
#include <itkImageRegionIterator.h>
#include <itkMedianImageFilter.h>

#include "FuzzyConnectedness.h"

namespace orvane {
namespace {

constexpr int kStep = 20;
constexpr float kSmallObjectMm3 = 35000.0f;     // 35 mL left
constexpr float kDropMm3 = 100000.0f;           // 100 mL lost in one step
constexpr float kLargestMaximum = 16777216.0f;  // every integer threshold is exact in float

// Voxel counts in [t_k, m] for the thresholds t_k = t0 + 20 k, k < passes, from one pass over
// the map. A voxel goes to the bin of the highest threshold it reaches (compared in float, as
// the threshold filter does); summing the bins from the top gives each count.
std::vector<std::int64_t> countsPerPass(const float *v, std::size_t n, float m, int t0,
                                        int passes) {
    std::vector<std::int64_t> bins(static_cast<std::size_t>(passes), 0);
    if (passes == 0) {
        return bins;
    }
    const float lowest = static_cast<float>(t0);
    const auto reaches = [t0](float value, int k) {
        return static_cast<float>(t0 + kStep * k) <= value;
    };
    for (std::size_t i = 0; i < n; ++i) {
        const float value = v[i];
        if (!(value >= lowest && value <= m)) {
            continue;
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
    }
    for (int k = passes - 2; k >= 0; --k) {
        bins[static_cast<std::size_t>(k)] += bins[static_cast<std::size_t>(k) + 1];
    }
    return bins;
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

}  // namespace

TracheaSearchResult searchTracheaThreshold(const CtImage *connectivity) {
    if (connectivity == nullptr) {
        throw std::invalid_argument("searchTracheaThreshold: no connectivity map");
    }
    const CtImage::RegionType region = connectivity->GetBufferedRegion();
    const std::size_t n = region.GetNumberOfPixels();
    if (n == 0) {
        throw std::invalid_argument("searchTracheaThreshold: empty connectivity map");
    }
    const float *v = connectivity->GetBufferPointer();

    // The maximum, and the strongest link: the highest value under the seeds' top connectivity.
    float m = std::numeric_limits<float>::lowest();
    float link = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        if (v[i] > m) {
            m = v[i];
        }
        if (v[i] < static_cast<float>(kConnectivityTop) && v[i] > link) {
            link = v[i];
        }
    }
    if (!(m >= -kLargestMaximum && m <= kLargestMaximum)) {
        throw std::invalid_argument("searchTracheaThreshold: maximum out of range");
    }

    const CtImage::SpacingType &sp = connectivity->GetSpacing();
    const float vv = static_cast<float>(sp[0] * sp[1] * sp[2]);

    // The seeds hold the top connectivity, whatever their links. The search runs from half the
    // maximum while a seed links above that; below, from half the strongest link, on the same
    // grid of steps, so that it reaches the object at all.
    const bool weakSeeds =
        m >= static_cast<float>(kConnectivityTop) && link > 0.0f && !(link > m * 0.5f);
    const float top = weakSeeds ? link : m;

    TracheaSearchResult result;
    result.maximum = static_cast<int>(m);
    const int half = static_cast<int>(m * 0.5f);
    const int t0 =
        weakSeeds ? half - kStep * ((half - static_cast<int>(top * 0.5f) + kStep - 1) / kStep)
                  : half;
    int passes = 0;
    for (int t = t0; top > t; t += kStep) {
        ++passes;
    }
    const std::vector<std::int64_t> counts = countsPerPass(v, n, m, t0, passes);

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

    // When the loop ran past m the range [t, t] holds no voxel: an empty object.
    auto threshold = itk::BinaryThresholdImageFilter<CtImage, MaskImage>::New();
    threshold->SetInput(connectivity);
    threshold->SetLowerThreshold(static_cast<float>(t));
    threshold->SetUpperThreshold(std::max(m, static_cast<float>(t)));
    threshold->SetInsideValue(128);
    threshold->SetOutsideValue(0);
    threshold->Update();
    result.unfiltered = threshold->GetOutput();
    result.unfiltered->DisconnectPipeline();

    result.object = medianNearObject(result.unfiltered);
    return result;
}

std::array<int, 3> tracheaMedianRadius(const MaskImage *object) {
    std::array<int, 3> radius{};
    for (int d = 0; d < 3; ++d) {
        const double s = object->GetSpacing()[d];
        radius[d] = s > 0.0 && std::isfinite(s)
                        ? static_cast<int>(std::min(2.0, std::floor(kMedianReachMm / s)))
                        : 2;
    }
    return radius;
}

// The median of a 0 / non-zero object, computed only within its radius of the object's
// bounding box: everywhere else every neighbourhood is all 0, so the median is 0 there. The
// result equals the median of the whole volume, at a fraction of its cost.
MaskImage::Pointer medianNearObject(const MaskImage *object) {
    const std::array<int, 3> reach = tracheaMedianRadius(object);
    auto filtered = MaskImage::New();
    filtered->CopyInformation(object);
    filtered->SetRegions(object->GetBufferedRegion());
    filtered->Allocate(true);

    const auto whole = object->GetBufferedRegion();
    const auto size = whole.GetSize();
    const unsigned char *p = object->GetBufferPointer();
    long lo[3] = {long(size[0]), long(size[1]), long(size[2])};
    long hi[3] = {-1, -1, -1};
    for (long z = 0; z < long(size[2]); ++z) {
        for (long y = 0; y < long(size[1]); ++y) {
            for (long x = 0; x < long(size[0]); ++x, ++p) {
                if (*p) {
                    const long v[3] = {x, y, z};
                    for (int d = 0; d < 3; ++d) {
                        lo[d] = std::min(lo[d], v[d]);
                        hi[d] = std::max(hi[d], v[d]);
                    }
                }
            }
        }
    }
    if (hi[0] < 0) {
        return filtered;
    }
    if (reach[0] == 0 && reach[1] == 0 && reach[2] == 0) {
        std::copy(object->GetBufferPointer(),
                  object->GetBufferPointer() + whole.GetNumberOfPixels(),
                  filtered->GetBufferPointer());
        return filtered;
    }
    MaskImage::RegionType near;
    for (int d = 0; d < 3; ++d) {
        const long first = std::max(0L, lo[d] - reach[d]);
        const long last = std::min(long(size[d]) - 1, hi[d] + reach[d]);
        near.SetIndex(d, whole.GetIndex(d) + first);
        near.SetSize(d, static_cast<itk::SizeValueType>(last - first + 1));
    }

    auto median = itk::MedianImageFilter<MaskImage, MaskImage>::New();
    median->SetInput(object);
    MaskImage::SizeType radius;
    for (int d = 0; d < 3; ++d) {
        radius[d] = static_cast<itk::SizeValueType>(reach[d]);
    }
    median->SetRadius(radius);
    median->GetOutput()->SetRequestedRegion(near);
    median->Update();
    itk::ImageRegionConstIterator<MaskImage> from(median->GetOutput(), near);
    itk::ImageRegionIterator<MaskImage> to(filtered, near);
    for (; !from.IsAtEnd(); ++from, ++to) {
        to.Set(from.Get());
    }
    return filtered;
}

std::int64_t markTrachea(const MaskImage *object, MaskImage *mask) {
    if (object == nullptr || mask == nullptr) {
        throw std::invalid_argument("markTrachea: missing image");
    }
    if (object->GetBufferedRegion().GetSize() != mask->GetBufferedRegion().GetSize()) {
        throw std::invalid_argument("markTrachea: object and mask differ in size");
    }
    const std::size_t n = object->GetBufferedRegion().GetNumberOfPixels();
    const unsigned char *in = object->GetBufferPointer();
    unsigned char *out = mask->GetBufferPointer();
    std::int64_t marked = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (in[i] > 1) {
            out[i] = 128;
            ++marked;
        }
    }
    return marked;
}

}  // namespace orvane

#include "Affinity.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

namespace orvane {
namespace {

// An exponent below this makes exp() 0 in float (the exact value is below 2^-158).
constexpr float kUnderflowExponent = -110.0f;
constexpr std::int64_t kExactFloatLimit = std::int64_t{1} << 24;

inline float exponent(float x, float sigma) {
    return -(x * x) / (sigma * sigma);
}
inline float gaussian(float x, float sigma) {
    return std::exp(exponent(x, sigma));
}

// Reach of the table around the mean: values farther than r from the mean have an object term of
// 0, and value differences of rd or more a homogeneity term of 0. The float operations are
// monotone in the distance, so checking the nearest such distance covers all larger ones.
struct Reach {
    std::int64_t r = 0, rd = 0;
};

bool reach(int sigma, int mean, Reach &out) {
    if (sigma == 0) {
        return false;
    }
    const float s = static_cast<float>(sigma);
    const float m = static_cast<float>(mean);
    const std::int64_t sigmaAbs = std::llabs(static_cast<long long>(sigma));
    const auto farFromMean = [&](std::int64_t v) {
        return exponent(static_cast<float>(v) - m, s) < kUnderflowExponent;
    };
    std::int64_t r = 11 * sigmaAbs + 16;
    while (!farFromMean(mean - r - 1) || !farFromMean(mean + r + 1)) {
        if (r > kExactFloatLimit) {
            return false;
        }
        r *= 2;
    }
    std::int64_t rd = 11 * sigmaAbs + 2;
    while (!(exponent(static_cast<float>(rd), s) < kUnderflowExponent)) {
        if (rd > kExactFloatLimit) {
            return false;
        }
        rd *= 2;
    }
    out.r = r;
    out.rd = rd;
    return mean - r - rd >= -kExactFloatLimit && mean + r + rd <= kExactFloatLimit &&
           2 * (r + rd) + 1 <= AffinityTable::kMaxCodes;
}

}  // namespace

float distanceWeight(int dx, int dy, int dz, const double spacing[3]) {
    const float ax = static_cast<float>(std::abs(dx) * spacing[0]);
    const float ay = static_cast<float>(std::abs(dy) * spacing[1]);
    const float az = static_cast<float>(std::abs(dz) * spacing[2]);
    const float d2 = ax * ax + ay * ay + az * az;
    const float n2 = static_cast<float>(spacing[0] * spacing[0] + spacing[1] * spacing[1] +
                                        spacing[2] * spacing[2]);
    return static_cast<float>(1.0 /
                              (1.0 + 0.05 * static_cast<double>(d2) / static_cast<double>(n2)));
}

void distanceWeights(const double spacing[3], float out[kOffsetCount]) {
    for (int dx = -1; dx <= 1; ++dx) {
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dz = -1; dz <= 1; ++dz) {
                out[offsetIndex(dx, dy, dz)] = distanceWeight(dx, dy, dz, spacing);
            }
        }
    }
}

int affinity(int fp, int fq, int dx, int dy, int dz, const double spacing[3], int sigma, int mean) {
    const float p = static_cast<float>(fp);
    const float q = static_cast<float>(fq);
    const float s = static_cast<float>(sigma);
    const float m = static_cast<float>(mean);
    const float h = gaussian(q - p, s);
    const float g = std::fabs(p - m) > std::fabs(q - m) ? q : p;
    const float o = gaussian(g - m, s);
    return detail::affinityFromTerms(h, o, distanceWeight(dx, dy, dz, spacing));
}

bool AffinityTable::supports(int sigma, int mean) {
    Reach unused;
    return reach(sigma, mean, unused);
}

// Clamping to [mean - r - rd, mean + r + rd] never changes an affinity: a pair with a clamped
// value either has both values farther than r from the mean (object term 0 whichever is
// nearer, before and after), or one within r and the other more than rd away from it (also
// after clamping), so homogeneity 0. Unclamped values are exact in float, so their float
// difference is the integer difference the homogeneity table is indexed by.
AffinityTable::AffinityTable(const double spacing[3], int sigma, int mean) {
    Reach rc;
    if (!reach(sigma, mean, rc)) {
        throw std::invalid_argument(
            sigma == 0 ? "AffinityTable: sigma must not be 0"
                       : "AffinityTable: sigma or mean too large for a lookup table");
    }
    distanceWeights(spacing, weights_);
    const float s = static_cast<float>(sigma);
    const float m = static_cast<float>(mean);
    lo_ = static_cast<int>(mean - rc.r - rc.rd);
    hi_ = static_cast<int>(mean + rc.r + rc.rd);
    entries_.resize(static_cast<std::size_t>(hi_ - lo_ + 1));
    float maxObject = 0.0f;
    for (int v = lo_; v <= hi_; ++v) {
        const float x = static_cast<float>(v) - m;
        Entry &e = entries_[static_cast<std::size_t>(v - lo_)];
        e.key = std::fabs(x);
        e.object = gaussian(x, s);
        maxObject = std::max(maxObject, e.object);
    }
    // Differences of rd and more have homogeneity 0; below, cut the tail that gives 0 even with
    // the largest object term and weight (each float step is monotone in h).
    const float maxWeight = *std::max_element(weights_, weights_ + kOffsetCount);
    homogeneity_.resize(static_cast<std::size_t>(rc.rd));
    for (int d = 0; d < rc.rd; ++d) {
        homogeneity_[static_cast<std::size_t>(d)] = gaussian(static_cast<float>(d), s);
    }
    std::size_t cut = homogeneity_.size();
    while (cut > 0 && detail::affinityFromTerms(homogeneity_[cut - 1], maxObject, maxWeight) == 0) {
        --cut;
    }
    homogeneity_.resize(cut + 1);
    homogeneity_[cut] = 0.0f;  // differences clamped to the cut look up 0
    homogeneity_.shrink_to_fit();
    homogeneityCut_ = static_cast<int>(cut);
}

DirectAffinity::DirectAffinity(const double spacing[3], int sigma, int mean)
    : sigma_(static_cast<float>(sigma)), mean_(static_cast<float>(mean)) {
    if (sigma == 0) {
        throw std::invalid_argument("DirectAffinity: sigma must not be 0");
    }
    distanceWeights(spacing, weights_);
}

int DirectAffinity::operator()(int fp, int fq, int k) const {
    const float p = static_cast<float>(fp);
    const float q = static_cast<float>(fq);
    const float h = gaussian(q - p, sigma_);
    const float g = std::fabs(p - mean_) > std::fabs(q - mean_) ? q : p;
    return detail::affinityFromTerms(h, gaussian(g - mean_, sigma_), weights_[k]);
}

}  // namespace orvane

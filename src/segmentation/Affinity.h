#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace orvane {

// Affinity of two neighbour voxels, an integer 0..10000: the strength of the link between a voxel
// of value fp (HU) and its neighbour of value fq at offset (dx, dy, dz), each component -1, 0 or
// 1, for voxel spacing spacing[0..2] (mm) and the target intensity mean +- sigma (HU).
//
//   h = exp(-(fq - fp)^2 / sigma^2)                    homogeneity
//   o = exp(-(g - mean)^2 / sigma^2)                   g = the value nearer the mean (tie: fp)
//   w = 1 / (1 + 0.05 * |d|^2 / |spacing|^2)           d = offset in mm
//   a = floor(sqrt(h * o) * w * 10000 + 0.5)
//
// Everything is single precision except w (double, rounded to float) and the final rounding
// (double). Symmetric in fp and fq. sigma must be != 0 and the spacings positive and finite
// (not checked here). This is the reference; AffinityTable gives the same numbers faster.
int affinity(int fp, int fq, int dx, int dy, int dz, const double spacing[3], int sigma, int mean);

// Index 0..26 of the neighbour offset (dx, dy, dz): dx outermost, dz innermost; 13 is the centre.
constexpr int kOffsetCount = 27;
constexpr int kCentreOffset = 13;
constexpr int offsetIndex(int dx, int dy, int dz) {
    return (dx + 1) * 9 + (dy + 1) * 3 + (dz + 1);
}

// The distance weight w of offset (dx, dy, dz) as in affinity(), and those of all 27 offsets
// indexed by offsetIndex().
float distanceWeight(int dx, int dy, int dz, const double spacing[3]);
void distanceWeights(const double spacing[3], float out[kOffsetCount]);

namespace detail {

// The last step of affinity(): floor(sqrt(h * o) * w * 10000 + 0.5) with float h, o, w.
// The argument of the floor is at least 0.5, so truncation equals floor.
inline int affinityFromTerms(float h, float o, float w) {
    const float r = std::sqrt(h * o) * w * 10000.0f;
    return static_cast<int>(static_cast<double>(r) + 0.5);
}

}  // namespace detail

// The affinities for one (spacing, sigma, mean) from lookup tables, bit-identical to affinity().
//
// Values are mapped to codes 0..codeCount()-1 by clamping them to a range around the mean; the
// range reaches so far beyond the last value with a nonzero object term that clamping never
// changes an affinity (pairs it touches give 0 either way). Per code the table holds the
// distance from the mean as affinity() compares it and the object term; the homogeneity term is
// tabulated by |code difference| up to the first difference that gives 0 even with the largest
// object term and weight; the 27 distance weights are kept as float.
class AffinityTable {
public:
    static constexpr int kMaxCodes = 65535;

    // Whether a table can be built: sigma != 0, at most kMaxCodes codes (|sigma| up to about
    // 1500 HU) and the code range within +-2^24 HU (where every value is exact in float).
    static bool supports(int sigma, int mean);

    // Throws std::invalid_argument when !supports(sigma, mean).
    AffinityTable(const double spacing[3], int sigma, int mean);

    int codeCount() const { return static_cast<int>(entries_.size()); }
    // The values (HU) of codes 0 and codeCount() - 1.
    int lowestValue() const { return lo_; }
    int highestValue() const { return hi_; }
    // The code of a value (HU); values beyond the table take its end codes.
    int code(int value) const {
        value = value < lo_ ? lo_ : value;
        value = value > hi_ ? hi_ : value;
        return value - lo_;
    }

    // What the affinity needs of the voxel being expanded, looked up once per voxel.
    struct Centre {
        int code;
        float key;     // |value - mean| in float
        float object;  // the object term of the value
    };
    Centre centre(int code) const { return {code, entries_[code].key, entries_[code].object}; }

    // The affinity from the centre to a neighbour with code cq at offset index k.
    // Branch-free: a difference at or beyond the cut looks up the homogeneity 0 stored there.
    int operator()(const Centre &c, int cq, int k) const {
        int d = cq > c.code ? cq - c.code : c.code - cq;
        d = d < homogeneityCut_ ? d : homogeneityCut_;
        const Entry &e = entries_[static_cast<std::size_t>(cq)];
        const float o = c.key > e.key ? e.object : c.object;
        return detail::affinityFromTerms(homogeneity_[static_cast<std::size_t>(d)], o, weights_[k]);
    }
    // affinity(fp, fq, dx, dy, dz, ...) for k = offsetIndex(dx, dy, dz), through the lookups the
    // propagation makes: the centre's entry once, then operator() per neighbour.
    int byValue(int fp, int fq, int k) const { return (*this)(centre(code(fp)), code(fq), k); }

    // Code differences at or above this give affinity 0.
    int homogeneityCut() const { return homogeneityCut_; }
    std::size_t bytes() const {
        return homogeneity_.size() * sizeof(float) + entries_.size() * sizeof(Entry);
    }

private:
    struct Entry {
        float key;
        float object;
    };
    // Homogeneity terms by code difference, homogeneityCut() + 1 of them; the last is 0, so a
    // difference clamped to the cut gives affinity 0.
    std::vector<float> homogeneity_;
    std::vector<Entry> entries_;
    float weights_[kOffsetCount];
    int homogeneityCut_ = 0;
    int lo_ = 0, hi_ = 0;  // the values of codes 0 and codeCount() - 1
};

// affinity() with the distance weights precomputed, for parameters AffinityTable does not
// support.
class DirectAffinity {
public:
    DirectAffinity(const double spacing[3], int sigma, int mean);
    int operator()(int fp, int fq, int k) const;

private:
    float weights_[kOffsetCount];
    float sigma_, mean_;
};

}  // namespace orvane

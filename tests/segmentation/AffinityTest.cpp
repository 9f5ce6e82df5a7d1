/*
 * Checks the affinity of neighbouring voxels, an integer from 0 to 10000 that depends on two CT
 * values, their offset and the voxel spacing. The function affinity() is the reference: fixed rows
 * and a cut-off test pin it down first. The precomputed AffinityTable and the DirectAffinity
 * object must then return the same integers for random links. Settings that the table does not
 * support are refused by its constructor and go through DirectAffinity instead.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include "Affinity.h"

using namespace orvane;

namespace {

constexpr double kIso[3] = {1.0, 1.0, 1.0};
// Unequal spacing shows that distance counts in millimetres: the same pair scores 9905 along x
// (0.7 mm) and 9702 along z (1.25 mm).
constexpr double kChest[3] = {0.7, 0.7, 1.25};

// One link: the values at its two ends, the step between them, and the affinity expected with
// sigma 50 and mean -870.
struct Row {
    int fp, fq;
    int dx, dy, dz;
    const double *spacing;
    int expected;
};

TEST(Affinity, ReferenceValuesForLungSettings) {
    // The rows separate the influences. From 9836 for two voxels at the mean, a difference of 50
    // HU leaves 5966, while two equal voxels 100 HU below the mean get 1331.
    const Row rows[] = {
        {-870, -870, 1, 0, 0, kIso, 9836},   {-870, -870, 1, 1, 0, kIso, 9677},
        {-870, -870, 1, 1, 1, kIso, 9524},   {-870, -870, 1, 0, 0, kChest, 9905},
        {-870, -870, 0, 0, 1, kChest, 9702}, {-870, -820, 1, 0, 0, kIso, 5966},
        {-920, -820, 1, 0, 0, kIso, 807},    {-970, -970, 1, 0, 0, kIso, 1331},
        {-1000, -1000, 1, 0, 0, kIso, 335},  {0, 0, 1, 0, 0, kIso, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.fp << " -> " << r.fq << " at (" << r.dx << "," << r.dy
                                        << "," << r.dz << ")");
        EXPECT_EQ(affinity(r.fp, r.fq, r.dx, r.dy, r.dz, r.spacing, 50, -870), r.expected);
        // Walking the link backwards swaps the values and negates the offset; the affinity must
        // not change.
        EXPECT_EQ(affinity(r.fq, r.fp, -r.dx, -r.dy, -r.dz, r.spacing, 50, -870), r.expected);
        const AffinityTable table(r.spacing, 50, -870);
        EXPECT_EQ(table.byValue(r.fp, r.fq, offsetIndex(r.dx, r.dy, r.dz)), r.expected);
    }
}

TEST(Affinity, FaceLinkFromTheMeanHoldsUpTo222HU) {
    const AffinityTable table(kIso, 50, -870);
    const int face = offsetIndex(1, 0, 0);
    for (int sign : {1, -1}) {
        // Tried above and below the mean: -648 and -1092 still link, -647 and -1093 do not.
        const int near = -870 + sign * 222, far = -870 + sign * 223;
        EXPECT_EQ(affinity(-870, near, 1, 0, 0, kIso, 50, -870), 1);
        EXPECT_EQ(affinity(-870, far, 1, 0, 0, kIso, 50, -870), 0);
        EXPECT_EQ(affinity(near, -870, 1, 0, 0, kIso, 50, -870), 1);
        EXPECT_EQ(affinity(far, -870, 1, 0, 0, kIso, 50, -870), 0);
        EXPECT_EQ(table.byValue(-870, near, face), 1);
        EXPECT_EQ(table.byValue(-870, far, face), 0);
    }
}

TEST(Affinity, TablesAreCutWhereTheAffinityIsZero) {
    const AffinityTable table(kIso, 50, -870);
    EXPECT_EQ(table.homogeneityCut(), 223);  // 222 HU is the last difference that links
    EXPECT_LT(table.bytes(), std::size_t{32} * 1024);
    EXPECT_LE(table.codeCount(), AffinityTable::kMaxCodes);
    // Values far beyond the table share its end codes.
    EXPECT_EQ(table.code(INT_MIN), 0);
    EXPECT_EQ(table.code(INT_MAX), table.codeCount() - 1);
}

// Callers compute in 64 bits and narrow here, so a sum such as INT_MAX + 30 * 100 ends at INT_MAX
// instead of overflowing.
int clampToInt(std::int64_t v) {
    return static_cast<int>(std::min<std::int64_t>(INT_MAX, std::max<std::int64_t>(INT_MIN, v)));
}

// Values that matter for clamping and float exactness as well as the usual CT range.
int randomValue(std::mt19937 &rng, int mean, int sigma) {
    const std::int64_t m = mean;
    // Widened before the sign flips, because -INT_MIN does not fit in an int.
    const std::int64_t a = sigma < 0 ? -static_cast<std::int64_t>(sigma) : sigma;
    switch (rng() % 6) {
        case 0:
            return std::uniform_int_distribution<int>(-1024, 3071)(rng);
        case 1: {
            // Up to 2^24 = 16777216 a float holds each integer exactly; 2^24 + 1 is the first it
            // cannot. The picks sit on both sides of that limit, at the ends of int, and at set
            // distances from the mean.
            const std::int64_t picks[] = {
                INT_MIN,       INT_MAX, -(1 << 24) - 1, -(1 << 24),    (1 << 24),
                (1 << 24) + 1, m,       m + a,          m - 5 * a - 7, m + 30 * a};
            return clampToInt(picks[rng() % (sizeof(picks) / sizeof(picks[0]))]);
        }
        case 2:
            return std::uniform_int_distribution<int>(INT_MIN, INT_MAX)(rng);
        default:
            // Half of the draws land here, within six sigma of the mean. Uniform draws over the
            // whole int range would almost always give affinity 0 and test little.
            return clampToInt(m + std::uniform_int_distribution<std::int64_t>(-6 * a, 6 * a)(rng));
    }
}

TEST(Affinity, TableMatchesReferenceForRandomLinks) {
    struct Setting {
        int sigma, mean;
    };
    const Setting settings[] = {{50, -870}, {50, -970},  {-50, -870}, {1, 0},
                                {7, 1000},  {200, -500}, {1400, 30},  {3, -(1 << 23)}};
    // A fixed seed makes a failing link come up again on the next run.
    std::mt19937 rng(20240611);
    std::uniform_real_distribution<double> spacingDist(0.2, 4.0);
    for (const Setting &s : settings) {
        SCOPED_TRACE(testing::Message() << "sigma " << s.sigma << " mean " << s.mean);
        ASSERT_TRUE(AffinityTable::supports(s.sigma, s.mean));
        for (int round = 0; round < 8; ++round) {
            const double spacing[3] = {spacingDist(rng), spacingDist(rng), spacingDist(rng)};
            const AffinityTable table(spacing, s.sigma, s.mean);
            int mismatches = 0;
            for (int i = 0; i < 20000; ++i) {
                const int fp = randomValue(rng, s.mean, s.sigma);
                const int fq = randomValue(rng, s.mean, s.sigma);
                // The cast comes before the subtraction: rng() is unsigned, and 0 - 1 would wrap
                // around. The result is -1, 0 or 1, so the offset (0, 0, 0) is drawn as well.
                const int dx = static_cast<int>(rng() % 3) - 1;
                const int dy = static_cast<int>(rng() % 3) - 1;
                const int dz = static_cast<int>(rng() % 3) - 1;
                const int expected = affinity(fp, fq, dx, dy, dz, spacing, s.sigma, s.mean);
                ASSERT_GE(expected, 0);
                ASSERT_LE(expected, 10000);
                const int got = table.byValue(fp, fq, offsetIndex(dx, dy, dz));
                // Mismatches are all counted, but just the first five of a round are printed. The
                // increment runs only when the values differ, thanks to the short circuit.
                if (got != expected && ++mismatches <= 5) {
                    ADD_FAILURE() << fp << " -> " << fq << " at (" << dx << "," << dy << "," << dz
                                  << "): table " << got << ", reference " << expected;
                }
            }
            EXPECT_EQ(mismatches, 0);
        }
    }
}

TEST(Affinity, DirectMatchesReferenceWhereNoTableIsBuilt) {
    struct Setting {
        int sigma, mean;
    };
    // Each setting has an extreme sigma or mean. INT_MIN as sigma also checks that its absolute
    // value is formed without overflow.
    const Setting settings[] = {{5000, -870}, {INT_MIN, 0}, {100, INT_MAX}, {20, -(1 << 24)}};
    std::mt19937 rng(7);
    for (const Setting &s : settings) {
        SCOPED_TRACE(testing::Message() << "sigma " << s.sigma << " mean " << s.mean);
        EXPECT_FALSE(AffinityTable::supports(s.sigma, s.mean));
        EXPECT_THROW(AffinityTable(kChest, s.sigma, s.mean), std::invalid_argument);
        const DirectAffinity direct(kChest, s.sigma, s.mean);
        for (int i = 0; i < 20000; ++i) {
            // The remainder narrows the spread for huge sigmas: INT_MIN becomes -83648, while the
            // other sigmas stay as they are. With the full value most draws would be clamped to
            // the ends of int.
            const int fp = randomValue(rng, s.mean, s.sigma % 100000);
            const int fq = randomValue(rng, s.mean, s.sigma % 100000);
            const int dx = static_cast<int>(rng() % 3) - 1;
            const int dy = static_cast<int>(rng() % 3) - 1;
            const int dz = static_cast<int>(rng() % 3) - 1;
            ASSERT_EQ(direct(fp, fq, offsetIndex(dx, dy, dz)),
                      affinity(fp, fq, dx, dy, dz, kChest, s.sigma, s.mean))
                << fp << " -> " << fq;
        }
    }
}

TEST(Affinity, TableRefusesZeroSigma) {
    EXPECT_FALSE(AffinityTable::supports(0, -870));
    EXPECT_THROW(AffinityTable(kIso, 0, -870), std::invalid_argument);
    // Unlike the settings in the test before, a zero sigma has no fallback: DirectAffinity refuses
    // it too.
    EXPECT_THROW(DirectAffinity(kIso, 0, -870), std::invalid_argument);
}

}  // namespace

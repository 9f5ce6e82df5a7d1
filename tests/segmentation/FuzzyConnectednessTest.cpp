/*
 * Tests computeFuzzyConnectedness and computeFuzzyConnectednessMap by comparing their maps with
 * those of a plain work-list relaxation on small generated volumes. In such a map a voxel holds
 * the strength of its best path from a seed, where a path is as strong as its weakest link; seeds
 * hold 10000 and unreached voxels 0. Generators build each Volume from a fixed random seed,
 * oracleCases() pairs volumes with seeds and parameters, and the comparison tests run every case
 * through referenceMap() and then through the tested functions. Further tests pin down single
 * rules with hand-computed values: seed handling, the weakest link still crossed, rejected
 * arguments, progress calls and exceptions. The tests share no state, so they can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Affinity.h"
#include "FuzzyConnectedness.h"

using namespace orvane;

namespace {

// A voxel grid stored as one flat array with x running fastest, then y, then z. Seeds are indices
// into this array, so index() and the dimensions passed to the tested code must agree on that
// order.
struct Volume {
    int dimX = 0, dimY = 0, dimZ = 0;
    double spacing[3] = {1.0, 1.0, 1.0};
    std::vector<int> values;

    // The cast on x makes the whole product a std::size_t computation, so it is not done in int.
    Volume(int x, int y, int z, double sx, double sy, double sz, int fill = 0)
        : dimX(x),
          dimY(y),
          dimZ(z),
          spacing{sx, sy, sz},
          values(static_cast<std::size_t>(x) * y * z, fill) {}
    int size() const { return static_cast<int>(values.size()); }
    // In a 4 x 5 x 6 volume, (1, 2, 3) gives 1 + 4 * (2 + 5 * 3) = 69. Coordinates are not
    // checked, so callers must keep them inside the volume.
    int index(int x, int y, int z) const { return x + dimX * (y + dimY * z); }
    int &at(int x, int y, int z) { return values[static_cast<std::size_t>(index(x, y, z))]; }
};

// Independent reference: relax out[q] = max(out[q], min(out[p], a(p, q))) with affinity() from a
// work list until nothing changes (no levels, no tables).
std::vector<int> referenceMap(const Volume &v, const std::vector<int> &seeds, int sigma, int mean) {
    std::vector<int> out(v.values.size(), 0);
    // Marks the voxels now waiting in the work list, so that none is queued twice at the same
    // time.
    std::vector<char> listed(v.values.size(), 0);
    std::deque<int> work;
    for (int s : seeds) {
        // Seeds outside the volume are skipped and a repeated seed is queued once, the same rules
        // the tested functions are held to.
        if (s >= 0 && s < v.size() && !listed[static_cast<std::size_t>(s)]) {
            out[static_cast<std::size_t>(s)] = 10000;
            listed[static_cast<std::size_t>(s)] = 1;
            work.push_back(s);
        }
    }
    while (!work.empty()) {
        const int p = work.front();
        work.pop_front();
        // The mark is cleared before the neighbours are visited, so a voxel whose value rises
        // later can be queued again and pass the higher value on.
        listed[static_cast<std::size_t>(p)] = 0;
        // Inverse of index(): with dimX 4 and dimY 5, p = 69 gives x = 69 % 4 = 1, y = 17 % 5 = 2
        // and z = 69 / 20 = 3.
        const int x = p % v.dimX, y = (p / v.dimX) % v.dimY, z = p / (v.dimX * v.dimY);
        for (int dx = -1; dx <= 1; ++dx) {
            for (int dy = -1; dy <= 1; ++dy) {
                // Covers all 26 neighbours. The offset (0, 0, 0) is not excluded, but it changes
                // nothing: min(out[p], a) can't exceed out[p].
                for (int dz = -1; dz <= 1; ++dz) {
                    const int xx = x + dx, yy = y + dy, zz = z + dz;
                    if (xx < 0 || yy < 0 || zz < 0 || xx >= v.dimX || yy >= v.dimY ||
                        zz >= v.dimZ) {
                        continue;
                    }
                    const int q = v.index(xx, yy, zz);
                    const int a = affinity(v.values[static_cast<std::size_t>(p)],
                                           v.values[static_cast<std::size_t>(q)], dx, dy, dz,
                                           v.spacing, sigma, mean);
                    const int val = std::min(out[static_cast<std::size_t>(p)], a);
                    // Only a strict rise counts. Values are integers that never fall and never
                    // pass 10000, so each voxel can be raised a limited number of times and the
                    // loop ends. With >=, equal neighbours would queue each other forever.
                    if (val > out[static_cast<std::size_t>(q)]) {
                        out[static_cast<std::size_t>(q)] = val;
                        if (!listed[static_cast<std::size_t>(q)]) {
                            listed[static_cast<std::size_t>(q)] = 1;
                            work.push_back(q);
                        }
                    }
                }
            }
        }
    }
    return out;
}

// Runs the int version on a volume and returns its map. The lowest level stays at its default, and
// the output buffer starts out zeroed, as it does wherever this file calls the int version and
// expects a map.
std::vector<int> fuzzyMap(const Volume &v, const std::vector<int> &seeds, int sigma, int mean,
                          int threads, const ConnectivityProgress &progress = {}) {
    ConnectivityParams p;
    p.dimX = v.dimX;
    p.dimY = v.dimY;
    p.dimZ = v.dimZ;
    std::copy(v.spacing, v.spacing + 3, p.spacing);
    p.sigma = sigma;
    p.mean = mean;
    p.threads = threads;
    std::vector<int> out(v.values.size(), 0);
    computeFuzzyConnectedness(v.values.data(), p, seeds.data(), static_cast<int>(seeds.size()),
                              out.data(), progress);
    return out;
}

// Where two maps differ, for a readable failure.
std::string firstDifferences(const Volume &v, const std::vector<int> &got,
                             const std::vector<int> &want) {
    // Lists at most five voxels, for example " voxel 7: 9524 vs 9836;" with the computed value
    // first and the expected one second. Both maps must have the volume's size.
    std::string s;
    int shown = 0;
    for (int i = 0; i < v.size() && shown < 5; ++i) {
        if (got[static_cast<std::size_t>(i)] != want[static_cast<std::size_t>(i)]) {
            s += " voxel " + std::to_string(i) + ": " + std::to_string(got[i]) + " vs " +
                 std::to_string(want[i]) + ";";
            ++shown;
        }
    }
    return s;
}

// --- test volumes -------------------------------------------------------------------------

Volume noiseAroundMean(int x, int y, int z, int mean, double spread, std::uint32_t seed) {
    // The spacing along z differs from that in the plane, so mixing up axes in the affinity
    // changes the map.
    Volume v(x, y, z, 0.7, 0.7, 1.25);
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, spread);
    for (int &value : v.values) {
        // The cast drops the fraction of the noise, so any offset between -1 and 1 gives exactly
        // the mean. The numbers drawn may differ between standard libraries, which does no harm
        // because expected maps are computed from the same volume.
        value = mean + static_cast<int>(noise(rng));
    }
    return v;
}

// Soft tissue with two noisy lung-like blobs, a thin channel between them, a wall of denser
// tissue through one of them and an air pocket.
Volume blobsAndWalls() {
    Volume v(30, 26, 18, 0.5, 0.9, 2.0, 40);
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0.0, 18.0);
    // An ellipsoid whose half-height along z is 0.6 of its radius: with r = 7 and cz = 9 it
    // reaches 4.2 slices either way, so it covers z = 5 to 13.
    const auto inBlob = [](int x, int y, int z, double cx, double cy, double cz, double r) {
        const double dx = (x - cx) / r, dy = (y - cy) / r, dz = (z - cz) / (r * 0.6);
        return dx * dx + dy * dy + dz * dz <= 1.0;
    };
    for (int z = 0; z < v.dimZ; ++z) {
        for (int y = 0; y < v.dimY; ++y) {
            for (int x = 0; x < v.dimX; ++x) {
                int &value = v.at(x, y, z);
                // The blobs are tested first, so the channel and the air apply only to voxels
                // outside both of them. Whatever matches no branch keeps the fill value 40.
                if (inBlob(x, y, z, 8, 12, 9, 7) || inBlob(x, y, z, 22, 13, 8, 6.5)) {
                    // The noise is drawn before the wall may overwrite it, so moving the wall
                    // leaves the noise of all other voxels as it was.
                    value = -870 + static_cast<int>(noise(rng));
                    if (x == 6 && y > 5) {
                        value = -650;  // wall with a gap
                    }
                } else if (y == 12 && z == 9 && x > 8 && x < 22) {
                    value = -800;  // channel
                } else if (x > 24 && y < 5) {
                    value = -1000;  // air
                }
            }
        }
    }
    return v;
}

Volume mixedRange(std::uint32_t seed) {
    Volume v(16, 15, 14, 0.8, 0.6, 1.5);
    std::mt19937 rng(seed);
    for (int &value : v.values) {
        // The first draw picks the kind of voxel and a second one its value: about a third spread
        // over -1024 to 3071, the rest lie between -960 and -780. This puts links of very
        // different strength side by side.
        value = rng() % 3 == 0 ? std::uniform_int_distribution<int>(-1024, 3071)(rng)
                               : -870 + std::uniform_int_distribution<int>(-90, 90)(rng);
    }
    return v;
}

// Near-mean noise sprinkled with values at the ends of int and around the float-exact limit.
Volume withExtremes() {
    Volume v = noiseAroundMean(14, 13, 12, -870, 30.0, 11);
    std::mt19937 rng(12);
    // The difference between INT_MIN and INT_MAX does not fit an int, so neighbours with these
    // values exercise the arithmetic on differences. 16777217 has no exact float and becomes
    // 16777216, while 1 << 24 itself is exact.
    const int extremes[] = {INT_MIN, INT_MAX, -(1 << 24) - 1, (1 << 24) + 1, -(1 << 24), 1 << 24};
    for (int &value : v.values) {
        // Replaces about one voxel in twenty, leaving enough ordinary tissue for paths to run
        // around the extreme values.
        if (rng() % 20 == 0) {
            value = extremes[rng() % 6];
        }
    }
    return v;
}

// Few distinct values, so few levels with large rounds: exercises the shared rounds.
Volume quantised() {
    Volume v(64, 48, 40, 0.7, 0.7, 1.25);
    std::mt19937 rng(3);
    const int values[] = {-870, -866, -878, -860};
    for (int &value : v.values) {
        value = values[rng() % 4];
    }
    for (int y = 0; y < v.dimY; ++y) {
        for (int x = 0; x < v.dimX; ++x) {
            // Overwrites the whole slice z = 20 after the noise. Only the columns x = 60 to 63
            // stay open, so a path from one side to the other has to detour through them.
            v.at(x, y, 20) = x < 60 ? 0 : -870;  // a wall with a window
        }
    }
    return v;
}

// One input for the comparison tests. Sigma and mean come last with defaults, so a case can leave
// them out of its initializer list.
struct OracleCase {
    std::string name;
    Volume volume;
    std::vector<int> seeds;
    int sigma = 50, mean = -870;
};

// The propagation's parameters for a case's volume, sigma and mean.
ConnectivityParams paramsOf(const OracleCase &c, int threads) {
    // Leaves the lowest level at its default; the caller can change it in the returned copy.
    ConnectivityParams p;
    p.dimX = c.volume.dimX;
    p.dimY = c.volume.dimY;
    p.dimZ = c.volume.dimZ;
    std::copy(c.volume.spacing, c.volume.spacing + 3, p.spacing);
    p.sigma = c.sigma;
    p.mean = c.mean;
    p.threads = threads;
    return p;
}

// Builds the cases anew on each call, so a test may change or extend its own list. Seeds must be
// distinct and inside their volume, because the thread-count test expects at least as many reached
// voxels as there are seeds.
std::vector<OracleCase> oracleCases() {
    std::vector<OracleCase> cases;
    {
        Volume v = noiseAroundMean(24, 20, 16, -870, 25.0, 1);
        cases.push_back({"noise", v, {v.index(3, 4, 5), v.index(20, 15, 12), v.index(12, 10, 8)}});
    }
    {
        Volume v = noiseAroundMean(22, 18, 14, -970, 20.0, 2);
        cases.push_back({"trachea mean", v, {v.index(10, 9, 7)}, 50, -970});
    }
    {
        Volume v = blobsAndWalls();
        cases.push_back(
            {"blobs and walls", v, {v.index(9, 12, 9), v.index(23, 13, 8), v.index(0, 0, 0)}});
    }
    {
        Volume v = mixedRange(4);
        cases.push_back({"mixed range", v, {v.index(8, 7, 7), v.index(1, 2, 3)}});
    }
    {
        Volume v = withExtremes();
        cases.push_back({"extreme values", v, {v.index(7, 6, 6), v.index(13, 12, 11)}});
    }
    {
        Volume v = mixedRange(6);
        // Here sigma is 3000, so even links between very different values can count, whereas the
        // "narrow sigma" case with 5 cuts off most of the same kind of volume.
        cases.push_back({"wide sigma (no table)", v, {v.index(5, 5, 5)}, 3000, -870});
    }
    {
        Volume v = mixedRange(8);
        cases.push_back({"narrow sigma", v, {v.index(5, 5, 5), v.index(10, 3, 9)}, 5, -870});
    }
    {
        // From here on, most cases have one, two or three voxels along some axis. With one or two,
        // every voxel touches a border on that axis; with three, just the middle one has both
        // neighbours. Code that treats borders and interior separately is tested at its smallest
        // sizes.
        Volume v = noiseAroundMean(1, 17, 13, -870, 20.0, 9);
        cases.push_back({"single column", v, {v.index(0, 8, 6)}});
    }
    {
        Volume v = noiseAroundMean(29, 1, 1, -870, 20.0, 10);
        // The seeds are the two ends of the row, so the paths from them meet somewhere in between.
        cases.push_back({"single row", v, {v.index(0, 0, 0), v.index(28, 0, 0)}});
    }
    {
        Volume v = noiseAroundMean(2, 2, 2, -870, 20.0, 13);
        cases.push_back({"two cubed", v, {v.index(1, 1, 1)}});
    }
    {
        Volume v = noiseAroundMean(2, 9, 8, -870, 20.0, 14);
        cases.push_back({"two columns", v, {v.index(1, 4, 4)}});
    }
    {
        Volume v = noiseAroundMean(3, 7, 6, -870, 20.0, 15);
        cases.push_back({"three columns", v, {v.index(1, 3, 3), v.index(2, 6, 5)}});
    }
    {
        Volume v = noiseAroundMean(9, 2, 7, -870, 20.0, 16);
        cases.push_back({"two rows", v, {v.index(4, 1, 3)}});
    }
    {
        Volume v = noiseAroundMean(8, 7, 2, -870, 20.0, 17);
        cases.push_back({"two slices", v, {v.index(4, 3, 0)}});
    }
    {
        Volume v = quantised();
        // The seeds lie on opposite sides of the wall at z = 20, one at z = 5 and one at z = 35.
        cases.push_back({"quantised, large rounds", v, {v.index(30, 20, 5), v.index(2, 2, 35)}});
    }
    return cases;
}

TEST(FuzzyConnectedness, MatchesReferenceRelaxationForAnyThreadCount) {
    for (const OracleCase &c : oracleCases()) {
        SCOPED_TRACE(c.name);
        const std::vector<int> want = referenceMap(c.volume, c.seeds, c.sigma, c.mean);
        // Requires at least as many reached voxels as seeds, so a case whose seeds were all
        // dropped can't pass by comparing two empty maps.
        ASSERT_GT(std::count_if(want.begin(), want.end(), [](int v) { return v > 0; }),
                  static_cast<long>(c.seeds.size()) - 1);
        // The value 0 is passed on as it stands and must give the same map as any explicit count.
        for (int threads : {1, 2, 4, 8, 0}) {
            SCOPED_TRACE(testing::Message() << threads << " threads");
            const std::vector<int> got = fuzzyMap(c.volume, c.seeds, c.sigma, c.mean, threads);
            // Compares with == inside EXPECT_TRUE so that a failure prints a few differing voxels
            // instead of two whole maps. The message is built only on failure.
            EXPECT_TRUE(got == want) << firstDifferences(c.volume, got, want);
        }
    }
}

// The CT values as float with a fraction that truncation toward zero removes again.
std::vector<float> asHU(const Volume &v) {
    std::vector<float> hu(v.values.size());
    for (std::size_t i = 0; i < hu.size(); ++i) {
        const int value = v.values[i];
        // The fraction points away from zero: -870 becomes -870.75 and 12 becomes 12.75, and both
        // truncate back. Every third voxel, from index 0 on, stays whole. Very large values can be
        // rounded by the conversion to float, so callers must take the expected integers from the
        // floats and not from the volume.
        hu[i] = static_cast<float>(value) + (value >= 0 ? 0.75f : -0.75f) * (i % 3 != 0);
    }
    return hu;
}

// The map from the float CT values into float memory (the path of every segmentation run)
// equals the reference on the truncated values, with its mask and count, for every thread
// count, into memory of its own or into the CT values' (the command line's lung run); the larger
// volume also shares the whole-volume passes among the team.
TEST(FuzzyConnectedness, MapFromHUMatchesReferenceForAnyThreadCount) {
    std::vector<OracleCase> cases = oracleCases();
    {
        Volume v = noiseAroundMean(72, 64, 60, -870, 30.0, 21);
        // At 72 * 64 * 60 = 276480 voxels this is more than twice the size of the largest shared
        // case, which has 122880.
        cases.push_back({"large noise", v, {v.index(10, 10, 10), v.index(60, 50, 40)}});
    }
    for (const OracleCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> hu = asHU(c.volume);
        Volume truncated = c.volume;
        for (std::size_t i = 0; i < hu.size(); ++i) {
            // The reference has to see what the tested code sees. A voxel of 16777217 is 16777216
            // once stored as float, so the original integers would not do.
            truncated.values[i] = truncatedHU(hu[i]);
        }
        const std::vector<int> want = referenceMap(truncated, c.seeds, c.sigma, c.mean);
        const long wantReached =
            std::count_if(want.begin(), want.end(), [](int x) { return x > 0; });
        // Runs 0 to 3 write to separate memory and runs 4 to 7 in place, each with the four thread
        // counts in turn: run 6, for example, is 4 threads in place.
        for (int run = 0; run < 8; ++run) {
            const int threads = std::array<int, 4>{1, 2, 4, 0}[run % 4];
            const bool inPlace = run >= 4;
            SCOPED_TRACE(testing::Message()
                         << threads << " threads" << (inPlace ? ", in place" : ""));
            const ConnectivityParams p = paramsOf(c, threads);
            // Whatever the memory held, or the CT values themselves.
            std::vector<float> map = inPlace ? hu : std::vector<float>(hu.size(), -5.0f);
            // The fill value 7 is neither 0 nor the label, so a mask voxel that was never written
            // shows up as wrong.
            std::vector<unsigned char> mask(hu.size(), 7);
            ReachedVoxels reached;
            reached.mask = mask.data();
            reached.label = 255;
            // In place, input and output are the same pointer, and the CT values are gone
            // afterwards. Each run copies hu afresh, so hu itself stays intact for the next one.
            computeFuzzyConnectednessMap(inPlace ? map.data() : hu.data(), p, c.seeds.data(),
                                         static_cast<int>(c.seeds.size()), map.data(), {},
                                         &reached);
            int wrong = 0;
            for (std::size_t i = 0; i < map.size(); ++i) {
                const bool in = want[i] > 0;
                // Comparing floats exactly is right here, because whole numbers from 0 to 10000
                // have exact float values.
                if (map[i] != static_cast<float>(want[i]) || mask[i] != (in ? 255 : 0)) {
                    ++wrong;
                }
            }
            EXPECT_EQ(wrong, 0);
            EXPECT_EQ(reached.count, wantReached);
        }
    }
}

// CT values the table clamps or that are no numbers (NaN, infinities, beyond int, just inside
// and outside the table's ends) among lung values: the map from them equals the reference on
// their truncatedHU(), for one thread and a team, into memory of its own and in place.
TEST(FuzzyConnectedness, MapFromUnusualHUValuesMatchesReference) {
    const int sigma = 50, mean = -870;
    Volume v = noiseAroundMean(67, 65, 61, mean, 40.0, 5);
    const double spacing[3] = {v.spacing[0], v.spacing[1], v.spacing[2]};
    // Built only to learn where the table ends, so that the values below can be placed right at
    // its limits.
    const AffinityTable table(spacing, sigma, mean);
    const float lo = static_cast<float>(table.lowestValue());
    const float hi = static_cast<float>(table.highestValue());
    // Half steps around the limits test the order of truncation and range check: if lo is
    // negative, lo - 0.5 truncates to lo and is still inside, while lo - 1.0 is outside. Likewise
    // -870.99 must act as -870 and -1e-30 as 0.
    const float unusual[] = {NAN,       INFINITY,  -INFINITY, 3e9f,      -3e9f,
                             lo - 0.5f, lo + 0.5f, lo - 1.0f, hi + 0.5f, hi - 0.5f,
                             hi + 1.0f, -0.0f,     -870.99f,  -1e-30f,   16777217.0f};
    std::vector<float> hu(v.values.begin(), v.values.end());
    std::mt19937 rng(9);
    for (std::size_t i = 0; i < hu.size(); ++i) {
        if (rng() % 5 == 0) {
            // About one voxel in five gets an unusual value, so many links join an unusual voxel
            // to an ordinary one.
            hu[i] = unusual[rng() % std::size(unusual)];
        }
    }
    Volume truncated = v;
    for (std::size_t i = 0; i < hu.size(); ++i) {
        truncated.values[i] = truncatedHU(hu[i]);
    }
    OracleCase c{"unusual values", truncated, {v.index(30, 30, 30), v.index(3, 60, 2)}};
    c.sigma = sigma;
    c.mean = mean;
    const std::vector<int> want = referenceMap(truncated, c.seeds, sigma, mean);
    for (int threads : {1, 4}) {
        for (bool inPlace : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << threads << " threads" << (inPlace ? ", in place" : ""));
            std::vector<float> map = inPlace ? hu : std::vector<float>(hu.size(), 3.0f);
            std::vector<unsigned char> mask(hu.size(), 7);
            // The label is not set here, so the 255 expected in the mask also pins down the
            // default label.
            ReachedVoxels reached;
            reached.mask = mask.data();
            computeFuzzyConnectednessMap(inPlace ? map.data() : hu.data(), paramsOf(c, threads),
                                         c.seeds.data(), static_cast<int>(c.seeds.size()),
                                         map.data(), {}, &reached);
            int wrong = 0;
            long wantReached = 0;
            for (std::size_t i = 0; i < map.size(); ++i) {
                wantReached += want[i] > 0;
                wrong += map[i] != static_cast<float>(want[i]) || mask[i] != (want[i] ? 255 : 0);
            }
            EXPECT_EQ(wrong, 0);
            EXPECT_EQ(reached.count, wantReached);
            // Makes sure the unusual values did not wall in the seeds, which would leave almost
            // nothing to compare.
            EXPECT_GT(wantReached, 1000);
        }
    }
}

TEST(FuzzyConnectedness, HUValuesAreTruncatedTowardZero) {
    // Converting a float outside the range of int is undefined in C++, so these results can't come
    // from a plain cast. Values too large give INT_MAX, values too small INT_MIN, and NaN counts
    // as INT_MIN. The last row is INT_MIN itself, which a float holds exactly.
    const struct {
        float hu;
        int expected;
    } rows[] = {{-870.9f, -870},          {-0.5f, 0},           {0.99f, 0},
                {1234.5f, 1234},          {3e9f, INT_MAX},      {-3e9f, INT_MIN},
                {INFINITY, INT_MAX},      {-INFINITY, INT_MIN}, {NAN, INT_MIN},
                {-2147483648.0f, INT_MIN}};
    for (const auto &r : rows) {
        EXPECT_EQ(truncatedHU(r.hu), r.expected) << r.hu;
    }
}

// The only seed lies outside the volume, so nothing is propagated. The map, the mask and the count
// all start with other contents and must still be overwritten with zeros.
TEST(FuzzyConnectedness, MapWithoutSeedsIsZero) {
    const Volume v = noiseAroundMean(6, 5, 4, -870, 10.0, 3);
    ConnectivityParams p;
    p.dimX = v.dimX;
    p.dimY = v.dimY;
    p.dimZ = v.dimZ;
    const std::vector<float> hu = asHU(v);
    std::vector<float> map(hu.size(), 3.0f);
    std::vector<unsigned char> mask(hu.size(), 9);
    ReachedVoxels reached;
    reached.mask = mask.data();
    reached.count = 17;
    const int outside = -4;
    computeFuzzyConnectednessMap(hu.data(), p, &outside, 1, map.data(), {}, &reached);
    EXPECT_TRUE(std::all_of(map.begin(), map.end(), [](float x) { return x == 0.0f; }));
    EXPECT_TRUE(std::all_of(mask.begin(), mask.end(), [](unsigned char x) { return x == 0; }));
    EXPECT_EQ(reached.count, 0);
}

// A path's strength is its weakest link and does not fade with length, so in uniform tissue any
// number of face steps still gives 9836. Three face steps to a corner neighbour give min(10000,
// 9836, 9836, 9836) = 9836, which beats the direct link.
TEST(FuzzyConnectedness, HomogeneousRegionAtTheMeanEndsAtTheFaceAffinity) {
    Volume v(9, 8, 7, 1.0, 1.0, 1.0, -870);
    const int seed = v.index(4, 4, 3), otherSeed = v.index(1, 6, 2);
    for (int threads : {1, 4}) {
        const std::vector<int> out = fuzzyMap(v, {seed, otherSeed}, 50, -870, threads);
        EXPECT_EQ(out[static_cast<std::size_t>(seed)], 10000);
        EXPECT_EQ(out[static_cast<std::size_t>(otherSeed)], 10000);
        // The corner neighbour is reached through faces (9836), not by its own link (9524).
        EXPECT_EQ(out[static_cast<std::size_t>(v.index(5, 5, 4))], 9836);
        EXPECT_EQ(out[static_cast<std::size_t>(v.index(5, 5, 3))], 9836);
        int others = 0;
        for (int i = 0; i < v.size(); ++i) {
            if (i != seed && i != otherSeed) {
                others += out[static_cast<std::size_t>(i)] == 9836;
            }
        }
        // All voxels but the two seeds must hold the face value: 9 * 8 * 7 - 2 = 502.
        EXPECT_EQ(others, v.size() - 2);
    }
}

TEST(FuzzyConnectedness, SeedsOnBordersAndCornersReachTheWholeRegion) {
    Volume v(7, 6, 5, 1.0, 1.0, 1.0, -870);
    // Two single corners, a pair of opposite corners, a voxel on the face y = 0 and one on the
    // edge where x and z are both at their maximum. Each lacks some neighbours, so a step that
    // leaves the volume or wraps to another row would show in the map.
    const std::vector<std::vector<int>> seedSets = {
        {v.index(0, 0, 0)}, {v.index(6, 5, 4)}, {v.index(0, 5, 4), v.index(6, 0, 0)},
        {v.index(3, 0, 2)}, {v.index(6, 3, 4)},
    };
    for (const auto &seeds : seedSets) {
        for (int threads : {1, 3}) {
            const std::vector<int> out = fuzzyMap(v, seeds, 50, -870, threads);
            EXPECT_TRUE(out == referenceMap(v, seeds, 50, -870));
            for (int s : seeds) {
                EXPECT_EQ(out[static_cast<std::size_t>(s)], 10000);
            }
            EXPECT_EQ(std::count(out.begin(), out.end(), 9836),
                      static_cast<long>(v.size() - seeds.size()));
        }
    }
}

TEST(FuzzyConnectedness, DuplicateAndOutsideSeedsChangeNothing) {
    const Volume v = noiseAroundMean(12, 11, 10, -870, 25.0, 21);
    const int s = v.index(5, 5, 5);
    const std::vector<int> plain = fuzzyMap(v, {s}, 50, -870, 1);
    // v.size() is the first index past the end, and INT_MIN and INT_MAX are the furthest a seed
    // can be off. The valid seed also comes after bad ones, so a bad seed must be skipped without
    // ending the list.
    const std::vector<std::vector<int>> variants = {
        {s, s}, {s, -1}, {v.size(), s, INT_MAX}, {INT_MIN, s, s, v.size() + 7}};
    for (const auto &seeds : variants) {
        for (int threads : {1, 4}) {
            EXPECT_TRUE(fuzzyMap(v, seeds, 50, -870, threads) == plain);
        }
    }
}

TEST(FuzzyConnectedness, NoSeedsLeaveTheMapEmptyWithoutProgress) {
    const Volume v = noiseAroundMean(10, 9, 8, -870, 25.0, 22);
    const std::vector<std::vector<int>> seedSets = {{}, {-1}, {v.size()}, {INT_MIN, INT_MAX}};
    for (const auto &seeds : seedSets) {
        for (int threads : {1, 4}) {
            int calls = 0;
            const std::vector<int> out =
                fuzzyMap(v, seeds, 50, -870, threads, [&](int) { ++calls; });
            // Without a usable seed even the closing call with level 0 is left out, unlike in a
            // run that propagates.
            EXPECT_EQ(calls, 0);
            EXPECT_EQ(std::count(out.begin(), out.end(), 0), v.size());
        }
    }
    // A null seed array counts as none.
    ConnectivityParams p;
    p.dimX = v.dimX;
    p.dimY = v.dimY;
    p.dimZ = v.dimZ;
    std::vector<int> out(v.values.size(), 0);
    // The count of 3 must not lead to a read through the null pointer.
    computeFuzzyConnectedness(v.values.data(), p, nullptr, 3, out.data());
    EXPECT_EQ(std::count(out.begin(), out.end(), 0), v.size());
}

// The seed gets 10000 whatever its tissue, but its links between voxels of 0 have no strength at a
// mean of -870 and sigma 50. The other 511 voxels therefore stay 0.
TEST(FuzzyConnectedness, TissueFarFromTheMeanStaysUnreached) {
    Volume v(8, 8, 8, 1.0, 1.0, 1.0, 0);
    const int seed = v.index(4, 4, 4);
    const std::vector<int> out = fuzzyMap(v, {seed}, 50, -870, 1);
    EXPECT_EQ(out[static_cast<std::size_t>(seed)], 10000);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0), v.size() - 1);
}

TEST(FuzzyConnectedness, LinkOf222HUIsCrossedAnd223HUIsNot) {
    struct Case {
        int neighbour, expected;
    };
    // The neighbours are -648, -647, -1092 and -1093, so the limit is the same above and below the
    // mean. The expected 1 is the smallest value that still counts as reached; one step further
    // out the link drops to 0.
    const Case cases[] = {{-870 + 222, 1}, {-870 + 223, 0}, {-870 - 222, 1}, {-870 - 223, 0}};
    for (const Case &c : cases) {
        Volume v(2, 1, 1, 1.0, 1.0, 1.0, -870);
        v.at(1, 0, 0) = c.neighbour;
        const std::vector<int> out = fuzzyMap(v, {0}, 50, -870, 1);
        EXPECT_EQ(out[0], 10000);
        EXPECT_EQ(out[1], c.expected) << c.neighbour;
    }
}

// A propagation stopped at a lowest level gives every voxel at or above it its exact value and
// the others 0, on both paths (tables, direct), ints and floats, with one thread or many.
TEST(FuzzyConnectedness, LowestLevelKeepsTheValuesAtAndAboveIt) {
    for (const OracleCase &c : oracleCases()) {
        SCOPED_TRACE(c.name);
        const std::vector<int> whole = referenceMap(c.volume, c.seeds, c.sigma, c.mean);
        std::vector<float> hu(c.volume.values.begin(), c.volume.values.end());
        // Since no value is negative, -3 keeps the whole map, while 10000 keeps only voxels at the
        // highest value. In between, with 7000, a voxel of 7000 stays and one of 6999 becomes 0.
        for (int lowest : {-3, 2, 4001, 7000, 9999, 10000}) {
            std::vector<int> want = whole;
            for (int &v : want) {
                v = v >= lowest ? v : 0;
            }
            const long wantReached =
                std::count_if(want.begin(), want.end(), [](int x) { return x > 0; });
            for (int threads : {1, 0}) {
                SCOPED_TRACE(testing::Message()
                             << "lowest " << lowest << ", " << threads << " threads");
                ConnectivityParams p = paramsOf(c, threads);
                p.lowestLevel = lowest;
                std::vector<int> ints(want.size(), 0);
                computeFuzzyConnectedness(c.volume.values.data(), p, c.seeds.data(),
                                          static_cast<int>(c.seeds.size()), ints.data());
                EXPECT_TRUE(ints == want) << firstDifferences(c.volume, ints, want);
                // The float version has to write every voxel, also those below the lowest level,
                // or the -5 would remain.
                std::vector<float> floats(want.size(), -5.0f);
                // No mask is set, so this also checks that the count is delivered without one.
                ReachedVoxels reached;
                computeFuzzyConnectednessMap(hu.data(), p, c.seeds.data(),
                                             static_cast<int>(c.seeds.size()), floats.data(), {},
                                             &reached);
                EXPECT_TRUE(std::equal(floats.begin(), floats.end(), want.begin(),
                                       [](float f, int w) { return f == static_cast<float>(w); }));
                EXPECT_EQ(reached.count, wantReached);
            }
        }
    }
}

TEST(FuzzyConnectedness, RefusesBadArgumentsBeforeTouchingMemory) {
    struct Case {
        std::string what;
        int dimX, dimY, dimZ, sigma;
        double spacing;
    };
    // 46341 * 46341 = 2147488281 is just above INT_MAX = 2147483647, and INT_MAX cubed is too
    // large even for 64 bits, so a size check that multiplies first and compares afterwards could
    // be fooled by a wrapped product.
    const Case cases[] = {
        {"sigma 0", 4, 4, 4, 0, 1.0},
        {"zero width", 0, 4, 4, 50, 1.0},
        {"negative height", 4, -1, 4, 50, 1.0},
        {"zero depth", 4, 4, 0, 50, 1.0},
        {"over INT_MAX voxels", 2000, 2000, 1000, 50, 1.0},
        {"just over INT_MAX voxels", 46341, 46341, 1, 50, 1.0},
        {"product past 64 bits", INT_MAX, INT_MAX, INT_MAX, 50, 1.0},
        {"zero spacing", 4, 4, 4, 50, 0.0},
        {"NaN spacing", 4, 4, 4, 50, std::nan("")},
    };
    const int seed = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ConnectivityParams p;
        p.dimX = c.dimX;
        p.dimY = c.dimY;
        p.dimZ = c.dimZ;
        p.sigma = c.sigma;
        p.spacing[1] = c.spacing;
        int calls = 0;
        // Both buffers are null, so the arguments must be rejected before any voxel is read or
        // written, and before the first progress call.
        EXPECT_THROW(
            computeFuzzyConnectedness(nullptr, p, &seed, 1, nullptr, [&](int) { ++calls; }),
            std::invalid_argument);
        EXPECT_EQ(calls, 0);
    }
    ConnectivityParams p;
    p.dimX = p.dimY = p.dimZ = 2;
    std::vector<int> buffer(8, 0);
    p.lowestLevel = 10001;  // above every value: nothing to propagate
    EXPECT_THROW(computeFuzzyConnectedness(buffer.data(), p, &seed, 1, buffer.data()),
                 std::invalid_argument);
    // Back to a valid level, so that in the next two calls the null pointer is the only reason to
    // throw.
    p.lowestLevel = 1;
    EXPECT_THROW(computeFuzzyConnectedness(nullptr, p, &seed, 1, buffer.data()),
                 std::invalid_argument);
    EXPECT_THROW(computeFuzzyConnectedness(buffer.data(), p, &seed, 1, nullptr),
                 std::invalid_argument);
    // EXPECT_THROW checks only the type, so the text is checked by catching the exception here.
    // FAIL() is reached only if nothing was thrown.
    try {
        p.dimX = 2000;
        p.dimY = 2000;
        p.dimZ = 1000;
        computeFuzzyConnectedness(nullptr, p, &seed, 1, nullptr);
        FAIL() << "no exception";
    } catch (const std::invalid_argument &e) {
        EXPECT_NE(std::string(e.what()).find("32-bit"), std::string::npos) << e.what();
    }
}

TEST(FuzzyConnectedness, ProgressComesFromTheCallerWithFallingLevels) {
    const Volume v = quantised();
    const Volume noisy = noiseAroundMean(40, 36, 30, -870, 25.0, 31);
    for (const Volume *vol : {&v, &noisy}) {
        for (int threads : {1, 4, 0}) {
            SCOPED_TRACE(testing::Message() << threads << " threads");
            std::vector<int> levels;
            bool otherThread = false;
            const std::thread::id caller = std::this_thread::get_id();
            fuzzyMap(*vol, {vol->index(5, 5, 5), vol->index(30, 30, 25)}, 50, -870, threads,
                     [&](int level) {
                         levels.push_back(level);
                         // Once set, the flag stays set for the rest of the run. The lambda
                         // changes these variables without a lock, which relies on the very rule
                         // under test, that progress is called on the calling thread.
                         otherThread |= std::this_thread::get_id() != caller;
                     });
            EXPECT_FALSE(otherThread);
            ASSERT_FALSE(levels.empty());
            EXPECT_LE(levels.front(), 10000);
            EXPECT_EQ(levels.back(), 0);
            // Sorted when read backwards means that levels never rise, but repeats are allowed, as
            // in 10000, 9900, 9900, 0.
            EXPECT_TRUE(std::is_sorted(levels.rbegin(), levels.rend()));
            EXPECT_TRUE(std::all_of(levels.begin(), levels.end(),
                                    [](int l) { return l >= 0 && l <= 10000; }));
            // Often enough to keep a window alive: more than once per level with entries.
            EXPECT_GT(levels.size(), 3u);
        }
    }
}

TEST(FuzzyConnectedness, ExceptionFromProgressLeavesAPartialMapInRange) {
    const Volume v = quantised();
    for (int threads : {1, 4}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        // Sigma and mean keep their defaults, so the comparison with the reference for 50 and -870
        // at the end depends on those defaults.
        ConnectivityParams p;
        p.dimX = v.dimX;
        p.dimY = v.dimY;
        p.dimZ = v.dimZ;
        std::copy(v.spacing, v.spacing + 3, p.spacing);
        p.threads = threads;
        std::vector<int> out(v.values.size(), 0);
        const int seed = v.index(30, 20, 5);
        int calls = 0;
        EXPECT_THROW(computeFuzzyConnectedness(v.values.data(), p, &seed, 1, out.data(),
                                               [&](int) {
                                                   // Throws on the third call, when the propagation has
                                                   // begun but is not complete. The exception must
                                                   // reach the caller with its type intact, also when a
                                                   // team of threads is at work.
                                                   if (++calls == 3) {
                                                       throw std::runtime_error("cancelled");
                                                   }
                                               }),
                     std::runtime_error);
        EXPECT_EQ(out[static_cast<std::size_t>(seed)], 10000);
        EXPECT_TRUE(
            std::all_of(out.begin(), out.end(), [](int x) { return x >= 0 && x <= 10000; }));
        // The call can be made again on a cleared buffer.
        std::fill(out.begin(), out.end(), 0);
        computeFuzzyConnectedness(v.values.data(), p, &seed, 1, out.data());
        EXPECT_TRUE(out == referenceMap(v, {seed}, 50, -870));
    }
}

}  // namespace

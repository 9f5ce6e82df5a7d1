/*
 * Builds synthetic chest CT volumes and checks them against anatomy-like rules instead of stored
 * images. Most tests wrap a Phantom in a View, which gives flat voxel access, and pass it to
 * shared helpers that compare masks with CT values, flood fill air from the trachea or from
 * outside the body, or test lungs against the convex hull of bone. The same helpers run over other
 * sizes, seeds and lung densities. The remaining tests cover repeatable output, rejected
 * parameters and the files written to disk.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <itkImageFileReader.h>
#include <itkNiftiImageIO.h>

#include "ChestPhantom.h"

namespace {

using orvane::Phantom;
using orvane::PhantomParams;

// Seed, spacing and noise keep their defaults, on which the spacing and checksum expected further
// down depend.
PhantomParams smallParams() {
    PhantomParams p;
    p.sizeX = 96;
    p.sizeY = 96;
    p.sizeZ = 48;
    return p;
}

const Phantom &smallPhantom() {
    // Built on first use and then shared by the tests in this process, which saves repeating the
    // generation. It is const, so no test can change what another sees.
    static const Phantom ph = orvane::makeChestPhantom(smallParams());
    return ph;
}

// Flat view of a phantom with (x, y, z) indexing.
struct View {
    int nx, ny, nz;
    // These pointers borrow the phantom's buffers, so the Phantom must outlive the View. Never
    // build a named View from a temporary Phantom.
    const short *ct;
    const unsigned char *lungs, *lungsNoVessels, *trachea;

    explicit View(const Phantom &ph) {
        const auto size = ph.ct->GetLargestPossibleRegion().GetSize();
        nx = static_cast<int>(size[0]);
        ny = static_cast<int>(size[1]);
        nz = static_cast<int>(size[2]);
        ct = ph.ct->GetBufferPointer();
        lungs = ph.lungs->GetBufferPointer();
        lungsNoVessels = ph.lungsWithoutVessels->GetBufferPointer();
        trachea = ph.trachea->GetBufferPointer();
    }
    // Widening the first factor makes the whole product std::size_t, so large volumes do not
    // overflow int.
    std::size_t count() const { return static_cast<std::size_t>(nx) * ny * nz; }
    std::size_t at(int x, int y, int z) const {
        // x runs fastest, then y, then z. With 96 x 96 slices, (1, 2, 3) becomes (3 * 96 + 2) * 96
        // + 1 = 27841, and xOf, yOf and zOf turn that back into 1, 2 and 3.
        return (static_cast<std::size_t>(z) * ny + y) * nx + x;
    }
    int xOf(std::size_t i) const { return static_cast<int>(i % nx); }
    int yOf(std::size_t i) const { return static_cast<int>((i / nx) % ny); }
    int zOf(std::size_t i) const {
        return static_cast<int>(i / (static_cast<std::size_t>(nx) * ny));
    }
};

bool isParenchyma(short v, const PhantomParams &p) {
    // Accepts values within five times noiseHU of the lung value; the extra 0.5 leaves room for
    // rounding to whole numbers.
    return std::abs(v - p.lungHU) <= 5 * p.noiseHU + 0.5f;
}
bool isSoftTissue(short v) {
    // This range must stay clear of the parenchyma range, because the mask check sorts lung voxels
    // into one or the other.
    return v >= 0 && v <= 60;
}

// 6-connected flood fill over voxels with ct < -900 HU.
std::vector<std::uint8_t> floodAir(const View &v, const std::vector<std::size_t> &seeds) {
    std::vector<std::uint8_t> seen(v.count(), 0);
    std::vector<std::size_t> stack;
    for (std::size_t s : seeds) {
        // Seeds that are not air are dropped, so a fill with no valid seed returns an all-zero
        // result.
        if (v.ct[s] < -900 && !seen[s]) {
            // Voxels are marked when pushed, not when popped, so each enters the stack at most
            // once. The explicit stack avoids recursion as deep as the filled region.
            seen[s] = 1;
            stack.push_back(s);
        }
    }
    while (!stack.empty()) {
        const std::size_t i = stack.back();
        stack.pop_back();
        const int x = v.xOf(i), y = v.yOf(i), z = v.zOf(i);
        const int nb[6][3] = {{x - 1, y, z}, {x + 1, y, z}, {x, y - 1, z},
                              {x, y + 1, z}, {x, y, z - 1}, {x, y, z + 1}};
        for (const auto &n : nb) {
            // The bounds check must come before at(): x = -1 would otherwise land on the last
            // voxel of the previous row.
            if (n[0] < 0 || n[1] < 0 || n[2] < 0 || n[0] >= v.nx || n[1] >= v.ny || n[2] >= v.nz) {
                continue;
            }
            const std::size_t j = v.at(n[0], n[1], n[2]);
            if (!seen[j] && v.ct[j] < -900) {
                seen[j] = 1;
                stack.push_back(j);
            }
        }
    }
    return seen;
}

// Air connected to the volume's corner columns, i.e. the air around the patient.
std::vector<std::uint8_t> outsideAir(const View &v) {
    std::vector<std::size_t> seeds;
    for (int z = 0; z < v.nz; ++z) {
        // The y = 0 corners are used because the table lies at high y.
        seeds.push_back(v.at(0, 0, z));
        seeds.push_back(v.at(v.nx - 1, 0, z));
    }
    return floodAir(v, seeds);
}

void expectMasksAgreeWithVoxels(const Phantom &ph, const PhantomParams &p) {
    const View v(ph);
    // Violations are counted and checked once after the loop, so a broken mask gives one failure
    // with a total instead of one per voxel.
    std::size_t lung = 0, vessel = 0, trachea = 0;
    std::size_t badLung = 0, badVesselMask = 0, badTrachea = 0, overlap = 0, badValues = 0;
    for (std::size_t i = 0; i < v.count(); ++i) {
        const unsigned char l = v.lungs[i], lv = v.lungsNoVessels[i], t = v.trachea[i];
        if ((l != 0 && l != 255) || (lv != 0 && lv != 255) || (t != 0 && t != 255)) {
            ++badValues;
        }
        if (l) {
            ++lung;
            const bool par = isParenchyma(v.ct[i], p), soft = isSoftTissue(v.ct[i]);
            if (!par && !soft) {
                ++badLung;
            }
            if (soft) {
                ++vessel;
            }
            // Without vessels = lung voxels that are not soft tissue.
            if ((lv != 0) != par) {
                ++badVesselMask;
            }
        } else if (lv) {
            // Together with the test above, this makes the vessel-free mask a subset of the lungs.
            ++badVesselMask;
        }
        if (t) {
            ++trachea;
            // The same limit as in floodAir, so a voxel that passes here can also be reached by
            // the fill.
            if (v.ct[i] >= -900) {
                ++badTrachea;
            }
            if (l) {
                ++overlap;
            }
        }
    }
    EXPECT_EQ(badValues, 0u);
    EXPECT_GT(lung, v.count() / 50) << "lungs should fill a good part of the volume";
    EXPECT_GT(trachea, 0u);
    EXPECT_EQ(badLung, 0u) << "lung voxels must be parenchyma or vessel valued";
    EXPECT_EQ(badVesselMask, 0u);
    EXPECT_EQ(badTrachea, 0u) << "trachea voxels must be air";
    EXPECT_EQ(overlap, 0u) << "lung and trachea masks must be disjoint";
    // With no lung voxels this is 0.0 / 0.0, a NaN that fails the comparisons below instead of
    // crashing.
    const double vesselFraction = static_cast<double>(vessel) / static_cast<double>(lung);
    if (v.nx >= 48 && v.ny >= 48) {  // thinner vessels miss the voxel centres of tiny volumes
        EXPECT_GT(vesselFraction, 0.01);
    }
    EXPECT_LT(vesselFraction, 0.08);

    // The trachea is open only at the end slice, where body tissue must still surround it. Any gap
    // in that wall would let this fill run down into the airways.
    const auto outside = outsideAir(v);
    std::size_t maskOutside = 0;
    for (std::size_t i = 0; i < v.count(); ++i) {
        if (outside[i] && (v.lungs[i] || v.trachea[i])) {
            ++maskOutside;
        }
    }
    EXPECT_EQ(maskOutside, 0u) << "outside air must not reach the lungs or the trachea";
}

void expectAirwaysConnectTracheaToBothLungs(const Phantom &ph) {
    const View v(ph);
    // The neck end is the last slice: z points towards the head.
    const int neck = v.nz - 1;
    std::vector<std::size_t> top;
    for (int y = 0; y < v.ny; ++y) {
        for (int x = 0; x < v.nx; ++x) {
            if (v.trachea[v.at(x, y, neck)]) {
                top.push_back(v.at(x, y, neck));
            }
        }
    }
    // An ASSERT is needed because front() on an empty vector is undefined. It leaves only this
    // helper; the calling test goes on.
    ASSERT_FALSE(top.empty()) << "the trachea must start in the neck-end slice";
    // The fill starts from a single trachea voxel, so a mask broken into separate pieces leaves
    // some of its voxels unreached.
    const auto reached = floodAir(v, {top.front()});
    bool leftLung = false, rightLung = false;
    std::size_t tracheaMissed = 0;
    for (std::size_t i = 0; i < v.count(); ++i) {
        // The fill enters only voxels below -900, so a lung counts as reached once one of its own
        // voxels that dark connects to the airway. The half of the volume picks the flag: with nx
        // = 96, x up to 47 is left.
        if (reached[i] && v.lungs[i]) {
            (v.xOf(i) < v.nx / 2 ? leftLung : rightLung) = true;
        }
        if (v.trachea[i] && !reached[i]) {
            ++tracheaMissed;
        }
    }
    EXPECT_TRUE(leftLung);
    EXPECT_TRUE(rightLung);
    EXPECT_EQ(tracheaMissed, 0u) << "the trachea mask must be one connected air path";
}

struct Pt {
    // Integer coordinates keep the cross products exact, so points on a hull edge are not
    // misjudged by rounding.
    long long x, y;
};

long long cross(Pt o, Pt a, Pt b) {
    // Positive when o, a, b turn from the x axis towards the y axis, zero when they lie on one
    // line. For (0,0), (1,0), (0,1) it is 1.
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

std::vector<Pt> convexHull(std::vector<Pt> pts) {
    // Monotone chain method: sort by x then y, build one chain left to right and the other on the
    // way back. The input must not be empty, since size() - 1 would wrap around; the caller
    // asserts more than ten points.
    std::sort(pts.begin(), pts.end(),
              [](Pt a, Pt b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    std::vector<Pt> h(2 * pts.size());
    std::size_t k = 0;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        // Drops the last point while it makes a wrong turn or lies on a straight line. With (0,0),
        // (1,0), (2,0) the cross product is 0, so (1,0) goes and only the corners stay.
        while (k >= 2 && cross(h[k - 2], h[k - 1], pts[i]) <= 0) {
            --k;
        }
        h[k++] = pts[i];
    }
    // The last point already ends the first chain, so the way back begins with the one before it.
    // The bound t stops the second chain from popping points of the first.
    for (std::size_t i = pts.size() - 1, t = k + 1; i > 0; --i) {
        while (k >= t && cross(h[k - 2], h[k - 1], pts[i - 1]) <= 0) {
            --k;
        }
        h[k++] = pts[i - 1];
    }
    // The way back ends on the starting point again, so that duplicate is cut off.
    h.resize(k - 1);
    return h;
}

bool insideHull(const std::vector<Pt> &h, Pt p) {
    for (std::size_t i = 0; i < h.size(); ++i) {
        // Relies on the turn direction convexHull produces. Only a negative value rejects, so
        // points on an edge count as inside. An empty hull would accept everything, which is why
        // the caller asserts at least three corners.
        if (cross(h[i], h[(i + 1) % h.size()], p) < 0) {
            return false;
        }
    }
    return true;
}

void expectBoneHullEnclosesLungs(const Phantom &ph, int z) {
    const View v(ph);
    std::vector<Pt> bone;
    for (int y = 0; y < v.ny; ++y) {
        for (int x = 0; x < v.nx; ++x) {
            // The limit of 500 leaves out the table, whose values are expected between 100 and
            // 300.
            if (v.ct[v.at(x, y, z)] >= 500) {
                bone.push_back({x, y});
            }
        }
    }
    ASSERT_GT(bone.size(), 10u);
    const auto hull = convexHull(bone);
    ASSERT_GE(hull.size(), 3u);
    std::size_t outside = 0, lung = 0;
    for (int y = 0; y < v.ny; ++y) {
        for (int x = 0; x < v.nx; ++x) {
            if (v.lungs[v.at(x, y, z)]) {
                ++lung;
                if (!insideHull(hull, {x, y})) {
                    ++outside;
                }
            }
        }
    }
    // A slice without lungs fails here, so callers must pick slices that have some.
    EXPECT_GT(lung, 0u);
    EXPECT_EQ(outside, 0u) << "lung pixels outside the bone hull in slice " << z;
    EXPECT_TRUE(insideHull(hull, {v.nx / 2, v.ny / 2}));
}

TEST(ChestPhantom, LungVoxelsAreParenchymaOrVesselAndTracheaVoxelsAreAir) {
    expectMasksAgreeWithVoxels(smallPhantom(), smallParams());
}

TEST(ChestPhantom, ImagesCarrySizeSpacingOriginAndIdentityDirection) {
    const Phantom &ph = smallPhantom();
    // The common base class lets the short CT image and the byte masks share one loop.
    const std::vector<const itk::ImageBase<3> *> images = {
        ph.ct.GetPointer(), ph.lungs.GetPointer(), ph.lungsWithoutVessels.GetPointer(),
        ph.trachea.GetPointer()};
    for (const itk::ImageBase<3> *img : images) {
        ASSERT_NE(img, nullptr);
        const auto size = img->GetLargestPossibleRegion().GetSize();
        EXPECT_EQ(size[0], 96u);
        EXPECT_EQ(size[1], 96u);
        EXPECT_EQ(size[2], 48u);
        EXPECT_DOUBLE_EQ(img->GetSpacing()[0], 0.7);
        EXPECT_DOUBLE_EQ(img->GetSpacing()[1], 0.7);
        EXPECT_DOUBLE_EQ(img->GetSpacing()[2], 1.25);
        for (int d = 0; d < 3; ++d) {
            EXPECT_EQ(img->GetOrigin()[d], 0.0);
            for (int e = 0; e < 3; ++e) {
                EXPECT_EQ(img->GetDirection()(d, e), d == e ? 1.0 : 0.0);
            }
        }
    }
}

TEST(ChestPhantom, TracheaStartsAtTheNeckEndAndAirReachesBothLungs) {
    expectAirwaysConnectTracheaToBothLungs(smallPhantom());
}

TEST(ChestPhantom, AirBelowMinus900ReachesLungsAlsoWithDarkParenchyma) {
    PhantomParams p = smallParams();
    // The parenchyma itself is now below -900, so a fill from the trachea can spread through whole
    // lungs. The outside fill must still be kept out by the body wall.
    p.lungHU = -950;
    const Phantom ph = orvane::makeChestPhantom(p);
    expectMasksAgreeWithVoxels(ph, p);
    expectAirwaysConnectTracheaToBothLungs(ph);
    const View v(ph);
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < v.count(); ++i) {
        if (v.lungsNoVessels[i]) {
            sum += v.ct[i];
            ++n;
        }
    }
    // Guards the division below, since an empty mask would leave n at 0.
    ASSERT_GT(n, 0u);
    EXPECT_NEAR(sum / n, -950.0, 5.0);
}

TEST(ChestPhantom, OutsideAirIsAboutMinus1000AndTableSitsBelowTheBody) {
    const View v(smallPhantom());
    const auto outside = outsideAir(v);
    std::size_t outsideCount = 0;
    for (std::size_t i = 0; i < v.count(); ++i) {
        if (outside[i]) {
            ++outsideCount;
            ASSERT_GE(v.ct[i], -1010);
            ASSERT_LE(v.ct[i], -990);
        }
    }
    EXPECT_GT(outsideCount, v.count() / 5);
    // Column through the centre of the middle slice, from the bottom up: air, table, air, body.
    const int z = v.nz / 2, x = v.nx / 2;
    // Three loops walk y towards 0, each stopping where its material ends and handing y to the
    // next. The y > 0 tests keep the index valid if a layer never ends.
    int y = v.ny - 1;
    while (y > 0 && v.ct[v.at(x, y, z)] < -900) {
        --y;
    }
    const int tableBottom = y;
    while (y > 0 && v.ct[v.at(x, y, z)] >= 100 && v.ct[v.at(x, y, z)] <= 300) {
        --y;
    }
    // Each table row moved y by one, so the difference is the slab's thickness: from 90 down to 87
    // is three rows. Without a table y does not move and the check fails.
    EXPECT_GE(tableBottom - y, 2) << "table slab expected near the bottom rows";
    int gap = 0;
    while (y > 0 && v.ct[v.at(x, y, z)] < -900) {
        --y;
        ++gap;
    }
    EXPECT_GE(gap, 2) << "air between table and body";
    EXPECT_GT(v.ct[v.at(x, y, z)], -200) << "body above the table";
}

TEST(ChestPhantom, MiddleSliceHasBoneAroundTheThoraxAndSoftTissueAtTheCentre) {
    const Phantom &ph = smallPhantom();
    const View v(ph);
    const int z = v.nz / 2;
    // The box starts inside out, so a slice without bone fails the checks below: minX would still
    // be 96, not under 24.
    int minX = v.nx, maxX = -1, minY = v.ny, maxY = -1;
    for (int y = 0; y < v.ny; ++y) {
        for (int x = 0; x < v.nx; ++x) {
            if (v.ct[v.at(x, y, z)] >= 500) {
                minX = std::min(minX, x), maxX = std::max(maxX, x);
                minY = std::min(minY, y), maxY = std::max(maxY, y);
            }
        }
    }
    // For 96 x 96 the bone must reach below x = 24, above x = 72, below y = 28 and above y = 57.
    EXPECT_LT(minX, v.nx / 4);
    EXPECT_GT(maxX, 3 * v.nx / 4);
    EXPECT_LT(minY, v.ny * 3 / 10);
    EXPECT_GT(maxY, v.ny * 6 / 10);
    expectBoneHullEnclosesLungs(ph, z);
    const std::size_t c = v.at(v.nx / 2, v.ny / 2, z);
    EXPECT_EQ(v.lungs[c], 0);
    EXPECT_GT(v.ct[c], -200) << "slice centre must be mediastinum, not air";
}

TEST(ChestPhantom, EverySliceHasBoneOnBothSidesAndAtFrontAndBack) {
    const View v(smallPhantom());
    for (int z = 0; z < v.nz; ++z) {
        int left = 0, right = 0, front = 0, back = 0;
        for (int y = 0; y < v.ny; ++y) {
            for (int x = 0; x < v.nx; ++x) {
                if (v.ct[v.at(x, y, z)] < 500) {
                    continue;
                }
                // Each comparison adds 0 or 1, so one bone voxel may count for several regions or
                // for none.
                left += x < v.nx / 4;
                right += x > 3 * v.nx / 4;
                // With nx = 96 this keeps x from 40 to 56, so ribs at the sides cannot stand in
                // for bone at the front or back.
                const bool mid = std::abs(x - v.nx / 2) < v.nx / 10;
                front += mid && y < v.ny / 2;
                back += mid && y > v.ny / 2;
            }
        }
        EXPECT_GT(left, 0) << "slice " << z;
        EXPECT_GT(right, 0) << "slice " << z;
        EXPECT_GT(front, 0) << "slice " << z;
        EXPECT_GT(back, 0) << "slice " << z;
    }
}

TEST(ChestPhantom, LungsStayApartAndInsideTheBoneHullInEverySlice) {
    const Phantom &ph = smallPhantom();
    const View v(ph);
    for (int z = 0; z < v.nz; ++z) {
        // The start values mean that no lung was found in that half, which the checks below the
        // loop rely on.
        int innerLeft = -1, innerRight = v.nx;
        for (int y = 0; y < v.ny; ++y) {
            for (int x = 0; x < v.nx; ++x) {
                if (!v.lungs[v.at(x, y, z)]) {
                    continue;
                }
                if (x < v.nx / 2) {
                    innerLeft = std::max(innerLeft, x);
                } else {
                    innerRight = std::min(innerRight, x);
                }
            }
        }
        if (innerLeft >= 0 && innerRight < v.nx) {
            // A difference of 3 leaves two free columns, such as 47 and 48 between 46 and 49. The
            // extremes come from the whole slice, which is stricter than comparing row by row.
            EXPECT_GE(innerRight - innerLeft, 3) << "lungs too close in slice " << z;
        }
        bool anyLung = innerLeft >= 0 || innerRight < v.nx;
        // expectBoneHullEnclosesLungs fails on a slice without lungs, so such slices are skipped.
        if (anyLung) {
            expectBoneHullEnclosesLungs(ph, z);
        }
    }
}

// Slice 0 lies at the feet: the lungs peak below the middle, that is at z < nz / 2.
TEST(ChestPhantom, LungsAreSmallAtTheApexAndLargestBelowTheMiddle) {
    const View v(smallPhantom());
    std::vector<std::size_t> area(v.nz, 0);
    for (std::size_t i = 0; i < v.count(); ++i) {
        area[v.zOf(i)] += v.lungs[i] != 0;
    }
    const auto peak = std::max_element(area.begin(), area.end()) - area.begin();
    // For 48 slices the peak must lie below z = 23, but above z = 2 so that it is not at the foot
    // end itself.
    EXPECT_LT(peak, v.nz - 1 - v.nz / 2);
    EXPECT_GT(peak, 2);
    EXPECT_LT(area[v.nz - 2], area[peak] / 4);
    EXPECT_LT(area[0], area[peak] / 4);
}

TEST(ChestPhantom, ShapeScalesWithTheVolumeSize) {
    auto lungFraction = [](int nx, int ny, int nz) {
        PhantomParams p;
        p.sizeX = nx;
        p.sizeY = ny;
        p.sizeZ = nz;
        const Phantom ph = orvane::makeChestPhantom(p);
        const View v(ph);
        std::size_t n = 0;
        for (std::size_t i = 0; i < v.count(); ++i) {
            n += v.lungs[i] != 0;
        }
        return static_cast<double>(n) / static_cast<double>(v.count());
    };
    // Both volumes have the same proportions, scaled by 2.5 on each axis, so the lung share should
    // stay nearly equal despite coarser voxels.
    const double small = lungFraction(64, 64, 40), large = lungFraction(160, 160, 100);
    EXPECT_GT(small, 0.05);
    EXPECT_NEAR(small / large, 1.0, 0.15);
}

TEST(ChestPhantom, OtherSizesKeepMasksConsistentAndAirwaysOpen) {
    // The sizes include very thin and non-square volumes. The lower bound on vessels does not
    // apply to 32 x 32 x 4 and 48 x 40 x 12, as one of their sides is under 48.
    for (const auto &s : std::vector<std::array<int, 3>>{
             {32, 32, 4}, {48, 40, 12}, {64, 64, 40}, {128, 96, 30}, {80, 120, 64}}) {
        // Adds the size to failures reported from inside the helpers, which would otherwise not
        // tell the cases apart.
        SCOPED_TRACE(std::to_string(s[0]) + "x" + std::to_string(s[1]) + "x" +
                     std::to_string(s[2]));
        PhantomParams p;
        p.sizeX = s[0];
        p.sizeY = s[1];
        p.sizeZ = s[2];
        const Phantom ph = orvane::makeChestPhantom(p);
        expectMasksAgreeWithVoxels(ph, p);
        expectAirwaysConnectTracheaToBothLungs(ph);
        expectBoneHullEnclosesLungs(ph, s[2] / 2);
    }
}

TEST(ChestPhantom, OtherSeedsKeepMasksConsistentAndAirwaysOpen) {
    // 0 and ~0 are the two ends of the 64-bit seed range.
    for (std::uint64_t seed : {0ULL, 2ULL, 3ULL, 12345ULL, ~0ULL}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        PhantomParams p;
        p.sizeX = 72;
        p.sizeY = 64;
        p.sizeZ = 36;
        p.seed = seed;
        const Phantom ph = orvane::makeChestPhantom(p);
        expectMasksAgreeWithVoxels(ph, p);
        expectAirwaysConnectTracheaToBothLungs(ph);
        expectBoneHullEnclosesLungs(ph, p.sizeZ / 2);
    }
}

TEST(ChestPhantom, FullResolutionSlabKeepsMasksConsistent) {
    PhantomParams p;
    // Only the slice count is reduced; x and y keep their defaults, which must exceed 256 for the
    // voxel looked up below.
    p.sizeZ = 8;
    const Phantom ph = orvane::makeChestPhantom(p);
    expectMasksAgreeWithVoxels(ph, p);
    expectAirwaysConnectTracheaToBothLungs(ph);
    expectBoneHullEnclosesLungs(ph, 4);
    const View v(ph);
    const std::size_t c = v.at(256, 256, 4);
    EXPECT_EQ(v.lungs[c], 0);
    EXPECT_GT(v.ct[c], -200);
}

bool sameVoxels(const Phantom &a, const Phantom &b) {
    const View va(a), vb(b);
    // The counts are compared first, and && stops there on a difference, so memcmp never reads
    // past the smaller volume.
    return va.count() == vb.count() && std::memcmp(va.ct, vb.ct, va.count() * sizeof(short)) == 0 &&
           std::memcmp(va.lungs, vb.lungs, va.count()) == 0 &&
           std::memcmp(va.lungsNoVessels, vb.lungsNoVessels, va.count()) == 0 &&
           std::memcmp(va.trachea, vb.trachea, va.count()) == 0;
}

TEST(ChestPhantom, SameSeedGivesIdenticalVolumes) {
    // The temporary phantom lives until the end of the full expression, so the views inside
    // sameVoxels stay valid.
    EXPECT_TRUE(sameVoxels(orvane::makeChestPhantom(smallParams()), smallPhantom()));
}

TEST(ChestPhantom, DifferentSeedGivesDifferentVolumes) {
    PhantomParams p = smallParams();
    p.seed = 2;
    const Phantom other = orvane::makeChestPhantom(p);
    EXPECT_FALSE(sameVoxels(other, smallPhantom()));
    const View a(other), b(smallPhantom());
    // Different CT values alone could come from noise, so the vessel-free mask is compared
    // separately.
    EXPECT_NE(std::memcmp(a.ct, b.ct, a.count() * sizeof(short)), 0);
    EXPECT_NE(std::memcmp(a.lungsNoVessels, b.lungsNoVessels, a.count()), 0)
        << "vessels should depend on the seed";
}

TEST(ChestPhantom, OutputDoesNotDependOnThreadCount) {
    PhantomParams p = smallParams();
    p.threads = 1;
    const Phantom one = orvane::makeChestPhantom(p);
    // Seven does not divide 48 slices or 96 rows evenly, so uneven shares of work are covered as
    // well.
    p.threads = 7;
    const Phantom seven = orvane::makeChestPhantom(p);
    EXPECT_TRUE(sameVoxels(one, smallPhantom()));
    EXPECT_TRUE(sameVoxels(seven, smallPhantom()));
}

TEST(ChestPhantom, KnownChecksumForSeedOne) {
    // Guards byte-identical output across machines and library versions.
    const View v(smallPhantom());
    std::uint64_t h = 1469598103934665603ULL;
    auto feed = [&](const void *data, std::size_t n) {
        const auto *b = static_cast<const unsigned char *>(data);
        for (std::size_t i = 0; i < n; ++i) {
            // Mixes in one byte as FNV-1a does, xor first and then multiply, wrapping at 64 bits.
            // The result depends on the order of bytes and buffers, so the start value and the
            // order of the feed calls belong to the expected number. A deliberate change to the
            // generated CT, lungs or trachea needs a new one.
            h = (h ^ b[i]) * 1099511628211ULL;
        }
    };
    feed(v.ct, v.count() * sizeof(short));
    feed(v.lungs, v.count());
    feed(v.trachea, v.count());
    EXPECT_EQ(h, 10079918838448208843ULL);
}

TEST(ChestPhantom, RejectsTooSmallSizesAndBadSpacing) {
    PhantomParams p = smallParams();
    p.sizeX = orvane::kPhantomMinSizeXY - 1;
    EXPECT_THROW(orvane::makeChestPhantom(p), std::invalid_argument);
    // The parameters are reset before each case, so exactly one value is wrong at a time.
    p = smallParams();
    p.sizeZ = orvane::kPhantomMinSizeZ - 1;
    EXPECT_THROW(orvane::makeChestPhantom(p), std::invalid_argument);
    p = smallParams();
    p.spacingY = 0;
    EXPECT_THROW(orvane::makeChestPhantom(p), std::invalid_argument);
    p = smallParams();
    p.noiseHU = -1;
    EXPECT_THROW(orvane::makeChestPhantom(p), std::invalid_argument);
}

// Owns one folder for the length of a test and deletes it at the end. It must be created inside a
// running test, because current_test_info() is null outside one.
class TempDir {
public:
    TempDir() {
        path_ = std::filesystem::temp_directory_path() /
                ("orvane-phantom-test-" +
                 std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an aborted run may have left, since old files could satisfy the checks for
        // existence.
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload reports failure without throwing, which would end the program
        // from a destructor.
        std::filesystem::remove_all(path_, ec);
    }
    std::string file(const std::string &name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

template <typename ImageType>
typename ImageType::Pointer readBack(const std::string &path) {
    auto reader = itk::ImageFileReader<ImageType>::New();
    // Naming the NIfTI reader explicitly keeps ITK from choosing another one for the .hdr files.
    reader->SetImageIO(itk::NiftiImageIO::New());
    reader->SetFileName(path);
    reader->Update();
    // The returned smart pointer holds a reference, so the image survives the reader, which goes
    // away here.
    return reader->GetOutput();
}

template <typename ImageType>
void expectSameImage(const ImageType *written, const ImageType *read) {
    const auto size = written->GetLargestPossibleRegion().GetSize();
    // Must stop on a mismatch, because memcmp below reads n pixels from both buffers.
    ASSERT_EQ(read->GetLargestPossibleRegion().GetSize(), size);
    for (int d = 0; d < 3; ++d) {
        EXPECT_NEAR(read->GetSpacing()[d], written->GetSpacing()[d], 1e-6);
    }
    const std::size_t n = size[0] * size[1] * size[2];
    EXPECT_EQ(std::memcmp(read->GetBufferPointer(), written->GetBufferPointer(),
                          n * sizeof(typename ImageType::PixelType)),
              0);
}

TEST(ChestPhantom, WrittenFilesReadBackWithSameVoxelsSizeAndSpacing) {
    PhantomParams p;
    // Sizes and spacings differ on all axes, so a swap while writing or reading is noticed.
    p.sizeX = 48;
    p.sizeY = 40;
    p.sizeZ = 12;
    p.spacingX = 0.8;
    p.spacingY = 0.9;
    p.spacingZ = 2.5;
    const Phantom ph = orvane::makeChestPhantom(p);
    TempDir dir;
    orvane::writeChestPhantom(ph, dir.file("chest.hdr"));
    // One path gives three header and image pairs; the mask names add their suffix before the
    // extension.
    for (const char *f : {"chest.hdr", "chest.img", "chest_lungs.hdr", "chest_lungs.img",
                          "chest_trachea.hdr", "chest_trachea.img"}) {
        EXPECT_TRUE(std::filesystem::exists(dir.file(f))) << f;
    }
    // The pointer returned by readBack is a temporary that lives until the call ends, so passing
    // its raw pointer is enough.
    expectSameImage(ph.ct.GetPointer(),
                    readBack<itk::Image<short, 3>>(dir.file("chest.hdr")).GetPointer());
    expectSameImage(
        ph.lungs.GetPointer(),
        readBack<itk::Image<unsigned char, 3>>(dir.file("chest_lungs.hdr")).GetPointer());
    expectSameImage(
        ph.trachea.GetPointer(),
        readBack<itk::Image<unsigned char, 3>>(dir.file("chest_trachea.hdr")).GetPointer());
}

TEST(ChestPhantom, WritingIntoMissingDirectoryThrows) {
    TempDir dir;
    EXPECT_THROW(orvane::writeChestPhantom(smallPhantom(), dir.file("missing/chest.hdr")),
                 std::runtime_error);
}

TEST(ChestPhantom, WritingWithoutHdrExtensionThrows) {
    TempDir dir;
    // The folder exists here, so the extension is the only thing left to object to.
    EXPECT_THROW(orvane::writeChestPhantom(smallPhantom(), dir.file("chest.nii")),
                 std::runtime_error);
}

}  // namespace

/*
 * Compares the mask filters voxel by voxel with an ITK-based oracle, on small synthetic masks and
 * on a phantom's lungs. The fixtures are built from a function of the voxel position, run through
 * applyMaskFilter for each kind and value, and checked for equal voxels, an unchanged grid, an
 * output of only 0 and 255, and an untouched input. Further tests cover radius zero, structures
 * thinner than the radius, refused parameters, and progress that is reported on the calling thread
 * while another thread polls it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "MaskFilterOracle.h"
#include "MaskFilters.h"
#include "PhantomFixtures.h"

using namespace orvane;
using orvane::test::differingVoxels;
using orvane::test::oracleMaskFilter;

namespace {

using Shape = std::function<unsigned char(int x, int y, int z)>;

// Calls f once per voxel with x running fastest and z slowest, which is the buffer's own order.
// Shapes that ignore their coordinates and step a counter depend on this order. The uneven spacing
// and non-zero origin make a filter that loses the geometry show up in the grid comparison.
MaskImage::Pointer makeMask(int nx, int ny, int nz, const Shape &f) {
    auto mask = MaskImage::New();
    MaskImage::RegionType region;
    region.SetSize({itk::SizeValueType(nx), itk::SizeValueType(ny), itk::SizeValueType(nz)});
    mask->SetRegions(region);
    const double spacing[3] = {0.7, 0.7, 1.25};
    mask->SetSpacing(spacing);
    const double origin[3] = {-10.0, 5.0, 2.5};
    mask->SetOrigin(origin);
    mask->Allocate();
    unsigned char *p = mask->GetBufferPointer();
    for (int z = 0; z < nz; ++z) {
        for (int y = 0; y < ny; ++y) {
            for (int x = 0; x < nx; ++x) {
                *p++ = f(x, y, z);
            }
        }
    }
    return mask;
}

// Returns a copy, so a snapshot taken before a filter runs stays valid for comparison afterwards.
std::vector<unsigned char> voxels(const MaskImage *mask) {
    const unsigned char *p = mask->GetBufferPointer();
    return {p, p + mask->GetBufferedRegion().GetNumberOfPixels()};
}

long count(const MaskImage *mask, unsigned char v) {
    const auto all = voxels(mask);
    return static_cast<long>(std::count(all.begin(), all.end(), v));
}

// Small masks with what the filters must get right: noise of both labels, thin lines and
// sheets, holes, objects against the volume's border, and a blob smaller than the radii.
struct Fixture {
    const char *name;
    MaskImage::Pointer mask;
};

// The order of the list matters: other tests take entries 0, 1 and 4 by index. The fixed seed and
// the plain modulo give the same noise on every run.
std::vector<Fixture> fixtures() {
    std::mt19937 random(11);
    std::vector<unsigned char> noise(21 * 17 * 13);
    for (auto &v : noise) {
        const unsigned r = random() % 10;
        // Of the ten remainders, 0 to 2 give 255, 3 gives 128 and the other six give 0, so roughly
        // 30, 10 and 60 percent.
        v = r < 3 ? 255 : r < 4 ? 128 : 0;
    }
    // Read position in the noise, captured by reference; makeMask consumes exactly the 21 * 17 *
    // 13 values generated above.
    std::size_t i = 0;
    return {
        {"noise", makeMask(21, 17, 13, [&](int, int, int) { return noise[i++]; })},
        {"thin", makeMask(20, 16, 12,
                          [](int x, int y, int z) -> unsigned char {
                              if (y == 8 && z == 6)
                                  return 255;  // a line
                              if (x == 14)
                                  return 255;  // a sheet
                              if (x == 3 && y == 3)
                                  return 128;  // a trachea-like tube
                              return 0;
                          })},
        {"holes", makeMask(18, 18, 14,
                           [](int x, int y, int z) -> unsigned char {
                               const bool inside =
                                   x >= 3 && x < 15 && y >= 3 && y < 15 && z >= 2 && z < 12;
                               // Three kinds of hole: a column along z at (8, 8), lines along y in
                               // slice 6 at x = 5, 9 and 13, and a 3 x 3 pocket in slice 4.
                               const bool hole = (x == 8 && y == 8) || (x % 4 == 1 && z == 6) ||
                                                 (x >= 10 && x < 13 && y >= 5 && y < 8 && z == 4);
                               return inside && !hole ? 255 : 0;
                           })},
        {"border", makeMask(16, 14, 10,
                            [](int x, int y, int z) -> unsigned char {
                                return x < 4 || y == 13 || z == 0 || (x == 15 && y < 3) ? 255 : 0;
                            })},
        {"small blob", makeMask(15, 15, 15,
                                [](int x, int y, int z) -> unsigned char {
                                    const int dx = x - 7, dy = y - 7, dz = z - 7;
                                    // A squared distance of at most 2 keeps the centre, its 6 face
                                    // and its 12 edge neighbours, 19 voxels in all; the corners,
                                    // at 3, are left out. The blob thus reaches just one voxel
                                    // from its centre.
                                    return dx * dx + dy * dy + dz * dz <= 2 ? 255 : 0;
                                })},
    };
}

const MaskFilterKind kKinds[] = {MaskFilterKind::Median, MaskFilterKind::HoleFilling,
                                 MaskFilterKind::Gaussian, MaskFilterKind::Dilate,
                                 MaskFilterKind::Erode};

}  // namespace

TEST(MaskFilters, EveryFilterGivesTheItkFiltersVoxelsOnTheSmallFixtures) {
    for (const Fixture &f : fixtures()) {
        const std::vector<unsigned char> before = voxels(f.mask);
        for (const MaskFilterKind kind : kKinds) {
            // 0 and 10 are the ends of the accepted range; the values just beyond them are tested
            // separately.
            for (const int value : {0, 1, 2, 3, 10}) {
                SCOPED_TRACE(std::string(f.name) + ", " + maskFilterName(kind) + " " +
                             std::to_string(value));
                const MaskImage::Pointer expected = oracleMaskFilter(f.mask, kind, value);
                const MaskImage::Pointer entry = applyMaskFilter(*f.mask, {kind, value});
                EXPECT_EQ(differingVoxels(entry.GetPointer(), expected.GetPointer()), 0);
                EXPECT_TRUE(orvane::test::sameGrid(entry.GetPointer(), f.mask.GetPointer()));
                // The two counts must add up to the whole volume, so no 128 from the input may
                // survive in the output.
                EXPECT_EQ(count(entry, 0) + count(entry, 255),
                          long(entry->GetBufferedRegion().GetNumberOfPixels()));
                // The filter must not write to its input, which the next kind and value use again.
                EXPECT_EQ(voxels(f.mask), before);
            }
        }
    }
}

TEST(MaskFilters, ReferenceFunctionsAreTheItkFilters) {
    const auto all = fixtures();
    // The reference points into a mask owned by the list, so the list has to stay in a named
    // variable for the whole test.
    const MaskImage &mask = *all[0].mask;
    using Ref = MaskImage::Pointer (*)(const MaskImage &, int, FilterProgress *);
    const std::pair<MaskFilterKind, Ref> refs[] = {
        {MaskFilterKind::Median, reference::medianMask},
        {MaskFilterKind::HoleFilling, reference::holeFillingMask},
        {MaskFilterKind::Gaussian, reference::gaussianMask},
        {MaskFilterKind::Dilate, reference::dilateMask},
        {MaskFilterKind::Erode, reference::erodeMask}};
    for (const auto &[kind, ref] : refs) {
        SCOPED_TRACE(maskFilterName(kind));
        // The cast is allowed because the mask was created non-const and is const only through the
        // reference above.
        const auto expected = oracleMaskFilter(const_cast<MaskImage *>(&mask), kind, 2);
        EXPECT_EQ(differingVoxels(ref(mask, 2, nullptr).GetPointer(), expected.GetPointer()), 0);
    }
}

// The 160 x 160 x 64 phantom's lungs with its trachea marked 128, as after a trachea run.
TEST(MaskFilters, EveryFilterGivesTheItkFiltersVoxelsOnAPhantomMask) {
    const Phantom phantom = orvane::test::makeCoarsePhantom();
    const auto *lungs = phantom.lungs->GetBufferPointer();
    const auto *trachea = phantom.trachea->GetBufferPointer();
    const auto size = phantom.lungs->GetBufferedRegion().GetSize();
    std::size_t i = 0;
    const MaskImage::Pointer mask =
        makeMask(int(size[0]), int(size[1]), int(size[2]), [&](int, int, int) {
            // One running index reads both phantom buffers in step with makeMask's calls, which
            // works because the new mask has the phantom's size and order.
            const std::size_t at = i++;
            // The trachea is tested first, so a voxel marked in both masks becomes 128.
            return static_cast<unsigned char>(trachea[at] ? 128 : lungs[at] ? 255 : 0);
        });
    for (const MaskFilterKind kind : kKinds) {
        SCOPED_TRACE(maskFilterName(kind));
        const auto expected = oracleMaskFilter(mask, kind, 2);
        const auto result = applyMaskFilter(*mask, {kind, 2});
        EXPECT_EQ(differingVoxels(result.GetPointer(), expected.GetPointer()), 0);
        // Guards against a match that means nothing because both outputs are empty.
        EXPECT_GT(count(result, 255), 0);
    }
}

TEST(MaskFilters, RadiusZeroKeepsTheMaskWithTracheaAt255) {
    // Copying the smart pointer keeps the mask alive after the temporary list is destroyed.
    const auto mask = fixtures()[1].mask;  // lines, a sheet and a 128 tube
    std::vector<unsigned char> expected = voxels(mask);
    for (auto &v : expected) {
        // With radius 0 the neighbourhood is the voxel itself, so the result is just foreground
        // against background, and 128 counts as foreground.
        v = v ? 255 : 0;
    }
    for (const MaskFilterKind kind : {MaskFilterKind::Median, MaskFilterKind::HoleFilling,
                                      MaskFilterKind::Dilate, MaskFilterKind::Erode}) {
        SCOPED_TRACE(maskFilterName(kind));
        EXPECT_EQ(voxels(applyMaskFilter(*mask, {kind, 0})), expected);
    }
}

TEST(MaskFilters, ErosionWiderThanAStructureRemovesIt) {
    const auto blob = fixtures()[4].mask;
    // Without this check an empty blob would pass the erosion test below.
    ASSERT_GT(count(blob, 255), 0);
    // The blob extends one voxel from its centre, so an element of radius 2 fits nowhere inside
    // it.
    EXPECT_EQ(count(erodeMask(*blob, 2), 255), 0);
    EXPECT_GT(count(dilateMask(*blob, 2), 255), count(blob, 255));
}

TEST(MaskFilters, ParametersOutsideZeroToTenAreRefused) {
    const auto mask = fixtures()[4].mask;
    for (const MaskFilterKind kind : kKinds) {
        for (const int bad : {-1, 11}) {
            EXPECT_THROW(applyMaskFilter(*mask, {kind, bad}), std::invalid_argument);
        }
    }
}

TEST(MaskFilters, ProgressIsReportedOnTheCallingThreadAndReadableFromAnother) {
    const auto mask = makeMask(64, 64, 48, [](int x, int y, int z) -> unsigned char {
        return (x * 7 + y * 3 + z) % 5 < 2 ? 255 : 0;
    });
    for (const MaskFilterKind kind : kKinds) {
        SCOPED_TRACE(maskFilterName(kind));
        std::vector<float> reported;
        bool otherThread = false;
        const auto caller = std::this_thread::get_id();
        // The callback writes plain variables of this test; they are read only after the filter
        // has returned.
        FilterProgress progress([&](float fraction) {
            reported.push_back(fraction);
            otherThread = otherThread || std::this_thread::get_id() != caller;
        });
        EXPECT_EQ(progress.fraction(), 0.0f);
        // Shared by both threads, hence atomic. The list of polled values belongs to the poller
        // alone until the join.
        std::atomic<bool> done{false};
        std::vector<float> polled;
        std::thread poller([&] {
            while (!done) {
                polled.push_back(progress.fraction());
                std::this_thread::yield();
            }
        });
        applyMaskFilter(*mask, {kind, 2}, &progress);
        // Must come before the join, since the poller loops until it sees this flag.
        done = true;
        poller.join();
        // Stops the test here if nothing was reported, as front() on an empty vector is undefined.
        // The poller is already joined, so leaving early does not destroy a running thread.
        ASSERT_FALSE(reported.empty());
        EXPECT_FALSE(otherThread);
        // Seen from the other thread, progress may repeat a value but must not go back.
        EXPECT_TRUE(std::is_sorted(polled.begin(), polled.end()));
        EXPECT_GE(reported.front(), 0.0f);
        EXPECT_NEAR(progress.fraction(), 1.0f, 1e-3f);
    }
}

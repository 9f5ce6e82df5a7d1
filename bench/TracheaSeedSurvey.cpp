// trachea_seed_survey: the trachea run from voxels all over the lumen, from the top slice down
// to above the carina, as a user clicks them: on noisy phantoms (lumen noise 50 HU, streaks) at
// full resolution and at 4 mm, and on the real scans of the shared data folder when it is there.
// Prints per case how many seeds find a trachea, the volumes found and, on the phantoms, the
// lowest Dice against the lumen. Every seed should find it, and all the same object.
//   trachea_seed_survey [--quick]   (--quick: the 4 mm phantom and the real scans only)


#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "LumenSeeds.h"
#include "PhantomFixtures.h"
#include "ChestPhantom.h"
#include "MaskMeasurement.h"
#include "SeedList.h"
#include "SegmentationRun.h"
#include "TracheaSearch.h"
#include "TestVolumes.h"
#include "VolumeReader.h"

using namespace orvane;
using orvane::test::LumenSeed;
using orvane::test::lumenSeeds;
namespace fs = std::filesystem;

namespace {

// A seed's run, and when it finds nothing, the search's passes.
test::TracheaFromSeed tracheaFrom(const CtImage *ct, const VoxelIndex &seed) {
    test::TracheaFromSeed r = test::tracheaFromSeed(ct, seed);
    if (!r.found && std::getenv("ORVANE_SURVEY_VERBOSE")) {
        const TracheaSearchResult s = searchTracheaThreshold(r.map);
        const auto sp = ct->GetSpacing();
        std::printf("  search: %d (%s):", s.threshold,
                    s.dropRuleFired ? "drop" : s.fallbackUsed ? "fallback" : "end");
        for (std::size_t k = 0; k < s.passes.size(); k += 10) {
            std::printf(" %d:%.1f", s.passes[k], s.passCounts[k] * sp[0] * sp[1] * sp[2] / 1000);
        }
        std::printf("\n");
    }
    return r;
}

// Tries every seed and reports.
void survey(const char *name, const CtImage *ct, const std::vector<LumenSeed> &seeds,
            const MaskImage *truth) {
    if (seeds.empty()) {
        std::printf("%s: no lumen found\n", name);
        return;
    }
    int found = 0;
    double lo = 1e30, hi = 0;
    double worstDice = 1.0;
    for (const LumenSeed &s : seeds) {
        const test::TracheaFromSeed t = tracheaFrom(ct, s.at);
        if (!t.found) {
            std::printf("  no trachea from the %s voxel %d %d %d (%.0f HU)\n", s.kind, s.at.x,
                        s.at.y, s.at.z, ct->GetPixel({{s.at.x, s.at.y, s.at.z}}));
            continue;
        }
        ++found;
        if (std::getenv("ORVANE_SURVEY_VERBOSE")) {
            std::printf("  %s voxel %d %d %d (%.0f HU): %.2f ml at %d (%s)\n", s.kind, s.at.x,
                        s.at.y, s.at.z, ct->GetPixel({{s.at.x, s.at.y, s.at.z}}), t.ml,
                        t.threshold, t.rule);
        }
        lo = std::min(lo, t.ml);
        hi = std::max(hi, t.ml);
        if (truth) {
            worstDice = std::min(worstDice, test::dice(t.mask, 128, truth));
        }
    }
    std::printf("%s: %d of %zu seeds find the trachea", name, found, seeds.size());
    if (found > 0) {
        std::printf(", %.2f..%.2f ml", lo, hi);
    }
    if (truth && found > 0) {
        std::printf(", Dice >= %.3f (lumen %.2f ml)", worstDice,
                    voxelsToMillilitres(countLabel(truth, 255), ct->GetSpacing()));
    }
    std::printf("\n");
}


}  // namespace

int main(int argc, char **argv) {
    const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    struct PhantomCase {
        const char *name;
        int sizeX, sizeZ;  // square slices
        double spacing, spacingZ;
        int step;  // seeds in every step-th slice
    };
    for (const PhantomCase &c : {PhantomCase{"phantom, 0.7 x 0.7 x 2.5 mm", 512, 150, 0.7, 2.5, 6},
                                 PhantomCase{"phantom, 4 mm", 90, 94, 4.0, 4.0, 1}}) {
        if (quick && c.sizeX == 512) {
            continue;
        }
        const Phantom phantom = test::noisyTracheaPhantom(c.sizeX, c.sizeZ, c.spacing, c.spacingZ);
        const CtImage::Pointer ct = test::phantomCt(phantom);
        survey(c.name, ct, lumenSeeds(ct, c.step), phantom.trachea);
    }
    for (const char *name : {"cip_ct64", "cip_testinput", "lungpetctdx_a0002"}) {
        const fs::path path = fs::path(ORVANE_SHARED_CT_DATA) / name / "ct.hdr";
        if (!fs::exists(path)) {
            std::printf("%s: absent\n", name);
            continue;
        }
        const auto reader = readVolume(path.string());
        survey(name, reader->GetOutput(), lumenSeeds(reader->GetOutput(), 1), nullptr);
    }
    return 0;
}

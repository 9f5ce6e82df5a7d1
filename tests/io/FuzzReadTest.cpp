// Mutated files of every format through the program's reading path: each is read (sizes and
// values sound) or refused in one line naming it, whatever the mutation. Deterministic: the
// mutations come from a fixed generator.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "HostileFiles.h"
#include "MinimalDicom.h"
#include "VolumeReader.h"

using namespace orvane;
using orvane::test::ScratchDir;
namespace fs = std::filesystem;

namespace {

// Also the number of scratch folders written and read per format, so the running time grows with
// it.
constexpr int kMutantsPerFormat = 40;

// A small fixed-sequence generator (the same numbers on every platform).
class Generator {
public:
    // Unsigned arithmetic wraps modulo 2^64, which is well defined. The added 1 keeps a seed of 0
    // from giving a zero state.
    explicit Generator(std::uint64_t seed) : state_(seed * 0x9e3779b97f4a7c15ull + 1) {}
    std::uint32_t next() {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        // Keeps the upper 31 bits, because the low bits of a generator modulo a power of two
        // repeat after short periods.
        return static_cast<std::uint32_t>(state_ >> 33);
    }
    // Gives 0 to n - 1. For n = 0 it returns 0 without a step of the generator, so a caller must
    // still check for emptiness before using the result as an index.
    std::size_t below(std::size_t n) { return n ? next() % n : 0; }

private:
    std::uint64_t state_;
};

// Gives n 16-bit values, low byte first: for i = 40 the bytes are 24 (280 modulo 256) and 1, which
// make 280. The high byte is at most 2, so the values stay below 768. The callers ask for 120,
// which is 6 x 5 x 4 voxels.
std::string shorts(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        s += static_cast<char>(i * 7);
        s += static_cast<char>(i % 3);
    }
    return s;
}

// One file of a volume: its name and bytes; `text` when its header is text.
struct Part {
    // Relative to the scratch folder and possibly with a subfolder. An ending of .gz makes the
    // test compress the bytes when it writes them.
    std::string name;
    std::string bytes;
    bool text = false;
};

struct Format {
    const char *name;
    // A function rather than stored parts, so each mutant starts from fresh, undamaged bytes.
    std::vector<Part> (*parts)();
    std::string open;  // the part (or folder) to open
};

// Test logs name a row, never dump its bytes.
void PrintTo(const Format &c, std::ostream *os) {
    *os << c.name;
}

std::vector<Part> niftiParts() {
    return {{"ct.nii", test::niftiHeader({}) + test::niftiVoxels({})}};
}
std::vector<Part> niftiGzParts() {
    // Mutations are applied before compression, so the gzip stream stays well formed and the
    // damage reaches the code that reads the NIfTI content.
    return {{"ct.nii.gz", test::niftiHeader({}) + test::niftiVoxels({})}};  // compressed on write
}
std::vector<Part> analyzeParts() {
    test::NiftiOptions o;
    o.pair = true;
    // The voxels have a file of their own and start at its first byte.
    o.voxOffset = 0;
    return {{"ct.hdr", test::niftiHeader(o)}, {"ct.img", test::niftiVoxels(o)}};
}
std::vector<Part> metaParts() {
    return {{"ct.mha",
             "ObjectType = Image\nNDims = 3\nDimSize = 6 5 4\nElementSpacing = 0.7 0.7 1.25\n"
             "Offset = 0 0 0\nTransformMatrix = 1 0 0 0 1 0 0 0 1\nElementType = MET_SHORT\n"
             "ElementDataFile = LOCAL\n" +
                 shorts(120),
             true}};
}
std::vector<Part> metaDetachedParts() {
    // Both files are parts, so a mutation can hit the header or the raw voxels. Only the header is
    // marked as text.
    return {{"ct.mhd",
             "ObjectType = Image\nNDims = 3\nDimSize = 6 5 4\nElementSpacing = 0.7 0.7 1.25\n"
             "ElementType = MET_SHORT\nHeaderSize = 0\nElementDataFile = ct.raw\n",
             true},
            {"ct.raw", shorts(120)}};
}
std::vector<Part> nrrdParts() {
    return {{"ct.nrrd",
             "NRRD0004\ntype: short\ndimension: 3\nsizes: 6 5 4\nspace: left-posterior-superior\n"
             "space directions: (0.7,0,0) (0,0.7,0) (0,0,1.25)\nspace origin: (0,0,0)\n"
             "encoding: raw\nendian: little\n\n" +
                 shorts(120),
             true}};
}
std::vector<Part> dicomParts() {
    return {{"ct.dcm", test::MinimalDicom{}.bytes()}};
}
std::vector<Part> seriesParts() {
    std::vector<Part> parts;
    for (int i = 0; i < 3; ++i) {
        test::MinimalDicom m;
        // Numbers the slices 1 to 3, so the files are not three copies of the same instance.
        m.instance = i + 1;
        parts.push_back({"series/s" + std::to_string(i) + ".dcm", m.bytes()});
    }
    return parts;
}

const Format kFormats[] = {{"Nifti", niftiParts, "ct.nii"},
                           {"NiftiGz", niftiGzParts, "ct.nii.gz"},
                           {"AnalyzePair", analyzeParts, "ct.hdr"},
                           {"MetaImage", metaParts, "ct.mha"},
                           {"MetaDetached", metaDetachedParts, "ct.mhd"},
                           {"Nrrd", nrrdParts, "ct.nrrd"},
                           {"Dicom", dicomParts, "ct.dcm"},
                           {"DicomSeries", seriesParts, "series"}};

// Applies one random change to part. Binary parts draw from cases 0 to 4; text parts draw from
// seven numbers, of which 5 and 6 both reach the default case, so the header's numbers are
// replaced in two of seven draws on average.
void mutate(Part &part, Generator &g) {
    std::string &b = part.bytes;
    // Limits the header cases to the front of the part: the text headers here are under 200 bytes
    // long. It is 0 for a part that an earlier mutation cut to nothing.
    const std::size_t head = std::min<std::size_t>(b.size(), part.text ? 300 : 400);
    switch (g.below(part.text ? 7 : 5)) {
        case 0:  // a few bytes flipped in the header
            // XOR with 1 to 255 changes the byte at each step. The test of head stops the loop on
            // an empty part, which has no byte to index.
            for (std::size_t n = 1 + g.below(4); n-- > 0 && head;) {
                b[g.below(head)] ^= static_cast<char>(1 + g.below(255));
            }
            break;
        case 1: {  // an aligned field set to an extreme
            static const std::uint32_t extremes[] = {
                0, 0xffffffffu, 0x7fffffffu, 0x80000000u, 0x7fc00000u, 0x7f800000u, 0x7fff, 0x8000};
            const std::uint32_t v = extremes[g.below(8)];
            // Offsets are even, from 0 to 398 when head is 400. With fewer than four bytes the
            // field starts at 0, and the loop's check of the size keeps the writes inside.
            const std::size_t at = head >= 4 ? g.below(head / 2) * 2 : 0;
            for (std::size_t k = 0; k < (g.below(2) ? 2u : 4u) && at + k < b.size(); ++k) {
                // Writes the low byte first: 0x7fff gives ff, then 7f.
                b[at + k] = static_cast<char>(v >> (8 * k));
            }
            break;
        }
        case 2:  // cut short
            // The added 1 makes the full length possible as well, so the result ranges from an
            // empty part to an unchanged one.
            b.resize(g.below(b.size() + 1));
            break;
        case 3:  // garbage appended
            for (std::size_t n = 1 + g.below(64); n-- > 0;) {
                b += static_cast<char>(g.next());
            }
            break;
        case 4:  // a run of bytes replaced
            if (!b.empty()) {
                // Drawn from the whole part and not just its head, so voxels are hit too.
                const std::size_t at = g.below(b.size());
                for (std::size_t k = at; k < std::min(b.size(), at + 1 + g.below(32)); ++k) {
                    b[k] = static_cast<char>(g.next());
                }
            }
            break;
        default: {  // text: a number of the header replaced
            static const char *const values[] = {"-1",  "0", "99999999", "nan",         "1e308",
                                                 "abc", "",  "3 3",      "-2147483648", "inf"};
            // Start offsets of the digit runs in the head. A decimal number counts as two runs:
            // 1.25 gives one at 1 and one at 25, and either can be replaced alone.
            std::vector<std::size_t> digits;
            for (std::size_t i = 0; i < head; ++i) {
                if (std::isdigit(static_cast<unsigned char>(b[i])) &&
                    (i == 0 || !std::isdigit(static_cast<unsigned char>(b[i - 1])))) {
                    digits.push_back(i);
                }
            }
            if (!digits.empty()) {
                const std::size_t at = digits[g.below(digits.size())];
                std::size_t end = at;
                // Bounded by the part and not by head, so a run that crosses the end of the head
                // is replaced whole.
                while (end < b.size() && std::isdigit(static_cast<unsigned char>(b[end]))) {
                    ++end;
                }
                // The new text may differ in length or count: replacing the 6 of "DimSize = 6 5 4"
                // by "3 3" declares four sizes, "3 3 5 4".
                b.replace(at, end - at, values[g.below(10)]);
            }
            break;
        }
    }
}

class FuzzRead : public testing::TestWithParam<Format> {};

TEST_P(FuzzRead, MutatedFilesAreReadSoundlyOrRefusedInOneLine) {
    const Format &format = GetParam();
    int read = 0, refused = 0, byLibrary = 0;
    for (int i = 0; i < kMutantsPerFormat; ++i) {
        ScratchDir dir;
        // i stays below 1000, so the mutants of a format have different seeds: a remainder of 123
        // gives 123000 to 123039.
        Generator g(std::hash<std::string>{}(format.name) % 100000 * 1000 + i);
        std::vector<Part> parts = format.parts();
        mutate(parts[g.below(parts.size())], g);
        // About one mutant in four gets a second change, perhaps to the same part, which may be
        // empty by then.
        if (g.below(4) == 0) {
            mutate(parts[g.below(parts.size())], g);
        }
        for (const Part &p : parts) {
            const fs::path file = dir.path(p.name);
            // Needed for names such as series/s0.dcm, whose folder does not exist yet in the new
            // scratch folder.
            fs::create_directories(file.parent_path());
            // The length is tested first because size() - 3 would wrap around for a shorter name.
            if (p.name.size() > 3 && p.name.compare(p.name.size() - 3, 3, ".gz") == 0) {
                test::writeGzipBytes(file.string(), p.bytes);
            } else {
                test::writeBytes(file.string(), p.bytes);
            }
        }
        const std::string path = dir.path(format.open);
        try {
            const CtImage::Pointer image = readVolumeOrSeries(path);
            const std::size_t n = image->GetBufferedRegion().GetNumberOfPixels();
            ASSERT_GT(n, 0u) << format.name << " mutant " << i;
            const float *v = image->GetBufferPointer();
            for (std::size_t k = 0; k < n; ++k) {
                // Written as a comparison that must hold, so NaN fails it as well as infinity and
                // huge values.
                ASSERT_TRUE(std::fabs(v[k]) <= 1e9f) << format.name << " mutant " << i;
            }
            for (unsigned d = 0; d < 3; ++d) {
                ASSERT_TRUE(std::isfinite(image->GetSpacing()[d])) << format.name << " " << i;
            }
            ++read;
        } catch (const VolumeReadError &e) {
            const std::string what = e.what();
            // rfind from position 0 can match only at the start, so the message must begin with
            // the path that was opened.
            EXPECT_EQ(what.rfind(path + ": ", 0), 0u)
                << format.name << " mutant " << i << ": " << what;
            EXPECT_EQ(what.find('\n'), std::string::npos) << what;
            EXPECT_EQ(what.find("0x"), std::string::npos) << what;
            // Our sentence; a library's words only in the details.
            EXPECT_EQ(what.find("ITK"), std::string::npos) << what;
            EXPECT_EQ(what.find("itk"), std::string::npos) << what;
            if (!e.details().empty()) {
                ++byLibrary;
                // Setting this variable, to whatever value, prints the library's own words for
                // each such refusal.
                if (std::getenv("ORVANE_FUZZ_DETAILS")) {
                    std::printf("  library: %s (%s)\n", e.details().c_str(), what.c_str());
                }
            }
            // Such messages are printed for whoever reads the log and do not fail the test.
            if (what.find("the reader") != std::string::npos ||
                what.find("took longer") != std::string::npos) {
                std::printf("  reader fault: %s\n", what.c_str());
            }
            ++refused;
        }
    }
    // The counts are information only: no minimum of read or refused mutants is required.
    std::printf("%s: %d read, %d refused (%d of them by the library)\n", format.name, read, refused,
                byLibrary);
}

INSTANTIATE_TEST_SUITE_P(Formats, FuzzRead, testing::ValuesIn(kFormats),
                         [](const testing::TestParamInfo<Format> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace

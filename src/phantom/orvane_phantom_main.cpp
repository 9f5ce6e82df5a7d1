// orvane-phantom: writes the synthetic chest CT and its lung / trachea masks.

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>

#include "ChestPhantom.h"

namespace {

// Printed to stdout by --help and, through usageError, to stderr after a refused command line.
const char *const kUsage =
    "usage: orvane-phantom OUT.hdr [--size X Y Z] [--seed N] [--lung-hu V] [--couch]\n"
    "                      [--body-touches-border] [--fov-padding HU] [--stomach-bubble]\n"
    "                      [--lumen-noise HU] [--trachea-streaks] [--spacing X Y Z]";

// Returns the exit status so that main can end with "return usageError(...)". Status 2 marks a
// refused command line; 1 is kept for a failure while making or writing the phantom.
int usageError(const std::string &why) {
    std::cerr << "orvane-phantom: " << why << "\n" << kUsage << "\n";
    return 2;
}

// Reads a whole decimal argument in 1..65536 and leaves out untouched on failure. "512" gives 512;
// "12x" fails because the parse stops at 'x', and "0" fails the lower bound.
bool parseInt(const char *s, int &out) {
    // strtol sets errno on overflow but does not clear it on success, so an old error would
    // otherwise make a good number fail.
    errno = 0;
    char *end = nullptr;
    const long v = std::strtol(s, &end, 10);
    // end == s catches text without digits, the empty string included. The shift binds tighter
    // than the comparison, so the bound reads v > 65536, and the cast to int below cannot
    // overflow.
    if (errno != 0 || end == s || *end != '\0' || v < 1 || v > 1 << 16) {
        return false;
    }
    out = static_cast<int>(v);
    return true;
}

bool parseSeed(const char *s, std::uint64_t &out) {
    // strtoull accepts a minus sign and wraps the result: without this test "-1" would be read as
    // 18446744073709551615.
    if (*s == '-' || *s == '+') {
        return false;
    }
    errno = 0;
    char *end = nullptr;
    const unsigned long long v = std::strtoull(s, &end, 10);
    if (errno != 0 || end == s || *end != '\0') {
        return false;
    }
    out = v;
    return true;
}

// Reads a number of magnitude up to 30000, that bound included, and leaves out untouched on
// failure.
bool parseFloat(const char *s, float &out) {
    errno = 0;
    char *end = nullptr;
    const double v = std::strtod(s, &end);
    // strtod also reads "inf" and "nan". The magnitude test alone would let NaN through, since any
    // comparison with it is false, hence isfinite.
    if (errno != 0 || end == s || *end != '\0' || !std::isfinite(v) || std::fabs(v) > 30000) {
        return false;
    }
    out = static_cast<float>(v);
    return true;
}

// Case-sensitive, and the strict size test refuses a bare ".hdr", which would leave no base name;
// "a.hdr" is the shortest kind of name accepted.
bool endsWithHdr(const std::string &s) {
    return s.size() > 4 && s.compare(s.size() - 4, 4, ".hdr") == 0;
}

}  // namespace

int main(int argc, char **argv) {
    // Starts from the defaults in PhantomParams; options overwrite fields in the order given, so a
    // repeated option takes its last value.
    orvane::PhantomParams params;
    std::string out;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Acts as soon as the loop reaches it: arguments before it have already been checked,
        // those after it are not looked at.
        if (a == "--help" || a == "-h") {
            std::cout << kUsage << "\n"
                      << "Writes a synthetic chest CT as OUT.hdr/.img (int16 HU) with the masks\n"
                      << "OUT_lungs.hdr and OUT_trachea.hdr (uint8, 255 inside).\n"
                      << "  --size X Y Z   volume size in voxels (default 512 512 300, min "
                      << orvane::kPhantomMinSizeXY << " " << orvane::kPhantomMinSizeXY << " "
                      << orvane::kPhantomMinSizeZ << ")\n"
                      << "  --seed N       random seed (default 1)\n"
                      << "  --lung-hu V    mean lung parenchyma HU (default -870)\n"
                      << "  --couch        a cradle in the bone range under and beside the body\n"
                      << "  --body-touches-border\n"
                      << "                 the body wider than the field of view\n"
                      << "  --fov-padding HU\n"
                      << "                 HU of every voxel outside the round field of view\n"
                      << "                 (e.g. -2048 or -3024)\n"
                      << "  --lumen-noise HU\n"
                      << "                 std dev of the trachea lumen's noise (default 3)\n"
                      << "  --trachea-streaks\n"
                      << "                 streaks across the trachea near the neck\n"
                      << "  --spacing X Y Z  voxel size in mm (default 0.7 0.7 1.25; the anatomy\n"
                      << "                 keeps its size in voxels)\n"
                      << "  --stomach-bubble\n"
                      << "                 gas under the left diaphragm dome, up to the middle "
                         "slice\n";
            return 0;
        }
        if (a == "--size") {
            // The count is tested first and || stops there, so argv is not read past its end. With
            // --size at i = 1 and three values, argc is at least 5 and 1 + 3 >= 5 is false.
            if (i + 3 >= argc || !parseInt(argv[i + 1], params.sizeX) ||
                !parseInt(argv[i + 2], params.sizeY) || !parseInt(argv[i + 3], params.sizeZ)) {
                return usageError("--size needs three positive integers");
            }
            // parseInt accepts anything from 1 up, so the phantom's own lower limits need this
            // second test.
            if (params.sizeX < orvane::kPhantomMinSizeXY ||
                params.sizeY < orvane::kPhantomMinSizeXY ||
                params.sizeZ < orvane::kPhantomMinSizeZ) {
                return usageError("--size is below the minimum " +
                                  std::to_string(orvane::kPhantomMinSizeXY) + " " +
                                  std::to_string(orvane::kPhantomMinSizeXY) + " " +
                                  std::to_string(orvane::kPhantomMinSizeZ));
            }
            // Steps over the three values; the loop's ++i then moves to the next argument.
            i += 3;
        } else if (a == "--seed") {
            if (i + 1 >= argc || !parseSeed(argv[i + 1], params.seed)) {
                return usageError("--seed needs a non-negative integer");
            }
            ++i;
        } else if (a == "--lung-hu") {
            if (i + 1 >= argc || !parseFloat(argv[i + 1], params.lungHU)) {
                return usageError("--lung-hu needs a number");
            }
            ++i;
        } else if (a == "--couch") {
            params.couch = true;
        } else if (a == "--body-touches-border") {
            params.bodyTouchesBorder = true;
        } else if (a == "--trachea-streaks") {
            params.tracheaStreaks = true;
        } else if (a == "--lumen-noise") {
            // A negative value has already been stored in params when the sign test refuses it,
            // which does not matter because main returns at once.
            if (i + 1 >= argc || !parseFloat(argv[i + 1], params.lumenNoiseHU) ||
                params.lumenNoiseHU < 0) {
                return usageError("--lumen-noise needs a number >= 0");
            }
            ++i;
        } else if (a == "--spacing") {
            // Held aside so that params changes only once the three values have passed. The sign
            // test sees the floats, so a tiny value such as 1e-60, which rounds to 0, is refused
            // as well.
            float s[3];
            if (i + 3 >= argc || !parseFloat(argv[i + 1], s[0]) || !parseFloat(argv[i + 2], s[1]) ||
                !parseFloat(argv[i + 3], s[2]) || !(s[0] > 0 && s[1] > 0 && s[2] > 0)) {
                return usageError("--spacing needs three positive numbers");
            }
            params.spacingX = s[0];
            params.spacingY = s[1];
            params.spacingZ = s[2];
            i += 3;
        } else if (a == "--stomach-bubble") {
            params.stomachBubble = true;
        } else if (a == "--fov-padding") {
            // The comparison with floor refuses fractions: -2048 passes, -2048.5 does not. Zero is
            // a whole number but is refused separately.
            if (i + 1 >= argc || !parseFloat(argv[i + 1], params.fovPaddingHU) ||
                params.fovPaddingHU != std::floor(params.fovPaddingHU) ||
                params.fovPaddingHU == 0.0f) {
                return usageError("--fov-padding needs a non-zero whole number of HU");
            }
            // Negative numbers such as the -870 after --lung-hu do not get here, because their
            // option has already stepped over them. A lone "-" counts as a file name and is then
            // refused for lacking .hdr.
            ++i;
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            return usageError("unknown option " + a);
        } else if (out.empty()) {
            // An empty argument leaves out empty, so a later name can still fill it; otherwise the
            // run ends with "no output file".
            out = a;
        } else {
            return usageError("more than one output file");
        }
    }
    if (out.empty()) {
        return usageError("no output file");
    }
    if (!endsWithHdr(out)) {
        return usageError("the output file must end in .hdr");
    }

    // std::invalid_argument derives from std::exception, so its handler has to come first:
    // parameters refused by the library then end like any other usage error, with status 2, and
    // other exceptions with status 1.
    try {
        const orvane::Phantom ph = orvane::makeChestPhantom(params);
        orvane::writeChestPhantom(ph, out);
    } catch (const std::invalid_argument &e) {
        return usageError(e.what());
    } catch (const std::exception &e) {
        std::cerr << "orvane-phantom: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

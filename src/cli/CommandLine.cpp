#include "CommandLine.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <iterator>

#include "SeedList.h"

namespace orvane::cli {
namespace {

const char *const kUsage =
    "usage: orvane-segment INPUT -o MASK [--seed X,Y,Z]... [--trachea-seed X,Y,Z]...\n"
    "                      [--connectivity-out FILE] [--trachea-object FILE]\n"
    "                      [--mean HU] [--sigma HU] [--threads N] [--json] [--quiet]\n"
    "       orvane-segment --help | --version\n";

const char *const kHelpBody =
    "\n"
    "Segments the lungs of a chest CT volume as Orvane's Segment button does and writes the\n"
    "mask (uint8: 255 lungs, 128 trachea, 0 elsewhere) on the input's voxel grid.\n"
    "\n"
    "INPUT and output files: the format follows the extension (.nii, .nii.gz, .hdr, .mha, .mhd,\n"
    ".nrrd, .dcm); INPUT may also be a folder holding a DICOM series (the one with the most\n"
    "slices when there are several).\n"
    "\n"
    "  -o, --output MASK         where the mask goes (required)\n"
    "  --seed X,Y,Z              a lung seed, voxel indices from 0, x fastest; repeat for more\n"
    "                            (at most 100); without any, the automatic seed is used\n"
    "  --trachea-seed X,Y,Z      a trachea seed; with one or more, a trachea run follows on the\n"
    "                            lung mask from these seeds only (mean -970 HU) and marks the\n"
    "                            trachea 128 (at most 100)\n"
    "  --connectivity-out FILE   also write the connectivity map of the lung run (float 0..10000)\n"
    "  --trachea-object FILE     also write the thresholded object of the trachea run\n"
    "  --mean HU                 mean of the lung run's affinity (default -870); the trachea run\n"
    "                            always uses -970\n"
    "  --sigma HU                sigma of the affinity, both runs (default 50)\n"
    "  --threads N               worker threads (default 0: the CPUs this process may use)\n"
    "  --json                    print one JSON object instead of the text lines\n"
    "  --quiet                   no progress bar on standard error\n"
    "  --help                    print this help\n"
    "  --version                 print the version\n"
    "\n"
    "Standard output: one line \"x y z: value\" per seed of each run, then\n"
    "\"Lung field volume = V ml\" (the 255 voxels of the written mask) and, after a trachea run,\n"
    "\"Trachea volume = V ml\". With --json: input, mask, dims, spacing, seeds, trachea_seeds,\n"
    "lung_volume_ml, trachea_volume_ml, trachea_threshold and time_ms (read, propagation,\n"
    "trachea, write, total); null for what did not run.\n"
    "\n"
    "Exit status: 0 done, 1 failed (one line on standard error names the file or argument and\n"
    "the reason; no output is written), 2 usage error.\n";

bool parseInteger(const std::string &s, long long lo, long long hi, long long &out) {
    if (s.empty() || s.size() > 20) {
        return false;
    }
    errno = 0;
    char *end = nullptr;
    const long long v = std::strtoll(s.c_str(), &end, 10);
    if (errno != 0 || end != s.c_str() + s.size() || v < lo || v > hi) {
        return false;
    }
    out = v;
    return true;
}

int intValue(const std::string &option, const std::string &value, int lo, int hi) {
    long long v = 0;
    if (!parseInteger(value, lo, hi, v)) {
        throw UsageError(option + " " + value + ": not an integer from " + std::to_string(lo) +
                         " to " + std::to_string(hi));
    }
    return static_cast<int>(v);
}

SeedArgument seedValue(const std::string &option, const std::string &value) {
    SeedArgument seed;
    seed.text = value;
    long long *parts[3] = {&seed.x, &seed.y, &seed.z};
    std::size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        const std::size_t comma = i < 2 ? value.find(',', start) : value.size();
        if (comma == std::string::npos ||
            !parseInteger(value.substr(start, comma - start), -(1LL << 40), 1LL << 40, *parts[i])) {
            throw UsageError(option + " " + value +
                             ": not a voxel index X,Y,Z (three integers, commas between)");
        }
        start = comma + 1;
    }
    return seed;
}

void setOnce(std::string &target, const std::string &option, const std::string &value) {
    if (!target.empty()) {
        throw UsageError(option + " given twice");
    }
    if (value.empty()) {
        throw UsageError(option + ": empty file name");
    }
    if (value[0] == '-') {
        throw UsageError(option + " needs a file name, not " + value + " (write ./" + value + ")");
    }
    target = value;
}

}  // namespace

Options parseCommandLine(int argc, const char *const *argv) {
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    Options o;
    for (const std::string &a : args) {
        if (a == "--") {
            break;
        }
        if (a == "--help" || a == "-h") {
            o.help = true;
            return o;
        }
    }
    for (const std::string &a : args) {
        if (a == "--") {
            break;
        }
        if (a == "--version") {
            o.version = true;
            return o;
        }
    }

    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string a = args[i];
        if (optionsEnded || a.empty() || a[0] != '-' || a == "-") {
            if (!o.input.empty()) {
                throw UsageError("more than one INPUT: " + o.input + ", " + a);
            }
            if (a.empty()) {
                throw UsageError("INPUT: empty file name");
            }
            o.input = a;
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        if (a == "--json") {
            o.json = true;
            continue;
        }
        if (a == "--quiet" || a == "-q") {
            o.quiet = true;
            continue;
        }

        // Options with a value: "--name VALUE" or "--name=VALUE".
        std::string value;
        bool inlineValue = false;
        if (a.rfind("--", 0) == 0 && a.find('=') != std::string::npos) {
            value = a.substr(a.find('=') + 1);
            a = a.substr(0, a.find('='));
            inlineValue = true;
        }
        static const char *const withValue[] = {"-o",
                                                "--output",
                                                "--seed",
                                                "--trachea-seed",
                                                "--mean",
                                                "--sigma",
                                                "--threads",
                                                "--connectivity-out",
                                                "--trachea-object"};
        if (std::find(std::begin(withValue), std::end(withValue), a) == std::end(withValue)) {
            throw UsageError("unknown option " + args[i]);
        }
        if (!inlineValue) {
            if (i + 1 >= args.size()) {
                throw UsageError(a + " needs a value");
            }
            value = args[++i];
        }

        if (a == "-o" || a == "--output") {
            setOnce(o.mask, "-o", value);
        } else if (a == "--connectivity-out") {
            setOnce(o.connectivityOut, a, value);
        } else if (a == "--trachea-object") {
            setOnce(o.tracheaObject, a, value);
        } else if (a == "--seed" || a == "--trachea-seed") {
            auto &list = a == "--seed" ? o.seeds : o.tracheaSeeds;
            if (static_cast<int>(list.size()) >= kMaxSeeds) {
                throw UsageError("more than " + std::to_string(kMaxSeeds) + " " + a + " options");
            }
            list.push_back(seedValue(a, value));
        } else if (a == "--mean") {
            o.mean = intValue(a, value, -10000, 10000);
        } else if (a == "--sigma") {
            o.sigma = intValue(a, value, 1, 10000);
        } else if (a == "--threads") {
            o.threads = intValue(a, value, 0, 1024);
        }
    }
    if (o.input.empty()) {
        throw UsageError("no INPUT given");
    }
    if (o.mask.empty()) {
        throw UsageError("no output given (-o MASK)");
    }
    std::string lower = o.connectivityOut;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".dcm") == 0) {
        throw UsageError("--connectivity-out " + o.connectivityOut +
                         ": the float map cannot be written as DICOM (use e.g. .nii.gz, .mha)");
    }
    if (!o.tracheaObject.empty() && o.tracheaSeeds.empty()) {
        throw UsageError("--trachea-object needs at least one --trachea-seed");
    }
    return o;
}

const char *usageText() {
    return kUsage;
}

const char *helpText() {
    static const std::string help = std::string(kUsage) + kHelpBody;
    return help.c_str();
}

}  // namespace orvane::cli

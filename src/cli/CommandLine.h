#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "MaskFilters.h"

namespace orvane::cli {

// A voxel index as given on the command line; checked against the volume once it is read.
struct SeedArgument {
    long long x = 0, y = 0, z = 0;
    std::string text;  // as given, for messages
};

struct Options {
    std::string input;
    std::string mask;
    std::vector<SeedArgument> seeds;
    std::vector<SeedArgument> tracheaSeeds;
    std::string connectivityOut;
    std::string tracheaObject;
    std::string labelsOut;  // 1 right lung, 2 left lung, 3 trachea
    std::string csv;        // a table the run appends its figures to
    int mean = -870;        // lung run only; the trachea run uses -970
    int sigma = 50;         // both runs
    int threads = 0;        // 0 = the CPUs this process may use
    // Mask filters after the runs, in the order given (radius, or the Gaussian's variance).
    std::vector<MaskFilterStep> post;
    bool json = false;
    bool quiet = false;
    bool help = false;
    bool version = false;
};

// A command line that cannot be run; what() names the argument and the problem.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses argv[1..argc-1]. --help and --version end the parsing (help set, or version set);
// otherwise INPUT and -o are required. Throws UsageError.
Options parseCommandLine(int argc, const char *const *argv);

// The synopsis, and the synopsis with a description of every option.
const char *usageText();
const char *helpText();
// "orvane-segment VERSION".
std::string versionText();

}  // namespace orvane::cli

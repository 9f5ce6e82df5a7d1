/*
 * Turns the program's arguments into an Options value with CLI11, and makes the usage, help and
 * version texts from the same definition. makeCommandLine ties each option to a callback that
 * checks a value and stores it during the parse; parseCommandLine then handles leftovers, reads
 * the filter steps in their typed order and checks rules that span several options. Bad input
 * leaves as a UsageError with a one-line reason. The callbacks hold references to the Options
 * object, so it must stay alive while the parser is used.
 */
#include "CommandLine.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "SeedList.h"

#ifndef ORVANE_VERSION
#define ORVANE_VERSION "unknown"
#endif

namespace orvane::cli {
namespace {

const char *const kProgram = "orvane-segment";

const char *const kDescription =
    "Segments the lungs of a chest CT volume as Orvane's Segment button does and writes the\n"
    "mask (uint8: 255 lungs, 128 trachea, 0 elsewhere) on the input's voxel grid.\n"
    "\n"
    "INPUT and output files: the format follows the extension, in any case (.nii, .nii.gz,\n"
    ".hdr, .mha, .mhd, .nrrd, .dcm; an output named .img writes its .hdr pair); INPUT may also\n"
    "be a folder holding a DICOM series (the one with the most slices when there are several).\n"
    "No output may write a file of INPUT or of another output.\n";

const char *const kFooter =
    "Standard output: one line \"x y z: value\" per seed of each run, then\n"
    "\"Lung field volume = V ml\" (the 255 voxels of the written mask) and, after a trachea run,\n"
    "\"Trachea volume = V ml\". With --json: input, mask, dims, spacing, seeds, trachea_seeds,\n"
    "lung_volume_ml, trachea_volume_ml, trachea_threshold, post (the filters run) and time_ms\n"
    "(read, propagation, trachea, post, write, total); null for what did not run.\n"
    "\n"
    "Exit status: 0 done, 1 failed (one line on standard error names the file or argument and\n"
    "the reason; no output is written), 2 usage error.\n";

constexpr std::size_t kOptionColumn = 28;  // where option descriptions start in the help
// The synopsis breaks its rows so that they stay within this many characters, unless a single word
// is longer.
constexpr std::size_t kSynopsisWidth = 92;

// Accepts a decimal integer that fills the whole string and lies within lo and hi, both included.
// On failure out keeps its old value. For "12a" strtoll stops at the letter, so end falls short of
// the string's end and the text is refused.
bool parseInteger(const std::string &s, long long lo, long long hi, long long &out) {
    if (s.empty() || s.size() > 20) {
        return false;
    }
    // strtoll sets errno on overflow but does not clear it on success, so an older error would
    // otherwise look like one of this call.
    errno = 0;
    char *end = nullptr;
    const long long v = std::strtoll(s.c_str(), &end, 10);
    if (errno != 0 || end != s.c_str() + s.size() || v < lo || v > hi) {
        return false;
    }
    out = v;
    return true;
}

// The bounds are ints, so a value that passed them fits the cast. The message repeats the option,
// the text as typed and the allowed range.
int intValue(const std::string &option, const std::string &value, int lo, int hi) {
    long long v = 0;
    if (!parseInteger(value, lo, hi, v)) {
        throw UsageError(option + " " + value + ": not an integer from " + std::to_string(lo) +
                         " to " + std::to_string(hi));
    }
    return static_cast<int>(v);
}

// Splits X,Y,Z at its first two commas. For "10,20,30" these stand at 2 and 5, and the third part
// runs to the end. "1,2" fails for want of a second comma, and "1,2,3,4" fails because "3,4" is no
// integer. Whether the index lies in the volume is not checked here; negative numbers pass too.
// The typed text is kept along with the numbers.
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

// An empty target means that the option has not been given yet. That is why an empty value is
// refused: stored, it would let a second use of the option go unnoticed.
void setOnce(std::string &target, const std::string &option, const std::string &value) {
    if (!target.empty()) {
        throw UsageError(option + " given twice");
    }
    if (value.empty()) {
        throw UsageError(option + ": empty file name");
    }
    target = value;
}

struct FilterOption {
    const char *name;
    MaskFilterKind kind;
    const char *help;
};

// makeCommandLine registers these rows as options and filterSteps looks them up again by name, so
// a new row is picked up by both.
const FilterOption kFilterOptions[] = {
    {"--median", MaskFilterKind::Median, "median of the mask, radius R voxels (0..10)"},
    {"--fill-holes", MaskFilterKind::HoleFilling,
     "binary hole filling of the mask, radius R (0..10)"},
    {"--dilate", MaskFilterKind::Dilate, "binary dilation with a ball of radius R (0..10)"},
    {"--erode", MaskFilterKind::Erode, "binary erosion with a ball of radius R (0..10)"},
    {"--gaussian", MaskFilterKind::Gaussian,
     "Gaussian of the mask, variance V mm^2 (0..10); every voxel it\n"
     "leaves at 1 or more is lung. These filters are the viewer's\n"
     "Filtering commands; they run on the mask after the runs, in the\n"
     "order given (repeat them freely), and turn trachea voxels into\n"
     "lung (255)"}};

// The filter steps in the order they stand on the command line.
std::vector<MaskFilterStep> filterSteps(const CLI::App &app) {
    // parse_order lists an option once for each time it was typed, while its values are kept
    // together in the option. taken counts how many values of each option are used up. For
    // --median 1 --erode 2 --median 3 the steps are median 1, erode 2, median 3: the second
    // --median finds its count at 1 and reads the second value. This needs exactly one value per
    // use, which makeCommandLine arranges.
    std::vector<MaskFilterStep> steps;
    std::map<const CLI::Option *, std::size_t> taken;
    for (const CLI::Option *option : app.parse_order()) {
        for (const FilterOption &f : kFilterOptions) {
            if (option == app.get_option_no_throw(f.name)) {
                const std::string &value = option->results().at(taken[option]++);
                steps.push_back({f.kind, intValue(f.name, value, 0, 10)});
            }
        }
    }
    return steps;
}

// Help in the layout of a man page's option list ("-o, --output MASK   what it does"), and a
// synopsis made from the options themselves.
class HelpFormatter : public CLI::Formatter {
public:
    // The synopsis replaces CLI11's own usage line, and the program name and mode passed in are
    // ignored.
    std::string make_help(const CLI::App *app, std::string, CLI::AppFormatMode) const override {
        return synopsis(*app) + make_description(app) + "\n" +
               make_groups(app, CLI::AppFormatMode::Normal) + make_footer(app);
    }

    std::string make_description(const CLI::App *app) const override {
        return "\n" + app->get_description();
    }

    std::string make_footer(const CLI::App *app) const override { return "\n" + app->get_footer(); }

    // INPUT gets no entry in the option list; the synopsis and the description cover it.
    std::string make_positionals(const CLI::App *) const override { return {}; }

    // Joins the entries without the group's heading, so the help shows one plain list.
    std::string make_group(std::string, bool isPositional,
                           std::vector<const CLI::Option *> options) const override {
        std::string out;
        for (const CLI::Option *option : options) {
            out += make_option(option, isPositional);
        }
        return out;
    }

    // Pads the name to the description column, or starts the description on the next line when
    // fewer than two blanks would remain. "  --json" has 8 characters and gets 20 blanks; a head
    // of 27 or more goes on a line of its own.
    std::string make_option(const CLI::Option *option, bool) const override {
        std::string head = "  " + make_option_name(option, false) + make_option_opts(option);
        head += head.size() + 1 < kOptionColumn ? std::string(kOptionColumn - head.size(), ' ')
                                                : "\n" + std::string(kOptionColumn, ' ');
        std::string out = head;
        for (const char c : option->get_description()) {
            out += c;
            if (c == '\n') {
                // Descriptions carry their own line breaks, so each further line is indented to
                // the same column.
                out += std::string(kOptionColumn, ' ');
            }
        }
        return out + "\n";
    }

    std::string make_option_name(const CLI::Option *option, bool) const override {
        std::string names;
        for (const std::string &s : option->get_snames()) {
            names += (names.empty() ? "-" : ", -") + s;
        }
        for (const std::string &l : option->get_lnames()) {
            names += (names.empty() ? "--" : ", --") + l;
        }
        return names;
    }

    std::string make_option_opts(const CLI::Option *option) const override {
        return isFlag(*option) ? std::string() : " " + option->get_type_name();
    }

    // usage: PROGRAM INPUT -o MASK [--option VALUE]... [--flag]
    //        PROGRAM --help | --version
    std::string synopsis(const CLI::App &app) const {
        // Words for the first usage line; alone gathers the help and version options, which are
        // used by themselves and go on the second line.
        std::vector<std::string> words{"INPUT"};
        std::vector<std::string> alone;
        for (const CLI::Option *option : app.get_options()) {
            if (option->get_positional()) {
                continue;
            }
            const bool flag = isFlag(*option);
            // A required option is shown by its short name, so it must have one; the others are
            // shown by their long name if there is one. This gives "-o MASK", but "[--quiet]" for
            // -q,--quiet.
            std::string name = option->get_lnames().empty() || option->get_required()
                                   ? "-" + option->get_snames().front()
                                   : "--" + option->get_lnames().front();
            if (option == app.get_help_ptr() || option == app.get_version_ptr()) {
                alone.push_back("--" + option->get_lnames().front());
                continue;
            }
            std::string word = flag ? name : name + " " + option->get_type_name();
            if (!option->get_required()) {
                word = "[" + word + "]";
            }
            if (repeatable.count(option) != 0) {
                word += "...";
            }
            words.push_back(word);
        }
        const std::string lead = std::string("usage: ") + kProgram + " ";
        // out is the whole text and line only the current row, kept to measure its length. A row
        // that holds just its indent takes the next word whatever its length, so no row stays
        // empty.
        std::string out = lead, line = lead;
        for (const std::string &w : words) {
            if (line.size() > lead.size() && line.size() + w.size() + 1 > kSynopsisWidth) {
                out += "\n" + std::string(lead.size(), ' ');
                line = std::string(lead.size(), ' ');
            } else if (line.size() > lead.size()) {
                out += " ";
                line += " ";
            }
            out += w;
            line += w;
        }
        // Seven blanks match the width of "usage: ", which puts the program name under the one
        // above.
        out += "\n       " + std::string(kProgram) + " ";
        for (std::size_t i = 0; i < alone.size(); ++i) {
            out += (i ? " | " : "") + alone[i];
        }
        return out + "\n";
    }

    // CLI11 gives a flag a maximum of 0 expected values; options that take a value have more.
    static bool isFlag(const CLI::Option &option) { return option.get_expected_max() == 0; }

    // Options that may be given several times, each adding a value.
    std::set<const CLI::Option *> repeatable;
};

// The one definition of the command line: options, their values' checks, help and version.
std::unique_ptr<CLI::App> makeCommandLine(Options &o) {
    // Besides the options, this installs the help layout that usageText relies on. The order of
    // the calls below is the order in the help and the synopsis.
    auto app = std::make_unique<CLI::App>(kDescription, kProgram);
    const auto help = std::make_shared<HelpFormatter>();
    app->formatter(help);
    app->footer(kFooter);
    // Arguments that match nothing are collected instead of ending the parse; parseCommandLine
    // turns the first one into an error.
    app->allow_extras();   // reported below in our own words
    app->set_help_flag();  // added last, to come last in the help

    // Each value is checked as it is read; a bad one ends the parsing with a UsageError.
    const auto valueOption = [&](const std::string &names, const std::string &type,
                                 const std::string &description,
                                 std::function<void(const std::string &)> take) {
        // Each use takes exactly one value, so in "--seed 1,2,3 ct.nii" the file is left for
        // INPUT. TakeAll passes every repeated value to the callback: setOnce can then refuse the
        // second, the seed lists grow, and a number such as --mean keeps the last one given.
        return app->add_option(names, description)
            ->type_name(type)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
            ->allow_extra_args(false)
            ->each(std::move(take));
    };
    const auto seedList = [&o](bool trachea) {
        return [&o, trachea](const std::string &v) {
            const std::string option = trachea ? "--trachea-seed" : "--seed";
            auto &list = trachea ? o.tracheaSeeds : o.seeds;
            // The limit applies to each list by itself and is tested before the seed is read.
            if (static_cast<int>(list.size()) >= kMaxSeeds) {
                throw UsageError("more than " + std::to_string(kMaxSeeds) + " " + option +
                                 " options");
            }
            list.push_back(seedValue(option, v));
        };
    };

    // INPUT is not marked as required; parseCommandLine tests for it so that the message can be
    // its own.
    app->add_option("INPUT", "the CT volume")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->each([&o](const std::string &v) {
            if (v.empty()) {
                throw UsageError("INPUT: empty file name");
            }
            if (!o.input.empty()) {
                throw UsageError("more than one INPUT: " + o.input + ", " + v);
            }
            o.input = v;
        });
    valueOption("-o,--output", "MASK", "where the mask goes (required)",
                [&o](const std::string &v) { setOnce(o.mask, "-o", v); })
        ->required();
    valueOption("--seed", "X,Y,Z",
                "a lung seed, voxel indices from 0, x fastest; repeat for more\n"
                "(at most 100); without any, the automatic seed is used",
                seedList(false));
    // This set only adds the "..." in the synopsis; it has no effect on parsing.
    help->repeatable.insert(app->get_option("--seed"));
    valueOption("--trachea-seed", "X,Y,Z",
                "a trachea seed; with one or more, a trachea run follows on the\n"
                "lung mask from these seeds only (mean -970 HU) and marks the\n"
                "trachea 128 (at most 100)",
                seedList(true));
    help->repeatable.insert(app->get_option("--trachea-seed"));
    valueOption(
        "--connectivity-out", "FILE",
        "also write the connectivity map of the lung run (float 0..10000)",
        [&o](const std::string &v) { setOnce(o.connectivityOut, "--connectivity-out", v); });
    valueOption("--trachea-object", "FILE", "also write the thresholded object of the trachea run",
                [&o](const std::string &v) { setOnce(o.tracheaObject, "--trachea-object", v); });
    valueOption("--labels-out", "FILE",
                "also write the lung labels on the CT grid: 1 right lung, 2 left\n"
                "lung, 3 trachea (uint8)",
                [&o](const std::string &v) { setOnce(o.labelsOut, "--labels-out", v); });
    valueOption("--csv", "FILE",
                "append one row of the lung figures to the table FILE (its header\n"
                "written once); safe when many runs append at once",
                [&o](const std::string &v) { setOnce(o.csv, "--csv", v); });
    valueOption("--mean", "HU",
                "mean of the lung run's affinity (default -870); the trachea run\n"
                "always uses -970",
                [&o](const std::string &v) { o.mean = intValue("--mean", v, -10000, 10000); });
    valueOption("--sigma", "HU", "sigma of the affinity, both runs (default 50)",
                [&o](const std::string &v) { o.sigma = intValue("--sigma", v, 1, 10000); });
    valueOption("--threads", "N", "worker threads (default 0: the CPUs this process may use)",
                [&o](const std::string &v) { o.threads = intValue("--threads", v, 0, 1024); });
    // The viewer's Filtering commands, on the mask after the runs. CLI11 calls back option by
    // option, so their order on the command line is read from parse_order() after the parse.
    for (const FilterOption &f : kFilterOptions) {
        // These options have no callback: their values stay in the option as text until
        // filterSteps converts them and checks the range 0 to 10. A bad radius is therefore
        // reported only after the parse itself has succeeded.
        CLI::Option *option = app->add_option(f.name, f.help)
                                  ->type_name(f.kind == MaskFilterKind::Gaussian ? "V" : "R")
                                  ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
                                  ->allow_extra_args(false);
        help->repeatable.insert(option);
    }
    app->add_flag("--json", o.json, "print one JSON object instead of the text lines");
    app->add_flag("-q,--quiet", o.quiet, "no progress bar on standard error");
    app->set_help_flag("-h,--help", "print this help");
    app->set_version_flag("--version", versionText(), "print the version");
    return app;
}

// CLI11 names the option first in its messages ("-o: 1 required MASK missing").
std::string optionNamed(const std::string &message) {
    const std::size_t colon = message.find(':');
    return colon == std::string::npos ? message : message.substr(0, colon);
}

// Runs after the parse, because the options concerned may stand in any order on the command line.
void checkCombinations(const Options &o) {
    std::string lower = o.connectivityOut;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The length test comes first: for a name under four characters, size() - 4 would wrap to a
    // huge position and compare would throw. An option that was not given is an empty name and
    // passes. The message shows the name as typed, not the lower-case copy.
    if (lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".dcm") == 0) {
        throw UsageError("--connectivity-out " + o.connectivityOut +
                         ": the float map cannot be written as DICOM (use e.g. .nii.gz, .mha)");
    }
    if (!o.tracheaObject.empty() && o.tracheaSeeds.empty()) {
        throw UsageError("--trachea-object needs at least one --trachea-seed");
    }
}

}  // namespace

// Gives back a complete Options or throws UsageError. The help, version, missing-option and
// missing-value cases all derive from ParseError in CLI11, so their handlers must stand before the
// general one.
Options parseCommandLine(int argc, const char *const *argv) {
    Options o;
    const auto app = makeCommandLine(o);
    try {
        app->parse(argc, argv);
    } catch (const CLI::CallForHelp &) {
        // Starts from a fresh Options, so values read before the help flag do not reach the
        // caller.
        o = Options();
        o.help = true;
        return o;
    } catch (const CLI::CallForVersion &) {
        o = Options();
        o.version = true;
        return o;
    } catch (const CLI::RequiredError &) {
        // Only -o is marked as required, so this error means that no mask was named. If INPUT is
        // missing as well, that is reported first.
        throw UsageError(o.input.empty() ? "no INPUT given" : "no output given (-o MASK)");
    } catch (const CLI::ArgumentMismatch &e) {
        throw UsageError(optionNamed(e.what()) + " needs a value");
    } catch (const CLI::ParseError &e) {
        throw UsageError(e.what());
    }
    // The first leftover decides the message and ends the parse. A leading dash makes it an
    // unknown option, except for a lone "-", which is treated as a file name.
    for (const std::string &extra : app->remaining()) {
        if (!extra.empty() && extra[0] == '-' && extra != "-") {
            throw UsageError("unknown option " + extra);
        }
        throw UsageError(o.input.empty() ? "INPUT: " + extra
                                         : "more than one INPUT: " + o.input + ", " + extra);
    }
    if (o.input.empty()) {
        throw UsageError("no INPUT given");
    }
    // Needs the finished parse, since only then is the order of all options known.
    o.post = filterSteps(*app);
    checkCombinations(o);
    return o;
}

// Builds the text on the first call from a throwaway Options. The string is static, so the
// returned pointer stays valid for later callers. The cast relies on makeCommandLine having
// installed a HelpFormatter.
const char *usageText() {
    static const std::string usage = [] {
        Options o;
        const auto app = makeCommandLine(o);
        return std::static_pointer_cast<HelpFormatter>(app->get_formatter())->synopsis(*app);
    }();
    return usage.c_str();
}

// Like usageText, built once and kept, but through CLI11's help call, which goes to
// HelpFormatter::make_help and so includes the synopsis.
const char *helpText() {
    static const std::string help = [] {
        Options o;
        const auto app = makeCommandLine(o);
        return app->help();
    }();
    return help.c_str();
}

// makeCommandLine hands this text to the --version flag as well, so both give the same words.
std::string versionText() {
    return std::string(kProgram) + " " + ORVANE_VERSION;
}

}  // namespace orvane::cli

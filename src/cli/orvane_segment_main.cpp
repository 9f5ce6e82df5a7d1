// orvane-segment: the lung (and trachea) segmentation of the Segment button, without a display.
#include <fcntl.h>
#include <itkMultiThreaderBase.h>
#include <itkObject.h>
#include <malloc.h>
#include <signal.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "CommitUnit.h"
#include "ImageTypes.h"
#include "InProcessReader.h"
#include "LungDensity.h"
#include "LungReportTable.h"
#include "LungSplit.h"
#include "MaskFilters.h"
#include "MaskMeasurement.h"
#include "MessageText.h"
#include "RowAppend.h"
#include "SeedList.h"
#include "SegmentationRun.h"
#include "StopSignals.h"
#include "TracheaSearch.h"
#include "UsableCpus.h"
#include "VolumeFiles.h"
#include "VolumeReader.h"
#include "VolumeWriter.h"

namespace fs = std::filesystem;
using orvane::cli::Options;
using orvane::cli::SeedArgument;

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A failure of the run; what() names the file or argument and the reason.
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Library messages may span lines or hold control characters: one printable line.
std::string oneLine(const std::string &text) {
    return orvane::messageLine(text);
}

// Where this program's own messages go: standard error, or a copy of it once the libraries'
// console output is discarded.
FILE *reportStream = stderr;

// ITK, GDCM and the NIfTI library print warnings and errors to standard error themselves. Every
// failure is reported here in one line, so theirs go to /dev/null from now on.
void discardLibraryConsoles() {
    itk::Object::GlobalWarningDisplayOff();
    const int copy = dup(STDERR_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    FILE *report = copy >= 0 && null >= 0 ? fdopen(copy, "w") : nullptr;
    if (report && dup2(null, STDERR_FILENO) >= 0) {
        reportStream = report;
    } else if (report) {
        std::fclose(report);
    } else if (copy >= 0) {
        close(copy);
    }
    if (null >= 0) {
        close(null);
    }
}

// A bar on standard error while a propagation runs, redrawn at most every 100 ms; only on a
// terminal.
class ProgressBar {
public:
    explicit ProgressBar(bool enabled) : enabled_(enabled) {}
    ~ProgressBar() { finish(); }
    ProgressBar(const ProgressBar &) = delete;
    ProgressBar &operator=(const ProgressBar &) = delete;

    orvane::ConnectivityProgress forRun(const char *label) {
        if (!enabled_) {
            return {};
        }
        return [this, label](int level) {
            update(label, (orvane::kConnectivityTop - level) * 100 / orvane::kConnectivityTop);
        };
    }
    // The same bar for a mask filter's fraction done.
    std::function<void(float)> forFilter(const char *label) {
        if (!enabled_) {
            return {};
        }
        return [this, label](float fraction) {
            update(label, std::clamp(static_cast<int>(fraction * 100), 0, 100));
        };
    }
    // Clears the bar's line.
    void finish() {
        if (drawn_) {
            std::fputs("\r\033[K", reportStream);
            std::fflush(reportStream);
            drawn_ = false;
        }
    }

private:
    // Redraws at most every 100 ms, and only for a new percentage.
    void update(const char *label, int percent) {
        const auto now = Clock::now();
        if (drawn_ && (percent == percent_ || now - last_ < std::chrono::milliseconds(100))) {
            return;
        }
        last_ = now;
        draw(label, percent);
    }

    void draw(const char *label, int percent) {
        constexpr int kWidth = 40;
        const int filled = percent * kWidth / 100;
        std::fprintf(reportStream, "\r%-8s [%s%s] %3d%%", label, std::string(filled, '#').c_str(),
                     std::string(kWidth - filled, ' ').c_str(), percent);
        std::fflush(reportStream);
        drawn_ = true;
        percent_ = percent;
    }

    bool enabled_;
    bool drawn_ = false;
    int percent_ = -1;
    Clock::time_point last_;
};

std::string sizeText(const orvane::CtImage *ct) {
    const auto size = ct->GetBufferedRegion().GetSize();
    return std::to_string(size[0]) + " x " + std::to_string(size[1]) + " x " +
           std::to_string(size[2]);
}

// Linear indices of the seeds; a seed outside the volume is a failure naming it.
std::vector<int> linearSeeds(const std::vector<SeedArgument> &given, const char *option,
                             const orvane::CtImage *ct, const std::string &input) {
    const auto size = ct->GetBufferedRegion().GetSize();
    std::vector<int> seeds;
    for (const SeedArgument &s : given) {
        const long long at[3] = {s.x, s.y, s.z};
        for (int d = 0; d < 3; ++d) {
            if (at[d] < 0 || at[d] >= static_cast<long long>(size[d])) {
                throw Failure(std::string(option) + " " + s.text + ": outside the volume (" +
                              input + " has " + sizeText(ct) + " voxels, indices from 0)");
            }
        }
        const orvane::VoxelIndex v{static_cast<int>(s.x), static_cast<int>(s.y),
                                   static_cast<int>(s.z)};
        seeds.push_back(
            orvane::linearIndex(v, static_cast<int>(size[0]), static_cast<int>(size[1])));
    }
    return seeds;
}

using Json = nlohmann::ordered_json;

Json seedsJson(const std::vector<int> &seeds, const orvane::CtImage *ct) {
    const auto size = ct->GetBufferedRegion().GetSize();
    Json out = Json::array();
    for (const int s : seeds) {
        const orvane::VoxelIndex v =
            orvane::decodeSeed(s, static_cast<int>(size[0]), static_cast<int>(size[1]));
        out.push_back({v.x, v.y, v.z});
    }
    return out;
}

// A volume as the text lines print it: six significant digits.
std::string volumeText(float ml) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", static_cast<double>(ml));
    return buf;
}

// The same figure in the JSON object.
double shownVolume(float ml) {
    return std::strtod(volumeText(ml).c_str(), nullptr);
}

// Milliseconds to a tenth, or null for a stage that did not run.
Json msJson(const std::optional<double> &ms) {
    return ms ? Json(std::round(*ms * 10.0) / 10.0) : Json(nullptr);
}

// [{"filter":"median","radius":2},{"filter":"gaussian","variance":2},...]
Json postJson(const std::vector<orvane::MaskFilterStep> &steps) {
    Json out = Json::array();
    for (const orvane::MaskFilterStep &step : steps) {
        const bool variance = step.kind == orvane::MaskFilterKind::Gaussian;
        out.push_back({{"filter", orvane::maskFilterName(step.kind)},
                       {variance ? "variance" : "radius", step.value}});
    }
    return out;
}

// {"sides":2,"right":{"volume_ml":..,"mean_hu":..,...},"left":{..},"both":{..}}
Json lungsJson(const orvane::LungSides &sides, const orvane::LungDensityReport &r) {
    Json out;
    out["sides"] = sides.sides;
    for (const orvane::LungPart &part : orvane::lungParts(r)) {
        Json one;
        for (const orvane::LungFigureColumn &c : orvane::lungFigureColumns()) {
            one[c.key] = std::strtod(orvane::figureText(c.value(*part.figures), c.decimals).c_str(),
                                     nullptr);
        }
        one["voxels"] = part.figures->voxels;
        out[part.key] = one;
    }
    return out;
}

// The table --csv names may be no file of the input or an output.
void checkTablePath(const std::string &csv, const std::vector<fs::path> &inputFiles,
                    const std::vector<std::vector<fs::path>> &outputFiles) {
    const std::vector<fs::path> table = {fs::path(csv)};
    const fs::path input = orvane::sharedFile(table, inputFiles);
    if (!input.empty()) {
        throw orvane::cli::UsageError("--csv " + csv + ": the same file as INPUT (" +
                                      input.filename().string() + ")");
    }
    for (const auto &files : outputFiles) {
        if (!orvane::sharedFile(table, files).empty()) {
            throw orvane::cli::UsageError("--csv " + csv + ": the same file as an output");
        }
    }
}

void appendCsv(const Options &o, const orvane::LungSides &sides,
               const orvane::LungDensityReport &figures, float tracheaMl) {
    if (o.csv.empty()) {
        return;
    }
    try {
        orvane::appendTableRow(o.csv, orvane::lungCsvHeader(),
                               orvane::lungCsvRow(o.input, sides.sides, figures, tracheaMl));
    } catch (const std::runtime_error &e) {
        throw Failure(std::string("--csv ") + e.what());
    }
}

// Flushes standard output; a full disk or a closed pipe there is a failure too.
int finishOutput() {
    std::cout.flush();
    if (!std::cout) {
        throw Failure("standard output: cannot be written");
    }
    return 0;
}

int run(const Options &o) {
    const auto started = Clock::now();
    // Outputs first: a run that cannot write its result does not start.
    const std::pair<const char *, std::string> outputs[] = {
        {"-o", o.mask},
        {"--connectivity-out", o.connectivityOut},
        {"--trachea-object", o.tracheaObject},
        {"--labels-out", o.labelsOut}};
    // No output may write a file of the input or of another output, however it is spelt: a
    // pair's other file, a detached header's data, another case, a link.
    const std::vector<fs::path> inputFiles = orvane::volumeFiles(o.input, false);
    std::vector<std::vector<fs::path>> outputFiles(std::size(outputs));
    for (std::size_t i = 0; i < std::size(outputs); ++i) {
        if (outputs[i].second.empty()) {
            continue;
        }
        const std::string given = std::string(outputs[i].first) + " " + outputs[i].second;
        outputFiles[i] = orvane::volumeFiles(outputs[i].second, true);
        const fs::path input = orvane::sharedFile(outputFiles[i], inputFiles);
        if (!input.empty()) {
            throw orvane::cli::UsageError(given + ": the same file as INPUT (" +
                                          input.filename().string() + ")");
        }
        for (std::size_t j = 0; j < i; ++j) {
            const fs::path other = orvane::sharedFile(outputFiles[i], outputFiles[j]);
            if (!other.empty()) {
                throw orvane::cli::UsageError(given + ": the same file as " + outputs[j].first +
                                              " (" + other.filename().string() + ")");
            }
        }
        orvane::checkVolumeWritable(outputs[i].second);
    }
    if (!o.csv.empty()) {
        checkTablePath(o.csv, inputFiles, outputFiles);
    }

    auto t = Clock::now();
    const orvane::CtImage::Pointer ct = orvane::readVolumeOrSeries(o.input);
    const double readMs = millisecondsSince(t);
    const auto size = ct->GetBufferedRegion().GetSize();
    const std::uint64_t voxels = static_cast<std::uint64_t>(size[0]) * size[1] * size[2];
    if (voxels > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
        throw Failure(o.input + ": " + sizeText(ct) +
                      " voxels, more than the segmentation takes (" +
                      std::to_string(std::numeric_limits<int>::max()) + ")");
    }
    // Every figure printed must be a finite number: a volume whose voxels could add up beyond
    // what a volume in millilitres holds is refused before the run.
    const auto spacing = ct->GetSpacing();
    const double voxelMm3 = spacing[0] * spacing[1] * spacing[2];
    if (!std::isfinite(voxelMm3) ||
        !(double(voxels) * voxelMm3 <= std::numeric_limits<float>::max())) {
        throw Failure(o.input + ": voxel spacing " + std::to_string(spacing[0]) + " x " +
                      std::to_string(spacing[1]) + " x " + std::to_string(spacing[2]) +
                      " mm too large for a volume in millilitres");
    }
    // Beside the CT volume, a lung run holds the mask and the queues, about 2 bytes a voxel: its
    // map takes the CT values' memory (the propagation's working map too), as nothing needs them
    // afterwards. A trachea run goes first, on a map of the box its propagation reaches (on a
    // chest scan the airways' box, about a byte a voxel with its objects), and leaves only its
    // objects' box. The mask filters hold the mask, their result and a few bytes a voxel of
    // counts, beside a lung map kept for --connectivity-out. Refused now rather than half-way.
    const bool withTrachea = !o.tracheaSeeds.empty();
    const std::uint64_t postPerVoxel = o.post.empty() ? 0 : 4;
    // The lung figures (for --json and --csv; --labels-out needs only the split) keep the CT
    // values, in 16 bits, when the map takes their memory.
    const bool figuresWanted = o.json || !o.csv.empty();
    const bool splitWanted = figuresWanted || !o.labelsOut.empty();
    const std::uint64_t perVoxel =
        std::max<std::uint64_t>((figuresWanted ? 4 : 2) + (withTrachea ? 1 : 0), postPerVoxel);
    const std::uint64_t available = orvane::availableMemoryBytes();
    if (available && voxels > available / perVoxel) {
        throw Failure(o.input + ": the segmentation of " + sizeText(ct) + " voxels needs about " +
                      std::to_string((voxels * perVoxel) >> 20) +
                      " MB more memory than is available (" + std::to_string(available >> 20) +
                      " MB)");
    }
    std::vector<int> seeds = linearSeeds(o.seeds, "--seed", ct, o.input);
    std::vector<int> tracheaSeeds = linearSeeds(o.tracheaSeeds, "--trachea-seed", ct, o.input);

    ProgressBar bar(!o.quiet && isatty(fileno(reportStream)));
    std::ostream *seedLines = o.json ? nullptr : &std::cout;

    // The trachea run, as the second Segment in trachea mode (its own seeds only), runs first
    // while the CT values are there; its lines, its failure and its marks on the lung mask come
    // after the lung run, as they would after a run of its own.
    std::optional<double> tracheaMs;
    std::optional<orvane::TracheaRun> trachea;
    std::vector<int> tracheaVoxels, objectFileVoxels;
    std::ostringstream tracheaLines;
    std::exception_ptr tracheaFailure;
    if (withTrachea) {
        // Buffers of the box's size, freed, would raise glibc's mmap threshold, and the lung
        // run's buffers below it would then stay in the heap once freed: the threshold stays at
        // its default.
        mallopt(M_MMAP_THRESHOLD, 128 * 1024);
        t = Clock::now();
        orvane::ConnectivityRun tracheaRun;
        tracheaRun.mean = -970;
        tracheaRun.sigma = o.sigma;
        tracheaRun.threads = o.threads;
        tracheaRun.automaticSeed = false;
        tracheaRun.moveSeedsToLumen = true;
        tracheaRun.tracheaSearchLevels = true;
        tracheaRun.seedLines = seedLines ? &tracheaLines : nullptr;
        tracheaRun.progress = bar.forRun("trachea");
        try {
            const orvane::CtImage::Pointer tracheaMap =
                orvane::runConnectivity(ct, tracheaSeeds, tracheaRun);
            bar.finish();
            try {
                trachea = orvane::findTrachea(ct, tracheaMap);
            } catch (const std::runtime_error &) {
                throw Failure("--trachea-seed: no trachea was found from these seeds in " +
                              o.input);
            }
            // Kept as voxel lists through the lung run: the objects' box may be wide.
            tracheaVoxels = orvane::objectVoxels(trachea->search.object);
            if (!o.tracheaObject.empty()) {
                objectFileVoxels = orvane::objectVoxels(trachea->search.unfiltered);
            }
            trachea->search.object = nullptr;
            trachea->search.unfiltered = nullptr;
        } catch (...) {
            tracheaFailure = std::current_exception();
        }
        bar.finish();
        tracheaMs = millisecondsSince(t);
    }

    // The lung run, as Segment: the given seeds or the automatic one.
    t = Clock::now();
    orvane::ConnectivityRun lungRun;
    lungRun.mean = o.mean;
    lungRun.sigma = o.sigma;
    lungRun.threads = o.threads;
    lungRun.automaticSeed = seeds.empty();
    lungRun.checkLungMask = true;
    lungRun.seedLines = seedLines;
    lungRun.progress = bar.forRun("lungs");
    orvane::ConnectivityRunReport lungReport;
    lungRun.report = &lungReport;
    orvane::MaskImage::Pointer mask = orvane::maskOnGrid(ct);
    lungRun.lungMask = mask;
    orvane::CtImage::Pointer map;
    // Nothing reads the CT values after the lung run but the lung figures: the map takes their
    // memory, and the figures read a 16-bit copy (or the values kept, on a scan of fractional
    // HU).
    orvane::WholeHu wholeHu;
    if (figuresWanted) {
        wholeHu = orvane::wholeHuValues(ct, o.threads);
    }
    const bool ctKept = figuresWanted && !wholeHu;
    try {
        map = ctKept ? orvane::runConnectivity(ct, seeds, lungRun)
                     : orvane::runConnectivityInPlace(ct, seeds, lungRun);
    } catch (const orvane::NoSeedError &e) {
        throw Failure(o.input + ": no automatic seed was found: " + e.what() +
                      "; give one with --seed");
    } catch (const orvane::LungMaskOutsideBody &e) {
        throw Failure(o.input + ": the automatic seeds grew into the air around the body (" +
                      e.what() + "); give a seed in each lung with --seed");
    }
    bar.finish();
    if (o.connectivityOut.empty()) {
        map = nullptr;
    }
    if (withTrachea) {
        std::cout << tracheaLines.str() << std::flush;
        if (tracheaFailure) {
            std::rethrow_exception(tracheaFailure);
        }
        trachea->marked = orvane::markTrachea(tracheaVoxels, mask);
    }

    // The mask filters, in the order given, on the mask as it stands (trachea marks included).
    std::optional<double> postMs;
    if (!o.post.empty()) {
        t = Clock::now();
        for (const orvane::MaskFilterStep &step : o.post) {
            orvane::FilterProgress progress(bar.forFilter(orvane::maskFilterName(step.kind)));
            mask = orvane::applyMaskFilter(*mask, step, &progress);
            bar.finish();
        }
        postMs = millisecondsSince(t);
    }
    // The lung voxels of the written mask: those the run reached, unless the trachea or a
    // filter changed the mask.
    const std::int64_t lungVoxels = trachea || !o.post.empty()
                                        ? orvane::countLabel(mask, orvane::kLungLabel)
                                        : lungReport.reached;
    const float lungMl = orvane::voxelsToMillilitres(lungVoxels, spacing);
    const float tracheaMl = trachea ? orvane::voxelsToMillilitres(trachea->marked, spacing) : 0.0f;

    // Right and left lung and their density figures, on the mask as written, when asked for.
    t = Clock::now();
    orvane::LungSides sides;
    orvane::LungDensityReport figures;
    if (splitWanted) {
        sides = orvane::splitLungs(mask, o.threads);
    }
    if (figuresWanted) {
        figures = ctKept ? orvane::lungDensity(ct, sides.labels, o.threads)
                         : orvane::lungDensity(wholeHu.values.get(), sides.labels, o.threads);
    }
    wholeHu.values.reset();
    const std::optional<double> figuresMs =
        splitWanted ? std::optional<double>(millisecondsSince(t)) : std::nullopt;

    t = Clock::now();
    // The outputs, each written and checked under a temporary name; moved into place as one set
    // once the run has succeeded and its report is out, so that a failed run leaves every
    // earlier file.
    orvane::CommitUnit written;
    if (!o.connectivityOut.empty()) {
        written.add(orvane::stageFloatVolume(map, o.connectivityOut));
    }
    if (trachea && !o.tracheaObject.empty()) {
        // The object before its median, 128 on the CT's grid.
        const orvane::MaskImage::Pointer object = orvane::maskOnGrid(ct);
        object->FillBuffer(0);
        orvane::markTrachea(objectFileVoxels, object);
        written.add(orvane::stageByteVolume(object, o.tracheaObject));
    }
    if (!o.labelsOut.empty()) {
        written.add(orvane::stageByteVolume(sides.labels, o.labelsOut));
    }
    written.add(orvane::stageByteVolume(mask, o.mask));
    const double writeMs = millisecondsSince(t);

    std::vector<std::string> warnings;
    if (!sides.note.empty()) {
        warnings.push_back(sides.note);
    }
    if (!lungReport.lungMaskWarning.empty()) {
        warnings.push_back("--seed: " + lungReport.lungMaskWarning +
                           "; the seeds given may lie outside the lungs");
    }
    if (!o.json) {
        for (const std::string &w : warnings) {
            std::fprintf(reportStream, "orvane-segment: warning: %s\n", oneLine(w).c_str());
        }
        std::cout << "Lung field volume = " << volumeText(lungMl) << " ml\n";
        if (trachea) {
            std::cout << "Trachea volume = " << volumeText(tracheaMl) << " ml\n";
        }
        finishOutput();
        appendCsv(o, sides, figures, tracheaMl);
        written.commit();
        return 0;
    }
    Json json;
    json["input"] = o.input;
    json["mask"] = o.mask;
    json["dims"] = {size[0], size[1], size[2]};
    json["spacing"] = {spacing[0], spacing[1], spacing[2]};
    json["mean"] = o.mean;
    json["sigma"] = o.sigma;
    json["seeds"] = seedsJson(seeds, ct);
    json["trachea_seeds"] = seedsJson(tracheaSeeds, ct);
    json["lung_volume_ml"] = shownVolume(lungMl);
    json["trachea_volume_ml"] = trachea ? Json(shownVolume(tracheaMl)) : Json(nullptr);
    json["trachea_threshold"] = trachea ? Json(trachea->search.threshold) : Json(nullptr);
    json["lungs"] = lungsJson(sides, figures);
    json["post"] = postJson(o.post);
    json["warnings"] = warnings;
    json["time_ms"] = {{"read", msJson(readMs)},
                       {"seed", msJson(lungReport.seedMs)},
                       {"propagation", msJson(lungReport.propagationMs)},
                       {"trachea", msJson(tracheaMs)},
                       {"post", msJson(postMs)},
                       {"figures", msJson(figuresMs)},
                       {"write", msJson(writeMs)},
                       {"total", msJson(millisecondsSince(started))}};
    // Names that are not UTF-8 come out with U+FFFD for their bad bytes.
    std::cout << json.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
    finishOutput();
    appendCsv(o, sides, figures, tracheaMl);
    written.commit();
    return 0;
}

// Said on the stop thread when SIGINT or SIGTERM ends the run (a progress bar's line cleared),
// written past the stream's buffer and its lock, which the run's thread may hold.
void reportStop(int signal) {
    const int fd = fileno(reportStream);
    const std::string line = std::string(isatty(fd) ? "\r\033[K" : "") +
                             "orvane-segment: stopped by " +
                             (signal == SIGINT ? "SIGINT" : "SIGTERM") + "\n";
    if (write(fd, line.data(), line.size()) < 0) {
        // nowhere to say it
    }
}

// One line: the message, then the image library's own text when a library stopped on the file.
int fail(const std::string &message, const std::string &details = {}) {
    std::fprintf(reportStream, "orvane-segment: %s\n",
                 oneLine(details.empty() ? message : message + ". Details: " + details).c_str());
    std::fflush(reportStream);
    return 1;
}

int usageError(const std::string &message) {
    std::fprintf(reportStream, "orvane-segment: %s\n%s", oneLine(message).c_str(),
                 orvane::cli::usageText());
    std::fflush(reportStream);
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    Options options;
    try {
        options = orvane::cli::parseCommandLine(argc, argv);
    } catch (const orvane::cli::UsageError &e) {
        return usageError(e.what());
    }
    if (options.help) {
        std::cout << orvane::cli::helpText();
        return 0;
    }
    if (options.version) {
        std::cout << orvane::cli::versionText() << "\n";
        return 0;
    }
    discardLibraryConsoles();
    // Before any thread starts: the stop signals are taken by a thread of their own.
    orvane::stopOnSignals(reportStop);
    // ITK's filters and the reader's conversion follow the same count as the propagation.
    itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(
        options.threads > 0 ? options.threads : orvane::usableCpuCount());
    const std::string &input = options.input;
    try {
        return run(options);
    } catch (const orvane::cli::UsageError &e) {
        return usageError(e.what());
    } catch (const orvane::VolumeReadError &e) {
        return fail(e.what(), e.details());
    } catch (const orvane::VolumeWriteError &e) {
        return fail(e.what(), e.details());
    } catch (const Failure &e) {
        return fail(e.what());
    } catch (const std::bad_alloc &) {
        return fail(input + ": not enough memory for the segmentation");
    } catch (const itk::ExceptionObject &e) {
        return fail(input + ": the image library stopped the segmentation",
                    orvane::plainLibraryMessage(e.GetDescription()));
    } catch (const std::exception &e) {
        return fail(input + ": " + e.what());
    } catch (...) {
        return fail(input + ": the segmentation failed for an unknown reason");
    }
}

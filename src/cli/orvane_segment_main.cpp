// orvane-segment: the lung (and trachea) segmentation of the Segment button, without a display.
#include <fcntl.h>
#include <itkMultiThreaderBase.h>
#include <itkObject.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "ImageTypes.h"
#include "Json.h"
#include "MaskMeasurement.h"
#include "SeedList.h"
#include "SegmentationRun.h"
#include "VolumeReader.h"
#include "VolumeWriter.h"

#ifndef ORVANE_VERSION
#define ORVANE_VERSION "unknown"
#endif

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

// Library messages may span lines: one line, runs of white space made one blank.
std::string oneLine(const std::string &text) {
    std::string out;
    bool blank = false;
    for (const char c : text) {
        if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
            blank = !out.empty();
        } else {
            if (blank) {
                out += ' ';
            }
            blank = false;
            out += c;
        }
    }
    return out.empty() ? "unknown failure" : out;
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
            const auto now = Clock::now();
            const int percent = (orvane::kConnectivityTop - level) * 100 / orvane::kConnectivityTop;
            if (drawn_ && (percent == percent_ || now - last_ < std::chrono::milliseconds(100))) {
                return;
            }
            last_ = now;
            draw(label, percent);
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

std::string seedsJson(const std::vector<int> &seeds, const orvane::CtImage *ct) {
    const auto size = ct->GetBufferedRegion().GetSize();
    std::string out = "[";
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        const orvane::VoxelIndex v =
            orvane::decodeSeed(seeds[i], static_cast<int>(size[0]), static_cast<int>(size[1]));
        out += (i ? ",[" : "[") + std::to_string(v.x) + "," + std::to_string(v.y) + "," +
               std::to_string(v.z) + "]";
    }
    return out + "]";
}

std::string volumeText(float ml) {
    return orvane::cli::jsonNumber(static_cast<double>(ml), "%g");
}

std::string msJson(const std::optional<double> &ms) {
    return ms ? orvane::cli::jsonNumber(*ms, "%.1f") : "null";
}

// The mask as the view commits it: connectivity 1..10000 -> 255, everything else 0.
orvane::MaskImage::Pointer commitMask(orvane::CtImage *map) {
    auto threshold = orvane::MaskCommitFilter::New();
    threshold->SetInput(map);
    orvane::setLungMaskRule(threshold);
    threshold->Update();
    orvane::MaskImage::Pointer mask = threshold->GetOutput();
    mask->DisconnectPipeline();
    return mask;
}

// The outputs, each written and checked under a temporary name; moved into place together once
// the run has succeeded and its report is out, so that a failed run leaves every earlier file.
class Outputs {
public:
    void add(orvane::StagedVolume staged) { staged_.push_back(std::move(staged)); }
    void commit() {
        for (auto &s : staged_) {
            s.commit();
        }
    }

private:
    std::vector<orvane::StagedVolume> staged_;
};

bool sameFile(const std::string &a, const std::string &b) {
    std::error_code ec;
    const fs::path pa = fs::weakly_canonical(a, ec);
    if (ec) {
        return a == b;
    }
    const fs::path pb = fs::weakly_canonical(b, ec);
    return ec ? a == b : pa == pb;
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
        {"--trachea-object", o.tracheaObject}};
    for (std::size_t i = 0; i < std::size(outputs); ++i) {
        if (outputs[i].second.empty()) {
            continue;
        }
        if (sameFile(outputs[i].second, o.input)) {
            throw orvane::cli::UsageError(std::string(outputs[i].first) + " " + outputs[i].second +
                                          ": the same file as INPUT");
        }
        for (std::size_t j = 0; j < i; ++j) {
            if (!outputs[j].second.empty() && sameFile(outputs[i].second, outputs[j].second)) {
                throw orvane::cli::UsageError(std::string(outputs[i].first) + " " +
                                              outputs[i].second + ": the same file as " +
                                              outputs[j].first);
            }
        }
        orvane::checkVolumeWritable(outputs[i].second);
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
    // Beside the CT volume, a run holds the integer copy, the propagation's map and queues, then
    // the float map: about 12 bytes a voxel, 4 more while the lung map waits for its write
    // through a trachea run. Refused now rather than by the system half-way.
    const std::uint64_t perVoxel =
        12 + (!o.connectivityOut.empty() && !o.tracheaSeeds.empty() ? 4 : 0);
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

    // The lung run, as Segment: the given seeds or the automatic one.
    t = Clock::now();
    orvane::ConnectivityRun lungRun;
    lungRun.mean = o.mean;
    lungRun.sigma = o.sigma;
    lungRun.threads = o.threads;
    lungRun.automaticSeed = seeds.empty();
    lungRun.seedLines = seedLines;
    lungRun.progress = bar.forRun("lungs");
    orvane::CtImage::Pointer map = orvane::runConnectivity(ct, seeds, lungRun);
    bar.finish();
    if (seeds.empty()) {
        throw Failure(o.input +
                      ": no automatic seed was found in the middle slice; give one with --seed");
    }
    orvane::MaskImage::Pointer mask = commitMask(map);
    if (o.connectivityOut.empty()) {
        map = nullptr;
    }
    const double lungMs = millisecondsSince(t);

    // The trachea run, as the second Segment in trachea mode: its own seeds only, on the mask.
    std::optional<double> tracheaMs;
    std::optional<orvane::TracheaRun> trachea;
    if (!tracheaSeeds.empty()) {
        t = Clock::now();
        orvane::ConnectivityRun tracheaRun;
        tracheaRun.mean = -970;
        tracheaRun.sigma = o.sigma;
        tracheaRun.threads = o.threads;
        tracheaRun.automaticSeed = false;
        tracheaRun.seedLines = seedLines;
        tracheaRun.progress = bar.forRun("trachea");
        orvane::CtImage::Pointer tracheaMap = orvane::runConnectivity(ct, tracheaSeeds, tracheaRun);
        bar.finish();
        try {
            // The object is written with the other outputs, once everything has succeeded.
            trachea = orvane::extractTrachea(tracheaMap, mask, "");
        } catch (const orvane::VolumeWriteError &) {
            throw;
        } catch (const std::runtime_error &) {
            throw Failure("--trachea-seed: no trachea was found from these seeds in " + o.input);
        }
        tracheaMs = millisecondsSince(t);
    }

    const auto spacing = ct->GetSpacing();
    const float lungMl = orvane::voxelsToMillilitres(orvane::countLabel(mask, 255), spacing);
    const float tracheaMl = trachea ? orvane::voxelsToMillilitres(trachea->marked, spacing) : 0.0f;

    t = Clock::now();
    Outputs written;
    if (!o.connectivityOut.empty()) {
        written.add(orvane::stageFloatVolume(map, o.connectivityOut));
    }
    if (trachea && !o.tracheaObject.empty()) {
        written.add(orvane::stageByteVolume(trachea->search.unfiltered, o.tracheaObject));
    }
    written.add(orvane::stageByteVolume(mask, o.mask));
    const double writeMs = millisecondsSince(t);

    if (!o.json) {
        std::cout << "Lung field volume = " << lungMl << " ml\n";
        if (trachea) {
            std::cout << "Trachea volume = " << tracheaMl << " ml\n";
        }
        finishOutput();
        written.commit();
        return 0;
    }
    using orvane::cli::jsonNumber;
    using orvane::cli::jsonString;
    std::ostringstream json;
    json << "{\"input\":" << jsonString(o.input) << ",\"mask\":" << jsonString(o.mask)
         << ",\"dims\":[" << size[0] << "," << size[1] << "," << size[2] << "],\"spacing\":["
         << jsonNumber(spacing[0], "%.10g") << "," << jsonNumber(spacing[1], "%.10g") << ","
         << jsonNumber(spacing[2], "%.10g") << "],\"mean\":" << o.mean << ",\"sigma\":" << o.sigma
         << ",\"seeds\":" << seedsJson(seeds, ct)
         << ",\"trachea_seeds\":" << seedsJson(tracheaSeeds, ct)
         << ",\"lung_volume_ml\":" << volumeText(lungMl)
         << ",\"trachea_volume_ml\":" << (trachea ? volumeText(tracheaMl) : "null")
         << ",\"trachea_threshold\":"
         << (trachea ? std::to_string(trachea->search.threshold) : "null")
         << ",\"time_ms\":{\"read\":" << msJson(readMs) << ",\"propagation\":" << msJson(lungMs)
         << ",\"trachea\":" << msJson(tracheaMs) << ",\"write\":" << msJson(writeMs)
         << ",\"total\":" << msJson(millisecondsSince(started)) << "}}\n";
    std::cout << json.str();
    finishOutput();
    written.commit();
    return 0;
}

int fail(const std::string &message) {
    std::fprintf(reportStream, "orvane-segment: %s\n", oneLine(message).c_str());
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
        std::cout << "orvane-segment " ORVANE_VERSION "\n";
        return 0;
    }
    discardLibraryConsoles();
    if (options.threads > 0) {
        itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(options.threads);
    }
    const std::string &input = options.input;
    try {
        return run(options);
    } catch (const orvane::cli::UsageError &e) {
        return usageError(e.what());
    } catch (const orvane::VolumeReadError &e) {
        return fail(e.what());
    } catch (const orvane::VolumeWriteError &e) {
        return fail(e.what());
    } catch (const Failure &e) {
        return fail(e.what());
    } catch (const std::bad_alloc &) {
        return fail(input + ": not enough memory for the segmentation");
    } catch (const itk::ExceptionObject &e) {
        return fail(input + ": " + e.GetDescription());
    } catch (const std::exception &e) {
        return fail(input + ": " + e.what());
    } catch (...) {
        return fail(input + ": the segmentation failed for an unknown reason");
    }
}

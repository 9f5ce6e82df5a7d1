// Times each mask filter on the lung mask of the 512 x 512 x 300 phantom (radius 2, variance
// 2) with 1 and 2 threads, each case in a process of its own so that its peak memory is its
// own; also the gaps between progress reports, which set how often the window can repaint.
//
//   mask_filter_run_bench [--threads 1,2] [--filters median,fill-holes,...] [--value 2]
#include <itkMultiThreaderBase.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchMeasures.h"
#include "ChestPhantom.h"
#include "MaskFilters.h"
#include "MaskHistory.h"
#include "MaskMeasurement.h"
#include "PhantomFixtures.h"

using namespace orvane;
using bench::Clock;
namespace fs = std::filesystem;

namespace {

using bench::msSince;
using bench::peakMegabytes;

// Splits at commas: "1,2" gives "1" and "2". An empty list gives no items, so the loops in main
// then run no case; an empty item between two commas is kept, while a comma at the very end adds
// nothing.
std::vector<std::string> split(const std::string &list) {
    std::vector<std::string> items;
    std::stringstream in(list);
    for (std::string item; std::getline(in, item, ',');) {
        items.push_back(item);
    }
    return items;
}

// Compares the name with maskFilterName of each kind, so the command line takes exactly the names
// the filters report. On false, kind is left unwritten, and the caller must test the result before
// using it.
bool kindNamed(const std::string &name, MaskFilterKind &kind) {
    for (const MaskFilterKind k :
         {MaskFilterKind::Median, MaskFilterKind::HoleFilling, MaskFilterKind::Gaussian,
          MaskFilterKind::Dilate, MaskFilterKind::Erode}) {
        if (name == maskFilterName(k)) {
            kind = k;
            return true;
        }
    }
    return false;
}

// One case, in this process: read the mask, run the filter, print one line.
int runCase(const std::string &maskPath, const std::string &filter, int value, int threads) {
    MaskFilterKind kind;
    if (!kindNamed(filter, kind)) {
        std::fprintf(stderr, "unknown filter %s\n", filter.c_str());
        return 2;
    }
    // applyMaskFilter takes no thread count, so ITK's global default is how the case's count is
    // passed on; it has to be set before the filter runs.
    itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(threads);
    const MaskImage::Pointer mask = test::readImage<MaskImage>(maskPath);
    // Taken after the mask is read. A high-water mark never falls, so the later difference is 0
    // when the filter stays below the peak that reading already reached.
    const double before = peakMegabytes();

    const auto start = Clock::now();
    // Starting at the start of the run makes the wait for the first report count as a gap too.
    auto last = start;
    double maxGap = 0;
    int reports = 0;
    // The gaps between progress events on this thread, and those between changes of the
    // fraction another thread reads (as the window polls it every 30 ms).
    FilterProgress progress([&](float) {
        const auto now = Clock::now();
        maxGap = std::max(maxGap, std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
        ++reports;
    });
    // Atomic because this thread sets it while the poller reads it.
    std::atomic<bool> done{false};
    double maxPolledGap = 0;
    // The poller holds references to locals of this function, so it must be joined before they are
    // used again or go out of scope.
    std::thread poller([&] {
        float seen = 0;
        auto changed = Clock::now();
        while (!done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            const float now = progress.fraction();
            // A gap is recorded only when a change ends it: the first runs from the poller's start
            // to the first non-zero fraction, and the time after the last change is not counted.
            // With a look every 30 ms, shorter gaps cannot be told apart.
            if (now != seen) {
                seen = now;
                maxPolledGap = std::max(maxPolledGap, msSince(changed));
                changed = Clock::now();
            }
        }
    });
    const MaskImage::Pointer result = applyMaskFilter(*mask, {kind, value}, &progress);
    done = true;
    // After the join maxPolledGap can be read without a race. The poller may first have to finish
    // its sleep, so the total time can include up to about 30 ms of waiting.
    poller.join();
    const double ms = msSince(start);
    // Closes the last gap, from the final report to here. With no report at all it is the whole
    // run.
    maxGap =
        std::max(maxGap, std::chrono::duration<double, std::milli>(Clock::now() - last).count());
    std::printf(
        "  %-10s %2d  %2d threads  %9.0f ms  peak %6.0f MB (+%5.0f MB over the mask)  "
        "%4d events, longest gap %6.0f ms (polled %5.0f ms)  -> %lld lung voxels\n",
        filter.c_str(), value, threads, ms, peakMegabytes(), peakMegabytes() - before, reports,
        maxGap, maxPolledGap, static_cast<long long>(countLabel(result, 255)));
    std::fflush(stdout);
    return 0;
}

}  // namespace

// The undo history on the lung mask: 20 filter steps (a step of the whole mask each), then 20
// strokes through 12 axial slices each; the time of a step and of an undo, the memory held.
void undoHistoryFigures(const MaskImage &lungs) {
    // The steps below overwrite voxels in place and lungs is const, so the result of a filter with
    // value 0 serves as the working mask.
    MaskImage::Pointer mask = applyMaskFilter(lungs, {MaskFilterKind::Median, 0}, nullptr);
    MaskHistory history;
    double stepMs = 0, worstStepMs = 0;
    const MaskFilterKind kinds[] = {MaskFilterKind::Dilate, MaskFilterKind::Erode,
                                    MaskFilterKind::Median, MaskFilterKind::Gaussian};
    for (int k = 0; k < 20; ++k) {
        // The kinds repeat every 4 steps and the value every 2, so Dilate and Median get 1 and
        // Erode and Gaussian get 2 each time. The filter runs before the clock starts: only the
        // history's work and the copy are timed.
        const MaskImage::Pointer result =
            applyMaskFilter(*mask, {kinds[k % 4], 1 + k % 2}, nullptr);
        const auto start = Clock::now();
        // The order matters: begin and touchAll come while the mask still holds the old voxels,
        // the copy replaces them, and commit sees the new ones.
        history.begin(*mask);
        history.touchAll(*mask);
        std::copy(result->GetBufferPointer(),
                  result->GetBufferPointer() + result->GetBufferedRegion().GetNumberOfPixels(),
                  mask->GetBufferPointer());
        history.commit(*mask);
        const double ms = msSince(start);
        // Adding a twentieth of each time gives the mean, so the divisor must match the loop
        // count.
        stepMs += ms / 20;
        worstStepMs = std::max(worstStepMs, ms);
    }
    // Read before the strokes, which add steps of their own and can push out the oldest filter
    // steps.
    const std::size_t filterBytes = history.bytes();
    const auto size = mask->GetBufferedRegion().GetSize();
    double strokeMs = 0;
    for (int k = 0; k < 20; ++k) {
        const auto start = Clock::now();
        history.begin(*mask);
        // Each stroke sets 200 voxels in a row of slices 100 to 111, on row 200 + k, so no two
        // strokes share a row. Each slice is touched before its voxels change.
        for (int z = 100; z < 112; ++z) {
            history.touch(*mask, z, z);
            for (int x = 100; x < 300; ++x) {
                // Linear index with x fastest: for z = 100, k = 0, x = 100 on a 512 x 512 slice it
                // is (100 * 512 + 200) * 512 + 100 = 26316900. The mask must have at least 300
                // columns, 220 rows and 112 slices.
                mask->GetBufferPointer()[(z * size[1] + 200 + k) * size[0] + x] = 255;
            }
        }
        history.commit(*mask);
        strokeMs += msSince(start) / 20;
    }
    std::printf("  undo history, 20 filter steps: %.0f ms a step (at most %.0f), %.1f MB held\n",
                stepMs, worstStepMs, filterBytes / 1048576.0);
    std::printf("  20 strokes more (the oldest steps dropped past %zu levels): %.2f ms a stroke, "
                "%.1f MB held\n",
                MaskHistory::kDefaultLevels, strokeMs, history.bytes() / 1048576.0);
    double undoMs = 0;
    // Taken before the loop, so that the bound stays fixed while undo changes the history.
    const std::size_t levels = history.undoLevels();
    for (std::size_t k = 0; k < levels; ++k) {
        const auto start = Clock::now();
        history.undo(*mask);
        undoMs = std::max(undoMs, msSince(start));
    }
    std::printf("  undo of every level: at most %.0f ms each\n", undoMs);
}

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // The child's form of the command line: exactly --case, mask path, filter, value and threads.
    // Anything else takes the parent's path below.
    if (args.size() == 5 && args[0] == "--case") {
        return runCase(args[1], args[2], std::atoi(args[3].c_str()), std::atoi(args[4].c_str()));
    }
    std::string threadList = "1,2";
    std::string filterList = "median,fill-holes,gaussian,dilate,erode";
    std::string value = "2";
    // Options are read in pairs; an unknown one is skipped with its value, and a last option
    // without a value is ignored.
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == "--threads") {
            threadList = args[i + 1];
        } else if (args[i] == "--filters") {
            filterList = args[i + 1];
        } else if (args[i] == "--value") {
            value = args[i + 1];
        }
    }

    // The process id keeps the folders of two runs at the same time apart.
    const fs::path dir =
        fs::temp_directory_path() / ("orvane-mask-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string maskPath = (dir / "lungs.mha").string();
    {
        auto start = Clock::now();
        // The phantom lives only in this block, so the parent has let go of it before the cases
        // start. They get the mask through the file, since exec leaves them none of the parent's
        // memory.
        const Phantom phantom = makeChestPhantom(PhantomParams{});
        test::writeImage(phantom.lungs.GetPointer(), maskPath);
        const auto size = phantom.lungs->GetBufferedRegion().GetSize();
        std::printf("phantom lung mask %zu x %zu x %zu, %lld lung voxels (made in %.0f ms)\n",
                    size[0], size[1], size[2],
                    static_cast<long long>(countLabel(phantom.lungs, 255)), msSince(start));

        undoHistoryFigures(*phantom.lungs);
    }
    // Puts the parent's text ahead of the children's when stdout is a pipe or a file.
    std::fflush(stdout);
    for (const std::string &filter : split(filterList)) {
        for (const std::string &threads : split(threadList)) {
            const pid_t pid = fork();
            if (pid == 0) {
                // Starts this same binary again, wherever it was called from. The line after it is
                // reached only when exec fails, and _exit then leaves without running the parent's
                // exit handlers in the child.
                execl("/proc/self/exe", argv[0], "--case", maskPath.c_str(), filter.c_str(),
                      value.c_str(), threads.c_str(), static_cast<char *>(nullptr));
                _exit(127);
            }
            int status = 0;
            // Waiting here runs the cases one after another, so that they don't compete for the
            // CPUs.
            waitpid(pid, &status, 0);
        }
    }
    fs::remove_all(dir);
    return 0;
}

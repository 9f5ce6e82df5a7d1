// The whole command-line lung run (read, seed, propagation, mask written) from an Analyze file,
// timed as processes side by side with ITK's single-thread flood fill
// (itk::ConnectedThresholdImageFilter, 26-connected, from the same seeds, with the HU range of the
// voxels the run reaches, so that it covers at least the same lungs). Two phantoms: the
// 512 x 512 x 300 one, whose lungs connect through the airways (one automatic seed), and a
// 512 x 512 x 200 one whose left bronchus ends blind, so that each lung grows from a seed of its
// own (every automatic seed goes to the flood fill too).
//
//   whole_run_bench [--binary PATH]... [--repeats N] [--no-load] [--no-gzip]
//
// Each --binary is an orvane-segment to time (default: the one built beside this bench); give
// an older build first to compare before and after in one run. Per binary and phantom:
// 1, 2, 4 and all threads; two threads on a machine of two CPUs (the affinity mask, as taskset
// does) with the default thread count; four runs at once and a busy machine (one spinning process
// per CPU), each with the default threads and with one thread. Then .nii.gz reading and writing
// with zlib (ITK) and libdeflate at several levels. Medians of the repeats; times in ms; peak = the
// child's maximum resident set (VmHWM) over the voxel count; wall = spawn to exit as seen from here
// (the ratio to the flood fill is taken of it), total = the run's own figure, prop = the
// propagation's ratio to the flood fill. After each binary's lung rows of the connected phantom,
// a trachea run (--trachea-seed in the phantom's trachea) with its peak the same way. The
// machine's load average is printed with the figures.
#include <libdeflate.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <itkConnectedThresholdImageFilter.h>
#include <itkImageFileWriter.h>
#include <itkMultiThreaderBase.h>
#include <itkNiftiImageIO.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "AutomaticSeed.h"
#include "ChestPhantom.h"
#include "ConnectivityInput.h"
#include "FuzzyConnectedness.h"
#include "SegmentationRun.h"
#include "UsableCpus.h"
#include "VolumeReader.h"
#include "VolumeWriter.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double median(std::vector<double> v) {
    if (v.empty()) {
        return -1;
    }
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// One finished child: its JSON line's times, the wall time and the peak resident set.
struct RunResult {
    std::map<std::string, double> ms;  // read, seed, propagation, figures, write, total
    double wall = 0;
    double peakBytes = 0;
    bool ok = false;
};

double jsonTime(const std::string &json, const std::string &key) {
    const auto times = json.find("\"time_ms\"");
    const auto at = json.find("\"" + key + "\":", times);
    if (times == std::string::npos || at == std::string::npos) {
        return -1;
    }
    return std::atof(json.c_str() + at + key.size() + 3);
}

struct Child {
    pid_t pid = -1;
    int out = -1;
    Clock::time_point start;
};

// Starts binary with args (posix_spawn: no copy of this large process); cpus > 0 limits the
// child to the first `cpus` CPUs of ours.
Child spawn(const std::string &binary, const std::vector<std::string> &args, int cpus = 0) {
    int pipeFd[2];
    if (pipe(pipeFd) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    cpu_set_t mine;
    sched_getaffinity(0, sizeof mine, &mine);
    if (cpus > 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int i = 0, taken = 0; i < CPU_SETSIZE && taken < cpus; ++i) {
            if (CPU_ISSET(i, &mine)) {
                CPU_SET(i, &set);
                ++taken;
            }
        }
        sched_setaffinity(0, sizeof set, &set);  // inherited by the child
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFd[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFd[0]);
    posix_spawn_file_actions_addclose(&actions, pipeFd[1]);
    std::vector<char *> argv{const_cast<char *>(binary.c_str())};
    for (const std::string &a : args) {
        argv.push_back(const_cast<char *>(a.c_str()));
    }
    argv.push_back(nullptr);
    Child c;
    c.start = Clock::now();
    if (posix_spawn(&c.pid, binary.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
        std::perror("posix_spawn");
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    if (cpus > 0) {
        sched_setaffinity(0, sizeof mine, &mine);
    }
    close(pipeFd[1]);
    c.out = pipeFd[0];
    return c;
}

// The peak resident set so far (VmHWM) of a running child, in bytes; 0 once it has exited.
double highWaterBytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::atof(line.c_str() + 6) * 1024.0;
        }
    }
    return 0;
}

// Waits for the children, polling their peak memory every 2 ms (the spawn shares this process's
// memory until the exec, so the kernel's maxrss of a child would count this process's).
std::vector<RunResult> finishAll(std::vector<Child> &children, double voxels) {
    std::vector<RunResult> results(children.size());
    std::vector<bool> done(children.size(), false);
    std::vector<std::string> text(children.size());
    for (std::size_t left = children.size(); left > 0;) {
        for (std::size_t i = 0; i < children.size(); ++i) {
            if (done[i]) {
                continue;
            }
            const double hwm = highWaterBytes(children[i].pid);
            results[i].peakBytes = std::max(results[i].peakBytes, hwm / voxels);
            int status = 0;
            if (waitpid(children[i].pid, &status, WNOHANG) == children[i].pid) {
                results[i].wall = msSince(children[i].start);
                results[i].ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
                char buf[4096];
                ssize_t n;
                while ((n = read(children[i].out, buf, sizeof buf)) > 0) {
                    text[i].append(buf, static_cast<std::size_t>(n));
                }
                close(children[i].out);
                for (const char *key :
                     {"read", "seed", "propagation", "figures", "trachea", "write", "total"}) {
                    results[i].ms[key] = jsonTime(text[i], key);
                }
                done[i] = true;
                --left;
            }
        }
        usleep(2000);
    }
    return results;
}

RunResult finish(Child &c, double voxels) {
    std::vector<Child> one{c};
    return finishAll(one, voxels).front();
}

struct Scene {
    std::string name;
    fs::path dir, hdr, niigz;
    orvane::Phantom phantom;
    double voxels = 0;
    std::vector<itk::Index<3>> seeds;
    std::int64_t reached = 0;
    short lower = 0, upper = 0;
};

// ITK's flood fill on one thread over the HU range the propagation reaches.
double itkFloodFill(const Scene &s) {
    using Filter = itk::ConnectedThresholdImageFilter<itk::Image<short, 3>, orvane::MaskImage>;
    auto filter = Filter::New();
    filter->SetInput(s.phantom.ct);
    filter->SetLower(s.lower);
    filter->SetUpper(s.upper);
    filter->SetReplaceValue(255);
    filter->SetConnectivity(Filter::ConnectivityEnum::FullConnectivity);
    for (const itk::Index<3> &seed : s.seeds) {
        filter->AddSeed(seed);
    }
    filter->SetNumberOfWorkUnits(1);
    filter->GetMultiThreader()->SetMaximumNumberOfThreads(1);
    const auto t = Clock::now();
    filter->Update();
    return msSince(t);
}

Scene makeScene(const std::string &name, const orvane::PhantomParams &params) {
    Scene s;
    s.name = name;
    s.dir = fs::temp_directory_path() /
            ("orvane-whole-run-bench-" + std::to_string(getpid()) + "-" + name);
    fs::create_directories(s.dir);
    s.hdr = s.dir / "chest.hdr";
    s.niigz = s.dir / "chest.nii.gz";
    s.phantom = orvane::makeChestPhantom(params);
    orvane::writeChestPhantom(s.phantom, s.hdr.string());
    auto writer = itk::ImageFileWriter<itk::Image<short, 3>>::New();
    writer->SetInput(s.phantom.ct);
    writer->SetFileName(s.niigz.string());
    writer->UseCompressionOn();
    writer->Update();

    // The lungs of the run: the automatic seeds and the HU range of the voxels they reach.
    const orvane::CtImage::Pointer ct = orvane::readVolumeOrSeries(s.hdr.string());
    const auto automatic = orvane::findAutomaticSeed(ct);
    if (!automatic.found) {
        std::fprintf(stderr, "no automatic seed in the %s phantom\n", name.c_str());
        std::exit(1);
    }
    std::vector<int> seeds;
    for (const orvane::SeedPoint &seed : automatic.seeds) {
        seeds.push_back(seed.linearIndex);
        s.seeds.push_back({{seed.x, seed.y, seed.z}});
    }
    auto map = orvane::mapOnGrid(ct);
    orvane::computeFuzzyConnectednessMap(ct->GetBufferPointer(),
                                         orvane::connectivityParams(ct, -870, 50), seeds.data(),
                                         static_cast<int>(seeds.size()), map->GetBufferPointer());
    const std::size_t n = ct->GetBufferedRegion().GetNumberOfPixels();
    float lo = 1e9f, hi = -1e9f;
    for (std::size_t i = 0; i < n; ++i) {
        if (map->GetBufferPointer()[i] > 0) {
            ++s.reached;
            lo = std::min(lo, ct->GetBufferPointer()[i]);
            hi = std::max(hi, ct->GetBufferPointer()[i]);
        }
    }
    s.voxels = static_cast<double>(n);
    s.lower = static_cast<short>(lo);
    s.upper = static_cast<short>(hi);
    return s;
}

struct Options {
    std::vector<std::string> binaries;
    int repeats = 5;
    bool load = true, gzip = true;
};

std::vector<std::string> runArgs(const Scene &s, const std::string &input, int threads,
                                 const std::string &tag) {
    std::vector<std::string> a{input, "-o", (s.dir / ("mask-" + tag + ".hdr")).string(), "--json",
                               "--quiet"};
    if (threads > 0) {
        a.push_back("--threads");
        a.push_back(std::to_string(threads));
    }
    return a;
}

void printRow(const char *label, const std::vector<RunResult> &runs, double itk) {
    std::vector<double> wall, peak;
    std::map<std::string, std::vector<double>> parts;
    int failed = 0;
    for (const RunResult &r : runs) {
        failed += !r.ok;
        wall.push_back(r.wall);
        peak.push_back(r.peakBytes);
        for (const auto &kv : r.ms) {
            if (kv.second >= 0) {
                parts[kv.first].push_back(kv.second);
            }
        }
    }
    const auto part = [&](const char *key) {
        const auto it = parts.find(key);
        return it == parts.end() ? -1.0 : median(it->second);
    };
    std::printf(
        "  %-32s wall %6.0f ratio %4.2f | total %6.0f: read %5.0f seed %4.0f propagation "
        "%5.0f (prop %4.2f) figures %4.0f write %4.0f | peak %5.2f B/voxel%s\n",
        label, median(wall), itk > 0 ? median(wall) / itk : -1.0, part("total"), part("read"),
        part("seed"), part("propagation"), itk > 0 ? part("propagation") / itk : -1.0,
        part("figures"), part("write"), median(peak), failed ? "  (FAILED RUNS)" : "");
    std::fflush(stdout);
}

// Children spinning on every CPU we may use, until stopped.
struct BusyMachine {
    std::vector<pid_t> pids;
    explicit BusyMachine(int count) {
        for (int i = 0; i < count; ++i) {
            const pid_t p = fork();
            if (p == 0) {
                volatile unsigned long x = 0;
                for (;;) {
                    x = x + 1;
                }
            }
            pids.push_back(p);
        }
    }
    ~BusyMachine() {
        for (pid_t p : pids) {
            kill(p, SIGKILL);
            waitpid(p, nullptr, 0);
        }
    }
};

void timeBinary(const Scene &s, const std::string &binary, const Options &o, int cpus) {
    std::printf("\n%s, %s phantom\n", binary.c_str(), s.name.c_str());
    std::vector<double> itk;
    const auto series = [&](const char *label, int threads, int affinity) {
        std::vector<RunResult> runs;
        for (int i = 0; i < o.repeats; ++i) {
            itk.push_back(itkFloodFill(s));  // side by side: one flood fill before each run
            Child c = spawn(binary, runArgs(s, s.hdr.string(), threads, "a"), affinity);
            runs.push_back(finish(c, s.voxels));
        }
        printRow(label, runs, median(itk));
    };
    series("1 thread", 1, 0);
    series("2 threads", 2, 0);
    series("4 threads", 4, 0);
    series(("all threads (" + std::to_string(cpus) + ")").c_str(), 0, 0);
    series("2-CPU machine, default threads", 0, 2);
    std::printf("  ITK flood fill, 1 thread: median %.1f ms over %zu runs (load %s)\n", median(itk),
                itk.size(), loadAverage().c_str());
    if (!o.load) {
        return;
    }
    // The default and the one-thread runs taken in turns, so that a change of the load
    // falls on both alike.
    {
        std::vector<RunResult> runs[2];
        for (int i = 0; i < std::max(1, o.repeats / 2); ++i) {
            for (int threads : {0, 1}) {
                std::vector<Child> four;
                for (int k = 0; k < 4; ++k) {
                    four.push_back(
                        spawn(binary, runArgs(s, s.hdr.string(), threads, std::to_string(k))));
                }
                for (const RunResult &r : finishAll(four, s.voxels)) {
                    runs[threads].push_back(r);
                }
            }
        }
        printRow("four at once, default threads", runs[0], median(itk));
        printRow("four at once, 1 thread each", runs[1], median(itk));
    }
    {
        BusyMachine busy(cpus);
        std::vector<RunResult> runs[2];
        for (int i = 0; i < o.repeats; ++i) {
            for (int threads : {0, 1}) {
                Child c = spawn(binary, runArgs(s, s.hdr.string(), threads, "b"));
                runs[threads].push_back(finish(c, s.voxels));
            }
        }
        printRow("busy machine, default threads", runs[0], median(itk));
        printRow("busy machine, 1 thread", runs[1], median(itk));
    }
    std::printf("  (load %s)\n", loadAverage().c_str());
    if (o.gzip) {
        std::vector<RunResult> runs;
        for (int i = 0; i < o.repeats; ++i) {
            Child c = spawn(binary, runArgs(s, s.niigz.string(), 2, "gz"));
            runs.push_back(finish(c, s.voxels));
        }
        printRow(".nii.gz input, 2 threads", runs, median(itk));
    }
}

// The trachea run beside the lung run (--trachea-seed in the middle of the trachea, 5 slices
// from the neck end), with 2 and all threads: wall time, the trachea stage and the peak.
void timeTracheaRun(const Scene &s, const std::string &binary, const Options &o) {
    const auto *trachea = s.phantom.trachea.GetPointer();
    const auto size = trachea->GetLargestPossibleRegion().GetSize();
    long first = 0;
    for (unsigned y = 0; y < size[1]; ++y) {
        for (unsigned x = 0; x < size[0]; ++x) {
            first += trachea->GetPixel({{x, y, 0}}) != 0;
        }
    }
    const long z = first > 0 ? 5 : long(size[2]) - 6;
    long sx = 0, sy = 0, n = 0;
    for (unsigned y = 0; y < size[1]; ++y) {
        for (unsigned x = 0; x < size[0]; ++x) {
            if (trachea->GetPixel({{x, y, z}})) {
                sx += x;
                sy += y;
                ++n;
            }
        }
    }
    if (n == 0) {
        std::printf("  trachea run: no trachea in slice %ld of the phantom\n", z);
        return;
    }
    const std::string seed =
        std::to_string(sx / n) + "," + std::to_string(sy / n) + "," + std::to_string(z);
    for (int threads : {2, 0}) {
        std::vector<RunResult> runs;
        std::vector<double> stage;
        for (int i = 0; i < o.repeats; ++i) {
            std::vector<std::string> args = runArgs(s, s.hdr.string(), threads, "t");
            args.push_back("--trachea-seed");
            args.push_back(seed);
            Child c = spawn(binary, args);
            runs.push_back(finish(c, s.voxels));
            stage.push_back(runs.back().ms["trachea"]);
        }
        const std::string label =
            "trachea run " + seed + ", " + (threads ? "2 threads" : "all threads");
        printRow(label.c_str(), runs, -1);
        std::printf("  %-32s trachea stage %5.0f ms\n", "", median(stage));
    }
    // Without --json (no lung figures, whose 16-bit copy of the CT adds 2 bytes a voxel): the
    // lung run and the trachea run, in turns.
    std::vector<RunResult> lungs, both;
    for (int i = 0; i < o.repeats; ++i) {
        for (const bool trachea : {false, true}) {
            std::vector<std::string> args = runArgs(s, s.hdr.string(), 2, "t");
            args.erase(std::find(args.begin(), args.end(), "--json"));
            if (trachea) {
                args.push_back("--trachea-seed");
                args.push_back(seed);
            }
            Child c = spawn(binary, args);
            (trachea ? both : lungs).push_back(finish(c, s.voxels));
        }
    }
    printRow("lung run, 2 threads, no --json", lungs, -1);
    printRow("trachea run, 2 threads, no --json", both, -1);
}

// .nii.gz: ITK's zlib read against the libdeflate read; the mask written by ITK's writer and by
// writeByteVolume; the mask's voxels deflated whole on one thread by libdeflate and zlib at a few
// levels, for the choice of deflate.
void timeGzip(const Scene &s, int repeats) {
    std::printf("\n.nii.gz (ITK threads: %d)\n",
                itk::MultiThreaderBase::GetGlobalDefaultNumberOfThreads());
    std::vector<double> itkRead, ourRead;
    for (int i = 0; i < repeats; ++i) {
        auto t = Clock::now();
        auto reader = orvane::CtReader::New();
        reader->SetImageIO(itk::NiftiImageIO::New());
        reader->SetFileName(s.niigz.string());
        reader->Update();
        itkRead.push_back(msSince(t));
        t = Clock::now();
        orvane::readVolume(s.niigz.string());
        ourRead.push_back(msSince(t));
    }
    std::printf("  read %s (%.0f MB): ITK zlib %.1f ms, libdeflate + parallel conversion %.1f ms\n",
                s.niigz.filename().c_str(), static_cast<double>(fs::file_size(s.niigz)) / 1e6,
                median(itkRead), median(ourRead));

    const fs::path mask = s.dir / "mask-gz.nii.gz";
    std::vector<double> itkWrite, ourWrite;
    std::uintmax_t itkSize = 0, ourSize = 0;
    for (int i = 0; i < repeats; ++i) {
        auto t = Clock::now();
        auto writer = itk::ImageFileWriter<orvane::MaskImage>::New();
        writer->SetImageIO(itk::NiftiImageIO::New());
        writer->SetInput(s.phantom.lungs);
        writer->SetFileName(mask.string());
        writer->UseCompressionOn();
        writer->Update();
        itkWrite.push_back(msSince(t));
        itkSize = fs::file_size(mask);
        t = Clock::now();
        orvane::writeByteVolume(s.phantom.lungs, mask.string());
        ourWrite.push_back(msSince(t));
        ourSize = fs::file_size(mask);
    }
    std::printf(
        "  mask write: ITK's writer (zlib, one thread) %.1f ms, %.2f MB; writeByteVolume "
        "(.nii, then zlib level 1 in 4 MB slices on all threads) %.1f ms, %.2f MB\n",
        median(itkWrite), static_cast<double>(itkSize) / 1e6, median(ourWrite),
        static_cast<double>(ourSize) / 1e6);
    const unsigned char *bytes = s.phantom.lungs->GetBufferPointer();
    const std::size_t n = s.phantom.lungs->GetBufferedRegion().GetNumberOfPixels();
    for (int level : {1, 3, 6}) {
        libdeflate_compressor *c = libdeflate_alloc_compressor(level);
        std::vector<unsigned char> out(libdeflate_gzip_compress_bound(c, n));
        std::vector<double> times;
        std::size_t size = 0;
        for (int i = 0; i < repeats; ++i) {
            const auto t = Clock::now();
            size = libdeflate_gzip_compress(c, bytes, n, out.data(), out.size());
            times.push_back(msSince(t));
        }
        libdeflate_free_compressor(c);
        std::printf("  mask voxels deflated by libdeflate level %d: %.1f ms, %.2f MB\n", level,
                    median(times), static_cast<double>(size) / 1e6);
    }
    for (int level : {1, 6}) {
        std::vector<unsigned char> out(compressBound(static_cast<uLong>(n)) + 64);
        std::vector<double> times;
        uLongf size = 0;
        for (int i = 0; i < repeats; ++i) {
            size = static_cast<uLongf>(out.size());
            const auto t = Clock::now();
            compress2(out.data(), &size, bytes, static_cast<uLong>(n), level);
            times.push_back(msSince(t));
        }
        std::printf("  mask voxels deflated by zlib level %d: %.1f ms, %.2f MB\n", level,
                    median(times), static_cast<double>(size) / 1e6);
    }
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--binary" && i + 1 < argc) {
            o.binaries.push_back(fs::absolute(argv[++i]).string());
        } else if (a == "--repeats" && i + 1 < argc) {
            o.repeats = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--no-load") {
            o.load = false;
        } else if (a == "--no-gzip") {
            o.gzip = false;
        } else {
            std::fprintf(stderr,
                         "usage: whole_run_bench [--binary PATH]... [--repeats N] [--no-load] "
                         "[--no-gzip]\n");
            return 2;
        }
    }
    if (o.binaries.empty()) {
        o.binaries.push_back(
            (fs::canonical("/proc/self/exe").parent_path().parent_path() / "src/cli/orvane-segment")
                .string());
    }
    const int cpus = orvane::usableCpuCount();
    std::printf("whole_run_bench: %d usable CPUs, %d repeats, load %s\n", cpus, o.repeats,
                loadAverage().c_str());
    orvane::PhantomParams separated;
    separated.sizeZ = 200;
    separated.leftBronchusBlocked = true;
    std::vector<Scene> scenes;
    scenes.push_back(makeScene("connected", orvane::PhantomParams{}));
    scenes.push_back(makeScene("separated", separated));
    for (const Scene &s : scenes) {
        const auto size = s.phantom.ct->GetBufferedRegion().GetSize();
        std::printf("%s phantom %lu x %lu x %lu from %s: %zu seeds", s.name.c_str(),
                    static_cast<unsigned long>(size[0]), static_cast<unsigned long>(size[1]),
                    static_cast<unsigned long>(size[2]), s.hdr.filename().c_str(), s.seeds.size());
        for (const itk::Index<3> &seed : s.seeds) {
            std::printf(" (%ld, %ld, %ld)", static_cast<long>(seed[0]), static_cast<long>(seed[1]),
                        static_cast<long>(seed[2]));
        }
        std::printf("; %.2f M voxels reached; flood fill HU [%d, %d]\n",
                    static_cast<double>(s.reached) / 1e6, s.lower, s.upper);
    }
    for (const Scene &s : scenes) {
        for (const std::string &b : o.binaries) {
            timeBinary(s, b, o, cpus);
            if (&s == &scenes.front()) {
                timeTracheaRun(s, b, o);
            }
        }
    }
    if (o.gzip) {
        timeGzip(scenes.front(), o.repeats);
    }
    for (const Scene &s : scenes) {
        std::error_code ec;
        fs::remove_all(s.dir, ec);
    }
    return 0;
}

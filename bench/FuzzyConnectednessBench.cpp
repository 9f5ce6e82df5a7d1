// Fuzzy connectedness on the 512 x 512 x 300 chest phantom from one seed in the left lung (mean
// -870, sigma 50), side by side:
//   Baseline      a plain transcription of the sweep: affinity() per link, std::deque levels,
//                 stale entries expanded again;
//   Shipped       computeFuzzyConnectedness on one thread, four and all cores (threads:0);
//   ShippedMap    computeFuzzyConnectednessMap, the path of every run: float HU in, the float map
//                 in the same memory as the working map, the reached mask in the last pass;
//   ItkThreshold  itk::ConnectedThresholdImageFilter, 26-connected, from the same seed, with the
//                 HU range of the voxels our map reaches (so it covers at least those).
// Counters: reached = voxels > 0 in the result; B_per_voxel = peak bytes per voxel, i.e. the heap
// high-water mark during the call (operator new is counted) plus the input and output buffers
// the caller holds; heap_B_per_voxel = the heap part alone.
// The setup checks that the shipped maps (one thread, all cores) equal the baseline's and aborts
// if not; every baseline repetition is checked again.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <new>
#include <thread>
#include <vector>

#include <itkConnectedThresholdImageFilter.h>

#include "ChestPhantom.h"
#include "FuzzyConnectedness.h"
#include "HeapAccounting.h"

// ---- the variants --------------------------------------------------------------------------

using namespace orvane;
using orvane::bench::HeapWatch;

namespace {

// The sweep as written: 10001 FIFO levels, seeds at the top, the 26 neighbours in order dx, dy,
// dz, two exponentials per link, stale entries expanded again.
void baselineConnectivity(const int *input, const ConnectivityParams &p, const int *seeds,
                          int seedCount, int *output) {
    std::vector<std::deque<int>> queue(10001);
    for (int i = 0; i < seedCount; ++i) {
        output[seeds[i]] = 10000;
        queue[10000].push_back(seeds[i]);
    }
    int level = 10000;
    if (queue[10000].empty()) {
        return;
    }
    const int dimX = p.dimX, dimY = p.dimY, dimZ = p.dimZ;
    for (;;) {
        const int v0 = queue[static_cast<std::size_t>(level)].front();
        queue[static_cast<std::size_t>(level)].pop_front();
        const int x = v0 % dimX;
        const int y = ((v0 - x) / dimX) % dimY;
        const int z = (v0 - dimX * y - x) / (dimX * dimY);
        const int kappa = output[v0];
        for (int dx = -1; dx <= 1; ++dx) {
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dz = -1; dz <= 1; ++dz) {
                    const int xx = x + dx, yy = y + dy, zz = z + dz;
                    if (xx < 0 || xx >= dimX || yy < 0 || yy >= dimY || zz < 0 || zz >= dimZ) {
                        continue;
                    }
                    const int q = xx + dimX * (yy + dimY * zz);
                    const int a =
                        affinity(input[v0], input[q], dx, dy, dz, p.spacing, p.sigma, p.mean);
                    if (a >= 1) {
                        const int v = std::min(a, kappa);
                        if (v > output[q]) {
                            output[q] = v;
                            queue[static_cast<std::size_t>(v)].push_back(q);
                        }
                    }
                }
            }
        }
        while (level >= 0 && queue[static_cast<std::size_t>(level)].empty()) {
            --level;
        }
        if (level < 0) {
            break;
        }
    }
}

using CtImage = itk::Image<short, 3>;
using LabelImage = itk::Image<unsigned char, 3>;

struct Scene {
    Phantom phantom;
    ConnectivityParams params;
    std::vector<int> input;  // HU as int, as the segmentation passes it
    std::vector<float> hu;   // HU as the CT volume holds them
    int seed = 0;
    CtImage::IndexType seedIndex{};
    std::vector<int> reference;  // the shipped map, one thread
    long long reached = 0;
    short itkLower = 0, itkUpper = 0;
    std::size_t voxels() const { return input.size(); }
};

long long countReached(const std::vector<int> &map) {
    return std::count_if(map.begin(), map.end(), [](int v) { return v > 0; });
}

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "\n*** FuzzyConnectednessBench: %s ***\n\n", what);
    std::fflush(stderr);
    std::abort();
}

// The lungsWithoutVessels voxel nearest (in mm) to the centroid of the left half's lung.
int pickSeed(const Phantom &ph, const ConnectivityParams &p) {
    const unsigned char *mask = ph.lungsWithoutVessels->GetBufferPointer();
    double sx = 0, sy = 0, sz = 0;
    long long count = 0;
    for (int z = 0; z < p.dimZ; ++z) {
        for (int y = 0; y < p.dimY; ++y) {
            for (int x = 0; x < p.dimX / 2; ++x) {
                if (mask[x + p.dimX * (y + static_cast<std::size_t>(p.dimY) * z)]) {
                    sx += x;
                    sy += y;
                    sz += z;
                    ++count;
                }
            }
        }
    }
    if (count == 0) {
        fail("the phantom has no lung voxels");
    }
    const double cx = sx / count, cy = sy / count, cz = sz / count;
    int best = -1;
    double bestD = 1e300;
    for (int z = 0; z < p.dimZ; ++z) {
        for (int y = 0; y < p.dimY; ++y) {
            for (int x = 0; x < p.dimX / 2; ++x) {
                const int i = x + p.dimX * (y + p.dimY * z);
                if (!mask[i]) {
                    continue;
                }
                const double dx = (x - cx) * p.spacing[0], dy = (y - cy) * p.spacing[1],
                             dz = (z - cz) * p.spacing[2];
                const double d = dx * dx + dy * dy + dz * dz;
                if (d < bestD) {
                    bestD = d;
                    best = i;
                }
            }
        }
    }
    return best;
}

std::vector<int> shippedMap(const Scene &s, int threads) {
    ConnectivityParams p = s.params;
    p.threads = threads;
    std::vector<int> out(s.voxels(), 0);
    computeFuzzyConnectedness(s.input.data(), p, &s.seed, 1, out.data());
    return out;
}

const Scene &scene() {
    static const Scene s = [] {
        Scene sc;
        const PhantomParams pp;
        sc.phantom = makeChestPhantom(pp);
        sc.params.dimX = pp.sizeX;
        sc.params.dimY = pp.sizeY;
        sc.params.dimZ = pp.sizeZ;
        sc.params.spacing[0] = pp.spacingX;
        sc.params.spacing[1] = pp.spacingY;
        sc.params.spacing[2] = pp.spacingZ;
        sc.params.sigma = 50;
        sc.params.mean = -870;
        const short *ct = sc.phantom.ct->GetBufferPointer();
        const std::size_t n = static_cast<std::size_t>(pp.sizeX) * pp.sizeY * pp.sizeZ;
        sc.input.assign(ct, ct + n);
        sc.hu.assign(ct, ct + n);
        sc.seed = pickSeed(sc.phantom, sc.params);
        sc.seedIndex[0] = sc.seed % pp.sizeX;
        sc.seedIndex[1] = (sc.seed / pp.sizeX) % pp.sizeY;
        sc.seedIndex[2] = sc.seed / (pp.sizeX * pp.sizeY);

        sc.reference = shippedMap(sc, 1);
        if (shippedMap(sc, 0) != sc.reference) {
            fail("the multi-threaded map differs from the single-threaded one");
        }
        std::vector<int> baseline(n, 0);
        baselineConnectivity(sc.input.data(), sc.params, &sc.seed, 1, baseline.data());
        if (baseline != sc.reference) {
            fail("the shipped map differs from the baseline's");
        }
        sc.reached = countReached(sc.reference);
        int lo = 32767, hi = -32768;
        for (std::size_t i = 0; i < n; ++i) {
            if (sc.reference[i] > 0) {
                lo = std::min(lo, sc.input[i]);
                hi = std::max(hi, sc.input[i]);
            }
        }
        sc.itkLower = static_cast<short>(lo);
        sc.itkUpper = static_cast<short>(hi);
        std::printf(
            "seed (%d, %d, %d) = %d HU; maps equal (baseline, 1 thread, %u threads); %lld voxels "
            "reached; ITK thresholds [%d, %d] HU\n",
            static_cast<int>(sc.seedIndex[0]), static_cast<int>(sc.seedIndex[1]),
            static_cast<int>(sc.seedIndex[2]), sc.input[static_cast<std::size_t>(sc.seed)],
            std::thread::hardware_concurrency(), sc.reached, lo, hi);
        std::fflush(stdout);
        return sc;
    }();
    return s;
}

void report(benchmark::State &state, long long reached, long long heapBytes,
            double bufferBytesPerVoxel, std::size_t voxels) {
    const double n = static_cast<double>(voxels);
    state.counters["reached"] = static_cast<double>(reached);
    state.counters["heap_B_per_voxel"] = static_cast<double>(heapBytes) / n;
    state.counters["B_per_voxel"] = static_cast<double>(heapBytes) / n + bufferBytesPerVoxel;
}

void BM_Baseline(benchmark::State &state) {
    const Scene &s = scene();
    std::vector<int> out(s.voxels(), 0);
    const HeapWatch heap;
    for (auto _ : state) {
        baselineConnectivity(s.input.data(), s.params, &s.seed, 1, out.data());
    }
    const long long heapBytes = heap.peakBytes();
    if (out != s.reference) {
        fail("a baseline run differs from the shipped map");
    }
    report(state, countReached(out), heapBytes, 2.0 * sizeof(int), s.voxels());
}

// Argument: threads (0 = all cores).
void BM_Shipped(benchmark::State &state) {
    const Scene &s = scene();
    ConnectivityParams p = s.params;
    p.threads = static_cast<int>(state.range(0));
    std::vector<int> out(s.voxels(), 0);
    const HeapWatch heap;
    for (auto _ : state) {
        computeFuzzyConnectedness(s.input.data(), p, &s.seed, 1, out.data());
    }
    const long long heapBytes = heap.peakBytes();
    if (out != s.reference) {
        fail("a shipped run differs from the reference map");
    }
    report(state, countReached(out), heapBytes, 2.0 * sizeof(int), s.voxels());
    state.counters["threads"] = connectivityThreads(p.threads);
}

// Argument: threads (0 = all usable CPUs). Buffers: the CT values, the map and the mask.
void BM_ShippedMap(benchmark::State &state) {
    const Scene &s = scene();
    ConnectivityParams p = s.params;
    p.threads = static_cast<int>(state.range(0));
    std::vector<float> map(s.voxels());
    std::vector<unsigned char> mask(s.voxels());
    ReachedVoxels reached;
    reached.mask = mask.data();
    const HeapWatch heap;
    for (auto _ : state) {
        computeFuzzyConnectednessMap(s.hu.data(), p, &s.seed, 1, map.data(), {}, &reached);
    }
    const long long heapBytes = heap.peakBytes();
    for (std::size_t i = 0; i < s.voxels(); ++i) {
        if (map[i] != static_cast<float>(s.reference[i])) {
            fail("a map run differs from the reference map");
        }
    }
    report(state, reached.count, heapBytes, 2.0 * sizeof(float) + 1.0, s.voxels());
    state.counters["threads"] = connectivityThreads(p.threads);
}

void BM_ItkThreshold(benchmark::State &state) {
    const Scene &s = scene();
    using Filter = itk::ConnectedThresholdImageFilter<CtImage, LabelImage>;
    auto filter = Filter::New();
    filter->SetInput(s.phantom.ct);
    filter->SetLower(s.itkLower);
    filter->SetUpper(s.itkUpper);
    filter->SetReplaceValue(255);
    filter->SetConnectivity(Filter::ConnectivityEnum::FullConnectivity);
    filter->AddSeed(s.seedIndex);
    const HeapWatch heap;
    for (auto _ : state) {
        filter->Update();
    }
    const long long heapBytes = heap.peakBytes();
    const unsigned char *labels = filter->GetOutput()->GetBufferPointer();
    const long long covered =
        std::count_if(labels, labels + s.voxels(), [](unsigned char v) { return v != 0; });
    report(state, covered, heapBytes, sizeof(short), s.voxels());
    state.counters["reached_ours"] = static_cast<double>(s.reached);
}

}  // namespace

BENCHMARK(BM_Baseline)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Shipped)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(4)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ShippedMap)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ItkThreshold)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

BENCHMARK_MAIN();

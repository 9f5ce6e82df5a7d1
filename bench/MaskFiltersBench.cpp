// The mask filters on the 512 x 512 x 300 phantom's lung mask (lungs 255, trachea 128), side by
// side in one run:
//   Itk*   the ITK filter with the window's settings (float output, as the window commits it);
//   Fast*  the shipped filter.
// Arguments: radius (the Gaussian: variance in mm^2), threads (0 = every CPU the process may
// use). ITK runs on its platform threader with the same thread count (its global default, set
// before the filter is made), so that it uses exactly that many threads; the window's pool
// threader is no faster on these filters.
// Counters: heap_B_per_voxel = heap high-water mark during the call over the voxel count, the
// output included, the input mask (1 B per voxel) not; equal = 1 when the ITK run's committed
// mask equals the fast filter's (radius and thread count of the run); passes = hole-filling
// passes run. Run with --benchmark_filter to pick; the default runs everything (minutes: ITK's
// hole filling alone takes a minute on one thread).
#include <benchmark/benchmark.h>

#include <itkBinaryBallStructuringElement.h>
#include <itkBinaryDilateImageFilter.h>
#include <itkBinaryErodeImageFilter.h>
#include <itkDiscreteGaussianImageFilter.h>
#include <itkMedianImageFilter.h>
#include <itkMultiThreaderBase.h>
#include <itkVotingBinaryIterativeHoleFillingImageFilter.h>

#include <sys/resource.h>

#include <cstdio>
#include <functional>
#include <string>

#include "BallMorphology.h"
#include "BoxCountMedian.h"
#include "ChestPhantom.h"
#include "GaussianMask.h"
#include "HeapAccounting.h"
#include "SlabThreads.h"
#include "VotingHoleFilling.h"

using namespace orvane;
using orvane::bench::HeapWatch;

namespace {

using FloatImage = itk::Image<float, 3>;
using Ball = ItkBall;

const MaskImage &lungMask() {
    static MaskImage::Pointer mask = [] {
        const Phantom phantom = makeChestPhantom(PhantomParams{});
        auto m = MaskImage::New();
        m->CopyInformation(phantom.lungs);
        m->SetRegions(phantom.lungs->GetLargestPossibleRegion());
        m->Allocate();
        const std::size_t n = m->GetBufferedRegion().GetNumberOfPixels();
        for (std::size_t i = 0; i < n; ++i) {
            m->GetBufferPointer()[i] =
                phantom.trachea->GetBufferPointer()[i] ? 128 : phantom.lungs->GetBufferPointer()[i];
        }
        return m;
    }();
    return *mask;
}

double voxels() {
    return double(lungMask().GetBufferedRegion().GetNumberOfPixels());
}

int threadsOf(const benchmark::State &state) {
    return resolveThreadCount(int(state.range(1)));
}

void useItkThreads(int threads) {
    itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(itk::ThreadIdType(threads));
}

bool committedEqual(const MaskImage &fast, const FloatImage *ref) {
    const std::size_t n = fast.GetBufferedRegion().GetNumberOfPixels();
    for (std::size_t i = 0; i < n; ++i) {
        const float v = ref->GetBufferPointer()[i];
        if ((fast.GetBufferPointer()[i] != 0) != (v >= 1.0f && v <= 10000.0f)) {
            return false;
        }
    }
    return true;
}

using FastFilter = std::function<MaskImage::Pointer(const MaskImage &, int radius, int threads)>;
using ItkFilter = std::function<FloatImage::Pointer(const MaskImage *, int radius)>;

void runFast(benchmark::State &state, const FastFilter &filter) {
    const MaskImage &mask = lungMask();
    const int radius = int(state.range(0)), threads = threadsOf(state);
    long long heap = 0;
    for (auto _ : state) {
        const HeapWatch watch;
        auto out = filter(mask, radius, threads);
        heap = std::max(heap, watch.peakBytes());
        benchmark::DoNotOptimize(out->GetBufferPointer());
    }
    state.counters["threads"] = threads;
    state.counters["heap_B_per_voxel"] = double(heap) / voxels();
}

void runItk(benchmark::State &state, const ItkFilter &filter, const FastFilter &fast) {
    const MaskImage &mask = lungMask();
    const int radius = int(state.range(0)), threads = threadsOf(state);
    useItkThreads(threads);
    long long heap = 0;
    FloatImage::Pointer out;
    for (auto _ : state) {
        const HeapWatch watch;
        out = filter(&mask, radius);
        heap = std::max(heap, watch.peakBytes());
    }
    state.counters["threads"] = threads;
    state.counters["heap_B_per_voxel"] = double(heap) / voxels();
    if (fast) {
        state.counters["equal"] = committedEqual(*fast(mask, radius, threads), out);
    }
    useItkThreads(resolveThreadCount(0));
}

FloatImage::Pointer itkMedian(const MaskImage *mask, int radius) {
    using Filter = itk::MedianImageFilter<MaskImage, FloatImage>;
    auto f = Filter::New();
    f->SetInput(mask);
    Filter::InputSizeType r;
    r.Fill(itk::SizeValueType(radius));
    f->SetRadius(r);
    f->Update();
    return f->GetOutput();
}

FloatImage::Pointer itkHoleFilling(const MaskImage *mask, int radius) {
    using Filter = itk::VotingBinaryIterativeHoleFillingImageFilter<MaskImage>;
    auto f = Filter::New();
    f->SetInput(mask);
    Filter::InputSizeType r;
    r.Fill(itk::SizeValueType(radius));
    f->SetRadius(r);
    f->SetBackgroundValue(0);
    f->SetForegroundValue(255);
    f->SetMajorityThreshold(2);
    f->SetMaximumNumberOfIterations(5);
    f->Update();
    // The window passes the 8-bit output through the mask-to-float conversion; for the
    // comparison a float copy does the same (0 stays 0, 255 commits to 255).
    MaskImage::Pointer byteOut = f->GetOutput();
    auto out = FloatImage::New();
    out->SetRegions(byteOut->GetLargestPossibleRegion());
    out->Allocate();
    const std::size_t n = out->GetBufferedRegion().GetNumberOfPixels();
    for (std::size_t i = 0; i < n; ++i) {
        out->GetBufferPointer()[i] = byteOut->GetBufferPointer()[i] ? 255.0f : 0.0f;
    }
    return out;
}

template <typename Filter>
FloatImage::Pointer itkMorphology(const MaskImage *mask, int radius) {
    auto f = Filter::New();
    f->SetInput(mask);
    f->SetKernel(itkBall(radius));
    f->SetBackgroundValue(0);  // the default's value, without ITK's undefined cast
    f->Update();
    return f->GetOutput();
}

MaskImage::Pointer fastHoleFilling(const MaskImage &mask, int radius, int threads) {
    return votingHoleFilling(mask, radius, threads);
}

void BM_ItkMedian(benchmark::State &s) {
    runItk(s, itkMedian, boxCountMedian);
}
void BM_FastMedian(benchmark::State &s) {
    runFast(s, boxCountMedian);
}
void BM_ItkHoleFilling(benchmark::State &s) {
    runItk(s, itkHoleFilling, fastHoleFilling);
}
void BM_FastHoleFilling(benchmark::State &s) {
    runFast(s, fastHoleFilling);
    HoleFillingSettings settings;
    settings.radius = int(s.range(0));
    settings.threads = threadsOf(s);
    s.counters["passes"] = votingHoleFilling(lungMask(), settings).iterations;
}
void BM_ItkDilate(benchmark::State &s) {
    runItk(s, itkMorphology<itk::BinaryDilateImageFilter<MaskImage, FloatImage, Ball>>, ballDilate);
}
void BM_FastDilate(benchmark::State &s) {
    runFast(s, ballDilate);
}
void BM_ItkErode(benchmark::State &s) {
    runItk(s, itkMorphology<itk::BinaryErodeImageFilter<MaskImage, FloatImage, Ball>>, ballErode);
}
void BM_FastErode(benchmark::State &s) {
    runFast(s, ballErode);
}

// range(0) = variance in mm^2, as the window passes it.
FloatImage::Pointer itkGaussian(const MaskImage *mask, int variance) {
    using Filter = itk::DiscreteGaussianImageFilter<MaskImage, FloatImage>;
    auto f = Filter::New();
    f->SetInput(mask);
    f->SetVariance(double(variance));
    f->Update();
    return f->GetOutput();
}
MaskImage::Pointer fastGaussian(const MaskImage &mask, int variance, int threads) {
    return gaussianCommittedMask(mask, double(variance), threads);
}
void BM_ItkGaussian(benchmark::State &s) {
    runItk(s, itkGaussian, fastGaussian);
}
void BM_FastGaussian(benchmark::State &s) {
    runFast(s, fastGaussian);
}

void itkArgs(benchmark::internal::Benchmark *b) {
    b->Args({2, 1})->Args({2, 2})->Args({2, 0});
    b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
}

void fastArgs(benchmark::internal::Benchmark *b) {
    b->Args({2, 1})->Args({2, 2})->Args({2, 0});
    for (int r : {5, 10}) {
        b->Args({r, 1})->Args({r, 2})->Args({r, 0});
    }
    b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
}

}  // namespace

BENCHMARK(BM_FastMedian)->Apply(fastArgs);
BENCHMARK(BM_ItkMedian)->Apply(itkArgs);
BENCHMARK(BM_FastHoleFilling)->Apply(fastArgs);
BENCHMARK(BM_ItkHoleFilling)->Apply(itkArgs);
BENCHMARK(BM_FastDilate)->Apply(fastArgs);
BENCHMARK(BM_ItkDilate)->Apply(itkArgs);
BENCHMARK(BM_FastErode)->Apply(fastArgs);
BENCHMARK(BM_ItkErode)->Apply(itkArgs);
BENCHMARK(BM_FastGaussian)->Apply(fastArgs);
BENCHMARK(BM_ItkGaussian)->Apply(itkArgs)->Args({10, 2})->Args({10, 0});

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    itk::MultiThreaderBase::SetGlobalDefaultThreader(
        itk::MultiThreaderBase::ThreaderEnum::Platform);
    itk::MultiThreaderBase::SetGlobalMaximumNumberOfThreads(
        itk::ThreadIdType(resolveThreadCount(0)));
    itk::Object::GlobalWarningDisplayOff();  // the widest Gaussian kernels are truncated to 32
    std::printf("mask: 512 x 512 x 300 phantom lungs (255) and trachea (128), %d CPUs available\n",
                resolveThreadCount(0));
    lungMask();
    benchmark::RunSpecifiedBenchmarks();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("process peak resident memory: %.0f MB\n", usage.ru_maxrss / 1024.0);
    return 0;
}

// The right/left split and the lung figures on the full-size phantom's lung mask (joined through
// its unmarked airways, as a lung run leaves it): Google Benchmark over 1, 2 and all threads.
#include <benchmark/benchmark.h>

#include "ChestPhantom.h"
#include "LungDensity.h"
#include "LungSplit.h"
#include "UsableCpus.h"

namespace {

// Holds the phantom's CT values, converted voxel by voxel to CtImage's pixel type, and a 0/255
// mask on the same grid.
struct Fixture {
    orvane::CtImage::Pointer ct = orvane::CtImage::New();
    orvane::MaskImage::Pointer mask = orvane::MaskImage::New();
    Fixture() {
        const orvane::Phantom ph = orvane::makeChestPhantom({});
        // The images are of different types, so the loop sets their grids through the common
        // ImageBase; the regions must be known before Allocate sizes the buffers.
        for (auto *image : {static_cast<itk::ImageBase<3> *>(ct.GetPointer()),
                            static_cast<itk::ImageBase<3> *>(mask.GetPointer())}) {
            image->CopyInformation(ph.ct);
            image->SetRegions(ph.ct->GetBufferedRegion());
        }
        ct->Allocate();
        mask->Allocate();
        const std::size_t n = ct->GetBufferedRegion().GetNumberOfPixels();
        for (std::size_t i = 0; i < n; ++i) {
            ct->GetBufferPointer()[i] = ph.ct->GetBufferPointer()[i];
            // || binds tighter than ?:, so a voxel marked in the lungs, the trachea or both
            // becomes 255 and the rest 0.
            mask->GetBufferPointer()[i] =
                ph.lungs->GetBufferPointer()[i] || ph.trachea->GetBufferPointer()[i] ? 255 : 0;
        }
    }
};

Fixture &fixture() {
    // Built on the first call and then shared; the benchmarks fetch it ahead of their timed loops,
    // so making the phantom is not measured.
    static Fixture f;
    return f;
}

int threadsOf(const benchmark::State &state) {
    // An argument of 2 gives 2 threads; 0 gives usableCpuCount().
    return state.range(0) > 0 ? static_cast<int>(state.range(0)) : orvane::usableCpuCount();
}

void BM_SplitLungs(benchmark::State &state) {
    Fixture &f = fixture();
    for (auto _ : state) {
        const orvane::LungSides sides = orvane::splitLungs(f.mask, threadsOf(state));
        benchmark::DoNotOptimize(sides.labels->GetBufferPointer());
    }
}

void BM_LungDensity(benchmark::State &state) {
    Fixture &f = fixture();
    // Split once ahead of the loop, so that only the density figures are timed.
    const orvane::LungSides sides = orvane::splitLungs(f.mask);
    for (auto _ : state) {
        const orvane::LungDensityReport r =
            orvane::lungDensity(f.ct, sides.labels, threadsOf(state));
        benchmark::DoNotOptimize(r.both.voxels);
    }
}

void BM_WholeHuCopy(benchmark::State &state) {
    Fixture &f = fixture();
    for (auto _ : state) {
        const orvane::WholeHu hu = orvane::wholeHuValues(f.ct, threadsOf(state));
        benchmark::DoNotOptimize(hu.values.get());
    }
}

}  // namespace

// 0: all the CPUs this process may use.
BENCHMARK(BM_SplitLungs)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
// Real time is used because the CPU time measured by default is the main thread's alone and would
// leave out work done on other threads.
BENCHMARK(BM_LungDensity)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WholeHuCopy)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();

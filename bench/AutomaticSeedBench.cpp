// The automatic seed step on 512 x 512 middle slices: the 512 x 512 x 300 phantom (airways open
// into both lungs) and, when the shared data folder is there, the real scan lungpetctdx_a0002.
// The step reads one slice, so the volume's depth does not matter. Counter: seeds = seeds found.
#include <benchmark/benchmark.h>

#include <itkCastImageFilter.h>

#include <filesystem>

#include "AutomaticSeed.h"
#include "ChestPhantom.h"
#include "VolumeReader.h"

namespace {

orvane::CtImage::Pointer phantomCt() {
    orvane::PhantomParams params;
    params.sizeZ = 16;  // the same 512 x 512 slices, fewer of them
    const orvane::Phantom phantom = orvane::makeChestPhantom(params);
    auto cast = itk::CastImageFilter<itk::Image<short, 3>, orvane::CtImage>::New();
    cast->SetInput(phantom.ct);
    cast->Update();
    return cast->GetOutput();
}

void runSeedStep(benchmark::State &state, const orvane::CtImage *ct) {
    int seeds = 0;
    for (auto _ : state) {
        const orvane::AutomaticSeedResult r = orvane::findAutomaticSeed(ct);
        benchmark::DoNotOptimize(r.linearIndex);
        seeds = static_cast<int>(r.seeds.size());
    }
    state.counters["seeds"] = seeds;
}

void BM_SeedStepPhantom512(benchmark::State &state) {
    static const orvane::CtImage::Pointer ct = phantomCt();
    runSeedStep(state, ct);
}
BENCHMARK(BM_SeedStepPhantom512)->Unit(benchmark::kMillisecond);

void BM_SeedStepLungPetCtDxA0002(benchmark::State &state) {
    const std::filesystem::path path =
        std::filesystem::path(ORVANE_SHARED_CT_DATA) / "lungpetctdx_a0002" / "ct.hdr";
    if (!std::filesystem::exists(path)) {
        state.SkipWithError("lungpetctdx_a0002 is absent");
        return;
    }
    static const orvane::CtReader::Pointer reader = orvane::readVolume(path.string());
    runSeedStep(state, reader->GetOutput());
}
BENCHMARK(BM_SeedStepLungPetCtDxA0002)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

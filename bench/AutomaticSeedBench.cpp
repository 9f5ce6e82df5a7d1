// The automatic seed step on 512 x 512 middle slices: the 512 x 512 x 300 phantom (airways open
// into both lungs) and, when the shared data folder is there, the real scan lungpetctdx_a0002.
// The step reads one slice, so the volume's depth does not matter. Counter: seeds = seeds found.
// Then the trachea step's check that its object is air inside the body, on the phantom's
// trachea and main bronchi (the body of every slice they cross).
#include <benchmark/benchmark.h>

#include <itkCastImageFilter.h>

#include <algorithm>
#include <filesystem>

#include "AirComponent.h"
#include "AutomaticSeed.h"
#include "ChestPhantom.h"
#include "ObjectInsideBody.h"
#include "VolumeReader.h"

namespace {

orvane::CtImage::Pointer phantomCt(const orvane::Phantom &phantom) {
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

// The 512 x 512 x 300 anatomy on 100 slices of 3.75 mm.
const orvane::Phantom &phantom() {
    static const orvane::Phantom p = [] {
        orvane::PhantomParams params;
        params.sizeZ = 100;
        params.spacingZ = 3.75;
        return orvane::makeChestPhantom(params);
    }();
    return p;
}

void BM_SeedStepPhantom512(benchmark::State &state) {
    static const orvane::CtImage::Pointer ct = phantomCt(phantom());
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

// The 3-D air region of the first seed, traced as the seed step checks it: the lungs and
// airways of the phantom. Counter: voxels = the region's voxels.
void BM_LungAirRegionPhantom512(benchmark::State &state) {
    static const orvane::CtImage::Pointer ct = phantomCt(phantom());
    const orvane::AutomaticSeedResult seed = orvane::findAutomaticSeed(ct);
    std::int64_t voxels = 0;
    for (auto _ : state) {
        orvane::AirComponentTracer tracer(ct);
        voxels = tracer.componentAt(seed.x, seed.y, seed.z).voxels;
    }
    state.counters["voxels"] = static_cast<double>(voxels);
}
BENCHMARK(BM_LungAirRegionPhantom512)->Unit(benchmark::kMillisecond);

void BM_TracheaObjectInsideBodyPhantom512(benchmark::State &state) {
    static const orvane::CtImage::Pointer ct = phantomCt(phantom());
    const orvane::MaskImage *trachea = phantom().trachea;
    int slices = 0;
    for (int z = 0; z < 100; ++z) {
        const unsigned char *s = trachea->GetBufferPointer() + std::size_t(z) * 512 * 512;
        slices += std::any_of(s, s + 512 * 512, [](unsigned char v) { return v > 1; });
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(orvane::objectInsideBody(trachea, ct));
    }
    state.counters["slices"] = slices;
}
BENCHMARK(BM_TracheaObjectInsideBodyPhantom512)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

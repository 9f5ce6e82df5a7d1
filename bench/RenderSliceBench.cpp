// Median time of one slice rendering per orientation, with and without the mask overlay, and of
// a slice shown in the view at zoom 1, 4 and the fit, on the 512 x 512 x 300 phantom.
#include <benchmark/benchmark.h>

#include <QPainter>

#include <itkCastImageFilter.h>
#include <itkMultiThreaderBase.h>

#include "ChestPhantom.h"
#include "SliceRenderer.h"
#include "ViewTransform.h"

using namespace orvane;

namespace {

struct Scene {
    CtImage::Pointer ct;
    MaskImage::Pointer mask;
};

const Scene &scene() {
    static const Scene s = [] {
        const Phantom phantom = makeChestPhantom(PhantomParams{});
        auto cast = itk::CastImageFilter<itk::Image<short, 3>, CtImage>::New();
        cast->SetInput(phantom.ct);
        cast->Update();
        Scene out{cast->GetOutput(), phantom.lungs};
        // Lungs 255 and trachea 128, as after a trachea run.
        const auto *trachea = phantom.trachea->GetBufferPointer();
        auto *mask = out.mask->GetBufferPointer();
        const auto n = out.mask->GetBufferedRegion().GetNumberOfPixels();
        for (std::size_t i = 0; i < n; ++i) {
            if (trachea[i]) {
                mask[i] = 128;
            }
        }
        return out;
    }();
    return s;
}

// Arguments: orientation, overlay (0/1), ITK threads (0 = all).
void BM_RenderSlice(benchmark::State &state) {
    const Scene &s = scene();
    itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(
        state.range(2) ? static_cast<int>(state.range(2))
                       : itk::MultiThreaderBase::GetGlobalMaximumNumberOfThreads());
    SliceRequest r;
    r.ct = s.ct;
    r.mask = state.range(1) ? s.mask.GetPointer() : nullptr;
    r.orientation = static_cast<int>(state.range(0));
    r.slice = r.orientation == Axial ? 150 : 256;
    for (auto _ : state) {
        QImage image = renderSliceImage(r);
        benchmark::DoNotOptimize(image.constBits());
    }
}

// A slice as the view shows it: rendered, then drawn into a 940 x 540 view (the window at a
// 1366 x 768 screen) at zoom 1, 4 or the fit (0), as the view's paint does. Arguments:
// orientation, zoom.
void BM_ShowSlice(benchmark::State &state) {
    const Scene &s = scene();
    itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(1);
    SliceRequest r;
    r.ct = s.ct;
    r.mask = s.mask.GetPointer();
    r.orientation = static_cast<int>(state.range(0));
    r.slice = r.orientation == Axial ? 150 : 256;
    const QSize viewSize(940, 540);
    QImage view(viewSize, QImage::Format_RGB32);
    for (auto _ : state) {
        const QImage slice = renderSliceImage(r);
        ViewZoom zoom;
        zoom.fitted = state.range(1) == 0;
        zoom.scale = static_cast<double>(state.range(1));
        const ViewTransform t = zoom.transform(viewSize, slice.size());
        QPainter painter(&view);
        painter.fillRect(view.rect(), Qt::black);
        painter.drawImage(t.toView(QRectF(QPointF(0, 0), QSizeF(slice.size()))), slice,
                          QRectF(slice.rect()));
        painter.end();
        benchmark::DoNotOptimize(view.constBits());
    }
}

}  // namespace

BENCHMARK(BM_ShowSlice)
    ->ArgNames({"orientation", "zoom"})
    ->ArgsProduct({{Axial, Coronal, Sagittal}, {1, 4, 0}})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

BENCHMARK(BM_RenderSlice)
    ->ArgNames({"orientation", "overlay", "threads"})
    ->ArgsProduct({{Axial, Coronal, Sagittal}, {0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

BENCHMARK_MAIN();

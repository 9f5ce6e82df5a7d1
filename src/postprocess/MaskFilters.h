#pragma once

#include <functional>
#include <mutex>
#include <stdexcept>

#include "ImageTypes.h"

namespace itk {
class ProcessObject;
}

namespace orvane {

// How far a filter run has come. `onProgress`, when given, is called with the fraction done
// (0..1) from ITK's progress events, on the thread that runs the filter; fraction() may be read
// from any thread while the filter runs (ITK's worker threads advance it too).
class FilterProgress {
public:
    FilterProgress() = default;
    explicit FilterProgress(std::function<void(float fraction)> onProgress)
        : onProgress_(std::move(onProgress)) {}
    FilterProgress(const FilterProgress &) = delete;
    FilterProgress &operator=(const FilterProgress &) = delete;

    float fraction() const;

    // For the filters: `filter`'s own progress now counts as offset + scale * its progress, until
    // watch(nullptr); report() passes a fraction on to onProgress.
    void watch(const itk::ProcessObject *filter, float offset = 0.0f, float scale = 1.0f);
    void report(float fraction);

private:
    std::function<void(float)> onProgress_;
    mutable std::mutex mutex_;
    const itk::ProcessObject *filter_ = nullptr;
    float offset_ = 0.0f;
    float scale_ = 1.0f;
    mutable float reported_ = 0.0f;
};

// The mask filters of the Filtering menu and of orvane-segment. Each takes a mask (labels 0,
// 128, 255), leaves it untouched and returns a new mask on its grid holding 255 where the
// named ITK filter's output, committed as the view commits a float volume (1 <= v <= 10000),
// is inside, and 0 elsewhere; so 128 ends at 255 where the filter keeps it. Radius and
// variance are 0..10 (the dialogs' range); outside it std::invalid_argument. Memory shortage
// throws std::bad_alloc, ITK failures itk::ExceptionObject.
//
// These are the entry points the view and the command line call; faster equivalents may be
// put behind them as long as they give the same voxels as the functions in `reference`.

// itk::MedianImageFilter<uchar, float>, radius r on all three axes.
MaskImage::Pointer medianMask(const MaskImage &mask, int radius,
                              FilterProgress *progress = nullptr);
// itk::VotingBinaryIterativeHoleFillingImageFilter, radius r, background 0, foreground 255,
// majority threshold 2, at most 5 iterations.
MaskImage::Pointer holeFillingMask(const MaskImage &mask, int radius,
                                   FilterProgress *progress = nullptr);
// itk::DiscreteGaussianImageFilter<uchar, float>, variance v (mm^2, the filter uses the
// spacing) on all three axes, other settings at ITK's defaults.
MaskImage::Pointer gaussianMask(const MaskImage &mask, int variance,
                                FilterProgress *progress = nullptr);
// itk::BinaryDilateImageFilter<uchar, float> with a ball of radius r, ITK's default foreground
// (255) and background (its default, the float's lowest value, reaches the 8-bit input as 0;
// 0 is given).
MaskImage::Pointer dilateMask(const MaskImage &mask, int radius,
                              FilterProgress *progress = nullptr);
// itk::BinaryErodeImageFilter<uchar, float>, the same ball and defaults.
MaskImage::Pointer erodeMask(const MaskImage &mask, int radius, FilterProgress *progress = nullptr);

// The ITK filters themselves, as above; the entry points' reference.
namespace reference {
MaskImage::Pointer medianMask(const MaskImage &mask, int radius,
                              FilterProgress *progress = nullptr);
MaskImage::Pointer holeFillingMask(const MaskImage &mask, int radius,
                                   FilterProgress *progress = nullptr);
MaskImage::Pointer gaussianMask(const MaskImage &mask, int variance,
                                FilterProgress *progress = nullptr);
MaskImage::Pointer dilateMask(const MaskImage &mask, int radius,
                              FilterProgress *progress = nullptr);
MaskImage::Pointer erodeMask(const MaskImage &mask, int radius, FilterProgress *progress = nullptr);
}  // namespace reference

// The five filters by name, for tables of steps (the command line, tests, benchmarks).
enum class MaskFilterKind { Median, HoleFilling, Gaussian, Dilate, Erode };

struct MaskFilterStep {
    MaskFilterKind kind;
    int value;  // radius, or the Gaussian's variance
};

// "median", "fill-holes", "gaussian", "dilate", "erode".
const char *maskFilterName(MaskFilterKind kind);
MaskImage::Pointer applyMaskFilter(const MaskImage &mask, const MaskFilterStep &step,
                                   FilterProgress *progress = nullptr);

}  // namespace orvane

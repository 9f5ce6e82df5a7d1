#include "MaskFilters.h"

#include <algorithm>
#include <string>

#include <itkBinaryDilateImageFilter.h>
#include <itkBinaryErodeImageFilter.h>
#include <itkBinaryThresholdImageFilter.h>
#include <itkDiscreteGaussianImageFilter.h>
#include <itkMedianImageFilter.h>
#include <itkMultiThreaderBase.h>
#include <itkVotingBinaryHoleFillingImageFilter.h>

#include "BallMorphology.h"
#include "BoxCountMedian.h"
#include "GaussianMask.h"
#include "MaskGrid.h"
#include "SegmentationRun.h"
#include "VotingHoleFilling.h"

namespace orvane {

// ITK sets a filter's progress back to 0 when it ends: the highest value seen is kept.
float FilterProgress::fraction() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (filter_) {
        reported_ = std::max(reported_, offset_ + scale_ * filter_->GetProgress());
    }
    return reported_;
}

void FilterProgress::watch(const itk::ProcessObject *filter, float offset, float scale) {
    const std::lock_guard<std::mutex> lock(mutex_);
    filter_ = filter;
    offset_ = offset;
    scale_ = scale;
}

void FilterProgress::report(float value) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        reported_ = std::max(reported_, value);
    }
    if (onProgress_) {
        onProgress_(value);
    }
}

namespace {

constexpr int kMaxParameter = kMaxMaskFilterRadius;

void checkParameter(const char *what, int value) {
    if (value < 0 || value > kMaxParameter) {
        throw std::invalid_argument(std::string(what) + " " + std::to_string(value) +
                                    " is outside 0.." + std::to_string(kMaxParameter));
    }
}

// The same voxels as a standalone image: a filter fed with it never pulls the pipeline that
// made `image` (the view's mask filter would regenerate the mask and drop painted strokes).
MaskImage::Pointer unconnectedView(const MaskImage &image) {
    auto view = MaskImage::New();
    view->CopyInformation(&image);
    view->SetRegions(image.GetBufferedRegion());
    view->SetPixelContainer(const_cast<MaskImage::PixelContainer *>(image.GetPixelContainer()));
    return view;
}

// Counts filter's progress as offset + scale * its own while alive; its events are reported.
class Watch {
public:
    Watch(FilterProgress *progress, itk::ProcessObject *filter, float offset = 0.0f,
          float scale = 1.0f)
        : progress_(progress) {
        if (!progress_) {
            return;
        }
        progress_->watch(filter, offset, scale);
        filter->AddObserver(itk::ProgressEvent(),
                            [progress, filter, offset, scale](const itk::EventObject &) {
                                progress->report(offset + scale * filter->GetProgress());
                            });
        filter->AddObserver(itk::EndEvent(), [progress, offset, scale](const itk::EventObject &) {
            progress->report(offset + scale);
        });
    }
    ~Watch() {
        if (progress_) {
            progress_->watch(nullptr);
        }
    }
    Watch(const Watch &) = delete;
    Watch &operator=(const Watch &) = delete;

private:
    FilterProgress *progress_;
};

// The view's mask commit of a float volume: 255 where 1 <= v <= 10000, else 0.
MaskImage::Pointer commit(CtImage *filtered) {
    auto threshold = MaskCommitFilter::New();
    threshold->SetInput(filtered);
    setLungMaskRule(threshold);
    threshold->Update();
    MaskImage::Pointer mask = threshold->GetOutput();
    mask->DisconnectPipeline();
    return mask;
}

// Runs a filter with a float output and commits it.
template <typename Filter>
MaskImage::Pointer runAndCommit(Filter *filter, const MaskImage &mask, FilterProgress *progress) {
    const MaskImage::Pointer input = unconnectedView(mask);
    filter->SetInput(input);
    {
        const Watch watch(progress, filter);
        filter->Update();
    }
    CtImage::Pointer filtered = filter->GetOutput();
    filtered->DisconnectPipeline();
    return commit(filtered);
}

}  // namespace

namespace reference {

MaskImage::Pointer medianMask(const MaskImage &mask, int radius, FilterProgress *progress) {
    checkParameter("radius", radius);
    using Median = itk::MedianImageFilter<MaskImage, CtImage>;
    auto median = Median::New();
    Median::InputSizeType r;
    r.Fill(static_cast<itk::SizeValueType>(radius));
    median->SetRadius(r);
    return runAndCommit(median.GetPointer(), mask, progress);
}

// itk::VotingBinaryIterativeHoleFillingImageFilter's own loop, step by step, so that each
// iteration's progress can be reported: the voting filter on the previous result until an
// iteration changes nothing or the fifth is done.
MaskImage::Pointer holeFillingMask(const MaskImage &mask, int radius, FilterProgress *progress) {
    checkParameter("radius", radius);
    constexpr int kIterations = 5;
    using Voting = itk::VotingBinaryHoleFillingImageFilter<MaskImage, MaskImage>;
    auto voting = Voting::New();
    Voting::InputSizeType r;
    r.Fill(static_cast<itk::SizeValueType>(radius));
    voting->SetRadius(r);
    voting->SetBackgroundValue(0);
    voting->SetForegroundValue(255);
    voting->SetMajorityThreshold(2);

    MaskImage::Pointer current = unconnectedView(mask);
    for (int iteration = 0; iteration < kIterations; ++iteration) {
        voting->SetInput(current);
        {
            voting->RemoveAllObservers();
            const Watch watch(progress, voting, float(iteration) / kIterations, 1.0f / kIterations);
            voting->Update();
        }
        current = voting->GetOutput();
        current->DisconnectPipeline();
        if (voting->GetNumberOfPixelsChanged() == 0) {
            break;
        }
    }
    if (progress) {
        progress->report(1.0f);  // also when an iteration before the last changed nothing
    }
    // The mask-to-float conversion (non-zero -> 255.0) and the commit give non-zero -> 255.
    auto binary = itk::BinaryThresholdImageFilter<MaskImage, MaskImage>::New();
    binary->SetInput(current);
    binary->SetLowerThreshold(1);
    binary->SetUpperThreshold(255);
    binary->SetInsideValue(255);
    binary->SetOutsideValue(0);
    binary->Update();
    MaskImage::Pointer result = binary->GetOutput();
    result->DisconnectPipeline();
    return result;
}

MaskImage::Pointer gaussianMask(const MaskImage &mask, int variance, FilterProgress *progress) {
    checkParameter("variance", variance);
    auto gaussian = itk::DiscreteGaussianImageFilter<MaskImage, CtImage>::New();
    gaussian->SetVariance(static_cast<double>(variance));
    return runAndCommit(gaussian.GetPointer(), mask, progress);
}

MaskImage::Pointer dilateMask(const MaskImage &mask, int radius, FilterProgress *progress) {
    checkParameter("radius", radius);
    auto dilate = itk::BinaryDilateImageFilter<MaskImage, CtImage, ItkBall>::New();
    dilate->SetKernel(itkBall(radius));
    // ITK's default background, the float's lowest value, is cast to the 8-bit input inside the
    // filter (undefined behaviour, 0 in practice): its value, 0, is given instead.
    dilate->SetBackgroundValue(0);
    return runAndCommit(dilate.GetPointer(), mask, progress);
}

MaskImage::Pointer erodeMask(const MaskImage &mask, int radius, FilterProgress *progress) {
    checkParameter("radius", radius);
    auto erode = itk::BinaryErodeImageFilter<MaskImage, CtImage, ItkBall>::New();
    erode->SetKernel(itkBall(radius));
    erode->SetBackgroundValue(0);  // as for the dilation
    return runAndCommit(erode.GetPointer(), mask, progress);
}

}  // namespace reference

namespace {

// The fast filters use the threads ITK would (orvane-segment's --threads sets both).
int filterThreads() {
    return static_cast<int>(itk::MultiThreaderBase::GetGlobalDefaultNumberOfThreads());
}

void reportDone(FilterProgress *progress) {
    if (progress) {
        progress->report(1.0f);
    }
}

// A fast filter's 8-bit output, equal to the ITK filter's, committed as the view commits the
// ITK filter's float output: its values are 0, 128 and 255, so every non-zero voxel is inside.
MaskImage::Pointer committed(MaskImage::Pointer filtered, FilterProgress *progress) {
    unsigned char *v = filtered->GetBufferPointer();
    const std::size_t n = filtered->GetBufferedRegion().GetNumberOfPixels();
    for (std::size_t i = 0; i < n; ++i) {
        v[i] = v[i] ? 255 : 0;
    }
    reportDone(progress);
    return filtered;
}

}  // namespace

// The entry points: the fast filters, voxel for voxel those of `reference` (the tests compare
// them for every radius).
MaskImage::Pointer medianMask(const MaskImage &mask, int radius, FilterProgress *progress) {
    checkParameter("radius", radius);
    return committed(boxCountMedian(mask, radius, filterThreads()), progress);
}

MaskImage::Pointer holeFillingMask(const MaskImage &mask, int radius, FilterProgress *progress) {
    checkParameter("radius", radius);
    // Every pass writes 0 or 255 only (the first one turns 128 into 255): already committed.
    MaskImage::Pointer result = votingHoleFilling(mask, radius, filterThreads());
    reportDone(progress);
    return result;
}

MaskImage::Pointer gaussianMask(const MaskImage &mask, int variance, FilterProgress *progress) {
    checkParameter("variance", variance);
    MaskImage::Pointer result =
        gaussianCommittedMask(mask, static_cast<double>(variance), filterThreads());
    reportDone(progress);
    return result;
}

MaskImage::Pointer dilateMask(const MaskImage &mask, int radius, FilterProgress *progress) {
    checkParameter("radius", radius);
    return committed(ballDilate(mask, radius, filterThreads()), progress);
}

MaskImage::Pointer erodeMask(const MaskImage &mask, int radius, FilterProgress *progress) {
    checkParameter("radius", radius);
    return committed(ballErode(mask, radius, filterThreads()), progress);
}

const char *maskFilterName(MaskFilterKind kind) {
    switch (kind) {
        case MaskFilterKind::Median:
            return "median";
        case MaskFilterKind::HoleFilling:
            return "fill-holes";
        case MaskFilterKind::Gaussian:
            return "gaussian";
        case MaskFilterKind::Dilate:
            return "dilate";
        case MaskFilterKind::Erode:
            return "erode";
    }
    return "";
}

MaskImage::Pointer applyMaskFilter(const MaskImage &mask, const MaskFilterStep &step,
                                   FilterProgress *progress) {
    switch (step.kind) {
        case MaskFilterKind::Median:
            return medianMask(mask, step.value, progress);
        case MaskFilterKind::HoleFilling:
            return holeFillingMask(mask, step.value, progress);
        case MaskFilterKind::Gaussian:
            return gaussianMask(mask, step.value, progress);
        case MaskFilterKind::Dilate:
            return dilateMask(mask, step.value, progress);
        case MaskFilterKind::Erode:
            return erodeMask(mask, step.value, progress);
    }
    throw std::invalid_argument("unknown mask filter");
}

}  // namespace orvane

/*
 * Records the air around the body in a sample of CT slices and later tests lung masks against it.
 * Both public checks go through one template and differ in the predicate that says which values
 * count as reached. It looks at the in-plane border of every slice first, then weighs reached
 * voxels outside the body against those inside over the sampled slices. The air maps are stored in
 * the object, so the CT is not read again after construction.
 */
#include "OutsideAirCheck.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "BodyRegion.h"
#include "SegmentationRun.h"

namespace orvane {

OutsideAirCheck::OutsideAirCheck(const CtImage *ct) {
    const auto size = ct->GetBufferedRegion().GetSize();
    dimX_ = static_cast<int>(size[0]);
    dimY_ = static_cast<int>(size[1]);
    dimZ_ = static_cast<int>(size[2]);
    if (dimX_ == 0 || dimY_ == 0 || dimZ_ == 0) {
        return;
    }
    const int n = std::min(dimZ_, kSampledSlices);
    const std::size_t plane = static_cast<std::size_t>(dimX_) * dimY_;
    cv::Mat tissue;
    for (int k = 0; k < n; ++k) {
        // The middle of each of n equal parts, computed in 64 bits: 320 slices give 5, 15, 25 and
        // so on up to 315, and a volume of 32 slices or fewer gives each slice once.
        const int z = static_cast<int>((2 * static_cast<std::int64_t>(k) + 1) * dimZ_ / (2 * n));
        slices_.push_back(z);
        const cv::Mat values(dimY_, dimX_, CV_32F,
                             const_cast<float *>(ct->GetBufferPointer()) + z * plane);
        cv::compare(values, kBodyThresholdHU, tissue, cv::CMP_GT);
        outside_.push_back(reachedFromBorder(tissue));
    }
}

template <typename Pixel, typename Reached>
std::string OutsideAirCheck::problemOf(const itk::Image<Pixel, 3> *image, Reached reached) const {
    const auto size = image->GetBufferedRegion().GetSize();
    // The loops below index the mask's buffer with the CT's dimensions, so a different size has to
    // stop here.
    if (static_cast<int>(size[0]) != dimX_ || static_cast<int>(size[1]) != dimY_ ||
        static_cast<int>(size[2]) != dimZ_) {
        throw std::invalid_argument("OutsideAirCheck: the mask's size differs from the volume's");
    }
    const std::size_t plane = static_cast<std::size_t>(dimX_) * dimY_;
    const Pixel *voxels = image->GetBufferPointer();
    for (int z = 0; z < dimZ_; ++z) {
        const Pixel *s = voxels + z * plane;
        // Start of the slice's last row, tested together with the first row; the loop over y then
        // covers the first and last columns.
        const Pixel *bottom = s + (plane - dimX_);
        for (int x = 0; x < dimX_; ++x) {
            if (reached(s[x]) || reached(bottom[x])) {
                return "reaches the edge of the image, in the air around the body";
            }
        }
        for (int y = 0; y < dimY_; ++y) {
            if (reached(s[static_cast<std::size_t>(y) * dimX_]) ||
                reached(s[static_cast<std::size_t>(y) * dimX_ + dimX_ - 1])) {
                return "reaches the edge of the image, in the air around the body";
            }
        }
    }
    std::int64_t inside = 0, outside = 0;
    for (std::size_t k = 0; k < slices_.size(); ++k) {
        const Pixel *s = voxels + slices_[k] * plane;
        const unsigned char *out = outside_[k].data();
        for (std::size_t i = 0; i < plane; ++i) {
            if (reached(s[i])) {
                (out[i] ? outside : inside) += 1;
            }
        }
    }
    // A tie passes, as does a mask without a reached voxel in the sampled slices.
    if (outside > inside) {
        return "lies mostly in the air around the body";
    }
    return {};
}

std::string OutsideAirCheck::problem(const CtImage *map) const {
    return problemOf(map, [](float v) { return v >= kLungMaskLower && v <= kLungMaskUpper; });
}

std::string OutsideAirCheck::problem(const MaskImage *mask) const {
    return problemOf(mask, [](unsigned char v) { return v == kLungLabel; });
}

}  // namespace orvane

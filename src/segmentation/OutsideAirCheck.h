#pragma once

#include <string>
#include <vector>

#include "ImageTypes.h"

namespace orvane {

// Slices of a CT volume whose air around the body is known, for telling whether a lung mask of
// that volume holds the air around the patient rather than lungs. Built before a run (a run in
// place overwrites the CT values).
class OutsideAirCheck {
public:
    // Slices checked for the air around the body, spread evenly over the volume.
    static constexpr int kSampledSlices = 32;

    // The air around the body of up to kSampledSlices slices of ct: pixels at or below
    // kBodyThresholdHU connected to the slice's border through edge neighbours, whatever a couch,
    // a table or the padding of a round field of view look like.
    explicit OutsideAirCheck(const CtImage *ct);

    // Why the mask (the voxels a run reached: map values kLungMaskLower..kLungMaskUpper, or
    // mask voxels of kLungLabel) is no lung mask, or "" when it is one: it touches the in-plane
    // border of the volume in any slice, or more of it lies in the air around the body than
    // inside the body, over the sampled slices. Throws std::invalid_argument for a volume of
    // another size.
    std::string problem(const CtImage *map) const;
    std::string problem(const MaskImage *mask) const;

private:
    template <typename Pixel, typename Reached>
    std::string problemOf(const itk::Image<Pixel, 3> *image, Reached reached) const;

    int dimX_ = 0, dimY_ = 0, dimZ_ = 0;
    std::vector<int> slices_;                  // the sampled slices, ascending
    std::vector<std::vector<bool>> outside_;  // per sampled slice, dimX * dimY, x fastest
};

}  // namespace orvane

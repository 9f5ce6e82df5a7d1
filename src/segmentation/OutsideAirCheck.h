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
    // mask voxels of kLungLabel) is no lung mask, or "" when it is one: it "reaches the edge of
    // the image, in the air around the body" (the in-plane border of any slice), or it "lies
    // mostly in the air around the body" (more of it than inside the body over the sampled
    // slices). Throws std::invalid_argument for a volume of another size.
    std::string problem(const CtImage *map) const;
    std::string problem(const MaskImage *mask) const;

private:
    template <typename Pixel, typename Reached>
    std::string problemOf(const itk::Image<Pixel, 3> *image, Reached reached) const;

    int dimX_ = 0, dimY_ = 0, dimZ_ = 0;
    std::vector<int> slices_;                  // the sampled slices, ascending
    // Per sampled slice, dimX * dimY bytes, x fastest: 1 in the air around the body, else 0.
    std::vector<std::vector<unsigned char>> outside_;
};

}  // namespace orvane

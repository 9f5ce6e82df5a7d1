#pragma once

#include <cstdint>
#include <functional>

#include "ImageTypes.h"

namespace orvane {

// Millilitres of `voxels` voxels of the given spacing (mm): the product in double, rounded to
// float, divided by 1000.
float voxelsToMillilitres(std::int64_t voxels, const CtImage::SpacingType &spacing);

// Number of mask voxels equal to `label`, counted in 64 bits. `progress`, when given, is called
// once per slice with the percentage done (1..100).
std::int64_t countLabel(const MaskImage *mask, unsigned char label,
                        const std::function<void(int percent)> &progress = {});

}  // namespace orvane

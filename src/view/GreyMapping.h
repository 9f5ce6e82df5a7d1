#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace orvane {

// A display window over CT values: its width and its centre (the level), in HU.
struct GreyWindow {
    double width = 1500.0;
    double level = -600.0;
};

// The narrowest and widest windows shown.
constexpr double kNarrowestWindow = 1.0;
constexpr double kWidestWindow = 100000.0;

// The grey of a CT value under a window, DICOM's linear window function over 0..255: values at
// or below level - 0.5 - (width - 1) / 2 are black, those above level - 0.5 + (width - 1) / 2
// white, and in between grey = ((hu - (level - 0.5)) / (width - 1) + 0.5) * 255, rounded to
// the nearest. Inside a window narrower than 256 HU every HU step has a grey of its own.
// Computed as one multiply-add per voxel: grey = clamp(hu * scale + offset, 0, 255).
struct GreyRamp {
    float scale = 0.0f;
    float offset = 0.0f;

    explicit GreyRamp(const GreyWindow &window) {
        const double width = std::clamp(window.width, kNarrowestWindow, kWidestWindow);
        // A window one HU wide is a threshold at level - 0.5.
        const double span = std::max(width - 1.0, 1.0 / 512.0);
        const double s = 255.0 / span;
        scale = static_cast<float>(s);
        offset = static_cast<float>(127.5 - (window.level - 0.5) * s);
    }
    int operator()(float hu) const {
        // max before min: a value that is not a number is black.
        const float g = std::min(std::max(0.0f, hu * scale + offset), 255.0f);
        return static_cast<int>(g + 0.5f);
    }
};

// An opaque ARGB grey.
inline std::uint32_t greyArgb(int g) {
    const auto v = static_cast<std::uint32_t>(g);
    return 0xFF000000u | v << 16 | v << 8 | v;
}

// The opaque grey pixel of a CT value under a window.
inline std::uint32_t greyPixel(float hu, const GreyWindow &window) {
    return greyArgb(GreyRamp(window)(hu));
}

}  // namespace orvane

#pragma once

#include <algorithm>
#include <cmath>

#include "GreyMapping.h"

namespace orvane {

// The windows CT is read with: lung (this program's start), mediastinum and bone.
inline GreyWindow lungWindow() {
    return {1500.0, -600.0};
}
inline GreyWindow mediastinumWindow() {
    return {400.0, 40.0};
}
inline GreyWindow boneWindow() {
    return {1800.0, 400.0};
}

// Brightness and contrast as steps of the level and the width away from a preset. At their
// start values (20 and 20.2) the window is the preset; each unit of brightness above 20 lowers
// the level by kLevelPerBrightness HU (brighter), and the width is the preset's times
// 20.2 / contrast, so that contrast acts as the gain: 40.4 halves the width.
constexpr float kStartBrightness = 20.0f;
constexpr float kStartContrast = 20.2f;
constexpr double kLevelPerBrightness = 10.0;

inline GreyWindow adjustedWindow(const GreyWindow &preset, float brightness, float contrast) {
    GreyWindow w;
    w.level =
        preset.level - kLevelPerBrightness * (static_cast<double>(brightness) - kStartBrightness);
    w.width = contrast > 0.0f ? preset.width * kStartContrast / static_cast<double>(contrast)
                              : kWidestWindow;
    w.width = std::clamp(w.width, kNarrowestWindow, kWidestWindow);
    return w;
}

// The brightness and contrast that give `target` from `preset` (the inverse of adjustedWindow).
inline void adjustmentsFor(const GreyWindow &preset, const GreyWindow &target, float *brightness,
                           float *contrast) {
    *brightness =
        static_cast<float>(kStartBrightness + (preset.level - target.level) / kLevelPerBrightness);
    const double width = std::clamp(target.width, kNarrowestWindow, kWidestWindow);
    *contrast = static_cast<float>(kStartContrast * preset.width / width);
}

// A right-drag from `start` by (dx, dy) screen pixels: right widens and left narrows the
// window (a factor of 2 per 128 pixels), down raises the level (darker) and up lowers it, by
// one width per 256 pixels.
inline GreyWindow draggedWindow(const GreyWindow &start, int dx, int dy) {
    GreyWindow w;
    w.width = std::clamp(start.width * std::exp2(dx / 128.0), kNarrowestWindow, kWidestWindow);
    w.level = start.level + start.width * dy / 256.0;
    return w;
}

}  // namespace orvane

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "GreyMapping.h"
#include "WindowAdjustment.h"

using namespace orvane;

namespace {

struct GreyCase {
    float hu;
    GreyWindow window;
    int grey;
};

}  // namespace

// DICOM's linear window function, rounded: the presets, their ends, and a one-HU window.
TEST(GreyMapping, GreysOfCtValuesUnderWindows) {
    const GreyWindow lung = lungWindow(), mediastinum = mediastinumWindow(), bone = boneWindow();
    const GreyCase cases[] = {
        {-1350.0f, lung, 0},
        {-1349.0f, lung, 0},
        {-1340.0f, lung, 2},
        {-950.0f, lung, 68},
        {-600.0f, lung, 128},
        {149.0f, lung, 255},
        {150.0f, lung, 255},
        {-3024.0f, lung, 0},
        {40.0f, mediastinum, 128},
        {0.0f, mediastinum, 102},
        {-160.0f, mediastinum, 0},
        {-159.0f, mediastinum, 1},
        {239.0f, mediastinum, 255},
        {1000.0f, bone, 213},
        {-500.0f, bone, 0},
        {-1.0f, {1.0, 0.0}, 0},
        {0.0f, {1.0, 0.0}, 255},
        {-0.25f, {1.0, 0.0}, 255},
        {std::numeric_limits<float>::quiet_NaN(), lung, 0},
    };
    for (const GreyCase &c : cases) {
        EXPECT_EQ(GreyRamp(c.window)(c.hu), c.grey)
            << c.hu << " HU, W " << c.window.width << " L " << c.window.level;
        EXPECT_EQ(greyPixel(c.hu, c.window), 0xFF000000u | c.grey * 0x010101u);
    }
}

// Across a window 255 HU wide every HU step has a grey of its own: all 256 of them.
TEST(GreyMapping, ANarrowWindowKeepsEveryHuStep) {
    for (const double level : {0.0, 40.0, -600.0}) {
        const GreyRamp ramp(GreyWindow{255.0, level});
        std::set<int> greys;
        int last = -1;
        for (int hu = -128; hu <= 127; ++hu) {
            const int g = ramp(static_cast<float>(level + hu));
            EXPECT_GT(g, last) << "level " << level << ", " << hu;
            last = g;
            greys.insert(g);
        }
        EXPECT_EQ(greys.size(), 256u) << "level " << level;
    }
}

// Brightness and contrast at their start values give the preset; each brightness unit moves
// the level by 10 HU, contrast scales the width; and the inverse gives the members back.
TEST(GreyMapping, BrightnessAndContrastMoveLevelAndWidth) {
    const GreyWindow preset = mediastinumWindow();
    const GreyWindow start = adjustedWindow(preset, kStartBrightness, kStartContrast);
    EXPECT_DOUBLE_EQ(start.width, 400.0);
    EXPECT_DOUBLE_EQ(start.level, 40.0);
    const GreyWindow brighter = adjustedWindow(preset, kStartBrightness + 3, kStartContrast);
    EXPECT_DOUBLE_EQ(brighter.level, 10.0);
    EXPECT_NEAR(adjustedWindow(preset, kStartBrightness, 2 * kStartContrast).width, 200.0, 1e-4);
    // A contrast of 0 or below shows the widest window instead of dividing by it.
    EXPECT_EQ(adjustedWindow(preset, kStartBrightness, 0.0f).width, kWidestWindow);
    EXPECT_EQ(adjustedWindow(preset, kStartBrightness, -3.0f).width, kWidestWindow);

    float b = 0, c = 0;
    adjustmentsFor(preset, GreyWindow{1000.0, -300.0}, &b, &c);
    const GreyWindow back = adjustedWindow(preset, b, c);
    EXPECT_NEAR(back.width, 1000.0, 1e-3);
    EXPECT_NEAR(back.level, -300.0, 1e-3);
}

// A right-drag: right widens, left narrows, down raises the level, up lowers it.
TEST(GreyMapping, DraggingMovesTheWindow) {
    const GreyWindow start = lungWindow();
    EXPECT_DOUBLE_EQ(draggedWindow(start, 128, 0).width, 3000.0);
    EXPECT_DOUBLE_EQ(draggedWindow(start, -128, 0).width, 750.0);
    EXPECT_DOUBLE_EQ(draggedWindow(start, 0, 256).level, 900.0);
    EXPECT_DOUBLE_EQ(draggedWindow(start, 0, -128).level, -1350.0);
    EXPECT_EQ(draggedWindow(start, -100000, 0).width, kNarrowestWindow);
}

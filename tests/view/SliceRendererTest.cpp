#include <gtest/gtest.h>

#include <functional>

#include "GreyMapping.h"
#include "SliceRenderer.h"

using namespace orvane;

namespace {

using ByteFunction = std::function<int(int x, int y, int z)>;

ByteImage::Pointer makeBytes(int nx, int ny, int nz, const ByteFunction &f) {
    auto image = ByteImage::New();
    ByteImage::RegionType region;
    region.SetSize({itk::SizeValueType(nx), itk::SizeValueType(ny), itk::SizeValueType(nz)});
    image->SetRegions(region);
    image->Allocate();
    for (int z = 0; z < nz; ++z) {
        for (int y = 0; y < ny; ++y) {
            for (int x = 0; x < nx; ++x) {
                image->SetPixel({{x, y, z}}, static_cast<unsigned char>(f(x, y, z)));
            }
        }
    }
    return image;
}

int pattern(int x, int y, int z) {
    return (x * 7 + y * 13 + z * 29) % 256;
}

SliceRequest request(const ByteImage *display, int orientation, int slice,
                     const ByteImage *mask = nullptr) {
    SliceRequest r;
    r.display = display;
    r.mask = mask;
    r.orientation = orientation;
    r.slice = slice;
    return r;
}

std::uint32_t grey(int u) {
    return greyPixel(u, 20.2f, 20.0f);
}

}  // namespace

TEST(SliceRenderer, AxialShowsTheDisplayVolumeThroughTheGreyMapping) {
    const auto display = makeBytes(9, 6, 5, pattern);
    SliceRequest r = request(display, Axial, 3);
    r.contrast = 3.5f;
    r.brightness = -10.0f;
    const QImage img = renderSliceImage(r);
    ASSERT_EQ(img.size(), QSize(9, 6));
    ASSERT_EQ(img.format(), QImage::Format_RGB32);
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 9; ++x) {
            ASSERT_EQ(img.pixel(x, y), greyPixel(pattern(x, y, 3), 3.5f, -10.0f)) << x << "," << y;
        }
    }
}

// With the same number of rows as slices, the planes are not stretched: exact grey values.
TEST(SliceRenderer, CoronalAndSagittalShowTheirPlanesUnstretched) {
    const auto display = makeBytes(8, 8, 8, pattern);
    const QImage coronal = renderSliceImage(request(display, Coronal, 5));
    const QImage sagittal = renderSliceImage(request(display, Sagittal, 2));
    for (int j = 0; j < 8; ++j) {
        for (int i = 0; i < 8; ++i) {
            ASSERT_EQ(coronal.pixel(i, j), grey(pattern(i, 5, j))) << i << "," << j;
            ASSERT_EQ(sagittal.pixel(i, j), grey(pattern(2, i, j))) << i << "," << j;
        }
    }
}

TEST(SliceRenderer, OverlayColoursPerOrientation) {
    // Mask: 255 on x < 3, 128 on x in 3..4, 0 beyond, through every slice.
    const auto display = makeBytes(8, 8, 8, pattern);
    const auto mask = makeBytes(8, 8, 8, [](int x, int, int) {
        return x < 3 ? 255 : x < 5 ? 128 : 0;
    });
    const QImage axial = renderSliceImage(request(display, Axial, 4, mask));
    const QImage coronal = renderSliceImage(request(display, Coronal, 4, mask));
    EXPECT_EQ(axial.pixel(1, 2), 0xFF0000C8u);
    EXPECT_EQ(axial.pixel(4, 2), 0xFFC80000u);
    EXPECT_EQ(axial.pixel(6, 2), grey(pattern(6, 2, 4)));
    EXPECT_EQ(coronal.pixel(1, 2), 0xFF0000FFu);
    EXPECT_EQ(coronal.pixel(4, 2), 0xFFC80000u);
    EXPECT_EQ(coronal.pixel(6, 2), grey(pattern(6, 4, 2)));
    // Sagittal: column i is y; mask by y instead.
    const auto maskY = makeBytes(8, 8, 8, [](int, int y, int) {
        return y < 3 ? 255 : y < 5 ? 128 : 0;
    });
    const QImage sagittal = renderSliceImage(request(display, Sagittal, 6, maskY));
    EXPECT_EQ(sagittal.pixel(1, 3), 0xFF0000FFu);
    EXPECT_EQ(sagittal.pixel(4, 3), 0xFFC80000u);
    EXPECT_EQ(sagittal.pixel(6, 3), grey(pattern(6, 6, 3)));
}

// 512 x 512 x 128: coronal row j shows z = j / 4, interpolated linearly.
TEST(SliceRenderer, CoronalRowsInterpolateZ) {
    const auto display = makeBytes(512, 512, 128, [](int, int, int z) { return 2 * z; });
    const QImage img = renderSliceImage(request(display, Coronal, 100));
    ASSERT_EQ(img.size(), QSize(512, 512));
    for (int j = 0; j < 508; ++j) {
        const double value = 2.0 * (j * 128.0 / 512.0);  // 2z at z = j / 4
        ASSERT_EQ(img.pixel(37, j), grey(static_cast<int>(value))) << "row " << j;
    }
}

// Interpolated mask edges are neither 0, 128 nor 255: those pixels keep the slice's grey.
TEST(SliceRenderer, InterpolatedMaskEdgesShowGrey) {
    const auto display = makeBytes(16, 16, 4, [](int, int, int z) { return 40 * z; });
    const auto mask = makeBytes(16, 16, 4, [](int, int, int z) { return z >= 2 ? 255 : 0; });
    const QImage img = renderSliceImage(request(display, Coronal, 8, mask));  // row j: z = j / 4
    EXPECT_EQ(img.pixel(3, 4), grey(40));                                     // z = 1: mask 0
    EXPECT_EQ(img.pixel(3, 5), grey(50));     // z = 1.25: mask 63.75
    EXPECT_EQ(img.pixel(3, 7), grey(70));     // z = 1.75: mask 191.25
    EXPECT_EQ(img.pixel(3, 8), 0xFF0000FFu);  // z = 2: mask 255
}

// Sagittal images are dimX wide; columns beyond dimY lie outside the plane and show value 0.
TEST(SliceRenderer, SagittalColumnsBeyondDimYShowValueZero) {
    const auto display = makeBytes(16, 8, 16, [](int, int, int) { return 200; });
    const QImage img = renderSliceImage(request(display, Sagittal, 3));
    ASSERT_EQ(img.size(), QSize(16, 8));
    EXPECT_EQ(img.pixel(7, 4), grey(200));
    for (int i = 8; i < 16; ++i) {
        EXPECT_EQ(img.pixel(i, 4), grey(0)) << "column " << i;
    }
}

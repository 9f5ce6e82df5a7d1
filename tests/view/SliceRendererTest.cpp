#include <gtest/gtest.h>

#include <algorithm>
#include <array>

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
    display->SetSpacing(std::array<double, 3>{1.0, 1.0, 4.0}.data());  // 128 slices, 512 rows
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
    display->SetSpacing(std::array<double, 3>{1.0, 1.0, 4.0}.data());  // 4 slices, 16 rows
    const QImage img = renderSliceImage(request(display, Coronal, 8, mask));  // row j: z = j / 4
    EXPECT_EQ(img.pixel(3, 4), grey(40));                                     // z = 1: mask 0
    EXPECT_EQ(img.pixel(3, 5), grey(50));     // z = 1.25: mask 63.75
    EXPECT_EQ(img.pixel(3, 7), grey(70));     // z = 1.75: mask 191.25
    EXPECT_EQ(img.pixel(3, 8), 0xFF0000FFu);  // z = 2: mask 255
}

// The views are drawn at the volume's proportions: a cube of 10 mm is a square in every view,
// whatever the voxel size along each axis; sagittal images are dimY wide.
TEST(SliceRenderer, ACubeIsASquareInEveryView) {
    // 1 x 0.5 x 2 mm voxels: the cube spans 10 x 20 x 5 voxels.
    const auto display = makeBytes(40, 60, 20, [](int x, int y, int z) {
        return x >= 10 && x < 20 && y >= 20 && y < 40 && z >= 6 && z < 11 ? 200 : 0;
    });
    const double spacing[3] = {1.0, 0.5, 2.0};
    display->SetSpacing(spacing);
    const auto extent = [](const QImage &img) {
        int left = img.width(), right = -1, top = img.height(), bottom = -1;
        for (int j = 0; j < img.height(); ++j) {
            for (int i = 0; i < img.width(); ++i) {
                if (img.pixel(i, j) == grey(200)) {
                    left = std::min(left, i);
                    right = std::max(right, i);
                    top = std::min(top, j);
                    bottom = std::max(bottom, j);
                }
            }
        }
        return QSize(right - left + 1, bottom - top + 1);
    };
    const QImage axial = renderSliceImage(request(display, Axial, 8));
    const QImage coronal = renderSliceImage(request(display, Coronal, 30));
    const QImage sagittal = renderSliceImage(request(display, Sagittal, 15));
    EXPECT_EQ(axial.size(), QSize(40, 60));
    EXPECT_EQ(coronal.size(), QSize(40, 40));   // 20 slices of 2 mm over 1 mm columns
    EXPECT_EQ(sagittal.size(), QSize(60, 80));  // ... over 0.5 mm columns
    // In millimetres: axial 10 x 10; coronal 10 x 10 (rows of 1 mm); sagittal 10 x 10 (0.5 mm).
    EXPECT_EQ(extent(axial), QSize(10, 20));
    const QSize c = extent(coronal), s = extent(sagittal);
    EXPECT_EQ(c.width(), 10);
    EXPECT_NEAR(c.height(), 10, 1);
    EXPECT_EQ(s.width(), 20);
    EXPECT_NEAR(s.height(), 20, 1);
}

namespace {

// The volume flipped along the axes given, or read with its slices reversed.
ByteImage::Pointer flipped(const ByteImage *v, bool fx, bool fy, bool fz) {
    const auto s = v->GetBufferedRegion().GetSize();
    const int nx = int(s[0]), ny = int(s[1]), nz = int(s[2]);
    return makeBytes(nx, ny, nz, [&](int x, int y, int z) {
        return v->GetPixel({{fx ? nx - 1 - x : x, fy ? ny - 1 - y : y, fz ? nz - 1 - z : z}});
    });
}

int blob(int x, int y, int z) {
    return (x * 5 + y * 3 + z * 7) % 11 < 3 ? 255 : (x + 2 * y + z) % 13 == 0 ? 128 : 0;
}

}  // namespace

// With the head at the top, a plane view is the one of the volume with its slices reversed.
TEST(SliceRenderer, HeadAtTopCountsRowsFromTheLastSlice) {
    const auto display = makeBytes(10, 12, 9, pattern);
    const auto mask = makeBytes(10, 12, 9, blob);
    const auto reversed = flipped(display, false, false, true);
    const auto reversedMask = flipped(mask, false, false, true);
    for (int orientation : {Coronal, Sagittal}) {
        SliceRequest top = request(display, orientation, 4, mask);
        top.headAtTop = true;
        EXPECT_EQ(renderSliceImage(top),
                  renderSliceImage(request(reversed, orientation, 4, reversedMask)))
            << orientation;
    }
    // Axial slices are not affected.
    SliceRequest axial = request(display, Axial, 4, mask);
    axial.headAtTop = true;
    EXPECT_EQ(renderSliceImage(axial), renderSliceImage(request(display, Axial, 4, mask)));
}

// The mask read through the display's flip lies where the flipped mask would.
TEST(SliceRenderer, MaskFlipDrawsTheMaskAsIfItWereFlippedToo) {
    const auto display = makeBytes(10, 12, 9, pattern);
    const auto mask = makeBytes(10, 12, 9, blob);
    for (int f = 1; f < 8; ++f) {
        const bool fx = f & 1, fy = f & 2, fz = f & 4;
        const auto flippedMask = flipped(mask, fx, fy, fz);
        for (int orientation : {Axial, Coronal, Sagittal}) {
            for (bool headAtTop : {false, true}) {
                SliceRequest read = request(display, orientation, 3, mask);
                read.maskFlip[0] = fx;
                read.maskFlip[1] = fy;
                read.maskFlip[2] = fz;
                read.headAtTop = headAtTop;
                SliceRequest plain = request(display, orientation, 3, flippedMask);
                plain.headAtTop = headAtTop;
                EXPECT_EQ(renderSliceImage(read), renderSliceImage(plain))
                    << "flip " << f << ", view " << orientation << ", head at top " << headAtTop;
            }
        }
    }
}

// Below 100 % the overlay colour is mixed with the grey, rounded per channel.
TEST(SliceRenderer, OverlayOpacityMixesColourAndGrey) {
    const auto display = makeBytes(8, 8, 3, [](int, int, int) { return 40; });
    const auto mask = makeBytes(8, 8, 3, [](int x, int, int) {
        return x < 2 ? 255 : x < 4 ? 128 : 0;
    });
    SliceRequest r = request(display, Axial, 1, mask);
    r.overlayOpacity = 70;
    const QImage img = renderSliceImage(r);
    const int g = qRed(grey(40));
    const auto mix = [g](int c) { return (c * 70 + g * 30 + 50) / 100; };
    EXPECT_EQ(img.pixel(0, 0), qRgb(mix(0), mix(0), mix(200)));
    EXPECT_EQ(img.pixel(2, 0), qRgb(mix(200), mix(0), mix(0)));
    EXPECT_EQ(img.pixel(5, 0), grey(40));
}

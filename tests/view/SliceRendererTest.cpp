#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>

#include "GreyMapping.h"
#include "SliceRenderer.h"

using namespace orvane;

namespace {

using VoxelFunction = std::function<int(int x, int y, int z)>;

template <typename TImage>
typename TImage::Pointer makeVolume(int nx, int ny, int nz, const VoxelFunction &f) {
    auto image = TImage::New();
    typename TImage::RegionType region;
    region.SetSize({itk::SizeValueType(nx), itk::SizeValueType(ny), itk::SizeValueType(nz)});
    image->SetRegions(region);
    image->Allocate();
    for (int z = 0; z < nz; ++z) {
        for (int y = 0; y < ny; ++y) {
            for (int x = 0; x < nx; ++x) {
                image->SetPixel({{x, y, z}}, static_cast<typename TImage::PixelType>(f(x, y, z)));
            }
        }
    }
    return image;
}

CtImage::Pointer makeCt(int nx, int ny, int nz, const VoxelFunction &f) {
    return makeVolume<CtImage>(nx, ny, nz, f);
}

ByteImage::Pointer makeBytes(int nx, int ny, int nz, const VoxelFunction &f) {
    return makeVolume<ByteImage>(nx, ny, nz, f);
}

int pattern(int x, int y, int z) {
    return (x * 7 + y * 13 + z * 29) % 256;
}

// A window whose grey is the CT value itself, rounded, over 0..255.
constexpr GreyWindow kIdentity{256.0, 128.0};

SliceRequest request(const CtImage *ct, int orientation, int slice,
                     const ByteImage *mask = nullptr) {
    SliceRequest r;
    r.ct = ct;
    r.mask = mask;
    r.orientation = orientation;
    r.slice = slice;
    r.window = kIdentity;
    return r;
}

std::uint32_t grey(int g) {
    return greyArgb(g);
}

}  // namespace

TEST(SliceRenderer, IdentityWindowShowsTheValueAsItsGrey) {
    for (int hu : {0, 1, 77, 128, 254, 255}) {
        EXPECT_EQ(GreyRamp(kIdentity)(static_cast<float>(hu)), hu);
    }
    EXPECT_EQ(GreyRamp(kIdentity)(10.25f), 10);
    EXPECT_EQ(GreyRamp(kIdentity)(10.75f), 11);
}

TEST(SliceRenderer, AxialShowsTheCtThroughTheWindow) {
    const auto ct = makeCt(9, 6, 5, [](int x, int y, int z) { return 40 * pattern(x, y, z) - 1000; });
    SliceRequest r = request(ct, Axial, 3);
    r.window = GreyWindow{400.0, 40.0};
    const QImage img = renderSliceImage(r);
    ASSERT_EQ(img.size(), QSize(9, 6));
    ASSERT_EQ(img.format(), QImage::Format_RGB32);
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 9; ++x) {
            ASSERT_EQ(img.pixel(x, y), greyPixel(40.0f * pattern(x, y, 3) - 1000.0f, r.window))
                << x << "," << y;
        }
    }
}

// With the same number of rows as slices, the planes are not stretched: exact grey values.
TEST(SliceRenderer, CoronalAndSagittalShowTheirPlanesUnstretched) {
    const auto ct = makeCt(8, 8, 8, pattern);
    const QImage coronal = renderSliceImage(request(ct, Coronal, 5));
    const QImage sagittal = renderSliceImage(request(ct, Sagittal, 2));
    for (int j = 0; j < 8; ++j) {
        for (int i = 0; i < 8; ++i) {
            ASSERT_EQ(coronal.pixel(i, j), grey(pattern(i, 5, j))) << i << "," << j;
            ASSERT_EQ(sagittal.pixel(i, j), grey(pattern(2, i, j))) << i << "," << j;
        }
    }
}

TEST(SliceRenderer, OverlayColoursPerOrientation) {
    // Mask: 255 on x < 3, 128 on x in 3..4, 0 beyond, through every slice.
    const auto display = makeCt(8, 8, 8, pattern);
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

// 512 x 512 x 128 slices of 4 mm: coronal row j shows the middle of the row, z = (j + 0.5) / 4
// - 0.5, interpolated linearly, within the first and the last slice.
TEST(SliceRenderer, CoronalRowsInterpolateZ) {
    const auto ct = makeCt(512, 512, 128, [](int, int, int z) { return 2 * z; });
    ct->SetSpacing(std::array<double, 3>{1.0, 1.0, 4.0}.data());
    const QImage img = renderSliceImage(request(ct, Coronal, 100));
    ASSERT_EQ(img.size(), QSize(512, 512));
    for (int j = 0; j < 512; ++j) {
        const double z = std::clamp((j + 0.5) / 4.0 - 0.5, 0.0, 127.0);
        ASSERT_EQ(img.pixel(37, j), grey(static_cast<int>(std::lround(2.0 * z)))) << "row " << j;
    }
}

// The mask is drawn from the slice under each row's middle, the voxel the pointer maps to: no
// interpolated edge, and the mask's last row is as far down as its slice reaches.
TEST(SliceRenderer, StretchedPlanesDrawTheMaskOfTheSliceUnderTheRow) {
    const auto ct = makeCt(16, 16, 4, [](int, int, int z) { return 40 * z; });
    const auto mask = makeBytes(16, 16, 4, [](int, int, int z) { return z == 2 ? 255 : 0; });
    ct->SetSpacing(std::array<double, 3>{1.0, 1.0, 4.0}.data());  // 4 slices, 16 rows
    const QImage img = renderSliceImage(request(ct, Coronal, 8, mask));
    for (int j = 0; j < 16; ++j) {
        const bool lung = j >= 8 && j < 12;
        const double z = std::clamp((j + 0.5) / 4.0 - 0.5, 0.0, 3.0);
        EXPECT_EQ(img.pixel(3, j), lung ? 0xFF0000FFu : grey(int(std::lround(40 * z))))
            << "row " << j;
    }
}

// A scan of two thick slices fills its view: no band of black below the last slice.
TEST(SliceRenderer, ThickSlicesFillTheirPlaneView) {
    const auto ct = makeCt(20, 10, 2, [](int, int, int z) { return 100 + 50 * z; });
    const double spacing[3] = {0.7, 0.7, 5.0};
    ct->SetSpacing(spacing);
    const QImage img = renderSliceImage(request(ct, Coronal, 4));
    ASSERT_EQ(img.height(), 14);
    EXPECT_EQ(img.pixel(5, 0), grey(100));
    EXPECT_EQ(img.pixel(5, 13), grey(150));
    for (int j = 0; j < img.height(); ++j) {
        EXPECT_GE(qRed(img.pixel(5, j)), 100) << "row " << j;
    }
}

// The views are drawn at the volume's proportions: a cube of 10 mm is a square in every view,
// whatever the voxel size along each axis; sagittal images are dimY wide.
TEST(SliceRenderer, ACubeIsASquareInEveryView) {
    // 1 x 0.5 x 2 mm voxels: the cube spans 10 x 20 x 5 voxels.
    const auto display = makeCt(40, 60, 20, [](int x, int y, int z) {
        return x >= 10 && x < 20 && y >= 20 && y < 40 && z >= 6 && z < 11 ? 200 : 0;
    });
    const double spacing[3] = {1.0, 0.5, 2.0};
    display->SetSpacing(spacing);
    const auto extent = [](const QImage &img) {
        int left = img.width(), right = -1, top = img.height(), bottom = -1;
        for (int j = 0; j < img.height(); ++j) {
            for (int i = 0; i < img.width(); ++i) {
                if (qRed(img.pixel(i, j)) >= 100) {  // at least half inside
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
template <typename TImage>
typename TImage::Pointer flipped(const TImage *v, bool fx, bool fy, bool fz) {
    const auto s = v->GetBufferedRegion().GetSize();
    const int nx = int(s[0]), ny = int(s[1]), nz = int(s[2]);
    return makeVolume<TImage>(nx, ny, nz, [&](int x, int y, int z) {
        return int(v->GetPixel({{fx ? nx - 1 - x : x, fy ? ny - 1 - y : y, fz ? nz - 1 - z : z}}));
    });
}

int blob(int x, int y, int z) {
    return (x * 5 + y * 3 + z * 7) % 11 < 3 ? 255 : (x + 2 * y + z) % 13 == 0 ? 128 : 0;
}

}  // namespace

// With the head at the top, a plane view is the one of the volume with its slices reversed.
TEST(SliceRenderer, HeadAtTopCountsRowsFromTheLastSlice) {
    const auto display = makeCt(10, 12, 9, pattern);
    const auto mask = makeBytes(10, 12, 9, blob);
    const auto reversed = flipped(display.GetPointer(), false, false, true);
    const auto reversedMask = flipped(mask.GetPointer(), false, false, true);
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

// A flip reads the CT and the mask through it: the view is the one of both volumes flipped.
TEST(SliceRenderer, AFlipShowsTheCtAndTheMaskFlipped) {
    const auto ct = makeCt(10, 12, 9, pattern);
    const auto mask = makeBytes(10, 12, 9, blob);
    for (int f = 1; f < 8; ++f) {
        const bool fx = f & 1, fy = f & 2, fz = f & 4;
        const auto flippedCt = flipped(ct.GetPointer(), fx, fy, fz);
        const auto flippedMask = flipped(mask.GetPointer(), fx, fy, fz);
        for (int orientation : {Axial, Coronal, Sagittal}) {
            for (bool headAtTop : {false, true}) {
                SliceRequest read = request(ct, orientation, 3, mask);
                read.flip[0] = fx;
                read.flip[1] = fy;
                read.flip[2] = fz;
                read.headAtTop = headAtTop;
                SliceRequest plain = request(flippedCt, orientation, 3, flippedMask);
                plain.headAtTop = headAtTop;
                EXPECT_EQ(renderSliceImage(read), renderSliceImage(plain))
                    << "flip " << f << ", view " << orientation << ", head at top " << headAtTop;
            }
        }
    }
}

// Below 100 % the overlay colour is mixed with the grey, rounded per channel.
TEST(SliceRenderer, OverlayOpacityMixesColourAndGrey) {
    const auto display = makeCt(8, 8, 3, [](int, int, int) { return 40; });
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

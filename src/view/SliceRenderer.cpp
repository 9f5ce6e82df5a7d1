#include "SliceRenderer.h"

#include <itkIdentityTransform.h>
#include <itkResampleImageFilter.h>

#include <cstdint>

#include "GreyMapping.h"
#include "PointerMapping.h"

namespace orvane {
namespace {

// A (x or y, z) plane; in 2-D the linear interpolation needs 4 neighbours instead of 8, with
// the same values as a one-slice 3-D plane.
using PlaneImage = itk::Image<float, 2>;

constexpr std::uint32_t kAxialLung = 0xFF0000C8u;
constexpr std::uint32_t kPlaneLung = 0xFF0000FFu;
constexpr std::uint32_t kTrachea = 0xFFC80000u;

// Pointer to voxel (0, 0, 0) of the buffer and the strides of y and z, whatever the buffered
// region's start index.
template <typename TImage>
struct VolumeView {
    const typename TImage::PixelType *origin;
    std::ptrdiff_t strideY;
    std::ptrdiff_t strideZ;

    explicit VolumeView(const TImage *image) {
        const auto &region = image->GetBufferedRegion();
        const auto *offsets = image->GetOffsetTable();
        strideY = static_cast<std::ptrdiff_t>(offsets[1]);
        strideZ = static_cast<std::ptrdiff_t>(offsets[2]);
        const auto start = region.GetIndex();
        origin = image->GetBufferPointer() - start[0] - start[1] * strideY - start[2] * strideZ;
    }
    const typename TImage::PixelType &at(int x, int y, int z) const {
        return origin[x + y * strideY + z * strideZ];
    }
};

PlaneImage::Pointer makePlane(int width, int height) {
    auto plane = PlaneImage::New();
    PlaneImage::RegionType region;
    region.SetSize(
        {static_cast<itk::SizeValueType>(width), static_cast<itk::SizeValueType>(height)});
    plane->SetRegions(region);
    plane->Allocate();
    return plane;
}

// How a plane is read from a volume: along a from the far end, the slice counted from the far
// end, along b from the last slice.
struct PlaneReading {
    bool reverseA = false;
    bool reverseSlice = false;
    bool reverseB = false;
};

// Copies plane (a, b) of the volume: coronal a = x, b = z at y = slice; sagittal a = y, b = z
// at x = slice, each axis read as `reading` says.
PlaneImage::Pointer extractPlane(const ByteImage *volume, int orientation, int slice,
                                 const PlaneReading &reading) {
    const auto size = volume->GetBufferedRegion().GetSize();
    const int width = static_cast<int>(orientation == Coronal ? size[0] : size[1]);
    const int depth = static_cast<int>(size[2]);
    const int sliceCount = static_cast<int>(orientation == Coronal ? size[1] : size[0]);
    const int at = reading.reverseSlice ? sliceCount - 1 - slice : slice;
    auto plane = makePlane(width, depth);
    float *out = plane->GetBufferPointer();
    const VolumeView<ByteImage> in(volume);
    std::ptrdiff_t step = orientation == Coronal ? 1 : in.strideY;
    std::ptrdiff_t first = 0;
    if (reading.reverseA) {
        first = (width - 1) * step;
        step = -step;
    }
    for (int b = 0; b < depth; ++b) {
        const int z = reading.reverseB ? depth - 1 - b : b;
        const unsigned char *row =
            (orientation == Coronal ? &in.at(0, at, z) : &in.at(at, 0, z)) + first;
        for (int a = 0; a < width; ++a) {
            out[a] = row[a * step];
        }
        out += width;
    }
    return plane;
}

// Stretches the plane's b axis to `rows` rows: output pixel (i, j) is the plane interpolated
// linearly at a = i, b = j * zStep; beyond the plane, 0.
PlaneImage::Pointer resamplePlane(PlaneImage *plane, int columns, int rows, double zStep) {
    using Resampler = itk::ResampleImageFilter<PlaneImage, PlaneImage>;
    auto resampler = Resampler::New();
    resampler->SetInput(plane);
    resampler->SetTransform(itk::IdentityTransform<double, 2>::New());
    resampler->SetSize(
        {static_cast<itk::SizeValueType>(columns), static_cast<itk::SizeValueType>(rows)});
    const double spacing[2] = {1.0, zStep};
    resampler->SetOutputSpacing(spacing);
    resampler->SetDefaultPixelValue(0);
    resampler->UpdateLargestPossibleRegion();
    return resampler->GetOutput();
}

// The overlay colour over grey pixel g at opacity percent.
std::uint32_t blend(std::uint32_t colour, std::uint32_t g, int percent) {
    if (percent >= 100) {
        return colour;
    }
    std::uint32_t out = 0xFF000000u;
    for (int shift = 0; shift <= 16; shift += 8) {
        const std::uint32_t c = (colour >> shift) & 0xFF, b = (g >> shift) & 0xFF;
        out |= ((c * percent + b * (100 - percent) + 50) / 100) << shift;
    }
    return out;
}

// The pixel of every display value: its grey, and the lung and trachea colours over it.
struct Palette {
    std::array<std::uint32_t, 256> grey, lung, trachea;

    Palette(const SliceRequest &r, std::uint32_t lungColour) {
        grey = greyTable(r.contrast, r.brightness);
        for (int u = 0; u < 256; ++u) {
            lung[u] = blend(lungColour, grey[u], r.overlayOpacity);
            trachea[u] = blend(kTrachea, grey[u], r.overlayOpacity);
        }
    }
    std::uint32_t pixel(unsigned char u, float m) const {
        return m == 255.0f ? lung[u] : m == 128.0f ? trachea[u] : grey[u];
    }
};

void renderAxial(const SliceRequest &r, QImage &out) {
    const Palette palette(r, kAxialLung);
    const VolumeView<DisplayImage> display(r.display);
    const VolumeView<MaskImage> mask(r.mask ? r.mask : r.display);
    const int width = out.width();
    const int height = out.height();
    const int depth = static_cast<int>(r.display->GetBufferedRegion().GetSize()[2]);
    const int maskSlice = r.maskFlip[2] ? depth - 1 - r.slice : r.slice;
    // A flip along x reads the mask row backwards.
    const std::ptrdiff_t first = r.maskFlip[0] ? width - 1 : 0;
    const std::ptrdiff_t step = r.maskFlip[0] ? -1 : 1;
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<std::uint32_t *>(out.scanLine(y));
        const unsigned char *g = &display.at(0, y, r.slice);
        if (!r.mask) {
            for (int x = 0; x < width; ++x) {
                line[x] = palette.grey[g[x]];
            }
            continue;
        }
        const unsigned char *m = &mask.at(0, r.maskFlip[1] ? height - 1 - y : y, maskSlice) + first;
        for (int x = 0; x < width; ++x) {
            const unsigned char v = m[x * step];
            line[x] = v == 255   ? palette.lung[g[x]]
                      : v == 128 ? palette.trachea[g[x]]
                                 : palette.grey[g[x]];
        }
    }
}

void renderPlane(const SliceRequest &r, QImage &out) {
    const Palette palette(r, kPlaneLung);
    const auto size = r.display->GetBufferedRegion().GetSize();
    const int columns = out.width();
    const int rows = out.height();
    const bool coronal = r.orientation == Coronal;
    const double zStep = static_cast<double>(size[2]) / rows;

    PlaneReading shown;
    shown.reverseB = r.headAtTop;
    auto greyPlane =
        resamplePlane(extractPlane(r.display, r.orientation, r.slice, shown), columns, rows, zStep);
    PlaneImage::Pointer maskPlane;
    if (r.mask) {
        // The mask is read through the display's flip, then laid out as the display is.
        PlaneReading masked;
        masked.reverseA = r.maskFlip[coronal ? 0 : 1];
        masked.reverseSlice = r.maskFlip[coronal ? 1 : 0];
        masked.reverseB = r.headAtTop != r.maskFlip[2];
        maskPlane = resamplePlane(extractPlane(r.mask, r.orientation, r.slice, masked), columns,
                                  rows, zStep);
    }
    const float *g = greyPlane->GetBufferPointer();
    const float *m = maskPlane ? maskPlane->GetBufferPointer() : nullptr;
    for (int j = 0; j < rows; ++j) {
        auto *line = reinterpret_cast<std::uint32_t *>(out.scanLine(j));
        for (int i = 0; i < columns; ++i) {
            const int k = i + j * columns;
            const auto u = static_cast<unsigned char>(static_cast<int>(g[k]));
            line[i] = m ? palette.pixel(u, m[k]) : palette.grey[u];
        }
    }
}

}  // namespace

QImage renderSliceImage(const SliceRequest &request) {
    const auto size = request.display->GetBufferedRegion().GetSize();
    const int dimX = static_cast<int>(size[0]), dimY = static_cast<int>(size[1]);
    QSize shape(dimX, dimY);
    if (request.orientation != Axial) {
        shape = QSize(request.orientation == Coronal ? dimX : dimY,
                      planeRows(request.orientation, *request.display));
    }
    QImage out(shape, QImage::Format_RGB32);
    if (request.orientation == Axial) {
        renderAxial(request, out);
    } else {
        renderPlane(request, out);
    }
    return out;
}

}  // namespace orvane

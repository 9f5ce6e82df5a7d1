#include "SliceRenderer.h"

#include <itkIdentityTransform.h>
#include <itkResampleImageFilter.h>

#include <cstdint>

#include "GreyMapping.h"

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

// Copies plane (a, b) of the volume: coronal a = x, b = z at y = slice; sagittal a = y, b = z
// at x = slice.
PlaneImage::Pointer extractPlane(const ByteImage *volume, int orientation, int slice) {
    const auto size = volume->GetBufferedRegion().GetSize();
    const int width = static_cast<int>(orientation == Coronal ? size[0] : size[1]);
    const int depth = static_cast<int>(size[2]);
    auto plane = makePlane(width, depth);
    float *out = plane->GetBufferPointer();
    const VolumeView<ByteImage> in(volume);
    for (int z = 0; z < depth; ++z) {
        const unsigned char *row =
            orientation == Coronal ? &in.at(0, slice, z) : &in.at(slice, 0, z);
        const std::ptrdiff_t step = orientation == Coronal ? 1 : in.strideY;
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

void renderAxial(const SliceRequest &r, QImage &out, const std::array<std::uint32_t, 256> &grey) {
    const VolumeView<DisplayImage> display(r.display);
    const VolumeView<MaskImage> mask(r.mask ? r.mask : r.display);
    const int width = out.width();
    for (int y = 0; y < out.height(); ++y) {
        auto *line = reinterpret_cast<std::uint32_t *>(out.scanLine(y));
        const unsigned char *g = &display.at(0, y, r.slice);
        if (!r.mask) {
            for (int x = 0; x < width; ++x) {
                line[x] = grey[g[x]];
            }
            continue;
        }
        const unsigned char *m = &mask.at(0, y, r.slice);
        for (int x = 0; x < width; ++x) {
            line[x] = m[x] == 255 ? kAxialLung : m[x] == 128 ? kTrachea : grey[g[x]];
        }
    }
}

void renderPlane(const SliceRequest &r, QImage &out, const std::array<std::uint32_t, 256> &grey) {
    const auto size = r.display->GetBufferedRegion().GetSize();
    const int columns = out.width();
    const int rows = out.height();
    const double zStep =
        static_cast<double>(size[2]) / (r.orientation == Coronal ? size[1] : size[0]);

    auto greyPlane =
        resamplePlane(extractPlane(r.display, r.orientation, r.slice), columns, rows, zStep);
    PlaneImage::Pointer maskPlane;
    if (r.mask) {
        maskPlane =
            resamplePlane(extractPlane(r.mask, r.orientation, r.slice), columns, rows, zStep);
    }
    const float *g = greyPlane->GetBufferPointer();
    const float *m = maskPlane ? maskPlane->GetBufferPointer() : nullptr;
    for (int j = 0; j < rows; ++j) {
        auto *line = reinterpret_cast<std::uint32_t *>(out.scanLine(j));
        for (int i = 0; i < columns; ++i) {
            const int k = i + j * columns;
            const std::uint32_t pixel = grey[static_cast<unsigned char>(static_cast<int>(g[k]))];
            if (!m) {
                line[i] = pixel;
            } else {
                line[i] = m[k] == 255.0f ? kPlaneLung : m[k] == 128.0f ? kTrachea : pixel;
            }
        }
    }
}

}  // namespace

QImage renderSliceImage(const SliceRequest &request) {
    const auto size = request.display->GetBufferedRegion().GetSize();
    QImage out(static_cast<int>(size[0]), static_cast<int>(size[1]), QImage::Format_RGB32);
    const auto grey = greyTable(request.contrast, request.brightness);
    if (request.orientation == Axial) {
        renderAxial(request, out, grey);
    } else {
        renderPlane(request, out, grey);
    }
    return out;
}

}  // namespace orvane

#include "SliceRenderer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "PointerMapping.h"

namespace orvane {
namespace {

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

    explicit VolumeView(const TImage *image) : origin(nullptr), strideY(0), strideZ(0) {
        if (!image) {
            return;
        }
        const auto &region = image->GetBufferedRegion();
        const auto *offsets = image->GetOffsetTable();
        strideY = static_cast<std::ptrdiff_t>(offsets[1]);
        strideZ = static_cast<std::ptrdiff_t>(offsets[2]);
        const auto start = region.GetIndex();
        origin = image->GetBufferPointer() - start[0] - start[1] * strideY - start[2] * strideZ;
    }
};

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

// The pixel of every grey: the grey itself, and the lung and trachea colours over it.
struct Palette {
    std::array<std::uint32_t, 256> lung, trachea;
    std::uint32_t lungColour;
    bool opaque;  // the overlay colours alone, whatever the grey

    Palette(int opacity, std::uint32_t colour) : lungColour(colour), opaque(opacity >= 100) {
        for (int g = 0; g < 256; ++g) {
            lung[g] = blend(colour, greyArgb(g), opacity);
            trachea[g] = blend(kTrachea, greyArgb(g), opacity);
        }
    }
};

// Greys of a row of CT values.
void rampRow(const float *hu, int n, const GreyRamp &ramp, std::uint8_t *grey) {
    for (int i = 0; i < n; ++i) {
        grey[i] = static_cast<std::uint8_t>(ramp(hu[i]));
    }
}

#ifdef __SSE2__
// Four opaque grey pixels of four CT values. The compiler does not vectorise the clamp on its
// own, as it keeps the scalar rule for values that are not numbers; max(x, 0) makes them black
// here as there.
struct GreyQuad {
    __m128 scale, offset, zero, top, half, alpha;

    explicit GreyQuad(const GreyRamp &ramp)
        : scale(_mm_set1_ps(ramp.scale)), offset(_mm_set1_ps(ramp.offset)),
          zero(_mm_setzero_ps()), top(_mm_set1_ps(255.0f)), half(_mm_set1_ps(0.5f)),
          alpha(_mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(0xFF000000u)))) {}

    __m128i operator()(const float *hu) const {
        const __m128 v = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(hu), scale), offset);
        const __m128i g = _mm_cvttps_epi32(_mm_add_ps(_mm_min_ps(_mm_max_ps(v, zero), top), half));
        const __m128i rgb = _mm_or_si128(_mm_or_si128(g, _mm_slli_epi32(g, 8)), _mm_slli_epi32(g, 16));
        return _mm_or_si128(rgb, _mm_castps_si128(alpha));
    }
};
#endif

// One row of pixels from a row of CT values and (or not) a row of mask values; `grey` is
// scratch space for n greys.
void shadeRow(const float *hu, const unsigned char *m, int n, const GreyRamp &ramp,
              const Palette &palette, std::uint8_t *grey, std::uint32_t *line) {
    int i = 0;
#ifdef __SSE2__
    const GreyQuad quad(ramp);
    if (!m) {
        for (; i + 4 <= n; i += 4) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(line + i), quad(hu + i));
        }
    } else if (palette.opaque) {
        const __m128i lung = _mm_set1_epi32(static_cast<int>(palette.lungColour));
        const __m128i trachea = _mm_set1_epi32(static_cast<int>(kTrachea));
        const __m128i is255 = _mm_set1_epi32(255), is128 = _mm_set1_epi32(128);
        const __m128i none = _mm_setzero_si128();
        for (; i + 4 <= n; i += 4) {
            std::int32_t four;
            std::memcpy(&four, m + i, 4);
            const __m128i bytes = _mm_cvtsi32_si128(four);
            const __m128i v = _mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, none), none);
            const __m128i l = _mm_cmpeq_epi32(v, is255), t = _mm_cmpeq_epi32(v, is128);
            __m128i px = quad(hu + i);
            px = _mm_or_si128(_mm_andnot_si128(l, px), _mm_and_si128(l, lung));
            px = _mm_or_si128(_mm_andnot_si128(t, px), _mm_and_si128(t, trachea));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(line + i), px);
        }
    }
#endif
    rampRow(hu + i, n - i, ramp, grey + i);
    for (; i < n; ++i) {
        const std::uint32_t g = greyArgb(grey[i]);
        line[i] = !m            ? g
                  : m[i] == 255 ? palette.lung[grey[i]]
                  : m[i] == 128 ? palette.trachea[grey[i]]
                                : g;
    }
}

// Copies n values starting at `first`, `step` apart, into out.
template <typename T>
void gather(const T *first, std::ptrdiff_t step, int n, T *out) {
    if (step == 1) {
        std::copy(first, first + n, out);
        return;
    }
    for (int i = 0; i < n; ++i) {
        out[i] = first[i * step];
    }
}

void renderAxial(const SliceRequest &r, QImage &out) {
    const Palette palette(r.overlayOpacity, kAxialLung);
    const GreyRamp ramp(r.window);
    const VolumeView<CtImage> ct(r.ct);
    const VolumeView<MaskImage> mask(r.mask);
    const int width = out.width();
    const int height = out.height();
    const int depth = static_cast<int>(r.ct->GetBufferedRegion().GetSize()[2]);
    const int z = r.flip[2] ? depth - 1 - r.slice : r.slice;
    // A flip along x reads each row backwards.
    const std::ptrdiff_t first = r.flip[0] ? width - 1 : 0;
    const std::ptrdiff_t step = r.flip[0] ? -1 : 1;
    std::vector<float> hu(width);
    std::vector<unsigned char> m(r.mask ? width : 0);
    std::vector<std::uint8_t> grey(width);
    for (int y = 0; y < height; ++y) {
        const int ly = r.flip[1] ? height - 1 - y : y;
        const float *c = ct.origin + ly * ct.strideY + z * ct.strideZ + first;
        const float *row = c;
        if (step != 1) {
            gather(c, step, width, hu.data());
            row = hu.data();
        }
        const unsigned char *maskRow = nullptr;
        if (r.mask) {
            const unsigned char *mm = mask.origin + ly * mask.strideY + z * mask.strideZ + first;
            maskRow = mm;
            if (step != 1) {
                gather(mm, step, width, m.data());
                maskRow = m.data();
            }
        }
        shadeRow(row, maskRow, width, ramp, palette, grey.data(),
                 reinterpret_cast<std::uint32_t *>(out.scanLine(y)));
    }
}

// The displayed (a, b) plane of a coronal (a = x, y = slice) or sagittal (a = y, x = slice)
// view, b the displayed slice order (from the last slice with headAtTop), each axis read
// through the flip: plane[b * width + a].
template <typename T, typename TImage>
std::vector<T> extractPlane(const TImage *volume, const SliceRequest &r) {
    const auto size = volume->GetBufferedRegion().GetSize();
    const int dimX = static_cast<int>(size[0]), dimY = static_cast<int>(size[1]);
    const int depth = static_cast<int>(size[2]);
    const bool coronal = r.orientation == Coronal;
    const int width = coronal ? dimX : dimY;
    const VolumeView<TImage> in(volume);
    std::ptrdiff_t base = 0, step = 0;
    if (coronal) {
        base = (r.flip[1] ? dimY - 1 - r.slice : r.slice) * in.strideY;
        step = 1;
        if (r.flip[0]) {
            base += dimX - 1;
            step = -1;
        }
    } else {
        base = r.flip[0] ? dimX - 1 - r.slice : r.slice;
        step = in.strideY;
        if (r.flip[1]) {
            base += (dimY - 1) * in.strideY;
            step = -step;
        }
    }
    std::vector<T> plane(static_cast<std::size_t>(width) * depth);
    for (int b = 0; b < depth; ++b) {
        const int shown = r.headAtTop ? depth - 1 - b : b;
        const int z = r.flip[2] ? depth - 1 - shown : shown;
        gather(in.origin + base + z * in.strideZ, step, width, &plane[std::size_t(b) * width]);
    }
    return plane;
}

void renderPlane(const SliceRequest &r, QImage &out) {
    const Palette palette(r.overlayOpacity, kPlaneLung);
    const GreyRamp ramp(r.window);
    const int depth = static_cast<int>(r.ct->GetBufferedRegion().GetSize()[2]);
    const int columns = out.width();
    const int rows = out.height();
    const std::vector<float> grey = extractPlane<float>(r.ct, r);
    std::vector<unsigned char> mask;
    if (r.mask) {
        mask = extractPlane<unsigned char>(r.mask, r);
    }
    std::vector<float> hu(columns);
    std::vector<std::uint8_t> greys(columns);
    for (int j = 0; j < rows; ++j) {
        // The row's middle in slices, and the two slices around it.
        const double at = std::clamp((2.0 * j + 1.0) * depth / (2.0 * rows) - 0.5, 0.0,
                                     static_cast<double>(depth - 1));
        const int b0 = static_cast<int>(at);
        const int b1 = std::min(b0 + 1, depth - 1);
        const auto f = static_cast<float>(at - b0);
        const float *g0 = &grey[std::size_t(b0) * columns];
        const float *g1 = &grey[std::size_t(b1) * columns];
        const float *row = g0;
        if (f > 0.0f && b1 != b0) {
            for (int i = 0; i < columns; ++i) {
                hu[i] = g0[i] + (g1[i] - g0[i]) * f;
            }
            row = hu.data();
        }
        const unsigned char *maskRow = nullptr;
        if (r.mask) {
            const int under = planeSliceOfRow(j, rows, depth);
            maskRow = &mask[std::size_t(under) * columns];
        }
        shadeRow(row, maskRow, columns, ramp, palette, greys.data(),
                 reinterpret_cast<std::uint32_t *>(out.scanLine(j)));
    }
}

}  // namespace

QImage renderSliceImage(const SliceRequest &request) {
    const auto size = request.ct->GetBufferedRegion().GetSize();
    const int dimX = static_cast<int>(size[0]), dimY = static_cast<int>(size[1]);
    QSize shape(dimX, dimY);
    if (request.orientation != Axial) {
        shape = QSize(request.orientation == Coronal ? dimX : dimY,
                      planeRows(request.orientation, *request.ct));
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

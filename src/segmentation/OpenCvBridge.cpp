/*
 * Converts an OpenCV matrix into a newly allocated ITK image, reducing the channels of each pixel
 * to their maximum.
 */
#include "OpenCvBridge.h"

#include <algorithm>
#include <stdexcept>

namespace orvane {

ByteSliceImage::Pointer matToItkImage(const cv::Mat &mat) {
    if (mat.depth() != CV_8U || mat.dims != 2) {
        throw std::invalid_argument("matToItkImage: expected a 2-D 8-bit matrix");
    }
    const int rows = mat.rows, cols = mat.cols, channels = mat.channels();

    ByteSliceImage::RegionType region;
    region.SetIndex({{0, 0}});
    region.SetSize(
        {{static_cast<itk::SizeValueType>(cols), static_cast<itk::SizeValueType>(rows)}});
    auto image = ByteSliceImage::New();
    image->SetRegions(region);
    image->Allocate();

    unsigned char *out = image->GetBufferPointer();
    for (int y = 0; y < rows; ++y) {
        // Fetched per row because a matrix can have gaps between its rows, for instance as a view
        // into a larger one, while the output is packed.
        const unsigned char *row = mat.ptr<unsigned char>(y);
        for (int x = 0; x < cols; ++x) {
            // Channels are interleaved: with three of them pixel 5 starts at byte 15, and values
            // 0, 200, 40 give 200.
            const unsigned char *px = row + static_cast<std::size_t>(x) * channels;
            unsigned char v = px[0];
            for (int c = 1; c < channels; ++c) {
                v = std::max(v, px[c]);
            }
            out[static_cast<std::size_t>(y) * cols + x] = v;
        }
    }
    return image;
}

}  // namespace orvane

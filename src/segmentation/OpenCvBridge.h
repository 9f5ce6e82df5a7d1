#pragma once

#include <itkImage.h>
#include <opencv2/core.hpp>

namespace orvane {

using ByteSliceImage = itk::Image<unsigned char, 2>;

// Copies an 8-bit matrix (any number of channels) into a 2-D image of cols x rows pixels, index
// (0, 0), spacing 1, origin 0. Pixel (x, y) is the maximum over the channels of mat(y, x), so
// anything drawn in any channel stays non-zero and a one-channel matrix is copied as it is.
// Throws std::invalid_argument for a matrix that is not 8-bit unsigned or not 2-D.
ByteSliceImage::Pointer matToItkImage(const cv::Mat &mat);

}  // namespace orvane

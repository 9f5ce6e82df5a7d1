#include "BodyRegion.h"

#include <stdexcept>

#include <opencv2/imgproc.hpp>

namespace orvane {

std::vector<unsigned char> bodyRegion(const float *slice, int dimX, int dimY, float thresholdHU) {
    if (slice == nullptr || dimX <= 0 || dimY <= 0) {
        throw std::invalid_argument("bodyRegion: no slice");
    }
    const cv::Mat values(dimY, dimX, CV_32F, const_cast<float *>(slice));
    cv::Mat tissue;
    cv::compare(values, thresholdHU, tissue, cv::CMP_GT);

    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(tissue, labels, stats, centroids, 8, CV_32S);
    std::vector<unsigned char> body(static_cast<std::size_t>(dimX) * dimY, 0);
    if (count <= 1) {
        return body;
    }
    // Label numbers need not follow the scan order: equal areas go to the first pixel met.
    int largest = 0;
    int largestArea = 0;
    for (int y = 0; y < dimY; ++y) {
        const int *row = labels.ptr<int>(y);
        for (int x = 0; x < dimX; ++x) {
            const int label = row[x];
            const int area = label ? stats.at<int>(label, cv::CC_STAT_AREA) : 0;
            if (area > largestArea) {
                largest = label;
                largestArea = area;
            }
        }
    }

    // The background reached from the border is outside; everything else (the region and its
    // holes) is body.
    const std::vector<unsigned char> outside = reachedFromBorder(labels == largest);
    for (std::size_t i = 0; i < body.size(); ++i) {
        body[i] = outside[i] ? 0 : 255;
    }
    return body;
}

std::vector<unsigned char> reachedFromBorder(const cv::Mat &walls) {
    const int dimX = walls.cols, dimY = walls.rows;
    // The walls on a one-pixel frame of 0; the 0 pixels reached from the frame become 128.
    cv::Mat framed(dimY + 2, dimX + 2, CV_8U, cv::Scalar(0));
    cv::Mat inner = framed(cv::Rect(1, 1, dimX, dimY));
    inner.setTo(255, walls);
    cv::floodFill(framed, cv::Point(0, 0), cv::Scalar(128), nullptr, cv::Scalar(0), cv::Scalar(0),
                  4);
    std::vector<unsigned char> reached(static_cast<std::size_t>(dimX) * dimY);
    for (int y = 0; y < dimY; ++y) {
        const unsigned char *row = inner.ptr<unsigned char>(y);
        unsigned char *out = reached.data() + static_cast<std::size_t>(y) * dimX;
        for (int x = 0; x < dimX; ++x) {
            out[x] = row[x] == 128;
        }
    }
    return reached;
}

}  // namespace orvane

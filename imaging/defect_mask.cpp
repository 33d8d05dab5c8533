#include "defect_mask.h"

#include <opencv2/imgproc.hpp>

namespace jx {

int SampleDepth(int bitDepth) {
    switch (bitDepth) {
    case 10:
    case 12:
    case 14:
    case 16:
        return CV_16U;
    default:
        return CV_8U;
    }
}

cv::Mat WrapImage(const void* data, int width, int height, int bitDepth, int channels) {
    // The matrix never writes through this pointer: every operation reads it as a source.
    return cv::Mat(height, width, CV_MAKETYPE(SampleDepth(bitDepth), channels),
                   const_cast<void*>(data));
}

cv::Mat BuildDefectMask(const cv::Mat& image, int thresholdPercent) {
    CV_Assert(image.channels() == 1 && !image.empty());

    cv::Mat median;
    cv::medianBlur(image, median, 5);

    // Mean of the eight neighbours; reflection without repeating the edge pixel keeps the border
    // pixels' means made of real neighbours.
    const float e = 0.125f;
    const cv::Matx33f kernel(e, e, e, e, 0.f, e, e, e, e);
    cv::Mat neighbours;
    cv::filter2D(median, neighbours, CV_32F, kernel, cv::Point(-1, -1), 0, cv::BORDER_REFLECT_101);

    cv::Mat pixels;
    image.convertTo(pixels, CV_32F);
    cv::Mat deviation;
    cv::absdiff(pixels, neighbours, deviation);
    cv::divide(deviation, neighbours, deviation, 100.0);

    // Where the neighbours are all black the quotient is 0/0 (a black pixel among black ones: no
    // deviation) or x/0 (a lit pixel on black: the largest deviation). The float-to-8-bit
    // conversion would turn both into 0, which hides hot pixels on dark ground.
    double minNeighbours = 0;
    cv::minMaxIdx(neighbours, &minNeighbours);
    if (minNeighbours <= 0) {
        cv::patchNaNs(deviation, 0);
        cv::min(deviation, 255.0, deviation);
    }

    cv::Mat deviation8;
    deviation.convertTo(deviation8, CV_8U);
    cv::Mat mask;
    cv::threshold(deviation8, mask, thresholdPercent, 255, cv::THRESH_BINARY);

    mask.row(0).setTo(0);
    mask.row(mask.rows - 1).setTo(0);
    mask.col(0).setTo(0);
    mask.col(mask.cols - 1).setTo(0);
    return mask;
}

} // namespace jx

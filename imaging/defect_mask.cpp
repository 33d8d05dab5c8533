#include "defect_mask.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>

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

namespace {

// Rows above and below a strip that its interior depends on: two for the 5 x 5 median and one
// for the neighbour mean of the median image.
constexpr int kHalo = 3;
constexpr int kStripRows = 32;

// Mask rows [y0, y1) of `image`, written into the same rows of `mask`.
void MaskStrip(const cv::Mat& image, int y0, int y1, int thresholdPercent, cv::Mat& mask) {
    // The strip with its halo, clipped to the image: at the image's own edges the filters then
    // see exactly the borders they would see on the whole image.
    const int top = std::max(0, y0 - kHalo);
    const int bottom = std::min(image.rows, y1 + kHalo);

    cv::Mat median;
    cv::medianBlur(image.rowRange(top, bottom), median, 5);

    // Mean of the eight neighbours; reflection without repeating the edge pixel keeps the border
    // pixels' means made of real neighbours.
    const float e = 0.125f;
    const cv::Matx33f kernel(e, e, e, e, 0.f, e, e, e, e);
    cv::Mat neighbourRows;
    cv::filter2D(median, neighbourRows, CV_32F, kernel, cv::Point(-1, -1), 0,
                 cv::BORDER_REFLECT_101);
    const cv::Mat neighbours = neighbourRows.rowRange(y0 - top, y1 - top);

    cv::Mat deviation;
    image.rowRange(y0, y1).convertTo(deviation, CV_32F);
    cv::absdiff(deviation, neighbours, deviation);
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
    cv::Mat rows = mask.rowRange(y0, y1);
    cv::threshold(deviation8, rows, thresholdPercent, 255, cv::THRESH_BINARY);
    CV_Assert(rows.data == mask.ptr(y0));
}

} // namespace

cv::Mat BuildDefectMask(const cv::Mat& image, int thresholdPercent) {
    CV_Assert(image.channels() == 1 && !image.empty());

    // Strips small enough to stay in cache, in parallel; each strip computes its own halo.
    cv::Mat mask(image.size(), CV_8U);
    const int strips = (image.rows + kStripRows - 1) / kStripRows;
    auto body = [&](const cv::Range& range) {
        for (int s = range.start; s < range.end; ++s) {
            const int y0 = s * kStripRows;
            MaskStrip(image, y0, std::min(image.rows, y0 + kStripRows), thresholdPercent, mask);
        }
    };
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer cannot see the hand-over inside OpenCV's uninstrumented thread pool.
    body(cv::Range(0, strips));
#else
    cv::parallel_for_(cv::Range(0, strips), body);
#endif

    mask.row(0).setTo(0);
    mask.row(mask.rows - 1).setTo(0);
    mask.col(0).setTo(0);
    mask.col(mask.cols - 1).setTo(0);
    return mask;
}

} // namespace jx

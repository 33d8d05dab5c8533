// Image operations shared by the exported functions of jxImage.
#pragma once

#include <opencv2/core.hpp>

namespace jx {

// OpenCV depth of the samples for a bit depth: 10, 12, 14 and 16 bits are stored in 16 bits.
int SampleDepth(int bitDepth);

// Wraps caller memory (rows without gaps) as a matrix without copying it.
cv::Mat WrapImage(const void* data, int width, int height, int bitDepth, int channels = 1);

// 8-bit mask, 255 where a pixel deviates from the mean of its eight neighbours in the 5 x 5
// median-filtered image by more than thresholdPercent (after rounding the deviation to 0 .. 255);
// the outermost rows and columns are always 0. The image must have one channel.
cv::Mat BuildDefectMask(const cv::Mat& image, int thresholdPercent);

} // namespace jx

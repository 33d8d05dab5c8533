// pe_statistics.h - photoelectric response statistics of one exposure point.
//
// A point is a series of images taken at one exposure. Per pixel of the middle half of the
// rows the series gives a mean and a temporal (unbiased) variance; over the image, the mean
// level, the mean variance, the spread of the means and, for the first point of a series, a
// noise figure from the variance distribution.
#ifndef VYN_FACTORY_PE_STATISTICS_H
#define VYN_FACTORY_PE_STATISTICS_H

#include <opencv2/core.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace vyn {

// Samples the accumulator needs for `count` images of `image`'s size (the middle half of the
// rows, all columns), plus one; 0 when there is no region, SIZE_MAX when it does not fit.
size_t peAccumulatorSamples(const cv::Mat& image, int count);

// Adds `image` (16-bit, one channel) as image number `index` of a point of `count` images.
// Returns the result line once the point is complete (slot index mod count is the last),
// an empty text before. On completion it writes "mean.tif" and "eta.tif" into `outputFolder`
// (empty: the current folder; otherwise ending with '/'), and the line to the debug log.
// An image that is not 16-bit with one channel, fewer than 2 rows, a count below 2, a negative
// index or an accumulator too small: an empty text and the reason on standard error.
std::string computePointStatistics(const cv::Mat& image, std::vector<uint16_t>& accumulator,
                                   int index, int count, const std::string& outputFolder = {});

// Converts to unsigned 16 bits (saturating), then scales by 2^shift (a negative shift divides,
// rounding to the nearest), saturating again.
cv::Mat peShiftedImage(const cv::Mat& image, int shift);

// "l%03d.tif" (light) or "d%03d.tif" (dark) with the image number.
std::string peImageName(bool lightField, int number);

struct StoredPointResult {
    std::string line;         // the result line of the point (empty on error)
    std::string error;        // names the file that was missing, unreadable or of another size
    bool outOfMemory = false; // the accumulator could not be had ("内存不够！" is logged)
};

// The statistics of point `pointIndex` from the images `imagesPerPoint` * pointIndex ... in
// `folder` (ending with '/'), each read at its stored depth and shifted by `shift`. Stops at the
// first image that is missing, unreadable or not the size of image 0; nothing is written then.
StoredPointResult pointStatisticsFromFiles(const std::string& folder, bool lightField,
                                           int pointIndex, int imagesPerPoint, int shift,
                                           const std::string& outputFolder = {});

} // namespace vyn

#endif

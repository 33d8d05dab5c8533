// pe_statistics.cpp - photoelectric response statistics of one exposure point.
#include "factory/pe_statistics.h"

#include "platform/debug.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <exception>
#include <iostream>
#include <limits>

namespace vyn {

namespace {

// Reduces the images of one exposure point to a text line of mean level, temporal noise and
// spread. computePointStatistics copies the middle rows of each image into a slot of an
// accumulator that the caller owns and passes again on every call; the call that fills the last
// slot runs the statistics over all slots. Slots 0 to count - 2 must therefore already hold the
// same point's images, all of one size, when the last one arrives. pointStatisticsFromFiles drives
// that sequence from stored images, with its own accumulator.
constexpr int kNoiseClasses = 1000;

// Rows of the middle half: rows / 4 up to rows / 4 + rows / 2 - 1.
int regionFirstRow(int rows) {
    // Both divisions round down: 5 rows give a region of rows 1 and 2, and 2 rows give row 0
    // alone.
    return rows / 4;
}
int regionRows(int rows) {
    return rows / 2;
}

// Samples of one image in the accumulator; 0 for an image without a region.
size_t regionSamples(const cv::Mat& image) {
    // One row would halve to a region of 0 rows, so at least 2 are required.
    if (image.dims != 2 || image.rows < 2 || image.cols < 1) return 0;
    return static_cast<size_t>(regionRows(image.rows)) * static_cast<size_t>(image.cols);
}

void reportError(const std::string& text) {
    std::cerr << "computePointStatistics: " << text << std::endl;
}

struct NoiseFigure {
    double noise = 0.0;
    int counts = 0;
};

// The centre of the most populated of 1000 equal classes between the smallest and the largest
// variance, and the population of the class where the running count reaches half the samples.
// A variance belongs to the first class whose upper edge lies above it (one at or above the
// last edge to none), which is what walking the sorted variances gives, without the sort.
NoiseFigure analyseVariances(const cv::Mat& variance) {
    double lo = 0.0;
    double hi = 0.0;
    cv::minMaxLoc(variance, &lo, &hi);
    // Width is 0 when all variances are equal. Every edge then equals lo, no sample lies below an
    // edge, and the result is noise = lo with counts = 0.
    const double width = (hi - lo) / kNoiseClasses;

    std::array<double, kNoiseClasses> upperEdge{};
    // The edges ascend, as upper_bound requires. With lo = 0 and hi = 1000 the width is 1 and the
    // first edge is 1, so a variance of exactly 2 falls into class 2, which covers 2 up to but not
    // including 3.
    for (int k = 0; k < kNoiseClasses; ++k)
        upperEdge[k] = lo + width / 2 + k * width + width / 2;
    std::array<int, kNoiseClasses> population{};
    for (auto it = variance.begin<double>(); it != variance.end<double>(); ++it) {
        const auto edge = std::upper_bound(upperEdge.begin(), upperEdge.end(), *it);
        if (edge != upperEdge.end()) ++population[edge - upperEdge.begin()];
    }

    // max_element returns the first maximum, so a tie goes to the class of lower variance.
    const auto modal = std::max_element(population.begin(), population.end());
    const int noiseClass = static_cast<int>(modal - population.begin());
    NoiseFigure figure;
    figure.noise = lo + width / 2 + noiseClass * width;
    // Stands only if the loop below never reaches half, which can happen because samples at the
    // last edge are not counted.
    figure.counts = *modal;

    const auto half = static_cast<size_t>(variance.total()) / 2;
    size_t running = 0;
    for (int k = 0; k < kNoiseClasses; ++k) {
        running += static_cast<size_t>(population[k]);
        if (running >= half) {
            figure.counts = population[k];
            break;
        }
    }
    return figure;
}

// Per-sample mean and unbiased variance over the `count` images of the accumulator. Each image
// is contiguous, so every pass runs over one image's samples in order.
void sampleStatistics(const std::vector<uint16_t>& accumulator, size_t samples, int count,
                      double* mean, double* variance) {
    // The mean must be complete before the second pass takes deviations from it. Samples 10, 12
    // and 14 give a mean of 12 and a variance of (4 + 0 + 4) / 2 = 4. The final division needs a
    // count of at least 2, which computePointStatistics checks.
    std::fill(mean, mean + samples, 0.0);
    std::fill(variance, variance + samples, 0.0);
    for (int k = 0; k < count; ++k) {
        const uint16_t* image = accumulator.data() + samples * static_cast<size_t>(k);
        for (size_t p = 0; p < samples; ++p)
            mean[p] += image[p];
    }
    for (size_t p = 0; p < samples; ++p)
        mean[p] /= count;
    for (int k = 0; k < count; ++k) {
        const uint16_t* image = accumulator.data() + samples * static_cast<size_t>(k);
        for (size_t p = 0; p < samples; ++p) {
            const double d = image[p] - mean[p];
            variance[p] += d * d;
        }
    }
    for (size_t p = 0; p < samples; ++p)
        variance[p] /= (count - 1);
}

// A failed write is only reported, so the point still yields its result line.
void writeImage(const std::string& path, const cv::Mat& image) {
    try {
        if (!cv::imwrite(path, image)) reportError("cannot write " + path);
    } catch (const cv::Exception& e) {
        reportError("cannot write " + path + ": " + e.what());
    }
}

} // namespace

size_t peAccumulatorSamples(const cv::Mat& image, int count) {
    const size_t samples = regionSamples(image);
    if (samples == 0 || count < 1) return 0;
    const auto images = static_cast<size_t>(count);
    // Tests by division, because the product itself could wrap round to a small size that would
    // then pass as sufficient.
    if (samples > (std::numeric_limits<size_t>::max() - 1) / images)
        return std::numeric_limits<size_t>::max(); // no allocation can satisfy it
    return samples * images + 1;
}

std::string computePointStatistics(const cv::Mat& image, std::vector<uint16_t>& accumulator,
                                   int index, int count, const std::string& outputFolder) {
    if (image.empty() || image.type() != CV_16UC1 || image.dims != 2) {
        reportError("the image must be 16-bit with one channel");
        return {};
    }
    if (image.rows < 2) {
        reportError("the image needs at least 2 rows");
        return {};
    }
    // The unbiased variance divides by count - 1, and a negative index would give a negative slot.
    if (count < 2 || index < 0) {
        reportError("a point needs at least 2 images and a non-negative image number");
        return {};
    }
    const size_t needed = peAccumulatorSamples(image, count);
    // The checks above guarantee a region, so needed is at least 1 and the subtraction cannot
    // wrap. The spare sample is not required here.
    if (accumulator.size() < needed - 1) {
        reportError("the accumulator is too small for the point");
        return {};
    }

    const int rows = regionRows(image.rows);
    const size_t samples = regionSamples(image);
    // Later points reuse the same slots: with 8 images per point, index 8 overwrites slot 0.
    const int slot = index % count;
    // This header wraps the accumulator's memory without owning it. Its size and type match the
    // copied region, so copyTo writes in place instead of allocating a new buffer.
    cv::Mat target(rows, image.cols, CV_16UC1,
                   accumulator.data() + samples * static_cast<size_t>(slot));
    image.rowRange(regionFirstRow(image.rows), regionFirstRow(image.rows) + rows).copyTo(target);
    if (slot + 1 < count) return {};

    // Freshly allocated matrices are contiguous, which lets sampleStatistics fill them as flat
    // arrays.
    cv::Mat mean(rows, image.cols, CV_64FC1);
    cv::Mat variance(rows, image.cols, CV_64FC1);
    sampleStatistics(accumulator, samples, count, mean.ptr<double>(), variance.ptr<double>());
    writeImage(outputFolder + "mean.tif", mean);
    writeImage(outputFolder + "eta.tif", variance);

    const double m = cv::sum(mean)[0] / static_cast<double>(samples);
    const double v = cv::sum(variance)[0] / static_cast<double>(samples);
    double spread = 0.0;
    for (auto it = mean.begin<double>(); it != mean.end<double>(); ++it)
        spread += (*it - m) * (*it - m);
    // Divides by the number of samples, not by one less, unlike the temporal variance.
    const double s = std::sqrt(spread / static_cast<double>(samples));
    // Points count from 1 in the line: with 8 images, index 7 closes point 1 and index 15 closes
    // point 2.
    const int point = (index + 1) / count;

    std::string line;
    if (index + 1 == count) {
        const NoiseFigure figure = analyseVariances(variance);
        line = platform::Format("\n%d, %.3f, %.4f, %.4f. Noise=%.4f counts=%d\n", point, m, v, s,
                                figure.noise, figure.counts);
    } else {
        line = platform::Format("\n%d, %.3f, %.4f, %.4f\n", point, m, v, s);
    }
    platform::DebugOutput(line);
    return line;
}

// Clamping happens before scaling, so a value above 65535 is already cut when a negative shift
// divides it. With shift 4 the factor is 16: 4095 becomes 65520, while 4096 saturates at 65535.
cv::Mat peShiftedImage(const cv::Mat& image, int shift) {
    cv::Mat converted;
    image.convertTo(converted, CV_16U);
    if (shift == 0) return converted;
    cv::Mat scaled;
    converted.convertTo(scaled, CV_16U, std::ldexp(1.0, shift));
    return scaled;
}

// Three digits are a minimum width: 7 gives l007.tif and 1000 gives l1000.tif.
std::string peImageName(bool lightField, int number) {
    return platform::Format(lightField ? "l%03d.tif" : "d%03d.tif", number);
}

StoredPointResult pointStatisticsFromFiles(const std::string& folder, bool lightField,
                                           int pointIndex, int imagesPerPoint, int shift,
                                           const std::string& outputFolder) {
    StoredPointResult result;
    if (imagesPerPoint < 2) {
        result.error = "A point needs at least 2 images.";
        return result;
    }
    // Turns a decoding exception into an empty image, so callers have a single failure to test
    // for.
    const auto read = [](const std::string& path) {
        try {
            return cv::imread(path, cv::IMREAD_ANYDEPTH | cv::IMREAD_GRAYSCALE);
        } catch (const cv::Exception&) {
            return cv::Mat();
        }
    };

    // Image 0 of the folder sets the reference size for any point, so it must be readable even
    // when the point does not include it.
    const std::string firstPath = folder + peImageName(lightField, 0);
    const cv::Mat first = read(firstPath);
    if (first.empty()) {
        result.error = "Cannot read the image " + firstPath + ".";
        return result;
    }
    if (first.rows < 2) {
        result.error = "The image " + firstPath + " has fewer than 2 rows.";
        return result;
    }

    std::vector<uint16_t> accumulator;
    try {
        // A size of SIZE_MAX makes resize throw as well, so an overflowing request ends in the
        // same handler as exhausted memory.
        accumulator.resize(peAccumulatorSamples(first, imagesPerPoint));
    } catch (const std::exception&) {
        platform::DebugOutput("内存不够！");
        result.outOfMemory = true;
        return result;
    }

    // Computed in 64 bits because the product can exceed int. Point 3 with 8 images reads numbers
    // 24 to 31.
    const int64_t base = static_cast<int64_t>(imagesPerPoint) * pointIndex;
    for (int i = 0; i < imagesPerPoint; ++i) {
        const int64_t number = base + i;
        if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max()) {
            result.error = "There is no image for point " + std::to_string(pointIndex) + ".";
            return result;
        }
        const std::string path = folder + peImageName(lightField, static_cast<int>(number));
        const cv::Mat image = read(path);
        if (image.empty()) {
            result.error = "Cannot read the image " + path + ".";
            return result;
        }
        if (image.size() != first.size()) {
            result.error = "The image " + path + " is not the size of " + firstPath + ".";
            return result;
        }
        // Passes i rather than the file number, so the slots fill from 0 and the last image
        // completes the point with the noise figure included. Output files are written only in
        // that last call, after every image has been read and its size checked.
        const std::string line = computePointStatistics(peShiftedImage(image, shift), accumulator,
                                                        i, imagesPerPoint, outputFolder);
        if (!line.empty()) result.line = line;
    }
    return result;
}

} // namespace vyn

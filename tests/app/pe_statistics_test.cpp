// Photoelectric statistics of one exposure point: the per-pixel statistics over the middle half
// of the rows, the result lines, the noise figure, the shift, and the series read from files.
#include "factory/pe_statistics.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <opencv2/imgcodecs.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace vyn {
namespace {

std::string folderOf(const QTemporaryDir& dir) {
    return dir.path().toStdString() + "/";
}

cv::Mat filled(int rows, int cols, uint16_t value) {
    return cv::Mat(rows, cols, CV_16UC1, cv::Scalar(value));
}

// Feeds `images` as one point starting at image number `firstIndex`; returns the last text.
std::string feedPoint(const std::vector<cv::Mat>& images, std::vector<uint16_t>& accumulator,
                      int firstIndex, const std::string& outputFolder) {
    std::string line;
    const int count = static_cast<int>(images.size());
    for (int i = 0; i < count; ++i) {
        line = computePointStatistics(images[i], accumulator, firstIndex + i, count, outputFolder);
        if (i + 1 < count) {
            EXPECT_EQ(line, "") << "image " << i << " completed the point early";
        }
    }
    return line;
}

// Two images of 4 x 5: the rows outside the middle half are large in both (they would raise
// the mean if taken), the middle rows differ by d, so each sample's variance is d * d / 2.
std::vector<cv::Mat> handPoint() {
    cv::Mat zero = filled(4, 5, 60000);
    cv::Mat second = zero.clone();
    const uint16_t d[2][5] = {{0, 2, 2, 4, 4}, {5, 5, 5, 5, 6}};
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 5; ++c) {
            zero.at<uint16_t>(r + 1, c) = 0;
            second.at<uint16_t>(r + 1, c) = d[r][c];
        }
    return {zero, second};
}

TEST(PeStatistics, HandComputedPointGivesMeanVarianceSpreadAndNoise) {
    QTemporaryDir out;
    const std::vector<cv::Mat> images = handPoint();
    std::vector<uint16_t> accumulator(peAccumulatorSamples(images[0], 2));
    // Means d / 2: M = 1.9, S = sqrt(0.79); variances 0, 2, 2, 8, 8, 12.5 (4 times), 18: V = 8.8.
    // Classes of width 0.018: 12.5 falls in class 694 (centre 12.501), the most populated; the
    // running count reaches 5 of 10 at the class of 8, which holds 2.
    EXPECT_EQ(feedPoint(images, accumulator, 0, folderOf(out)),
              "\n1, 1.900, 8.8000, 0.8888. Noise=12.5010 counts=2\n");
    // The second point of the series has no noise analysis.
    EXPECT_EQ(feedPoint(images, accumulator, 2, folderOf(out)), "\n2, 1.900, 8.8000, 0.8888\n");
}

TEST(PeStatistics, IdenticalImagesHaveNoNoise) {
    cv::Mat image = filled(4, 2, 0);
    image.at<uint16_t>(1, 0) = 1;
    image.at<uint16_t>(1, 1) = 3;
    image.at<uint16_t>(2, 0) = 5;
    image.at<uint16_t>(2, 1) = 7;
    QTemporaryDir out;
    std::vector<uint16_t> accumulator(peAccumulatorSamples(image, 4));
    EXPECT_EQ(feedPoint({image, image, image, image}, accumulator, 0, folderOf(out)),
              "\n1, 4.000, 0.0000, 2.2361. Noise=0.0000 counts=0\n");
}

TEST(PeStatistics, EightRowsUseRowsTwoToFiveAndWriteFloatImages) {
    std::vector<cv::Mat> images;
    for (int k = 0; k < 3; ++k) {
        cv::Mat image = filled(8, 3, 50000);
        for (int r = 2; r <= 5; ++r)
            image.row(r).setTo(r * 100 + k);
        images.push_back(image);
    }
    QTemporaryDir out;
    std::vector<uint16_t> accumulator(peAccumulatorSamples(images[0], 3));
    ASSERT_NE(feedPoint(images, accumulator, 0, folderOf(out)), "");

    const cv::Mat mean = cv::imread(folderOf(out) + "mean.tif", cv::IMREAD_UNCHANGED);
    const cv::Mat eta = cv::imread(folderOf(out) + "eta.tif", cv::IMREAD_UNCHANGED);
    ASSERT_EQ(mean.type(), CV_64FC1);
    ASSERT_EQ(eta.type(), CV_64FC1);
    ASSERT_EQ(mean.size(), cv::Size(3, 4));
    ASSERT_EQ(eta.size(), cv::Size(3, 4));
    for (int r = 0; r < 4; ++r) {
        EXPECT_DOUBLE_EQ(mean.at<double>(r, 0), (r + 2) * 100 + 1.0) << "row " << r;
        EXPECT_DOUBLE_EQ(eta.at<double>(r, 2), 1.0) << "row " << r; // values k, k+1, k+2
    }
}

TEST(PeStatistics, UnusableArgumentsGiveAnEmptyTextAndAReason) {
    const cv::Mat good = filled(4, 4, 7);
    struct Case {
        const char* name;
        cv::Mat image;
        int index;
        int count;
        size_t accumulatorSamples;
    };
    const size_t enough = peAccumulatorSamples(good, 2);
    const Case cases[] = {
        {"8-bit image", cv::Mat(4, 4, CV_8UC1, cv::Scalar(7)), 1, 2, enough},
        {"three channels", cv::Mat(4, 4, CV_16UC3, cv::Scalar(7, 7, 7)), 1, 2, enough},
        {"one row", filled(1, 4, 7), 1, 2, enough},
        {"empty image", cv::Mat(), 1, 2, enough},
        {"count 1", good, 0, 1, enough},
        {"negative index", good, -1, 2, enough},
        {"accumulator too small", good, 1, 2, enough - 2},
        {"no accumulator", good, 1, 2, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint16_t> accumulator(c.accumulatorSamples);
        testing::internal::CaptureStderr();
        const std::string line = computePointStatistics(c.image, accumulator, c.index, c.count);
        const std::string reason = testing::internal::GetCapturedStderr();
        EXPECT_EQ(line, "") << c.name;
        EXPECT_NE(reason, "") << c.name;
    }
}

TEST(PeStatistics, ShiftConvertsToSixteenBitsThenScalesSaturating) {
    struct Case {
        int shift;
        int type;
        double input;
        uint16_t expected;
    };
    const Case cases[] = {
        {-2, CV_16U, 400, 100},   {-2, CV_16U, 65535, 16384}, {3, CV_16U, 1000, 8000},
        {3, CV_16U, 9000, 65535}, {0, CV_32F, -5, 0},         {0, CV_32F, 70000, 65535},
        {1, CV_8U, 200, 400},     {-4, CV_16U, 32, 2},
    };
    for (const Case& c : cases) {
        const cv::Mat shifted = peShiftedImage(cv::Mat(2, 2, c.type, cv::Scalar(c.input)), c.shift);
        ASSERT_EQ(shifted.type(), CV_16UC1);
        EXPECT_EQ(shifted.at<uint16_t>(1, 1), c.expected)
            << "shift " << c.shift << " of " << c.input;
    }
}

// Writes the light and the dark series 000..011 of 4 x 2 images; image n of prefix p is
// filled with base(p) + n * 10, so every point differs from every other.
void writeSeries(const std::string& folder) {
    for (const bool light : {true, false})
        for (int n = 0; n < 12; ++n) {
            const auto value = static_cast<uint16_t>((light ? 1000 : 3000) + n * 10);
            ASSERT_TRUE(cv::imwrite(folder + peImageName(light, n), filled(4, 2, value)));
        }
}

TEST(PeStatistics, StoredPointReadsItsImagesOfTheSeries) {
    QTemporaryDir dir;
    QTemporaryDir out;
    writeSeries(folderOf(dir));
    // Point 2 of 4 images is 008..011: values base + 80 ... base + 110, variance 500 / 3.
    struct Case {
        bool light;
        const char* expected;
    };
    const Case cases[] = {
        {true, "\n1, 1095.000, 166.6667, 0.0000. Noise=166.6667 counts=0\n"},
        {false, "\n1, 3095.000, 166.6667, 0.0000. Noise=166.6667 counts=0\n"},
    };
    for (const Case& c : cases) {
        const StoredPointResult result =
            pointStatisticsFromFiles(folderOf(dir), c.light, 2, 4, 0, folderOf(out));
        EXPECT_EQ(result.error, "");
        EXPECT_EQ(result.line, c.expected) << (c.light ? "light" : "dark");
    }
    EXPECT_EQ(peImageName(true, 8), "l008.tif");
    EXPECT_EQ(peImageName(false, 11), "d011.tif");
}

TEST(PeStatistics, StoredPointStopsAtAMissingOrDifferentImage) {
    struct Case {
        const char* name;
        const char* badFile;
        bool missing; // else the file is of another size
    };
    const Case cases[] = {
        {"missing first", "d000.tif", true},
        {"missing later", "d003.tif", true},
        {"smaller later", "d002.tif", false},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        QTemporaryDir out;
        writeSeries(folderOf(dir));
        const std::string bad = folderOf(dir) + c.badFile;
        if (c.missing)
            std::filesystem::remove(bad);
        else
            ASSERT_TRUE(cv::imwrite(bad, filled(2, 2, 1)));

        const StoredPointResult result =
            pointStatisticsFromFiles(folderOf(dir), false, 0, 4, 0, folderOf(out));
        EXPECT_EQ(result.line, "") << c.name;
        EXPECT_NE(result.error.find(bad), std::string::npos) << c.name << ": " << result.error;
        EXPECT_FALSE(std::filesystem::exists(folderOf(out) + "mean.tif")) << c.name;
    }
}

} // namespace
} // namespace vyn

// Defect mask, light-field defect lists and bad columns/rows, checked on their console texts and
// output arrays.
#include "jximage_test_support.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <array>
#include <string>
#include <utility>
#include <vector>

using jxtest::Call;
using jxtest::Capture;
using jxtest::TestImage;

namespace {

// Sample formats: background level and a hot level that deviates by 100 %.
struct Format {
    const char* name;
    int bitDepth;
    int background;
    int hot;
};
// Each background is a multiple of 100, so one percent of it is a whole sample value: 1, 10 and
// 200.
const Format kFormats[] = {
    {"Mono8", 8, 100, 200},
    {"Mono12", 12, 1000, 2000},
    {"Mono16", 16, 20000, 40000},
};
// Googletest finds this overload by argument lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const Format& f, std::ostream* os) {
    *os << f.name;
}

// The two light-field entry points differ only in where the pixel pointer comes from.
enum class Entry { LightDC, JxLightDC };

// Runs one entry point under Capture, which returns the result together with the console texts.
// Tests that look only at the text pass null points with a capacity of 0.
Call LightField(Entry entry, TestImage& image, int32_t* points, int maxPoints, int threshold) {
    return Capture([&] {
        if (entry == Entry::LightDC)
            return Light_DC(image.desc(), points, static_cast<unsigned>(maxPoints), threshold);
        // The descriptor is copied so that clearing its pointer leaves the test image usable.
        ImageDesc desc = *image.desc();
        desc.data = nullptr; // jxLightDC must take the pixels from its argument
        return jxLightDC(image.data(), &desc, points, maxPoints, threshold);
    });
}

// Copies the entry in memory order, so the expected bytes do not depend on the byte order of the
// host.
std::array<uint8_t, 4> EntryBytes(int32_t entry) {
    std::array<uint8_t, 4> bytes;
    std::memcpy(bytes.data(), &entry, 4);
    return bytes;
}

// Builds the complete expected console text. List items carry their own trailing separators, so
// one bad column is passed as "30, ".
std::string LightText(const std::string& cols, const std::string& rows, const std::string& clusters,
                      const std::string& points, int count) {
    return "col:" + cols + "\nrow:" + rows + "\ncluster:" + clusters + "\npoint:\n" + points +
           "point counts:" + std::to_string(count) + "\n";
}

class LightFieldTest : public ::testing::TestWithParam<std::tuple<Format, Entry>> {
protected:
    const Format& format() const { return std::get<0>(GetParam()); }
    Entry entry() const { return std::get<1>(GetParam()); }
};

TEST_P(LightFieldTest, FlatImageListsNothingAndClearsPoints) {
    // Level 0 is the special case, since a deviation relative to a black surrounding has zero as
    // its divisor. It must still list nothing.
    for (int level : {0, format().background}) {
        TestImage image(40, 30, format().bitDepth, level);
        // Prefilling with -1 shows that the whole capacity is set to zero even when no defect is
        // found.
        std::vector<int32_t> points(8, -1);
        const Call call = LightField(entry(), image, points.data(), 8, 30);
        EXPECT_EQ(call.result, 0);
        EXPECT_EQ(call.out, LightText("", "", "", "", 0)) << "level " << level;
        EXPECT_EQ(call.err, "");
        EXPECT_EQ(points, std::vector<int32_t>(8, 0));
    }
}

TEST_P(LightFieldTest, HotPixelIsListedAndStoredRowThenColumnBigEndian) {
    TestImage image(40, 30, format().bitDepth, format().background);
    image.Set(10, 20, format().hot);
    const std::vector<uint8_t> before = image.bytes();
    std::vector<int32_t> points(4, -1);

    const Call call = LightField(entry(), image, points.data(), 4, 30);

    EXPECT_EQ(call.result, 0);
    EXPECT_EQ(call.out, LightText("", "", "", "[  10,  20] ", 1));
    // The row comes first: 20 is 0x0014 and the column 10 is 0x000A, each with its high byte
    // first.
    EXPECT_EQ(EntryBytes(points[0]), (std::array<uint8_t, 4>{0x00, 0x14, 0x00, 0x0A}));
    EXPECT_EQ(points[1], 0);
    EXPECT_EQ(image.bytes(), before) << "the caller's pixels must not change";
}

TEST_P(LightFieldTest, DeviationMustExceedTheThreshold) {
    // 30 % and 31 % above a level of 100 (scaled for 16-bit samples).
    const int unit = format().background / 100;
    TestImage image(40, 30, format().bitDepth, format().background);
    image.Set(10, 10, 130 * unit);
    image.Set(20, 20, 131 * unit);
    const Call call = LightField(entry(), image, nullptr, 0, 30);
    EXPECT_EQ(call.out, LightText("", "", "", "[  20,  20] ", 1));
}

TEST_P(LightFieldTest, PointsBeyondTheCapacityArePrintedAndCountedButNotStored) {
    TestImage image(40, 30, format().bitDepth, format().background);
    // Points are reported in row order, so (30, 5) precedes (3, 12) in spite of its larger column.
    image.Set(30, 5, format().hot);
    image.Set(3, 12, format().hot);
    image.Set(7, 12, format().hot);
    std::vector<int32_t> points(3, -1); // capacity 2, one guard entry

    const Call call = LightField(entry(), image, points.data(), 2, 30);

    EXPECT_EQ(call.out, LightText("", "", "", "[  30,   5] [   3,  12] [   7,  12] ", 3));
    EXPECT_EQ(EntryBytes(points[0]), (std::array<uint8_t, 4>{0, 5, 0, 30}));
    EXPECT_EQ(EntryBytes(points[1]), (std::array<uint8_t, 4>{0, 12, 0, 3}));
    EXPECT_EQ(points[2], -1) << "written past the capacity";
}

TEST_P(LightFieldTest, DefectsOnTheBorderAreNeverReported) {
    TestImage image(40, 30, format().bitDepth, format().background);
    // These are positions in the first and last column and row and in two corners of the 40 x 30
    // image. The outermost ring has no complete neighbourhood.
    for (auto [x, y] : {std::pair{0, 15}, {39, 15}, {20, 0}, {20, 29}, {0, 0}, {39, 29}})
        image.Set(x, y, format().hot);
    image.Set(1, 1, format().hot); // just inside: reported
    const Call call = LightField(entry(), image, nullptr, 0, 30);
    EXPECT_EQ(call.out, LightText("", "", "", "[   1,   1] ", 1));
}

TEST_P(LightFieldTest, HotPixelOnBlackGroundIsADefect) {
    TestImage image(40, 30, format().bitDepth, 0);
    // The surroundings are 0, so no finite percentage exists, yet the pixel must still count as a
    // defect.
    image.Set(10, 20, 50);
    const Call call = LightField(entry(), image, nullptr, 0, 30);
    EXPECT_EQ(call.out, LightText("", "", "", "[  10,  20] ", 1));
}

TEST_P(LightFieldTest, ColumnWithMoreThanHundredDefectsIsBadAndRemoved) {
    // The limit is exceeded only at 101. With 100 defects the column stays and appears as a
    // cluster and as single points; with 101 it is listed once and its pixels vanish from the
    // later lists, leaving a count of 0.
    for (int length : {100, 101}) {
        TestImage image(60, 140, format().bitDepth, format().background);
        for (int y = 1; y <= length; ++y)
            image.Set(30, y, format().hot);
        const Call call = LightField(entry(), image, nullptr, 0, 30);
        if (length == 101) {
            EXPECT_EQ(call.out, LightText("30, ", "", "", "", 0));
        } else {
            // Only the start of the text is compared here, because the other 99 points follow it.
            EXPECT_TRUE(
                call.out.starts_with("col:\nrow:\ncluster:[30,1=100] , \npoint:\n[  30,   1] "))
                << call.out;
            EXPECT_NE(call.out.find("point counts:100\n"), std::string::npos) << call.out;
        }
    }
}

TEST_P(LightFieldTest, RowScanCountsAfterBadColumnsAreRemoved) {
    // Row 40 has 101 defects, one of them in bad column 30: 100 remain, so the row is not bad.
    TestImage image(160, 200, format().bitDepth, format().background);
    for (int y = 1; y <= 150; ++y)
        image.Set(30, y, format().hot);
    for (int x = 1; x <= 101; ++x)
        image.Set(x, 40, format().hot);
    for (int x = 1; x <= 120; ++x)
        image.Set(x, 90, format().hot);
    // Column 30 goes first, which leaves row 40 with 100 defects and row 90 with 119, so only row
    // 90 is bad. Row 40 then has a single gap at column 30, which does not split its run: the
    // cluster still spans columns 1 to 101 and has length 101, while the point count is 100.
    const Call call = LightField(entry(), image, nullptr, 0, 30);
    EXPECT_TRUE(call.out.starts_with("col:30, \nrow:90, \ncluster:[1,40=101] , \npoint:\n"))
        << call.out;
    EXPECT_NE(call.out.find("point counts:100\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Formats, LightFieldTest,
                         ::testing::Combine(::testing::ValuesIn(kFormats),
                                            ::testing::Values(Entry::LightDC, Entry::JxLightDC)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == Entry::LightDC ? "_Light_DC"
                                                                               : "_jxLightDC");
                         });

// The defect mask computed the plain way, on the whole image at once.
std::vector<std::pair<int, int>> ReferenceDefects(const cv::Mat& image, int threshold) {
    cv::Mat median, neighbours, pixels, deviation, deviation8, mask;
    // The median removes isolated defects before the surroundings are averaged, so a defect does
    // not raise the level that it or its neighbours are compared with.
    cv::medianBlur(image, median, 5);
    // Eight weights of 1/8 around a zero centre give the mean of the neighbours without the pixel
    // itself.
    const cv::Matx33f kernel(0.125f, 0.125f, 0.125f, 0.125f, 0.f, 0.125f, 0.125f, 0.125f, 0.125f);
    cv::filter2D(median, neighbours, CV_32F, kernel);
    image.convertTo(pixels, CV_32F);
    cv::absdiff(pixels, neighbours, deviation);
    // The scale of 100 turns the ratio into percent: a pixel of 200 among neighbours of 100 gives
    // 100.
    cv::divide(deviation, neighbours, deviation, 100.0);
    // Conversion to 8 bits rounds to whole percents and limits them to 255. The threshold is
    // compared with this rounded value, so 3.4 % does not exceed a threshold of 3.
    deviation.convertTo(deviation8, CV_8U);
    std::vector<std::pair<int, int>> points; // (x, y) in row-major order
    // The outermost rows and columns are skipped, as in the library's own lists.
    for (int y = 1; y < image.rows - 1; ++y)
        for (int x = 1; x < image.cols - 1; ++x)
            if (deviation8.at<uint8_t>(y, x) > threshold) points.emplace_back(x, y);
    return points;
}

class NoiseTest : public ::testing::TestWithParam<Format> {};

TEST_P(NoiseTest, MatchesAWholeImageComputation) {
    // Tall enough to be processed in many pieces; noise gives defects everywhere, but fewer than
    // a bad line's worth in any column or row.
    const Format& f = GetParam();
    TestImage image(150, 333, f.bitDepth, 0);
    // The matrix is only a header over the test image's memory, so filling it fills the image, and
    // both computations see the same pixels.
    cv::Mat pixels(image.height(), image.width(), f.bitDepth > 8 ? CV_16U : CV_8U, image.data());
    // A fixed seed makes the noise, and with it the expected list, repeatable.
    cv::RNG random(7);
    random.fill(pixels, cv::RNG::NORMAL, f.background, f.background * 0.02);
    const std::vector<std::pair<int, int>> expected = ReferenceDefects(pixels, 3);
    // Guards against a comparison that would pass with few or no defects in the image.
    ASSERT_GT(expected.size(), 500u);

    // The capacity is exactly the expected count. A surplus defect would not be stored, but the
    // printed count checked below would reveal it.
    std::vector<int32_t> points(expected.size());
    const Call call =
        LightField(Entry::LightDC, image, points.data(), static_cast<int>(points.size()), 3);

    // The reference knows nothing of bad lines. If the library had removed a column or row, the
    // two lists could not be compared.
    ASSERT_TRUE(call.out.starts_with("col:\nrow:\n")) << call.out.substr(0, 200);
    EXPECT_NE(call.out.find("point counts:" + std::to_string(expected.size()) + "\n"),
              std::string::npos);
    std::vector<std::pair<int, int>> stored;
    for (int32_t entry : points) {
        const auto b = EntryBytes(entry);
        // Bytes 2 and 3 hold the column and bytes 0 and 1 the row, so 0, 20, 0, 10 becomes the
        // pair (10, 20), in the x, y order of the reference.
        stored.emplace_back(b[2] << 8 | b[3], b[0] << 8 | b[1]);
    }
    EXPECT_EQ(stored, expected);
}

INSTANTIATE_TEST_SUITE_P(Formats, NoiseTest, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

// Cluster walk: set pixels of a 40 x 30 image and the expected "cluster:" text.
struct ClusterCase {
    const char* name;
    std::vector<std::pair<int, int>> pixels; // (x, y)
    const char* clusters;
};
void PrintTo(const ClusterCase& c, std::ostream* os) {
    *os << c.name;
}

class ClusterTest : public ::testing::TestWithParam<ClusterCase> {};

TEST_P(ClusterTest, RunsArePrintedWithStartRowAndLength) {
    TestImage image(40, 30, 8, 100);
    for (auto [x, y] : GetParam().pixels)
        image.Set(x, y, 200);
    const Call call = LightField(Entry::LightDC, image, nullptr, 0, 30);
    // The 8 skips the label itself, leaving only the text between the cluster and point headings.
    const size_t begin = call.out.find("cluster:") + 8;
    const size_t end = call.out.find("\npoint:");
    ASSERT_NE(end, std::string::npos) << call.out;
    EXPECT_EQ(call.out.substr(begin, end - begin), GetParam().clusters);
    // Belonging to a cluster does not take a pixel off the point list, so every set pixel is still
    // counted.
    EXPECT_NE(call.out.find("point counts:" + std::to_string(GetParam().pixels.size()) + "\n"),
              std::string::npos);
}

// One clear pixel does not end a run, and it counts in the length: columns 5, 6 and 8 give 8 - 5 +
// 1 = 4. Two clear pixels end it. The interior stops at column 38, so a run ending at 36 is closed
// by 37 and 38 and printed, whereas one reaching 38 is still open and is not. Horizontal runs come
// before vertical ones, and vertical ones go by column, so column 10 precedes column 30 although
// it starts lower.
INSTANTIATE_TEST_SUITE_P(
    Walks, ClusterTest,
    ::testing::Values(
        ClusterCase{"SingleGapKeepsTheRun", {{5, 3}, {6, 3}, {8, 3}}, "[5,3=4] , "},
        ClusterCase{"SinglePixelIsNoCluster", {{5, 3}}, ""},
        ClusterCase{"PairIsACluster", {{5, 3}, {6, 3}}, "[5,3=2] , "},
        ClusterCase{"DoubleGapSplitsTheRun", {{5, 3}, {8, 3}}, ""},
        ClusterCase{"VerticalRun", {{7, 2}, {7, 3}, {7, 5}}, "[7,2=4] , "},
        ClusterCase{"HorizontalBeforeVertical",
                    {{20, 10}, {20, 11}, {4, 25}, {5, 25}},
                    "[4,25=2] , [20,10=2] , "},
        ClusterCase{"VerticalRunsInColumnOrder",
                    {{30, 2}, {30, 3}, {10, 20}, {10, 21}},
                    "[10,20=2] , [30,2=2] , "},
        ClusterCase{"RunEndingBeforeTheLastTwoColumnsIsPrinted", {{35, 9}, {36, 9}}, "[35,9=2] , "},
        ClusterCase{"RunStillOpenAtTheRowEndIsNotPrinted", {{36, 9}, {37, 9}, {38, 9}}, ""},
        ClusterCase{"RunStillOpenAtTheColumnEndIsNotPrinted", {{12, 27}, {12, 28}}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

class BadColRowTest : public ::testing::TestWithParam<Format> {};

TEST_P(BadColRowTest, ListsColumnsAndRowsWithoutRemovingColumns) {
    const Format& f = GetParam();
    TestImage image(160, 200, f.bitDepth, f.background);
    for (int y = 1; y <= 150; ++y)
        image.Set(30, y, f.hot);
    for (int y = 1; y <= 100; ++y)
        image.Set(50, y, f.hot); // exactly 100: not bad
    // Unlike the light-field lists, this scan keeps the pixels of bad columns. Row 40 therefore
    // reaches 101 only with its pixel in column 30, and it is listed.
    for (int x = 1; x <= 101; ++x)
        image.Set(x, 40, f.hot); // 101 with column 30
    // Starting at 59 keeps this row clear of column 50, which would otherwise pass 100. The last
    // pixel, at 159, is on the border and does not count.
    for (int x = 59; x <= 159; ++x)
        image.Set(x, 160, f.hot); // 100 inside the border
    // Each array has one element more than the capacity passed. Unused slots must become 0 while
    // the extra element keeps its -1.
    std::vector<int16_t> cols(4, -1), rows(4, -1);

    const Call call = Capture([&] {
        return getBadColRow(image.data(), image.width(), image.height(), f.bitDepth, cols.data(), 3,
                            rows.data(), 3, 30);
    });

    EXPECT_EQ(call.result, 0);
    EXPECT_EQ(call.out, "col:30, \nrow:40, ");
    EXPECT_EQ(cols, (std::vector<int16_t>{30, 0, 0, -1}));
    EXPECT_EQ(rows, (std::vector<int16_t>{40, 0, 0, -1}));
}

TEST_P(BadColRowTest, ScanStopsWhenTheArrayIsFull) {
    const Format& f = GetParam();
    TestImage image(60, 140, f.bitDepth, f.background);
    // Three columns qualify, but the capacity is 2. The third is neither stored nor printed,
    // whereas the light-field point list goes on printing and counting past its capacity.
    for (int x : {10, 20, 30})
        for (int y = 1; y <= 120; ++y)
            image.Set(x, y, f.hot);
    std::vector<int16_t> cols(3, -1);
    const Call call = Capture([&] {
        // The row array is null with a capacity of 0; the call still succeeds and prints the row
        // heading.
        return getBadColRow(image.data(), image.width(), image.height(), f.bitDepth, cols.data(), 2,
                            nullptr, 0, 30);
    });
    EXPECT_EQ(call.result, 0);
    EXPECT_EQ(call.out, "col:10, 20, \nrow:");
    EXPECT_EQ(cols, (std::vector<int16_t>{10, 20, -1}));
}

INSTANTIATE_TEST_SUITE_P(Formats, BadColRowTest, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

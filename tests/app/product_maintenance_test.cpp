// The rules behind the factory panel's defect-pixel group and maintenance tools: the defect
// merge, the names, the aging line and the equal-row search.
#include "factory/defect_list.h"
#include "factory/maintenance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vyn {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// ---- The rules alone ----

DefectList listOf(const std::vector<std::pair<uint32_t, uint32_t>>& positions) {
    DefectList list{};
    for (size_t i = 0; i < positions.size(); ++i)
        list[i] = defectPosition(positions[i].first, positions[i].second);
    return list;
}

uint32_t entryAt(const MergedDefects& merged, size_t index) {
    const uint8_t* p = merged.table.data() + 4 * index;
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

TEST(DefectMerge, DistinctPositionsInWordOrderAsRowTimes8192PlusColumn) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, uint32_t>> light, dark; // (row, column)
        std::vector<uint32_t> entries;
        std::string text;
    };
    const Case cases[] = {
        {"a position in both lists counts once; ordered by column first",
         {{3, 5}},
         {{3, 5}, {16, 2}},
         {16 * 8192 + 2, 3 * 8192 + 5},
         "[0016,0002][0003,0005]"},
        {"empty lists give an empty table", {}, {}, {}, ""},
        {"same column: by row",
         {{9, 7}, {2, 7}},
         {},
         {2 * 8192 + 7, 9 * 8192 + 7},
         "[0002,0007][0009,0007]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MergedDefects merged = mergeDefectLists(listOf(c.light), listOf(c.dark));
        ASSERT_EQ(merged.entries, c.entries.size());
        for (size_t i = 0; i < c.entries.size(); ++i)
            EXPECT_EQ(entryAt(merged, i), c.entries[i]) << i;
        EXPECT_TRUE(std::all_of(merged.table.begin() + 4 * c.entries.size(), merged.table.end(),
                                [](uint8_t b) { return b == 0; }));
        EXPECT_EQ(merged.listText, c.text);
    }
    const MergedDefects example = mergeDefectLists(listOf({{3, 5}}), listOf({{3, 5}, {16, 2}}));
    EXPECT_EQ(Bytes(example.table.begin(), example.table.begin() + 8),
              (Bytes{0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0x60, 0x05}));
}

TEST(DefectMerge, OnlyThe512LowestPositionsGoIntoTheTable) {
    // 600 distinct positions spread over both lists, highest words first.
    DefectList light{}, dark{};
    std::vector<uint32_t> words;
    for (uint32_t i = 0; i < 600; ++i) {
        const uint32_t word = defectPosition(600 - i, (i % 3) + 1);
        words.push_back(word);
        (i % 2 ? dark : light)[i / 2] = word;
    }
    std::sort(words.begin(), words.end());
    const MergedDefects merged = mergeDefectLists(light, dark);
    ASSERT_EQ(merged.entries, kDefectEntries);
    for (size_t i = 0; i < kDefectEntries; ++i) {
        const uint32_t row = words[i] & 0xFFFFu, column = words[i] >> 16;
        ASSERT_EQ(entryAt(merged, i), row * 8192 + column) << i;
    }
    EXPECT_EQ(merged.listText.size(), kDefectEntries * std::string("[0000,0000]").size());
}

TEST(DpncWord, FirstFourBytesLittleEndianSigned) {
    EXPECT_EQ(dpncWord(Bytes{4, 0, 0, 0, 9}), 4);
    EXPECT_EQ(dpncWord(Bytes{0, 0, 0, 4}), 0x04000000);
    EXPECT_EQ(dpncWord(Bytes{0xFF, 0xFF, 0xFF, 0xFF}), -1);
    EXPECT_EQ(dpncWord(Bytes{4, 0, 0}), std::nullopt);
}

TEST(PlainName, OnlyASinglePathComponentIsAccepted) {
    const struct {
        QString name;
        bool plain;
    } cases[] = {
        {"A123", true},       {"", true},
        {"Cam8K v2.1", true}, {"序列号7", true},
        {"...", true},        {".", false},
        {"..", false},        {"../x", false},
        {"a/b", false},       {"/abs", false},
        {"a\\b", false},      {"tab\there", false},
        {"nl\n", false},      {QString(QChar(0x7F)), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isPlainName(c.name), c.plain) << c.name.toStdString();
}

TEST(AgingLogLine, LocalTimeAndTemperature) {
    std::tm time{};
    time.tm_year = 2024 - 1900;
    time.tm_mon = 2;
    time.tm_mday = 5;
    time.tm_hour = 14;
    time.tm_min = 7;
    time.tm_sec = 9;
    EXPECT_EQ(agingLogLine(time, 41), "2024-03-05 14:07:09   T=41 c\n");
    EXPECT_EQ(agingLogLine(time, -5), "2024-03-05 14:07:09   T=-5 c\n");
}

// An image of distinct rows (row r holds r + column), then rows copied over their successors.
cv::Mat distinctRows(int rows, int cols, int type, const std::vector<int>& equalPairs) {
    cv::Mat image(rows, cols, type);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            if (type == CV_8UC1)
                image.at<uint8_t>(r, c) = static_cast<uint8_t>(r * 3 + c);
            else
                image.at<uint16_t>(r, c) = static_cast<uint16_t>(r * 1000 + c);
        }
    for (int r : equalPairs)
        image.row(r).copyTo(image.row(r + 1));
    return image;
}

TEST(FirstEqualRows, TheFirstPairOfEqualAdjacentRows) {
    const struct {
        const char* name;
        cv::Mat image;
        std::optional<int> row;
    } cases[] = {
        {"10/11 and 20/21 give 10", distinctRows(40, 16, CV_8UC1, {20, 10}), 10},
        {"rows 0 and 1", distinctRows(4, 16, CV_8UC1, {0}), 0},
        {"the last pair", distinctRows(5, 16, CV_8UC1, {3}), 3},
        {"no equal rows", distinctRows(40, 16, CV_8UC1, {}), std::nullopt},
        {"one row: nothing to compare", distinctRows(1, 16, CV_8UC1, {}), std::nullopt},
        {"16-bit rows compare all their bytes", distinctRows(8, 4, CV_16UC1, {5}), 5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(firstEqualRows(c.image), c.row) << c.name;

    // Rows that differ only in their last byte are not equal.
    cv::Mat almost = distinctRows(3, 16, CV_8UC1, {0});
    almost.at<uint8_t>(1, 15) ^= 1;
    EXPECT_EQ(firstEqualRows(almost), std::nullopt);
}

} // namespace
} // namespace vyn

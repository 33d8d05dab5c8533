// Lookup tables: the gamma rule, the export file name and the written file's layout.
#include "factory/lut_file.h"
#include "gui_support.h"

#include <gtest/gtest.h>

#include <QFile>

#include <algorithm>

namespace vyn {
namespace {

lut::Table identity() {
    lut::Table table{};
    for (int i = 0; i < lut::kEntries; ++i)
        table[i] = static_cast<uint32_t>(i);
    return table;
}

TEST(LutRules, GammaTable) {
    struct Case {
        double gamma;
        int index;
        uint32_t expected;
    };
    const Case cases[] = {
        {2.0, 2048, 1024}, {2.0, 4095, 4094}, {0.5, 1, 64},
        {0.5, 4095, 4095}, {5.0, 4095, 4091}, {0.2, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lut::gammaTable(c.gamma)[c.index], c.expected)
            << "gamma " << c.gamma << " entry " << c.index;
    EXPECT_EQ(lut::gammaTable(1.0), identity());
    // The edges of the allowed range stay within 12 bits.
    for (const double gamma : {0.2, 5.0}) {
        const lut::Table table = lut::gammaTable(gamma);
        EXPECT_TRUE(std::is_sorted(table.begin(), table.end()));
        EXPECT_LE(table.back(), lut::kMaxLevel) << gamma;
    }
}

TEST(LutRules, ExportNameHasNoLeadingZeros) {
    EXPECT_EQ(lut::exportFileName(QTime(10, 7, 3)), "LUT_1073.xml");
    EXPECT_EQ(lut::exportFileName(QTime(0, 0, 0)), "LUT_000.xml");
    EXPECT_EQ(lut::exportFileName(QTime(23, 59, 59)), "LUT_235959.xml");
}

TEST(LutRules, WrittenFileLayout) {
    test::ensureApplication();
    const QString path = test::scratchFolder() + "/layout.xml";
    ASSERT_TRUE(lut::writeFile(path, identity()).ok());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    ASSERT_GE(lines.size(), 6);
    EXPECT_EQ(lines[0], R"(<?xml version="1.0" encoding="UTF-8" standalone="no"?>)");
    EXPECT_EQ(lines[1], "<GAMMA>");
    EXPECT_EQ(lines[2], "    <Index0>0</Index0>");
    EXPECT_EQ(lines[lines.size() - 3], "    <Index4095>4095</Index4095>");
    EXPECT_EQ(lines[lines.size() - 2], "</GAMMA>");
    EXPECT_EQ(lines.back(), "") << "the file ends with a line break";
    EXPECT_EQ(lines.size(), 4096 + 4);
}

} // namespace
} // namespace vyn

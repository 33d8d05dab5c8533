// Column DSNU values and reductions, checked against direct computations.
#include "jximage_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <random>
#include <string>
#include <vector>

using jxtest::Call;
using jxtest::Capture;
using jxtest::TestImage;

namespace {

// One output is expected per column: gain * (target - mean of the column), rounded and limited to
// 32 bits.
struct DsnuCase {
    const char* name;
    int bitDepth;
    // All columns of a case need the same length, because the test takes the image height from the
    // first one.
    std::vector<std::vector<int>> columns; // sample values of each column, top to bottom
    int target;
    int gain;
    std::vector<int32_t> expected;
};
void PrintTo(const DsnuCase& c, std::ostream* os) {
    *os << c.name;
}

class DsnuTest : public ::testing::TestWithParam<DsnuCase> {};

TEST_P(DsnuTest, GainTimesTargetMinusColumnMean) {
    const DsnuCase& c = GetParam();
    // The image takes its size from the table: one pixel column for each inner list.
    const int width = static_cast<int>(c.columns.size());
    const int height = static_cast<int>(c.columns[0].size());
    TestImage image(width, height, c.bitDepth, 0);
    for (int x = 0; x < width; ++x)
        for (int y = 0; y < height; ++y)
            image.Set(x, y, c.columns[x][y]);
    // One element more than the width; 12345 must survive in it, which shows that the call stops
    // at the last column.
    std::vector<int32_t> out(width + 1, 12345);

    const Call call = Capture([&] {
        // The -7 takes no part in the expected values: the formula uses only the samples, target
        // and gain.
        return getDSNUCol(image.data(), width, height, c.bitDepth, out.data(), -7, c.target,
                          c.gain);
    });

    EXPECT_EQ(call.result, 0);
    EXPECT_EQ(call.out, "");
    EXPECT_EQ(std::vector<int32_t>(out.begin(), out.begin() + width), c.expected);
    EXPECT_EQ(out[width], 12345) << "written past the width";
}

// HalfwayMean: the first column averages 90.5, so 2 * (100 - 90.5) = 19, where a mean rounded
// first would give an even number. RoundsToNearest: 2 * (20 - 10.667) = 18.667 becomes 19, not 18.
// Mono12: 3 * (2048 - 0.5) = 6142.5 becomes 6142. The saturating cases reach 40000 * -65535 and
// 40000 * 70000, both outside the 32-bit range.
INSTANTIATE_TEST_SUITE_P(
    Cases, DsnuTest,
    ::testing::Values(
        DsnuCase{"HalfwayMean",
                 8,
                 {{90, 91, 90, 91}, {100, 100, 100, 100}, {255, 255, 255, 255}},
                 100,
                 2,
                 {19, 0, -310}},
        DsnuCase{"Mono12", 12, {{4000, 4002}, {0, 1}}, 2048, 3, {-5859, 6142}},
        DsnuCase{"RoundsToNearest", 8, {{10, 10, 11}, {10, 11, 11}}, 20, 2, {19, 19}},
        DsnuCase{"SaturatesTo32Bits", 16, {{65535, 65535}, {0, 0}}, 0, 40000, {INT_MIN, 0}},
        DsnuCase{"SaturatesUpwards", 16, {{0, 0}}, 70000, 40000, {INT_MAX}}),
    [](const auto& info) { return std::string(info.param.name); });

// jxReduce over depths, channel counts, both directions and all four operations.
struct ReduceCase {
    int bitDepth;
    int channels;
    // 0 gives one output for each column, 1 gives one for each row.
    int dim;
    // 0 sum, 1 average, 2 maximum, 3 minimum. It indexes both the names in ReduceName and the
    // values array in the test, so all three must keep the same order.
    int op;
};
void PrintTo(const ReduceCase& c, std::ostream* os) {
    *os << "depth " << c.bitDepth << ", " << c.channels << " channels, dim " << c.dim << ", op "
        << c.op;
}

// Builds names such as Depth8_C3_ToRow_Average. Every field of the case goes in, because two cases
// with one name would be rejected.
std::string ReduceName(const ::testing::TestParamInfo<ReduceCase>& info) {
    static const char* const ops[] = {"Sum", "Average", "Max", "Min"};
    const ReduceCase& c = info.param;
    return "Depth" + std::to_string(c.bitDepth) + "_C" + std::to_string(c.channels) +
           (c.dim == 0 ? "_ToRow_" : "_ToColumn_") + ops[c.op];
}

// Rounds half to even like the library's conversion and saturates to the sample range.
int Expected(double value, int bitDepth) {
    // The limit follows the storage size and not the bit depth. An 8-bit sum of 1400 becomes 255,
    // while a 10-bit image may give results up to 65535.
    const double top = jxtest::SampleBytes(bitDepth) == 2 ? 65535 : 255;
    return static_cast<int>(std::clamp(std::nearbyint(value), 0.0, top));
}

class ReduceTest : public ::testing::TestWithParam<ReduceCase> {};

TEST_P(ReduceTest, MatchesADirectComputation) {
    const ReduceCase& c = GetParam();
    // Odd sizes keep averages away from exact halves.
    const int width = 7, height = 5;
    const int top = jxtest::SampleBytes(c.bitDepth) == 2 ? 65535 : 255;
    TestImage image(width, height, c.bitDepth, 0, c.channels);
    // The seed depends on the case alone, so a failure repeats with the same pixels, and dim * 4 +
    // op gives each combination its own data.
    std::mt19937 random(1234 + c.bitDepth * 100 + c.channels * 10 + c.dim * 4 + c.op);
    std::uniform_int_distribution<int> sample(0, top);
    for (int y = 0; y < height; ++y)
        for (int i = 0; i < width * c.channels; ++i)
            image.SetSample(i, y, sample(random));

    // For the 7 by 5 image, dim 0 gives 7 lines of 5 samples and dim 1 gives 5 lines of 7.
    const int lines = c.dim == 0 ? width : height; // outputs per channel
    const int length = c.dim == 0 ? height : width;
    std::vector<int> expected;
    for (int line = 0; line < lines; ++line) {
        for (int k = 0; k < c.channels; ++k) {
            // The extremes start at the opposite ends of the sample range, so the first sample
            // replaces them or equals them.
            double sum = 0, high = 0, low = top;
            for (int j = 0; j < length; ++j) {
                const int x = c.dim == 0 ? line : j;
                const int y = c.dim == 0 ? j : line;
                const double v = image.Sample(x * c.channels + k, y);
                sum += v;
                high = std::max(high, v);
                low = std::min(low, v);
            }
            // Indexed by op. All four are computed each time, and Expected then rounds and clamps
            // the chosen one.
            const double values[] = {sum, sum / length, high, low};
            expected.push_back(Expected(values[c.op], c.bitDepth));
        }
    }

    const int count = lines * c.channels;
    const int bytes = jxtest::SampleBytes(c.bitDepth);
    // Room for one extra sample filled with 0xAB, which must be unchanged after the call.
    std::vector<uint8_t> out((count + 1) * bytes, 0xAB);
    const Call call =
        Capture([&] { return jxReduce(image.data(), image.desc(), out.data(), c.dim, c.op); });

    // Stops here on an error, since the buffer would then hold no result worth comparing.
    ASSERT_EQ(call.result, 0) << call.err;
    std::vector<int> actual;
    for (int i = 0; i < count; ++i) {
        if (bytes == 2) {
            uint16_t v;
            std::memcpy(&v, &out[i * 2], 2);
            actual.push_back(v);
        } else {
            actual.push_back(out[i]);
        }
    }
    EXPECT_EQ(actual, expected);
    for (int i = count * bytes; i < (count + 1) * bytes; ++i)
        EXPECT_EQ(out[i], 0xAB) << "written past the result";
}

// Two depths, two channel counts, two directions and four operations make 32 cases.
std::vector<ReduceCase> AllReduceCases() {
    std::vector<ReduceCase> cases;
    for (int depth : {8, 16})
        for (int channels : {1, 3})
            for (int dim : {0, 1})
                for (int op = 0; op < 4; ++op)
                    cases.push_back({depth, channels, dim, op});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(All, ReduceTest, ::testing::ValuesIn(AllReduceCases()), ReduceName);

TEST(ReduceTest, TenBitDepthUsesSixteenBitSamples) {
    TestImage image(3, 2, 10, 0);
    image.Set(0, 0, 1000);
    image.Set(0, 1, 1023);
    uint16_t out[3] = {};
    // Column 0 sums to 1000 + 1023 = 2023. That is above the 10-bit maximum of 1023 and must come
    // back unclamped.
    ASSERT_EQ(jxReduce(image.data(), image.desc(), out, 0, 0), 0);
    EXPECT_EQ(out[0], 2023);
}

} // namespace

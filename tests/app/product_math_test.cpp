// The factory panel's arithmetic: pixel depth, the PRNU quotient and DSNU difference, the
// merge file name, and the parameter sweep.
#include "factory/calibration_math.h"
#include "factory/product_state.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vyn {
namespace {

// Feeds one format value through depth, rounded bits and bytes per pixel in turn. Depth 12 does
// not fit one byte, so it rounds up to 16 bits and 2 bytes; a missing format falls back to 8 bits
// and 1 byte.
TEST(CalibrationDepth, FollowsThePixelFormat) {
    struct Case {
        std::optional<int64_t> format;
        int depth;
        int bits;
        int bytes;
    } const cases[] = {
        {calibration::kMono8, 8, 8, 1}, {8, 8, 8, 1}, {0x01100003, 12, 16, 2}, // Mono10
        {0x010C0005, 12, 16, 2},                                               // Mono12
        {std::nullopt, 8, 8, 1},                                               // no "PixelFormat"
    };
    for (const Case& c : cases) {
        const int depth = calibration::depthOfFormat(c.format);
        // An absent format has no value to print, so the failure text shows -1 for it.
        EXPECT_EQ(depth, c.depth) << c.format.value_or(-1);
        EXPECT_EQ(calibration::roundedBits(depth), c.bits);
        EXPECT_EQ(calibration::bytesPerPixel(depth), c.bytes);
    }
}

// One sample through the quotient or difference, in a buffer of the depth's sample size.
int64_t applyOne(bool quotient, int depth, unsigned rateMax, int targetDark, int64_t sample) {
    std::vector<uint8_t> source(2);
    // The destination starts as 0xEE, so a one-byte result that spills into the second byte
    // changes the marker checked below.
    std::vector<uint8_t> destination(2, 0xEE);
    const size_t bytes = calibration::bytesPerPixel(depth);
    if (bytes == 1) {
        source[0] = static_cast<uint8_t>(sample);
    } else {
        const auto value = static_cast<uint16_t>(sample);
        std::memcpy(source.data(), &value, 2);
    }
    if (quotient)
        calibration::quotient(source.data(), destination.data(), bytes, depth, rateMax, targetDark);
    else
        calibration::difference(source.data(), destination.data(), bytes, depth, rateMax,
                                targetDark);
    // At depth 8 only the first byte may change. The quotient comes back unsigned and the
    // difference signed, so a stored 0x80 reads as 128 from one and -128 from the other.
    if (bytes == 1) {
        EXPECT_EQ(destination[1], 0xEE) << "wrote past the sample";
        return quotient ? destination[0] : static_cast<int8_t>(destination[0]);
    }
    uint16_t value = 0;
    std::memcpy(&value, destination.data(), 2);
    return quotient ? value : static_cast<int16_t>(value);
}

// The quotient is rateMax * 4096 / (sample - targetDark): 2047 * 4096 / 2048 = 4094. The product
// is cut to 32 bits first, so 0x100001 * 4096 becomes 4096, and 4096 / 3 gives 1365. The
// difference is rateMax * targetDark - sample, with signed samples: 2 * 1000 - 500 = 1500. It
// saturates at the signed range of the sample size, while the quotient keeps its low bits.
TEST(CalibrationCoefficients, QuotientAndDifferenceOfOneSample) {
    struct Case {
        const char* name;
        bool quotient;
        int depth;
        unsigned rateMax;
        int targetDark;
        int64_t sample;
        int64_t result;
    } const cases[] = {
        {"quotient", true, 12, 2047, 10, 2058, 4094},
        {"zero difference counts as one, low 16 bits", true, 12, 2047, 10, 10, 61440},
        {"below the target gives 0", true, 12, 2047, 10, 9, 0},
        {"samples read unsigned", true, 12, 16, 0, 0x8000, 2},
        {"8-bit quotient keeps the low byte", true, 8, 1, 0, 16, 0},
        {"8-bit samples read unsigned", true, 8, 2047, 0, 200, (2047 * 4096 / 200) & 0xFF},
        {"product wraps at 32 bits", true, 12, 0x100001, 0, 3, 1365},
        {"difference", false, 8, 1, 100, 30, 70},
        {"difference saturates high", false, 8, 1, 100, -100, 127},
        {"difference saturates low", false, 8, 1, -100, 100, -128},
        {"16-bit difference", false, 12, 2, 1000, 500, 1500},
        {"16-bit saturation", false, 12, 1000, 1000, 0, 32767},
    };
    for (const Case& c : cases)
        EXPECT_EQ(applyOne(c.quotient, c.depth, c.rateMax, c.targetDark, c.sample), c.result)
            << c.name;
}

// Three bytes at depth 12 hold one whole 16-bit sample: 1 * 30 - 20 = 10. The third byte is half a
// sample, so its destination must keep 0xEE.
TEST(CalibrationCoefficients, SixteenBitViewLeavesAnOddLastByte) {
    std::vector<uint8_t> source = {20, 0, 7};
    std::vector<uint8_t> destination(3, 0xEE);
    calibration::difference(source.data(), destination.data(), 3, 12, 1, 30);
    EXPECT_EQ(destination, (std::vector<uint8_t>{10, 0, 0xEE}));
}

// The hour is not part of the name, so 12:05:07 and 13:05:07 give the same one. An empty suffix
// also drops the dot.
TEST(MergeFileName, UsesMinuteAndSecond) {
    EXPECT_EQ(calibration::mergeFileName(QTime(12, 5, 7), "raw"), "merge_0507.raw");
    EXPECT_EQ(calibration::mergeFileName(QTime(23, 59, 58), "bin"), "merge_5958.bin");
    EXPECT_EQ(calibration::mergeFileName(QTime(0, 0, 0), ""), "merge_0000");
}

// Sets the three range fields and leaves the others at their defaults; the sweep test reads
// `current` after arming.
PeriodAxis axis(int64_t start, int64_t end, int64_t step) {
    PeriodAxis a;
    a.start = start;
    a.end = end;
    a.step = step;
    return a;
}

// The total is the product of the value counts: 3 channels * 2 gains = 6. An empty axis makes it 0
// and the sweep is finished at once, while a sweep without axes still has one step, which holds no
// values.
TEST(Sweep, TotalAndOrderOfSteps) {
    struct Case {
        const char* name;
        std::vector<PeriodAxis> axes;
        int64_t total;
        // Values of every axis at each step, first axis first.
        std::vector<std::vector<int64_t>> steps;
    } const cases[] = {
        {"channels 1..3 then gains 0..1, first axis fastest",
         {axis(1, 3, 1), axis(0, 1, 1)},
         6,
         {{1, 0}, {2, 0}, {3, 0}, {1, 1}, {2, 1}, {3, 1}}},
        {"a step of 0 counts as one value", {axis(5, 9, 0), axis(0, 2, 2)}, 2, {{5, 0}, {5, 2}}},
        {"a single channel after the first is empty", {axis(1, 0, 1)}, 0, {}},
        {"no axes: one step", {}, 1, {{}}},
    };
    for (const Case& c : cases) {
        jxPeriod sweep;
        sweep.arm(c.axes);
        EXPECT_EQ(sweep.total(), c.total) << c.name;
        std::vector<std::vector<int64_t>> seen;
        // The cap of 100 ends the loop even if advance() never finishes the sweep, so such an
        // error shows as a wrong list instead of a hang.
        while (!sweep.finished() && seen.size() < 100) {
            std::vector<int64_t> values;
            for (const PeriodAxis& a : sweep.axes())
                values.push_back(a.current);
            seen.push_back(values);
            sweep.advance();
        }
        EXPECT_EQ(seen, c.steps) << c.name;
    }
}

} // namespace
} // namespace vyn

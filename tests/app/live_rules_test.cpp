// The pure rules of the live image: frame conversion (against OpenCV for the demosaic), the
// payload fallback, the view's rectangles and information line, sequence file names.
#include "acquisition/conversion.h"
#include "acquisition/grab_stream.h"
#include "fake_tarsel.h"
#include "tools/sequence_files.h"
#include "view/dlg_display_setting.h"
#include "view/view_geometry.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace vyn {
namespace {

using convert::SampleDepth;

// --- Mono conversion ---------------------------------------------------------------------

struct MonoCase {
    const char* name;
    uint64_t pixelFormat;
    // Window 0 shows the top eight bits of the sample, and each higher window starts one bit
    // lower.
    int64_t bitWindow;
    uint16_t sample;
    // The expected display byte: the shifted sample modulo 256.
    uint8_t shown;
};

class MonoConversion : public ::testing::TestWithParam<MonoCase> {};

TEST_P(MonoConversion, ShowsTheWindowOfTheSampleWithWrapAround) {
    const MonoCase& c = GetParam();
    // A 2 x 2 frame: the sample in the top-left pixel, zeros elsewhere.
    uint16_t words[4] = {c.sample, 0, 0, 0};
    // The 8-bit cases need packed bytes; the cast keeps the low byte, which is the whole sample in
    // those cases.
    uint8_t bytes[4] = {static_cast<uint8_t>(c.sample), 0, 0, 0};
    const bool wide = convert::depthOfPixelFormat(c.pixelFormat) != SampleDepth::Bits8;
    convert::Frame frame;
    frame.data = wide ? static_cast<const void*>(words) : bytes;
    // The size must match the chosen array, 8 bytes or 4, because convertFrame() refuses a frame
    // that is larger than its data.
    frame.size = wide ? sizeof words : sizeof bytes;
    frame.width = 2;
    frame.height = 2;
    frame.pixelFormat = c.pixelFormat;
    // Four pixels and one spare byte, as for the other display buffers in these tests.
    uint8_t display[5] = {};
    ASSERT_EQ(convert::convertFrame(frame, 1, 1, c.bitWindow, display),
              convert::ConvertResult::Converted);
    // Camera row 0 is the last display row (bottom-up).
    EXPECT_EQ(display[2], c.shown);
    // This pixel comes from camera row 1, which is zero, so the sample must not turn up in both
    // rows.
    EXPECT_EQ(display[0], 0);
}

// For 12 bits the shift is 4 minus the window, for 10 bits 2 minus the window, and neither goes
// below 0. So 1023 in window 2 gives 1023 >> 2 = 255, while 1024 gives 256, which wraps to 0.
// Mono10 with 600 in window 1 gives 300, and 300 - 256 = 44. Windows 9 and 4 lie past the last one
// and fall back to shift 0. Eight-bit samples are copied whatever the window.
INSTANTIATE_TEST_SUITE_P(
    Cases, MonoConversion,
    ::testing::Values(MonoCase{"Mono12Window0Top", 0x01100005, 0, 4095, 255},
                      MonoCase{"Mono12Window0Sixteen", 0x01100005, 0, 16, 1},
                      MonoCase{"Mono12Window4WrapsAt256", 0x01100005, 4, 256, 0},
                      MonoCase{"Mono12Window2WrapsNotSaturates", 0x01100005, 2, 1023, 255},
                      MonoCase{"Mono12Window2Wrap", 0x01100005, 2, 1024, 0},
                      MonoCase{"Mono12PastLastWindowUsesBits0To7", 0x01100005, 9, 300, 44},
                      MonoCase{"Mono10Window0", 0x01100003, 0, 1023, 255},
                      MonoCase{"Mono10Window1", 0x01100003, 1, 600, 44},
                      MonoCase{"Mono10Window2", 0x01100003, 2, 300, 44},
                      MonoCase{"Mono10IndexFrom12BitUsesLastWindow", 0x01100003, 4, 300, 44},
                      MonoCase{"PlainTen", 10, 0, 1020, 255},
                      MonoCase{"Mono8Copied", 0x01080001, 3, 200, 200},
                      MonoCase{"PlainEight", 8, 0, 77, 77}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MonoRows, AreReversedForEightAndSixteenBitData) {
    const uint8_t bytes[6] = {1, 2, 3, 4, 5, 6}; // 3 x 2
    uint8_t out[7] = {};
    // Row {1, 2, 3} is the top camera row and must come out last; the order within a row stays.
    convert::copyMono8(bytes, out, 3, 2);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{4, 5, 6, 1, 2, 3}));

    // Multiples of 16, so that a shift by 4 gives 1 to 6 again and the expected bytes are the same
    // as for 8 bits.
    const uint16_t words[6] = {16, 32, 48, 64, 80, 96};
    convert::shiftMono16(words, out, 3, 2, 4);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{4, 5, 6, 1, 2, 3}));
}

TEST(FrameConversion, RefusesFramesLargerThanTheirDataAndLeavesFourChannelsAlone) {
    std::vector<uint8_t> data(100, 7);
    // Large enough for the four-channel call, 10 * 10 * 4 bytes and the spare one. The 0xAA
    // filling shows whether a call wrote anything.
    std::vector<uint8_t> display(10 * 10 * 4 + 1, 0xAA);
    convert::Frame frame{data.data(), data.size(), 10, 10, 0x01100005}; // needs 200 bytes
    EXPECT_EQ(convert::convertFrame(frame, 1, 1, 0, display.data()),
              convert::ConvertResult::Refused);
    // One byte a pixel now fits the 100 bytes exactly, so only the zero width can cause the next
    // refusal.
    frame.pixelFormat = 0x01080001;
    frame.width = 0;
    EXPECT_EQ(convert::convertFrame(frame, 1, 1, 0, display.data()),
              convert::ConvertResult::Refused);
    frame.width = 10;
    // With four channels the call reports Unchanged and must not touch the display; the first byte
    // is still 0xAA.
    EXPECT_EQ(convert::convertFrame(frame, 4, 4, 0, display.data()),
              convert::ConvertResult::Unchanged);
    EXPECT_EQ(display[0], 0xAA);
    // The same frame converts once the display has one channel, so the results above came from the
    // altered argument alone.
    EXPECT_EQ(convert::convertFrame(frame, 1, 1, 0, display.data()),
              convert::ConvertResult::Converted);
    EXPECT_EQ(display[0], 7);
}

TEST(PixelFormats, DepthWindowsAndChannelModes) {
    EXPECT_EQ(convert::depthOfPixelFormat(0x01080001), SampleDepth::Bits8);
    EXPECT_EQ(convert::depthOfPixelFormat(0x0108000B), SampleDepth::Bits8); // BayerBG8
    EXPECT_EQ(convert::depthOfPixelFormat(0x01100003), SampleDepth::Bits10);
    EXPECT_EQ(convert::depthOfPixelFormat(0x01100005), SampleDepth::Bits12);
    // A format of 0 counts as 12 bits deep, so such a frame is read as two bytes a pixel.
    EXPECT_EQ(convert::depthOfPixelFormat(0), SampleDepth::Bits12);
    // A window is eight bits wide, so a depth of n bits has n - 8 + 1 of them: 5, 3 and 1.
    EXPECT_EQ(convert::windowCount(SampleDepth::Bits12), 5);
    EXPECT_EQ(convert::windowCount(SampleDepth::Bits10), 3);
    EXPECT_EQ(convert::windowCount(SampleDepth::Bits8), 1);

    // Each entry is a colour type, then the expected channels and colour code. The Bayer types 46,
    // 47 and 49 give a code two higher. 0, 45 and 50 belong to no colour mode and fall back to one
    // channel.
    const std::pair<int64_t, convert::ChannelMode> modes[] = {
        {1, {1, 1}},   {2, {3, 4}}, {3, {3, 5}}, {46, {3, 48}}, {47, {3, 49}},
        {49, {3, 51}}, {4, {4, 4}}, {0, {1, 1}}, {45, {1, 1}},  {50, {1, 1}},
    };
    for (const auto& [colorType, mode] : modes) {
        const convert::ChannelMode got = convert::channelModeForColorType(colorType);
        EXPECT_EQ(got.channels, mode.channels) << colorType;
        EXPECT_EQ(got.colourCode, mode.colourCode) << colorType;
    }
}

// --- Demosaic ----------------------------------------------------------------------------

struct DemosaicCase {
    // Passed unchanged to both cv::cvtColor and the demosaic under test; 46 to 49 are OpenCV's
    // Bayer to BGR codes.
    int code;
    int width, height;
};

class DemosaicAgainstOpenCv : public ::testing::TestWithParam<DemosaicCase> {};

// OpenCV's bilinear result at (r + 1, c + 1) is the display pixel (r, c).
template <typename T>
void expectShiftedMatch(const cv::Mat& reference, const std::vector<uint8_t>& display, int width,
                        int height, int shift) {
    // All mismatches are counted, but only the first five are printed, so a broken kernel doesn't
    // flood the log.
    int mismatches = 0;
    // Stops two rows and columns short: there (r + 1, c + 1) is still an inner pixel of the
    // reference, with all its neighbours inside the frame. The edges follow other rules in the two
    // implementations.
    for (int r = 0; r + 2 < height; ++r)
        for (int c = 0; c + 2 < width; ++c)
            for (int ch = 0; ch < 3; ++ch) {
                // The reference keeps the full depth, so the window is applied here: 4095 >> 4 is
                // 255, and 300 at shift 0 wraps to 44.
                const int want = (reference.at<cv::Vec<T, 3>>(r + 1, c + 1)[ch] >> shift) & 0xFF;
                const int got = display[3 * (static_cast<size_t>(r) * width + c) + ch];
                if (want != got && ++mismatches <= 5)
                    ADD_FAILURE() << "pixel (" << r << ", " << c << ") channel " << ch << ": "
                                  << got << " != " << want;
            }
    EXPECT_EQ(mismatches, 0);
}

TEST_P(DemosaicAgainstOpenCv, EightBitMatchesBilinearShiftedOneRowAndColumn) {
    const DemosaicCase& c = GetParam();
    cv::Mat raw(c.height, c.width, CV_8UC1);
    // The upper bound is exclusive, so this covers 0 to 255.
    cv::randu(raw, 0, 256);
    cv::Mat reference;
    cv::cvtColor(raw, reference, c.code);
    std::vector<uint8_t> display(static_cast<size_t>(c.width) * c.height * 3 + 1);
    convert::demosaic8(raw.ptr<uint8_t>(), display.data(), c.width, c.height, c.code);
    expectShiftedMatch<uint8_t>(reference, display, c.width, c.height, 0);
    // The last two rows repeat the two before them.
    const size_t row = 3 * static_cast<size_t>(c.width);
    // With 12 rows, rows 10 and 11 must equal rows 8 and 9. They have no complete set of three
    // camera rows below them to interpolate from.
    for (size_t i = 0; i < 2 * row; ++i)
        ASSERT_EQ(display[(c.height - 2) * row + i], display[(c.height - 4) * row + i]);
}

TEST_P(DemosaicAgainstOpenCv, SixteenBitMatchesAndTakesTheBitWindow) {
    const DemosaicCase& c = GetParam();
    cv::Mat raw(c.height, c.width, CV_16UC1);
    // Twelve-bit samples, 0 to 4095, in 16-bit words.
    cv::randu(raw, 0, 4096);
    cv::Mat reference;
    cv::cvtColor(raw, reference, c.code);
    std::vector<uint8_t> display(static_cast<size_t>(c.width) * c.height * 3 + 1);
    // The shifts of the first, third and last window of 12-bit data. Shift 0 loses the upper bits
    // and so tests the wrap-around.
    for (int shift : {4, 2, 0}) {
        convert::demosaic16(raw.ptr<uint16_t>(), display.data(), c.width, c.height, c.code, shift);
        expectShiftedMatch<uint16_t>(reference, display, c.width, c.height, shift);
    }
}

// Covers all four codes at an even size, then odd widths and heights, one long row and a small 5 x
// 5 frame.
INSTANTIATE_TEST_SUITE_P(Codes, DemosaicAgainstOpenCv,
                         ::testing::Values(DemosaicCase{46, 16, 12}, DemosaicCase{47, 16, 12},
                                           DemosaicCase{48, 16, 12}, DemosaicCase{49, 16, 12},
                                           DemosaicCase{48, 17, 9}, DemosaicCase{49, 17, 9},
                                           DemosaicCase{48, 640, 6}, DemosaicCase{49, 5, 5}),
                         [](const auto& info) {
                             // Gives names such as Code48_16x12; GoogleTest allows only letters,
                             // digits and underscores here.
                             return "Code" + std::to_string(info.param.code) + "_" +
                                    std::to_string(info.param.width) + "x" +
                                    std::to_string(info.param.height);
                         });

// A mosaic with one level per colour comes out as that colour at every inner pixel: for
// "ColorType" 46 (blue first) and 47 (green first), blue in the byte before the middle one.
TEST(Demosaic, ColorTypesGiveBlueBeforeGreenAndGreenStartingRows) {
    struct Pattern {
        int64_t colorType;
        // The first two samples of the even and odd rows; they repeat across the frame.
        uint8_t evenRow[2], oddRow[2];
    };
    // Three distinct levels, so swapped channels can't go unnoticed.
    constexpr uint8_t kB = 200, kG = 100, kR = 50;
    const Pattern patterns[] = {{46, {kB, kG}, {kG, kR}}, {47, {kG, kB}, {kR, kG}}};
    for (const Pattern& p : patterns) {
        // Goes through the colour type mapping and doesn't name a code, so the mapping and the
        // demosaic are checked together: type 46 runs as code 48.
        const convert::ChannelMode mode = convert::channelModeForColorType(p.colorType);
        ASSERT_EQ(mode.channels, 3);
        const int w = 8, h = 6;
        std::vector<uint8_t> raw(w * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Picking the row array inside the subscript is miscompiled by GCC 12 with
                // -fsanitize=undefined (odd rows read the wrong element); index each plainly.
                const auto& row = y % 2 == 0 ? p.evenRow : p.oddRow;
                raw[y * w + x] = row[x % 2];
            }
        std::vector<uint8_t> display(w * h * 3 + 1);
        convert::demosaic8(raw.data(), display.data(), w, h, mode.colourCode);
        // The last two columns and rows are left out because their 3 x 3 window reaches past the
        // frame. Inside it each average is over equal samples and gives the level itself: (4 * 200
        // + 2) >> 2 = 200.
        for (int r = 0; r < h - 2; ++r)
            for (int c = 0; c < w - 2; ++c) {
                const uint8_t* px = &display[3 * (r * w + c)];
                EXPECT_EQ(px[0], kB) << p.colorType << " at " << r << "," << c;
                EXPECT_EQ(px[1], kG) << p.colorType << " at " << r << "," << c;
                EXPECT_EQ(px[2], kR) << p.colorType << " at " << r << "," << c;
            }
    }
}

TEST(Demosaic, TinyFramesAreBlackAndNeverReadPastTheData) {
    // Exactly the frame's bytes on the heap: a read past them is caught by the sanitizer.
    for (const auto& [w, h] :
         {std::pair{2, 2}, std::pair{3, 3}, std::pair{4, 3}, std::pair{1, 7}}) {
        // Parentheses, not braces: w * h elements of value 9.
        std::vector<uint8_t> raw(static_cast<size_t>(w * h), 9);
        std::vector<uint8_t> display(static_cast<size_t>(w * h * 3) + 1, 0xEE);
        convert::demosaic8(raw.data(), display.data(), w, h, 48);
        // Below three pixels either way there is no 3 x 3 window and the picture is black. The 3 x
        // 3 and 4 x 3 frames do get interpolated, so their first byte isn't checked.
        if (w < 3 || h < 3) {
            EXPECT_EQ(display[0], 0);
        }
        EXPECT_EQ(display.back(), 0xEE) << "the spare byte stays";
    }
}

// A per-pixel demosaic written straight from the rule, for the fast kernels to match byte for
// byte: samples past the frame repeat its last one, results are shifted and keep their low
// 8 bits.
std::vector<uint8_t> plainDemosaic(const std::vector<uint16_t>& src, int width, int height,
                                   int code, int shift) {
    // Negative sizes count as 0 and give an empty result.
    const size_t row = 3 * static_cast<size_t>(std::max(width, 0));
    std::vector<uint8_t> out(row * std::max(height, 0), 0);
    // Too small for a 3 x 3 window: the zero filling is the black picture.
    if (width < 3 || height < 3) return out;
    // The cast drops everything above the low eight bits, so results wrap and don't saturate.
    const auto toByte = [shift](int v) { return static_cast<uint8_t>(v >> shift); };
    // `a` is the offset from the middle (green) byte to one outer colour, and -a to the other.
    // `green` tells whether the window at column 0 has green at its centre. Both flip with each
    // row, because the colours of a mosaic alternate from row to row.
    int a = (code == 48 || code == 49) ? -1 : 1;
    bool green = code == 47 || code == 49;
    for (int r = 0; r + 2 < height; ++r, a = -a, green = !green)
        for (int c = 0; c < width; ++c) {
            // Sample (i, j) of the 3 x 3 window whose top-left corner is (r, c); its centre is
            // therefore one row and column further on. Past the end of a row the index runs on
            // into the next one: at width 4, column 3 with j = 1 reads index 4, the first sample
            // of row 1. Only the end of the data is clamped. It returns int so that four samples
            // of 65535 add up without overflow.
            const auto s = [&](int i, int j) -> int {
                const size_t index = static_cast<size_t>(r + i) * width + c + j;
                return src[std::min(index, src.size() - 1)];
            };
            // The middle byte of the pixel, so that -1 and +1 reach its outer two.
            uint8_t* mid = &out[r * row + 3 * static_cast<size_t>(c) + 1];
            if (((c + (green ? 1 : 0)) & 1) != 0) { // green in the middle row
                // Adding half the divisor rounds halves up: samples 10 and 13 give 24 >> 1 = 12.
                // The rounding comes before the shift in toByte(), and swapping them would change
                // low bits.
                mid[a] = toByte((s(0, 1) + s(2, 1) + 1) >> 1);
                mid[0] = toByte(s(1, 1));
                mid[-a] = toByte((s(1, 0) + s(1, 2) + 1) >> 1);
            } else {
                // The centre here is red or blue: the four corners carry the opposite colour and
                // the four direct neighbours carry green.
                mid[a] = toByte((s(0, 0) + s(0, 2) + s(2, 0) + s(2, 2) + 2) >> 2);
                mid[0] = toByte((s(0, 1) + s(1, 0) + s(1, 2) + s(2, 1) + 2) >> 2);
                mid[-a] = toByte(s(1, 1));
            }
        }
    // The last two rows repeat the two before them; a three-row frame repeats its only row.
    for (int r = height - 2; r < height; ++r)
        std::copy_n(&out[(height == 3 ? 0 : r - 2) * row], row, &out[r * row]);
    return out;
}

// Runs `body` with the processor's kernels and again with the plain ones.
template <typename Body> void withEachKernel(Body body) {
    // The second pass tests something different only if the kernels look at the variable at each
    // call.
    for (const bool plain : {false, true}) {
        if (plain) setenv("VYN_PLAIN_KERNELS", "1", 1);
        body(plain ? "plain kernels" : "processor's kernels");
        // Removed again so that later tests get the processor's kernels. A failed ASSERT in `body`
        // leaves only the lambda, so this line is still reached.
        if (plain) unsetenv("VYN_PLAIN_KERNELS");
    }
}

std::string firstDifference(const std::vector<uint8_t>& want, const uint8_t* got, int width) {
    // Only the bytes of `want` are compared. An empty frame never enters the loop, so a width of 0
    // isn't divided by.
    for (size_t i = 0; i < want.size(); ++i)
        if (want[i] != got[i]) {
            // Turns the byte index into a position: at width 16, index 100 is pixel 33, which is
            // row 2, column 1, byte 1.
            const size_t pixel = i / 3;
            return "row " + std::to_string(pixel / width) + " column " +
                   std::to_string(pixel % width) + " byte " + std::to_string(i % 3) + ": " +
                   std::to_string(got[i]) + " != " + std::to_string(want[i]);
        }
    // Empty means equal. Callers compare with "", so a failure prints the position.
    return {};
}

// Every code over sizes around the kernels' block widths, odd sizes, frames large enough for
// the thread pool and for output that bypasses the cache, tiny frames, full-scale samples and
// misaligned source and display pointers. Buffers hold exactly the frame's bytes (the sanitizer
// catches a read past them), plus the display's spare byte, which must stay.
TEST(Demosaic, FastKernelsMatchThePlainRuleForEveryCodeSizeAndShift) {
    // Widths lie just below, at and above 16, 32, 64 and 2048. 1400 x 1000 is the only frame with
    // more than a million pixels.
    const std::pair<int, int> sizes[] = {
        {3, 3},  {4, 4},  {5, 7},  {7, 5},    {2, 2},    {1, 7},    {9, 2},      {0, 0},
        {15, 4}, {16, 3}, {17, 6}, {31, 4},   {32, 5},   {33, 6},   {34, 3},     {63, 5},
        {64, 4}, {65, 7}, {97, 3}, {2048, 6}, {2047, 5}, {2049, 4}, {2050, 131}, {1400, 1000}};
    // A fixed seed gives the same samples in each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (const auto& [w, h] : sizes) {
        const size_t n = static_cast<size_t>(w) * h;
        std::vector<uint16_t> samples(n);
        // Every seventh sample is full scale and, of the rest, every eleventh is 0, so the sums
        // reach their extremes.
        for (size_t i = 0; i < n; ++i)
            samples[i] = i % 7 == 0 ? 0xFFFF : i % 11 == 0 ? 0 : static_cast<uint16_t>(random());
        // The low bytes, kept in 16-bit words so that plainDemosaic() serves both depths; the
        // 8-bit kernels get a byte copy below.
        std::vector<uint16_t> bytes(n);
        for (size_t i = 0; i < n; ++i)
            bytes[i] = samples[i] & 0xFF;
        for (int code = 46; code <= 49; ++code)
            for (int shift = -1; shift <= 8; ++shift) { // -1: the 8-bit mosaic
                // The frame that is large enough for streamed output takes two depths only,
                // which keeps the sanitizer builds quick.
                if (n > 1000000 && shift != -1 && shift != 5) continue;
                const bool eight = shift < 0;
                const std::vector<uint8_t> want =
                    plainDemosaic(eight ? bytes : samples, w, h, code, eight ? 0 : shift);
                // An offset of one element moves the 8-bit source and the display by one byte and
                // the 16-bit source by two.
                for (const size_t offset : {0, 1}) {
                    std::vector<uint8_t> src8(offset + n);
                    std::vector<uint16_t> src16(offset + n);
                    std::copy(bytes.begin(), bytes.end(), src8.begin() + offset);
                    std::copy(samples.begin(), samples.end(), src16.begin() + offset);
                    std::vector<uint8_t> display(offset + want.size() + 1, 0xEE);
                    uint8_t* dst = display.data() + offset;
                    withEachKernel([&](const char* kernels) {
                        // Filled again for each pass, or the first kernel's correct output would
                        // hide bytes that the second one failed to write.
                        std::fill(display.begin(), display.end(), 0xEE);
                        if (eight)
                            convert::demosaic8(src8.data() + offset, dst, w, h, code);
                        else
                            convert::demosaic16(src16.data() + offset, dst, w, h, code, shift);
                        // Adds the whole case to the messages of the two assertions below, which
                        // alone would give only a position in the frame.
                        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h) + " code " +
                                     std::to_string(code) + " shift " + std::to_string(shift) +
                                     " offset " + std::to_string(offset) + ", " + kernels);
                        ASSERT_EQ(firstDifference(want, dst, w), "");
                        ASSERT_EQ(display.back(), 0xEE) << "the spare byte stays";
                    });
                    // An ASSERT inside the lambda returns from the lambda only, so the loops have
                    // to be ended here.
                    if (HasFailure()) return;
                }
            }
    }
}

// --- Payload -----------------------------------------------------------------------------

TEST(Payload, ComesFromPayloadSizeOrFromTheImageFormat) {
    // 2048 * 1024 is 2097152 pixels: one byte each for the 8-bit format, two for 12 bits and also
    // when the format is unknown.
    EXPECT_EQ(convert::fallbackPayload(2048, 1024, 0x01080001), 2097152);
    EXPECT_EQ(convert::fallbackPayload(2048, 1024, 0x01100005), 4194304);
    EXPECT_EQ(convert::fallbackPayload(2048, 1024, std::nullopt), 4194304);
    // No payload can be derived from an empty frame, nor from 65536 x 65536, which is 4294967296
    // bytes and more than 32 bits hold.
    EXPECT_EQ(convert::fallbackPayload(0, 1024, 8), std::nullopt);
    EXPECT_EQ(convert::fallbackPayload(65536, 65536, 8), std::nullopt);

    // The fake camera has no PayloadSize at first, so the size must come from width, height and
    // format.
    test::FakeTarsel fake;
    fake.devices = {"cam"};
    fake.add(test::integerFeature("Width", 2048));
    fake.add(test::integerFeature("Height", 1024));
    test::FakeFeature format = test::integerFeature("PixelFormat", 0x01080001);
    format.type = 9;
    format.entries = {"Mono8"};
    fake.add(format);
    HwDevice* device = nullptr;
    ASSERT_EQ(fake.deviceOpen(&device, nullptr, nullptr, "cam"), 0);
    EXPECT_EQ(CGrabStream::payloadSize(fake, device), 2097152);
    // Now the camera states a size itself, and it wins over the computed one. The number differs
    // from the computed 2097152, so the source of the result is clear.
    fake.add(test::integerFeature("PayloadSize", 123456));
    EXPECT_EQ(CGrabStream::payloadSize(fake, device), 123456);
    fake.deviceClose(device);
}

// --- View geometry -----------------------------------------------------------------------

TEST(ViewGeometry, FitAndSourceOfASmallFrameInAWideWindow) {
    const view::ImageSize image{true, 640, 480};
    // The window is twice as wide as needed, but its height limits the scale to 1. The picture
    // sits at the left edge and isn't centred.
    const view::Rect fit = view::fitRect(image, 1280, 480, 1.0f);
    EXPECT_EQ(fit, (view::Rect{0, 0, 640, 480}));
    // Recover from the start state: the anchor's image point under the initial source.
    const view::Point anchor = view::limitToFit(fit, view::kInitialZoomAnchor);
    const view::Point target = view::imagePointAt(view::kInitialSource, fit, anchor);
    // Recovering at zoom 1 must bring back the whole image, whatever image point the start values
    // gave.
    EXPECT_EQ(view::sourceRect(image, fit, 1.0f, target, anchor), (view::Rect{0, 0, 640, 480}));

    // Without a frame: the 640 x 480 area and an empty source.
    EXPECT_EQ(view::fitRect({}, 1280, 480, 4.0f), (view::Rect{0, 0, 640, 480}));
    // The fit and the points are valid here; the missing image alone makes the source empty.
    EXPECT_EQ(view::sourceRect({}, fit, 1.0f, {1, 1}, {1, 1}), (view::Rect{}));

    // A tall window fits the width instead.
    EXPECT_EQ(view::fitRect(image, 640, 1000, 1.0f), (view::Rect{0, 0, 640, 480}));
    // At zoom 4 the fitted 640 x 480 would grow to 2560 x 1920; the window cuts it to 640 x 1000.
    EXPECT_EQ(view::fitRect(image, 640, 1000, 4.0f), (view::Rect{0, 0, 640, 1000}));
}

TEST(ViewGeometry, SourceWidthIsAMultipleOfFourAndAtLeastFourAtEveryZoom) {
    // Images narrower than four pixels still get a source four wide, so the source may exceed the
    // image. At zoom 256 the width 2448 leaves about 9.6 pixels, which must also come out as a
    // multiple of four.
    for (int64_t width : {1, 2, 3, 5, 7, 640, 2448}) {
        const view::ImageSize image{true, width, 480};
        float zoom = 1.0f;
        // Ten passes cover the nine zooms from 1 to 256 and then 256 once more.
        for (int step = 0; step < 10; ++step) {
            const view::Rect fit = view::fitRect(image, 900, 700, zoom);
            const view::Rect source = view::sourceRect(image, fit, zoom, {0, 0}, {0, 0});
            EXPECT_EQ(source.width() % 4, 0) << width << " at zoom " << zoom;
            EXPECT_GE(source.width(), 4) << width << " at zoom " << zoom;
            EXPECT_GE(source.height(), 1) << width << " at zoom " << zoom;
            zoom = view::zoomAfter(zoom, view::ZoomStep::In);
        }
    }
}

TEST(ViewGeometry, ZoomStepsStopAtTheirLimits) {
    float zoom = 1.0f;
    // Eight doublings reach 256; the ninth must change nothing.
    for (int i = 0; i < 9; ++i)
        zoom = view::zoomAfter(zoom, view::ZoomStep::In);
    EXPECT_EQ(zoom, 256.0f);
    EXPECT_EQ(view::zoomAfter(zoom, view::ZoomStep::In), 256.0f);
    EXPECT_EQ(view::zoomAfter(1.0f, view::ZoomStep::Out), 1.0f);
    EXPECT_EQ(view::zoomAfter(8.0f, view::ZoomStep::Out), 4.0f);
    EXPECT_EQ(view::zoomAfter(64.0f, view::ZoomStep::Recover), 1.0f);
}

TEST(ViewGeometry, ZoomKeepsTheImagePointUnderTheAnchorAndPanningMovesIt) {
    const view::ImageSize image{true, 1000, 1000};
    const view::Rect fit1 = view::fitRect(image, 500, 500, 1.0f);
    const view::Rect source1{0, 0, 1000, 1000};
    const view::Point anchor{250, 250};
    // At zoom 1 the window shows two image pixels for each of its own, so window point 250 is
    // image point 500.
    const view::Point target = view::imagePointAt(source1, fit1, anchor);
    EXPECT_EQ(target, (view::Point{500, 500}));
    const view::Rect fit2 = view::fitRect(image, 500, 500, 2.0f);
    // At zoom 2 the source is 500 wide and the scale 1:1. Keeping image point 500 under window
    // point 250 puts the left edge at 250, so the source runs from 250 to 750.
    const view::Rect source2 = view::sourceRect(image, fit2, 2.0f, target, anchor);
    EXPECT_EQ(view::imagePointAt(source2, fit2, anchor), target);
    EXPECT_EQ(source2.width(), 500);

    // Dragging image point (300, 300) to window point (0, 0) shows it at the top-left.
    const view::Rect panned = view::sourceRect(image, fit2, 2.0f, {300, 300}, {0, 0});
    EXPECT_EQ(panned.left, 300);
    EXPECT_EQ(panned.top, 300);
    // The source never leaves the image.
    const view::Rect edge = view::sourceRect(image, fit2, 2.0f, {990, 990}, {0, 0});
    // Starting at 990, a source 500 wide would end at 1490, so it's pushed back to end at 1000 and
    // not made narrower.
    EXPECT_EQ(edge.right, 1000);
    EXPECT_EQ(edge.bottom, 1000);
    // Window points outside the image are limited to it.
    EXPECT_EQ(view::imagePointAt(source1, fit1, {-50, 9000}), (view::Point{0, 1000}));
}

TEST(ViewGeometry, InformationLineAndReadOut) {
    EXPECT_EQ(view::informationLine(2.0f, 2048, 1024, 12, 25.0f, 100, 50, 37).toStdString(),
              "(X2.00)   2048x1024x12(bit)@25.00fps   position[x:100 y:50]value=37");
    // Three channels of eight bits show as 24. Without a pixel value the line ends after the
    // position.
    EXPECT_EQ(
        view::informationLine(1.0f, 640, 480, view::shownBits(8, 3), 29.97f, 0, 0, std::nullopt)
            .toStdString(),
        "(X1.00)   640x480x24(bit)@29.97fps   position[x:0 y:0]");
    EXPECT_EQ(view::shownBits(12, 1), 12);

    const view::ImageSize image{true, 4, 3};
    view::Point limited;
    // Bottom-up: image row 0 is the last buffer row.
    EXPECT_EQ(view::readOutIndex(image, {1, 0}, &limited), 9);
    // Point (9, 9) is limited to the last pixel (3, 2). Image row 2 is buffer row 0, so the index
    // is 3; point (1, 0) above gave 2 * 4 + 1 = 9.
    EXPECT_EQ(view::readOutIndex(image, {9, 9}, &limited), 3);
    EXPECT_EQ(limited, (view::Point{3, 2}));
    // Without an image there is no pixel to read, and the index is -1.
    EXPECT_EQ(view::readOutIndex({}, {0, 0}, &limited), -1);
}

TEST(DisplaySetting, BitRangesFollowTheDepth) {
    // The position in the list is the bit window that the conversion takes: entry 0 shows bits 4
    // to 11, a shift of 4, and the last entry the low eight bits. The lengths match windowCount().
    EXPECT_EQ(CDlgDisplaySetting::bitRanges(12),
              (QStringList{"4-11 bit", "3-10 bit", "2-9 bit", "1-8 bit", "0-7 bit"}));
    EXPECT_EQ(CDlgDisplaySetting::bitRanges(10), (QStringList{"2-9 bit", "1-8 bit", "0-7 bit"}));
    EXPECT_EQ(CDlgDisplaySetting::bitRanges(8), (QStringList{"0-7 bit"}));
}

// --- Sequence files ----------------------------------------------------------------------

TEST(SequenceFiles, NamesLimitsAndFormats) {
    // Month, day, hour and minute have one digit here, so the name shows that each is padded to
    // two.
    const sequence::Stamp stamp{2026, 3, 7, 5, 9, 42};
    EXPECT_EQ(sequence::fileName("/data/run", "cam", stamp).toStdString(),
              "/data/run/cam202603070509042.raw");
    // Slashes in the prefix become underscores, so a typed prefix can't move the file out of the
    // chosen folder.
    EXPECT_EQ(sequence::fileName("/data", "../up/cam", stamp).toStdString(),
              "/data/.._up_cam202603070509042.raw");

    std::set<QString> taken{"/d/a.raw", "/d/a_2.raw"};
    // The check is passed in, so the naming can be tested without files on disk.
    const auto exists = [&taken](const QString& name) { return taken.count(name) > 0; };
    EXPECT_EQ(sequence::uniqueName("/d/b.raw", exists), "/d/b.raw");
    // The numbering starts at _2; that name is taken too, so the next free one is _3.
    EXPECT_EQ(sequence::uniqueName("/d/a.raw", exists), "/d/a_3.raw");

    // Requested count, whether it goes to disk, and the result: at least 1, at most 999 on disk
    // and 50 in memory.
    const std::tuple<int64_t, bool, unsigned> limits[] = {
        {0, true, 1},     {5, true, 5},    {999, true, 999}, {1000, true, 999},
        {200, false, 50}, {50, false, 50}, {0, false, 1},    {7, false, 7},
    };
    for (const auto& [requested, disk, limited] : limits)
        EXPECT_EQ(sequence::limitCount(requested, disk), limited) << requested << " " << disk;

    // The bit depth sits in the upper 16 bits: 12 << 16 is 0x000C0000. One channel leaves the
    // lower half 0.
    EXPECT_EQ(sequence::rawFormat(12, 1), 0x000C0000);
    EXPECT_EQ(sequence::rawFormat(8, 1), 0x00080000);
}

} // namespace
} // namespace vyn

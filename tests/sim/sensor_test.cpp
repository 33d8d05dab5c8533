#include "sim/pixel_formats.h"
#include "sim/sensor.h"

#include "former_sensor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace {

sim::SensorConfig Small(uint32_t format = sim::pfnc::Mono8) {
    sim::SensorConfig c;
    c.width = 256;
    c.height = 64;
    c.pixelFormat = format;
    return c;
}

std::vector<uint8_t> Frame(const sim::FrameSource& s, uint64_t id) {
    std::vector<uint8_t> out(s.PayloadSize());
    s.Render(id, 0, out);
    return out;
}

TEST(Sensor, IsDeterministicAndMoves) {
    auto a = sim::FrameSource::Build(Small());
    auto b = sim::FrameSource::Build(Small());
    EXPECT_EQ(Frame(*a, 3), Frame(*b, 3));
    EXPECT_NE(Frame(*a, 3), Frame(*a, 4));
    auto other = Small();
    other.seed = 2;
    EXPECT_NE(Frame(*a, 3), Frame(*sim::FrameSource::Build(other), 3));
}

std::shared_ptr<const sim::Lut> Curve(bool outOfRange) {
    auto lut = std::make_shared<sim::Lut>();
    for (size_t i = 0; i < lut->size(); ++i)
        (*lut)[i] = outOfRange ? static_cast<uint16_t>(65535 - 7 * i) // above 12 bits: clamped
                               : static_cast<uint16_t>(i * i / 4095);
    return lut;
}

// The renderer gives exactly the former renderer's bytes: whole frames and any byte range
// (transports render transfer by transfer, and transfers follow neither rows nor samples),
// into unaligned memory, never writing past the payload.
TEST(Sensor, MatchesTheFormerRendererByteForByte) {
    using sim::TestPattern;
    namespace pf = sim::pfnc;
    struct Case {
        uint32_t format;
        TestPattern pattern;
        uint32_t width, height, offsetX, offsetY;
        int lut; // 0 none, 1 curve, 2 values above 12 bits
        bool columnCorrection;
    };
    const Case cases[] = {
        {pf::Mono8, TestPattern::GreyDiagonalRampMoving, 2448, 6, 0, 0, 0, false},
        {pf::Mono8, TestPattern::GreyHorizontalRampMoving, 37, 9, 5, 3, 1, false},
        {pf::Mono8, TestPattern::Black, 1, 1, 3, 1, 0, false},
        {pf::Mono8, TestPattern::Off, 15, 4, 0, 100, 2, true},
        {pf::Mono10, TestPattern::GreyDiagonalRampMoving, 33, 7, 1, 1, 1, false},
        {pf::Mono12, TestPattern::GreyDiagonalRampMoving, 2448, 4, 0, 0, 0, false},
        {pf::Mono12, TestPattern::Black, 7, 5, 11, 0, 2, false},
        {pf::Mono12, TestPattern::Off, 19, 3, 0, 0, 1, true},
        {pf::BayerBG8, TestPattern::GreyDiagonalRampMoving, 64, 8, 2, 2, 0, false},
        {pf::BayerGB8, TestPattern::GreyHorizontalRampMoving, 31, 6, 0, 1, 1, false},
        {pf::BayerGB8, TestPattern::GreyDiagonalRampMoving, 258, 5, 0, 0, 2, false},
    };
    for (const Case& c : cases) {
        sim::SensorConfig config;
        config.pixelFormat = c.format;
        config.pattern = c.pattern;
        config.width = c.width;
        config.height = c.height;
        config.offsetX = c.offsetX;
        config.offsetY = c.offsetY;
        // A sensor just larger than the region, so that its defects fall inside it.
        config.sensorWidth = c.offsetX + c.width + 3;
        config.sensorHeight = c.offsetY + c.height + 2;
        config.columnCorrection = c.columnCorrection;
        config.exposureUs = 2345;
        config.gain = 3;
        config.seed = 5;
        if (c.lut) config.lut = Curve(c.lut == 2);
        const auto source = sim::FrameSource::Build(config);
        const former::FormerFrameSource reference(config);
        ASSERT_EQ(source->PayloadSize(), reference.PayloadSize());
        const size_t payload = reference.PayloadSize();
        const size_t row = reference.RowBytes();
        for (uint64_t id : {uint64_t{0}, uint64_t{5}, uint64_t{64}, (uint64_t{1} << 40) + 3}) {
            SCOPED_TRACE(testing::Message() << "format " << std::hex << c.format << std::dec
                                            << " width " << c.width << " frame " << id);
            std::vector<uint8_t> expected(payload);
            reference.Render(id, 0, expected);
            ASSERT_EQ(Frame(*source, id), expected);
            for (size_t offset : {size_t{1}, row - 1, row + 3, payload / 2 + 1, payload - 3}) {
                for (size_t length : {size_t{1}, size_t{2}, size_t{3}, row + 1, 3 * row + 5}) {
                    if (offset >= payload) continue;
                    std::vector<uint8_t> memory(length + 2, 0xCD);
                    source->Render(id, offset, std::span(memory).subspan(1, length));
                    const size_t valid = std::min(length, payload - offset);
                    ASSERT_TRUE(std::equal(memory.begin() + 1, memory.begin() + 1 + valid,
                                           expected.begin() + offset))
                        << "offset " << offset << " length " << length;
                    ASSERT_EQ(memory[0], 0xCD);
                    for (size_t i = 1 + valid; i < memory.size(); ++i)
                        ASSERT_EQ(memory[i], 0xCD) << "wrote past the range or the payload";
                }
            }
        }
    }
}

TEST(Sensor, SamplesStayWithinTheFormat) {
    for (uint32_t format : {sim::pfnc::Mono10, sim::pfnc::Mono12}) {
        auto s = sim::FrameSource::Build(Small(format));
        auto f = Frame(*s, 1);
        uint32_t maxSeen = 0;
        for (size_t i = 0; i < f.size(); i += 2)
            maxSeen = std::max<uint32_t>(maxSeen, f[i] | (f[i + 1] << 8));
        EXPECT_EQ(maxSeen,
                  sim::MaxSample(format)); // hot pixels or ramp tops reach full scale, never more
    }
}

// A dark field averaged over many frames shows the fixed column offsets and the defects: the
// structure that the calibration tools must find.
TEST(Sensor, DarkFieldShowsColumnOffsetsAndDefects) {
    auto config = Small();
    config.sensorWidth = 256;
    config.sensorHeight = 64;
    config.pattern = sim::TestPattern::Black;
    auto s = sim::FrameSource::Build(config);
    std::vector<double> columnMean(config.width, 0.0);
    const int frames = 16;
    for (int f = 0; f < frames; ++f) {
        auto frame = Frame(*s, f);
        for (uint32_t y = 0; y < config.height; ++y)
            for (uint32_t x = 0; x < config.width; ++x)
                columnMean[x] += frame[y * config.width + x];
    }
    for (auto& m : columnMean)
        m /= frames * config.height;
    // Means follow the offsets (correlation well above chance).
    double sx = 0, sy = 0, sxy = 0, sxx = 0, syy = 0;
    for (uint32_t x = 0; x < config.width; ++x) {
        double o = s->ColumnOffset(x), m = columnMean[x];
        sx += o, sy += m, sxy += o * m, sxx += o * o, syy += m * m;
    }
    double n = config.width;
    double r = (n * sxy - sx * sy) / std::sqrt((n * sxx - sx * sx) * (n * syy - sy * sy));
    EXPECT_GT(r, 0.8);
    auto frame = Frame(*s, 0);
    ASSERT_FALSE(s->Defects().empty());
    for (const auto& d : s->Defects())
        EXPECT_EQ(frame[d.y * config.width + d.x], d.hot ? 255 : 0);
}

TEST(Sensor, ColumnCorrectionRemovesTheOffsets) {
    auto config = Small();
    config.pattern = sim::TestPattern::Black;
    config.columnCorrection = true;
    auto s = sim::FrameSource::Build(config);
    std::vector<double> columnMean(config.width, 0.0);
    for (int f = 0; f < 16; ++f) {
        auto frame = Frame(*s, f);
        for (uint32_t y = 0; y < config.height; ++y)
            for (uint32_t x = 0; x < config.width; ++x)
                columnMean[x] += frame[y * config.width + x] / (16.0 * config.height);
    }
    double mean = std::accumulate(columnMean.begin(), columnMean.end(), 0.0) / columnMean.size();
    int off = 0;
    for (double m : columnMean)
        off += std::abs(m - mean) > 1.0;
    EXPECT_LE(off, 4); // only columns with a defect pixel stand out
}

TEST(Sensor, FlatFieldFollowsExposure) {
    auto config = Small();
    config.pattern = sim::TestPattern::Off;
    auto meanAt = [&](double exposureUs) {
        config.exposureUs = exposureUs;
        auto f = Frame(*sim::FrameSource::Build(config), 0);
        return std::accumulate(f.begin(), f.end(), 0.0) / f.size();
    };
    double low = meanAt(1000), high = meanAt(4000);
    EXPECT_GT(high, low + 30);
}

} // namespace

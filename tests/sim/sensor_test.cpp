#include "sim/pixel_formats.h"
#include "sim/sensor.h"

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

class SensorRangeTest : public testing::TestWithParam<uint32_t> {};

// Any byte range renders exactly the bytes of the whole frame: transports render transfer by
// transfer, and transfers do not follow rows.
TEST_P(SensorRangeTest, RangesMatchTheWholeFrame) {
    auto s = sim::FrameSource::Build(Small(GetParam()));
    auto whole = Frame(*s, 9);
    for (size_t offset : {size_t{0}, size_t{1}, size_t{255}, size_t{1000}, whole.size() - 7}) {
        for (size_t length : {size_t{1}, size_t{300}, size_t{4096}}) {
            std::vector<uint8_t> part(length, 0xCD);
            s->Render(9, offset, part);
            size_t valid = std::min(length, whole.size() - offset);
            EXPECT_TRUE(std::equal(part.begin(), part.begin() + valid, whole.begin() + offset))
                << "offset " << offset << " length " << length;
            for (size_t i = valid; i < length; ++i)
                ASSERT_EQ(part[i], 0xCD) << "wrote past the payload";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, SensorRangeTest,
                         testing::Values(sim::pfnc::Mono8, sim::pfnc::Mono10, sim::pfnc::Mono12,
                                         sim::pfnc::BayerBG8, sim::pfnc::BayerGB8));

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

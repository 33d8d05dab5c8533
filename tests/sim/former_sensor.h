// The sensor's former renderer, kept unchanged as the reference the faster one must match byte
// for byte: a scalar add-and-clamp per pixel, the LUT applied per pixel from 12-bit levels,
// 16-bit samples stored byte by byte. Used by the sensor tests and the render benchmark.
#pragma once

#include "sim/pixel_formats.h"
#include "sim/sensor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <vector>

namespace former {

using sim::DefectPixel;
using sim::Lut;
using sim::SensorConfig;
using sim::TestPattern;
namespace pfnc = sim::pfnc;
using sim::BytesPerPixel;
using sim::MaxSample;

class FormerFrameSource {
public:
    explicit FormerFrameSource(const SensorConfig& config);
    size_t RowBytes() const { return rowBytes_; }
    size_t PayloadSize() const { return rowBytes_ * config_.height; }
    void Render(uint64_t frameId, size_t byteOffset, std::span<uint8_t> dst) const;
    int ColumnOffset(uint32_t sensorX) const;

private:
    void RenderRow(uint64_t frameId, uint32_t row, uint8_t* out) const;
    template <typename T> void RenderRowT(uint64_t frameId, uint32_t row, T* out) const;

    SensorConfig config_;
    size_t rowBytes_ = 0;
    uint32_t bpp_ = 1;
    int32_t maxSample_ = 255;
    uint32_t shiftPeriod_ = 1;
    std::vector<int16_t> line_[2];
    static constexpr uint32_t kNoiseRows = 64;
    std::vector<int16_t> noise_;
    std::vector<int16_t> columnOffset_;
    std::vector<DefectPixel> defects_;
    bool identityLut_ = true;
};

inline constexpr uint32_t kRampPeriod = 256; // pixels per ramp tooth
inline constexpr uint32_t kShiftStep =
    4; // pixels the moving pattern advances per frame (even: keeps the Bayer phase)
inline constexpr int kDefectsOfEachKind = 12;

inline uint64_t SplitMix(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Roughly normal, unit variance: the sum of four uniforms, centred.
inline double Gaussian(uint64_t& state) {
    double sum = 0;
    for (int i = 0; i < 4; ++i)
        sum += static_cast<double>(SplitMix(state) >> 11) * (1.0 / 9007199254740992.0);
    return (sum - 2.0) * std::sqrt(3.0);
}

inline bool IsBayer(uint32_t format) {
    return format == pfnc::BayerBG8 || format == pfnc::BayerGB8;
}

// Colour of a Bayer site: 0 red, 1 green, 2 blue.
inline int SiteColour(uint32_t format, uint32_t rowParity, uint32_t colParity) {
    bool greenFirst = format == pfnc::BayerGB8;
    bool green = ((rowParity ^ colParity) == 0) == greenFirst;
    if (green) return 1;
    // BayerBG8: B G / G R; BayerGB8: G B / R G. Row 0 carries blue, row 1 red.
    return rowParity == 0 ? 2 : 0;
}

inline FormerFrameSource::FormerFrameSource(const SensorConfig& config) : config_(config) {
    const uint32_t format = config.pixelFormat;
    bpp_ = BytesPerPixel(format);
    maxSample_ = static_cast<int32_t>(MaxSample(format));
    rowBytes_ = size_t{config.width} * bpp_;
    identityLut_ = !config.lut;
    const double scale = (maxSample_ + 1) / 256.0; // 8-bit levels to this format's levels
    uint64_t rng = config.seed * 0x2545F4914F6CDD1Dull + 7;

    // Fixed column offsets over the whole sensor, so that a region of interest sees the same
    // columns as the full frame.
    columnOffset_.resize(config.sensorWidth);
    for (auto& c : columnOffset_)
        c = static_cast<int16_t>(std::lround(Gaussian(rng) * 2.0 * scale));

    // Defects at fixed sensor positions, sorted so a row finds its own quickly.
    for (int i = 0; i < 2 * kDefectsOfEachKind; ++i) {
        DefectPixel d;
        d.x = static_cast<uint32_t>(SplitMix(rng) % config.sensorWidth);
        d.y = static_cast<uint32_t>(SplitMix(rng) % config.sensorHeight);
        d.hot = i < kDefectsOfEachKind;
        defects_.push_back(d);
    }
    std::sort(defects_.begin(), defects_.end(), [](const DefectPixel& a, const DefectPixel& b) {
        return a.y != b.y ? a.y < b.y : a.x < b.x;
    });

    // Pattern line: long enough for any row and shift.
    const uint32_t lineLength = config.width + config.height + kRampPeriod + 2;
    shiftPeriod_ = kRampPeriod;
    const double dark = 8.0 * scale;
    double flat = dark;
    if (config.pattern == TestPattern::Off)
        flat = dark + config.exposureUs / 50.0 * (1.0 + config.gain / 4.0) * scale;
    for (uint32_t parity = 0; parity < 2; ++parity) {
        auto& line = line_[parity];
        line.resize(lineLength);
        for (uint32_t i = 0; i < lineLength; ++i) {
            double v = flat;
            if (config.pattern == TestPattern::GreyHorizontalRampMoving ||
                config.pattern == TestPattern::GreyDiagonalRampMoving) {
                double ramp = static_cast<double>(i % kRampPeriod) * (maxSample_ + 1) / kRampPeriod;
                v = ramp;
                if (IsBayer(format)) {
                    switch (SiteColour(format, parity, i & 1)) {
                    case 0:
                        v = ramp;
                        break;
                    case 1:
                        v = 0.5 * ramp + 0.25 * maxSample_;
                        break;
                    default:
                        v = maxSample_ - ramp;
                        break;
                    }
                }
            }
            line[i] =
                static_cast<int32_t>(std::clamp(std::lround(v), 0L, static_cast<long>(maxSample_)));
        }
    }

    // Rows of column offsets plus temporal noise; each frame row picks one of them.
    noise_.resize(size_t{kNoiseRows} * config.width);
    const double sigma = 1.2 * scale;
    for (uint32_t r = 0; r < kNoiseRows; ++r)
        for (uint32_t x = 0; x < config.width; ++x) {
            int offset = config.columnCorrection ? 0 : ColumnOffset(config.offsetX + x);
            noise_[size_t{r} * config.width + x] =
                static_cast<int16_t>(offset + std::lround(Gaussian(rng) * sigma));
        }
}

inline int FormerFrameSource::ColumnOffset(uint32_t sensorX) const {
    return sensorX < columnOffset_.size() ? columnOffset_[sensorX] : 0;
}

template <typename T>
void FormerFrameSource::RenderRowT(uint64_t frameId, uint32_t row, T* out) const {
    const uint32_t width = config_.width;
    const bool bayer = IsBayer(config_.pixelFormat);
    const uint32_t shift = static_cast<uint32_t>((frameId * kShiftStep) % shiftPeriod_);
    uint32_t base = shift;
    if (config_.pattern == TestPattern::GreyDiagonalRampMoving) base += bayer ? (row & ~1u) : row;
    const int16_t* line = line_[row & 1].data() + base;
    const uint64_t pick =
        (frameId * 0x9E3779B97F4A7C15ull + (row + 1) * 0xBF58476D1CE4E5B9ull) >> 58;
    const int16_t* noise = noise_.data() + pick * width;
    const int32_t maxv = maxSample_;
    for (uint32_t x = 0; x < width; ++x) {
        int32_t v = line[x] + noise[x];
        v = v < 0 ? 0 : (v > maxv ? maxv : v);
        out[x] = static_cast<T>(v);
    }
    if (!identityLut_) {
        // The LUT maps 12-bit levels; narrower formats are scaled up and back down.
        const int up = maxv == 4095   ? 0
                       : maxv == 1023 ? 2
                                      : 4; // data bits, not the 16-bit container
        const Lut& lut = *config_.lut;
        for (uint32_t x = 0; x < width; ++x)
            out[x] = static_cast<T>(std::min<uint32_t>(
                lut[static_cast<uint32_t>(out[x]) << up] >> up, static_cast<uint32_t>(maxv)));
    }
    const uint32_t sensorY = config_.offsetY + row;
    auto it = std::lower_bound(defects_.begin(), defects_.end(), sensorY,
                               [](const DefectPixel& d, uint32_t y) { return d.y < y; });
    for (; it != defects_.end() && it->y == sensorY; ++it)
        if (it->x >= config_.offsetX && it->x < config_.offsetX + width)
            out[it->x - config_.offsetX] = static_cast<T>(it->hot ? maxv : 0);
}

inline void FormerFrameSource::RenderRow(uint64_t frameId, uint32_t row, uint8_t* out) const {
    if (bpp_ == 1) {
        RenderRowT(frameId, row, out);
    } else {
        // 16-bit samples travel little-endian; render into aligned words, then store bytes.
        thread_local std::vector<uint16_t> words;
        words.resize(config_.width);
        RenderRowT(frameId, row, words.data());
        for (uint32_t x = 0; x < config_.width; ++x) {
            out[2 * x] = static_cast<uint8_t>(words[x] & 0xFF);
            out[2 * x + 1] = static_cast<uint8_t>(words[x] >> 8);
        }
    }
}

inline void FormerFrameSource::Render(uint64_t frameId, size_t byteOffset,
                                      std::span<uint8_t> dst) const {
    const size_t payload = PayloadSize();
    if (byteOffset >= payload || dst.empty() || rowBytes_ == 0) return;
    size_t remaining = std::min(dst.size(), payload - byteOffset);
    uint8_t* out = dst.data();
    size_t row = byteOffset / rowBytes_;
    size_t within = byteOffset % rowBytes_;
    thread_local std::vector<uint8_t> partial;
    while (remaining > 0) {
        size_t take = std::min(remaining, rowBytes_ - within);
        if (within == 0 && take == rowBytes_) {
            RenderRow(frameId, static_cast<uint32_t>(row), out);
        } else {
            partial.resize(rowBytes_);
            RenderRow(frameId, static_cast<uint32_t>(row), partial.data());
            std::memcpy(out, partial.data() + within, take);
        }
        out += take;
        remaining -= take;
        within = 0;
        ++row;
    }
}

} // namespace former

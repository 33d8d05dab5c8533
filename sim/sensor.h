// The sensor model: renders frames at the configured size and format.
//
// Building a FrameSource prepares everything a frame needs (a ramp line long enough to be
// read at any shift, rows of fixed column offsets plus temporal noise, the defect pixels, the
// LUT folded to this format's levels), so rendering a frame is a vectorised add-and-clamp of
// two rows straight into the destination, on the caller's thread: the sensor never sets the
// stream's pace. Everything is deterministic from the seed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace sim {

enum class TestPattern : uint32_t {
    Off = 0, // the sensor's own picture: a flat field set by exposure and gain
    GreyHorizontalRampMoving = 1,
    GreyDiagonalRampMoving = 2,
    Black = 3, // dark field: offsets, noise and defects only
};

using Lut = std::array<uint16_t, 4096>; // 12-bit input level -> 12-bit output level

struct SensorConfig {
    uint32_t sensorWidth = 2448;
    uint32_t sensorHeight = 2048;
    uint32_t width = 2448;
    uint32_t height = 2048;
    uint32_t offsetX = 0;
    uint32_t offsetY = 0;
    uint32_t pixelFormat = 0x01080001;
    TestPattern pattern = TestPattern::GreyDiagonalRampMoving;
    double exposureUs = 5000.0;
    uint32_t gain = 0;
    bool columnCorrection = false;  // the camera's own DSNU correction removes column offsets
    std::shared_ptr<const Lut> lut; // null: identity
    uint64_t seed = 1;
};

struct DefectPixel {
    uint32_t x, y; // sensor coordinates
    bool hot;      // hot pixels read full scale, dead pixels read 0
};

class FrameSource {
public:
    static std::shared_ptr<const FrameSource> Build(const SensorConfig& config);

    const SensorConfig& Config() const { return config_; }
    size_t RowBytes() const { return rowBytes_; }
    size_t PayloadSize() const { return rowBytes_ * config_.height; }

    // Writes bytes [byteOffset, byteOffset + dst.size()) of frame `frameId` into dst. Ranges
    // past the end of the payload are not written.
    void Render(uint64_t frameId, size_t byteOffset, std::span<uint8_t> dst) const;

    // Fixed column offset (in sample units) at sensor column x, and the defect list: the
    // structure that calibration tools are expected to find.
    int ColumnOffset(uint32_t sensorX) const;
    const std::vector<DefectPixel>& Defects() const { return defects_; }

    // Thread CPU time spent rendering by the transports that time their Render calls, in
    // nanoseconds since the process started; lets a benchmark tell the simulator's share of
    // the process's CPU from the library's. A host that reaches the simulator only inside a
    // plug-in it loaded reads the plug-in's own total through the exported C function
    // TarselSimRenderCpuNs (dlsym on the plug-in's handle).
    static uint64_t RenderCpuNanoseconds();
    // Times a Render call on the current thread into that total.
    class CpuTimer {
    public:
        CpuTimer();
        ~CpuTimer();
        CpuTimer(const CpuTimer&) = delete;
        CpuTimer& operator=(const CpuTimer&) = delete;

    private:
        uint64_t start_;
    };

private:
    explicit FrameSource(const SensorConfig& config);
    // Writes pixels [x0, x1) of one row as their bytes (16-bit samples little-endian).
    void RenderPixels(uint64_t frameId, uint32_t row, uint32_t x0, uint32_t x1, uint8_t* out) const;
    // Bytes [begin, end) of one row, which need not fall on pixel boundaries.
    void RenderRowBytes(uint64_t frameId, uint32_t row, size_t begin, size_t end,
                        uint8_t* out) const;

    SensorConfig config_;
    size_t rowBytes_ = 0;
    uint32_t bpp_ = 1;
    int32_t maxSample_ = 255;
    uint32_t shiftPeriod_ = 1;     // the moving pattern repeats after this many pixels
    std::vector<int16_t> line_[2]; // pattern samples by row parity, read at (row + shift + x)
    static constexpr uint32_t kNoiseRows = 64;
    std::vector<int16_t> noise_;        // kNoiseRows rows of width samples: column offsets + noise
    std::vector<int16_t> columnOffset_; // by sensor column
    std::vector<DefectPixel> defects_;  // sorted by y, then x
    std::vector<uint16_t> levelMap_;    // the LUT by output level (empty: identity)
};

} // namespace sim

// The simulated capture card: the video of one simulated SDI camera as 4:2:2 frames.
#include <bit>
#include <chrono>
#include <string>
#include <vector>

#include "platform/debug.h"
#include "sdk/qcap/backend.h"
#include "sdk/sdisim/sdisim.h"
#include "sim/camera.h"
#include "sim/pixel_formats.h"
#include "sim/sensor.h"

namespace qcap {

namespace {

// How long the frame thread waits for the camera before it looks whether it was stopped.
constexpr auto kWaitSlice = std::chrono::milliseconds(100);
constexpr uint8_t kNeutralChroma = 0x80;

class SimulatedCard final : public Backend {
public:
    SimulatedCard(int k, sim::Camera& camera, Preview& preview)
        : Backend(preview), camera_(camera), name_("simulated:" + std::to_string(k)) {}
    ~SimulatedCard() override { Stop(); }

protected:
    Status StartStreaming() override { return kOk; }
    void StopStreaming() override {}
    void Wake() override { camera_.Interrupt(); }
    const char* Name() const override { return name_.c_str(); }

    void Loop() override {
        while (Running()) {
            auto frame = camera_.WaitFrame(std::chrono::steady_clock::now() + kWaitSlice);
            if (!frame || !frame->source) continue;
            if (!Expand(*frame->source, frame->id)) continue;
            preview_.Deliver(static_cast<double>(frame->timestampNs), frame_.data(), frame_.size());
        }
    }

private:
    // Renders the frame row by row and writes it as YUYV with its luma only: byte 2i is pixel
    // i's sample (its most significant 8 bits), byte 2i+1 neutral chroma. Both buffers keep
    // their size from frame to frame, so a steady format allocates nothing.
    bool Expand(const sim::FrameSource& source, uint64_t id) {
        const sim::SensorConfig& config = source.Config();
        const size_t width = config.width;
        const size_t rowBytes = source.RowBytes();
        if (width == 0 || config.height == 0 || rowBytes % width != 0) return false;
        const size_t bytesPerSample = rowBytes / width;
        if (bytesPerSample != 1 && bytesPerSample != 2) {
            platform::DebugPrintf("qcap: %s: %zu bytes per sample not shown\n", Name(),
                                  bytesPerSample);
            return false;
        }
        const int bits = std::bit_width(sim::MaxSample(config.pixelFormat));
        const int shift = bits > 8 ? bits - 8 : 0;
        row_.resize(rowBytes);
        frame_.resize(2 * width * config.height);
        const uint8_t* in = row_.data();
        uint8_t* out = frame_.data();
        for (size_t y = 0; y < config.height; ++y, out += 2 * width) {
            source.Render(id, y * rowBytes, row_);
            if (bytesPerSample == 1) {
                for (size_t x = 0; x < width; ++x)
                    out[2 * x] = in[x];
            } else { // 16-bit little-endian words
                for (size_t x = 0; x < width; ++x) {
                    const unsigned sample = in[2 * x] | (unsigned{in[2 * x + 1]} << 8);
                    out[2 * x] = static_cast<uint8_t>(sample >> shift);
                }
            }
            for (size_t x = 0; x < width; ++x)
                out[2 * x + 1] = kNeutralChroma;
        }
        return true;
    }

    sim::Camera& camera_;
    const std::string name_;
    // Used by the frame thread only.
    std::vector<uint8_t> row_;
    std::vector<uint8_t> frame_;
};

} // namespace

std::unique_ptr<Backend> OpenSimulatedCard(int k, Preview& preview) {
    sim::Camera* camera = sdisim::CameraAt(k);
    if (!camera) return nullptr;
    return std::make_unique<SimulatedCard>(k, *camera, preview);
}

} // namespace qcap

// GenTL devices end to end through libTarsel.so: tarselsim.cti beside this program as
// coaxlink.cti, one simulated camera. Streams deliver the camera's frames into the caller's
// memory, stop, take their buffers back and run again.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sim/camera.h"
#include "sim/registers.h"
#include "feature_access.h"
#include "tarsel.h"

namespace {

using testsupport::GetInt;
using testsupport::SetInt;

constexpr const char* kCamera = "TarselSimIF0;TarselSimCam0";
constexpr int64_t kWidth = 320, kHeight = 240;

uint64_t Info(HwBuffer* buffer, int command) {
    uint64_t value = 0;
    size_t size = sizeof value;
    int type = 0;
    EXPECT_EQ(GetBufferInfo(buffer, command, &type, &value, &size), 0) << command;
    return value;
}

// The camera's images at the test's settings, to recognise what arrives: frames come in the
// camera's order, some may be dropped while no buffer is free.
class Model {
public:
    Model(int64_t width, int64_t height) {
        const auto put = [this](uint64_t address, uint32_t value) {
            const uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                  static_cast<uint8_t>(value >> 16),
                                  static_cast<uint8_t>(value >> 24)};
            EXPECT_EQ(camera_.Write(address, b), sim::MemStatus::Ok);
        };
        put(sim::reg::Width, static_cast<uint32_t>(width));
        put(sim::reg::Height, static_cast<uint32_t>(height));
        source_ = camera_.CurrentSource();
        frame_.resize(source_->PayloadSize());
    }
    // Whether `pixels` is one of the camera's next images (the first may be any of its first
    // few thousand).
    bool Next(const uint8_t* pixels) {
        const uint64_t limit = next_ == 0 ? 3000 : next_ + 200;
        for (uint64_t id = next_; id < limit; ++id) {
            source_->Render(id, 0, frame_);
            if (std::equal(frame_.begin(), frame_.end(), pixels)) {
                next_ = id + 1;
                return true;
            }
        }
        return false;
    }

private:
    sim::Camera camera_{0};
    std::shared_ptr<const sim::FrameSource> source_;
    std::vector<uint8_t> frame_;
    uint64_t next_ = 0;
};

class GenTlStream : public testing::Test {
protected:
    void SetUp() override {
        int count = 0;
        ASSERT_EQ(EnumDevices(&count), 0);
        ASSERT_EQ(count, 1);
        ASSERT_EQ(DeviceOpen(&device_, nullptr, nullptr, kCamera), 0);
        ASSERT_EQ(SetInt(device_, "Width", kWidth), 0);
        ASSERT_EQ(SetInt(device_, "Height", kHeight), 0);
        // At the camera's paced rate (30 fps) every image is found among its next few.
        ASSERT_EQ(SetInt(device_, "AcquisitionFrameRateEnable", 1), 0);
        payload_ = GetInt(device_, "PayloadSize");
        ASSERT_EQ(payload_, kWidth * kHeight);
    }
    void TearDown() override {
        if (device_) EXPECT_EQ(DeviceClose(device_), 0);
    }
    // Buffers over memory of ours, pushed to the stream.
    std::vector<HwBuffer*> PushNew(HwStream* stream, int count) {
        std::vector<HwBuffer*> buffers;
        for (int i = 0; i < count; ++i) {
            memory_.emplace_back(static_cast<size_t>(payload_));
            buffers.push_back(BufferNew(static_cast<int>(payload_), memory_.back().data()));
            EXPECT_EQ(BufferPush(stream, buffers.back()), 0);
        }
        return buffers;
    }
    bool Ours(HwBuffer* buffer) const {
        const void* data = BufferData(buffer, nullptr);
        return std::any_of(memory_.begin(), memory_.end(),
                           [data](const auto& m) { return m.data() == data; });
    }

    HwDevice* device_ = nullptr;
    int64_t payload_ = 0;
    std::vector<std::vector<uint8_t>> memory_;
};

TEST_F(GenTlStream, DeliversTheCamerasFramesIntoTheCallersMemoryAndRunsAgainAfterAStop) {
    HwStream* stream = StreamNew(nullptr, nullptr, device_);
    ASSERT_NE(stream, nullptr);
    std::vector<HwBuffer*> buffers = PushNew(stream, 3);
    ASSERT_EQ(StreamRun(stream), 0);
    EXPECT_EQ(StreamRun(stream), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(GetInt(device_, "TLParamsLocked"), 1);

    Model model(kWidth, kHeight);
    uint64_t lastId = 0;
    for (int i = 0; i < 8; ++i) {
        HwBuffer* buffer = BufferPop(stream, 3000);
        ASSERT_NE(buffer, nullptr) << "frame " << i;
        ASSERT_TRUE(Ours(buffer)) << "the image is not in the caller's memory";
        const uint64_t id = Info(buffer, TARSEL_BUFFER_INFO_FRAME_ID);
        if (i > 0) EXPECT_GT(id, lastId);
        lastId = id;
        EXPECT_EQ(Info(buffer, TARSEL_BUFFER_INFO_WIDTH), static_cast<uint64_t>(kWidth));
        EXPECT_EQ(Info(buffer, TARSEL_BUFFER_INFO_HEIGHT), static_cast<uint64_t>(kHeight));
        EXPECT_EQ(Info(buffer, TARSEL_BUFFER_INFO_PIXEL_FORMAT), uint64_t{TARSEL_PIXEL_MONO8});
        const auto* pixels = static_cast<const uint8_t*>(BufferData(buffer, nullptr));
        EXPECT_TRUE(model.Next(pixels)) << "frame " << i << " is not the camera's next image";
        ASSERT_EQ(BufferPush(stream, buffer), 0);
    }
    ASSERT_EQ(StreamStop(stream), 0);
    EXPECT_EQ(StreamStop(stream), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(GetInt(device_, "TLParamsLocked"), 0);
    // The stop took every buffer out of the producer's queues: nothing comes until they are
    // pushed again, and then the same records carry the new images.
    ASSERT_EQ(StreamRun(stream), 0);
    EXPECT_EQ(BufferPop(stream, 300), nullptr);
    for (HwBuffer* buffer : buffers)
        ASSERT_EQ(BufferPush(stream, buffer), 0);
    for (int i = 0; i < 4; ++i) {
        HwBuffer* buffer = BufferPop(stream, 3000);
        ASSERT_NE(buffer, nullptr) << "frame " << i << " after the restart";
        EXPECT_NE(std::find(buffers.begin(), buffers.end(), buffer), buffers.end());
        ASSERT_EQ(BufferPush(stream, buffer), 0);
    }
    ASSERT_EQ(StreamStop(stream), 0);
    EXPECT_EQ(StreamDelete(stream), 0);
}

// The stream's counters: buffers the producer filled short are incomplete, frames that found no
// buffer are overruns, and the frame ids those skipped are not lost frames.
TEST_F(GenTlStream, CountersTellIncompleteBuffersAndUnderrunsApartFromLostFrames) {
    const struct {
        int64_t size;
        uint64_t completed, incomplete;
    } cases[] = {{payload_, 2, 0}, {payload_ / 2, 0, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        HwStream* stream = StreamNew(nullptr, nullptr, device_);
        ASSERT_NE(stream, nullptr);
        memory_.emplace_back(static_cast<size_t>(c.size));
        HwBuffer* buffer = BufferNew(static_cast<int>(c.size), memory_.back().data());
        ASSERT_EQ(BufferPush(stream, buffer), 0);
        ASSERT_EQ(StreamRun(stream), 0);
        ASSERT_EQ(BufferPop(stream, 3000), buffer);
        // While the only buffer is ours the camera's frames find none.
        TarselStreamStatistics counters{};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (counters.overruns == 0 && std::chrono::steady_clock::now() < deadline) {
            ASSERT_EQ(StreamGetStatistics(stream, &counters), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_GT(counters.overruns, 0u);
        ASSERT_EQ(BufferPush(stream, buffer), 0);
        ASSERT_EQ(BufferPop(stream, 3000), buffer);
        ASSERT_EQ(StreamStop(stream), 0);
        ASSERT_EQ(StreamGetStatistics(stream, &counters), 0);
        EXPECT_EQ(counters.completed, c.completed);
        EXPECT_EQ(counters.incomplete, c.incomplete);
        EXPECT_GT(counters.overruns, 0u);
        EXPECT_EQ(counters.lostFrames, 0u);
        EXPECT_EQ(counters.resendRequests + counters.resentPackets + counters.lostPackets, 0u);
        EXPECT_EQ(StreamDelete(stream), 0);
    }
}

TEST_F(GenTlStream, TheFirstDeliverysSizeSticksToItsBuffer) {
    HwStream* stream = StreamNew(nullptr, nullptr, device_);
    ASSERT_NE(stream, nullptr);
    HwBuffer* buffer = PushNew(stream, 1)[0];
    ASSERT_EQ(StreamRun(stream), 0);
    HwBuffer* first = BufferPop(stream, 3000);
    ASSERT_EQ(first, buffer);
    ASSERT_EQ(StreamStop(stream), 0);

    ASSERT_EQ(SetInt(device_, "Width", kWidth / 2), 0);
    ASSERT_EQ(BufferPush(stream, buffer), 0);
    ASSERT_EQ(StreamRun(stream), 0);
    HwBuffer* second = BufferPop(stream, 3000);
    ASSERT_EQ(second, buffer);
    // The camera sent half the width; the record keeps what it learned first.
    EXPECT_EQ(Info(second, TARSEL_BUFFER_INFO_WIDTH), static_cast<uint64_t>(kWidth));
    EXPECT_EQ(Info(second, TARSEL_BUFFER_INFO_HEIGHT), static_cast<uint64_t>(kHeight));
    ASSERT_EQ(StreamStop(stream), 0);
    EXPECT_EQ(StreamDelete(stream), 0);
}

TEST_F(GenTlStream, TheCallbackThreadReceivesAndRequeuesFrames) {
    std::atomic<int> calls{0};
    auto callback = +[](HwBuffer* buffer, void* user) {
        if (buffer) static_cast<std::atomic<int>*>(user)->fetch_add(1);
    };
    HwStream* stream = StreamNew(reinterpret_cast<void*>(callback), &calls, device_);
    ASSERT_NE(stream, nullptr);
    PushNew(stream, 2);
    ASSERT_EQ(StreamRun(stream), 0);
    // Two buffers give many frames only when the thread pushes each one back.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (calls < 10 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(calls.load(), 10);
    ASSERT_EQ(StreamStop(stream), 0);
    EXPECT_EQ(StreamDelete(stream), 0);
}

TEST_F(GenTlStream, DeletingARunningStreamStopsIt) {
    HwStream* stream = StreamNew(nullptr, nullptr, device_);
    ASSERT_NE(stream, nullptr);
    PushNew(stream, 2);
    ASSERT_EQ(StreamRun(stream), 0);
    ASSERT_NE(BufferPop(stream, 3000), nullptr);
    EXPECT_EQ(StreamDelete(stream), 0);
    EXPECT_EQ(GetInt(device_, "TLParamsLocked"), 0);
    // A new stream on the same device runs.
    HwStream* again = StreamNew(nullptr, nullptr, device_);
    ASSERT_NE(again, nullptr);
    PushNew(again, 2);
    ASSERT_EQ(StreamRun(again), 0);
    EXPECT_NE(BufferPop(again, 3000), nullptr);
    ASSERT_EQ(StreamStop(again), 0);
    EXPECT_EQ(StreamDelete(again), 0);
}

} // namespace

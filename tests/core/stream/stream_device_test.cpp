// A producer stream end to end through the exported functions: discovery, DeviceOpen on the
// queue-model test plug-in (serving the TestCam description as vidcap.cti), StreamNew, a run
// whose camera features are the device's own, and the stop.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tarsel.h"

namespace {

int64_t featureValue(HwDevice* device, const char* name, int property = 6) {
    HwFeature* feature = nullptr;
    EXPECT_EQ(GetFeature(device, &feature, name), 0) << name;
    int64_t value = -1;
    size_t size = sizeof value;
    int type = 0;
    EXPECT_EQ(GetPropertyInfo(feature, property, &type, &value, &size), 0) << name;
    return value;
}

TEST(StreamOnADevice, RunsWithTheCameraFeaturesAndLocksParametersWhileRunning) {
    int count = 0;
    ASSERT_EQ(EnumDevices(&count), 0);
    ASSERT_EQ(count, 1);
    HwDevice* device = nullptr;
    ASSERT_EQ(DeviceOpen(&device, nullptr, nullptr, "testcam-0"), 0);

    HwStream* stream = StreamNew(nullptr, nullptr, device);
    ASSERT_NE(stream, nullptr);
    const int64_t width = featureValue(device, "Width");
    const int64_t height = featureValue(device, "Height");
    const size_t payload = static_cast<size_t>(width * height);
    std::vector<std::vector<uint8_t>> memory(3, std::vector<uint8_t>(payload + 1));
    for (auto& block : memory)
        ASSERT_EQ(BufferPush(stream, BufferNew(static_cast<int>(payload), block.data())), 0);

    ASSERT_EQ(StreamRun(stream), 0);
    EXPECT_EQ(featureValue(device, "TLParamsLocked"), 1);
    for (int i = 0; i < 5; ++i) {
        HwBuffer* buffer = BufferPop(stream, 2000);
        ASSERT_NE(buffer, nullptr);
        uint64_t value = 0;
        size_t size = sizeof value;
        int type = 0;
        ASSERT_EQ(GetBufferInfo(buffer, 10, &type, &value, &size), 0);
        EXPECT_EQ(value, static_cast<uint64_t>(width));
        ASSERT_EQ(GetBufferInfo(buffer, 11, &type, &value, &size), 0);
        EXPECT_EQ(value, static_cast<uint64_t>(height));
        ASSERT_EQ(GetBufferInfo(buffer, 20, &type, &value, &size), 0);
        EXPECT_EQ(value, static_cast<uint64_t>(featureValue(device, "PixelFormat", 1001)));
        void* data = BufferData(buffer, nullptr);
        bool ours = false;
        for (auto& block : memory)
            ours = ours || data == block.data();
        EXPECT_TRUE(ours);
        ASSERT_EQ(BufferPush(stream, buffer), 0);
    }
    EXPECT_EQ(StreamStop(stream), 0);
    EXPECT_EQ(featureValue(device, "TLParamsLocked"), 0);
    EXPECT_EQ(StreamRun(stream), GC_ERR_NOT_INITIALIZED) << "a new stream is needed";
    StreamDelete(stream);

    // The next run is a new stream with new buffers.
    stream = StreamNew(nullptr, nullptr, device);
    for (auto& block : memory)
        BufferPush(stream, BufferNew(static_cast<int>(payload), block.data()));
    ASSERT_EQ(StreamRun(stream), 0);
    HwBuffer* buffer = BufferPop(stream, 2000);
    EXPECT_NE(buffer, nullptr);
    BufferPush(stream, buffer);
    EXPECT_EQ(StreamStop(stream), 0);
    StreamDelete(stream);
    DeviceClose(device);
}

} // namespace

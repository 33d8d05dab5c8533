// USB3 cameras end to end through libTarsel.so: usbcam.cti beside this program, two simulated
// cameras (TARSEL_SIMULATE=usb3:2). Frames of a full run count up and carry the pixels the
// camera model renders; a pop without images waits the plug-in's second and loses no buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "sim/camera.h"
#include "sim/registers.h"
#include "feature_access.h"
#include "tarsel.h"

namespace {

using testsupport::DeviceInt;
using testsupport::DeviceText;
using testsupport::Feature;
using testsupport::GetInt;
using testsupport::SetInt;

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* kFirstCamera = "OVS-2448M Simulated;SIM00001";
constexpr uint32_t kWidth = 320, kHeight = 240;

uint64_t FrameId(HwBuffer* buffer) {
    uint64_t value = 0;
    size_t size = sizeof value;
    int type = 0;
    EXPECT_EQ(GetBufferInfo(buffer, 16, &type, &value, &size), 0);
    return value;
}

// The first simulated camera's model at the settings of the run, to render what it sends.
class Model {
public:
    Model() {
        Put(sim::reg::Width, kWidth);
        Put(sim::reg::Height, kHeight);
        Put(sim::reg::AcquisitionFrameRateEnable, 0);
        source_ = camera_.CurrentSource();
    }
    std::vector<uint8_t> Frame(uint64_t blockId) const {
        std::vector<uint8_t> frame(source_->PayloadSize());
        source_->Render(blockId, 0, frame);
        return frame;
    }

private:
    void Put(uint64_t address, uint32_t value) {
        const uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
        ASSERT_EQ(camera_.Write(address, b), sim::MemStatus::Ok);
    }
    sim::Camera camera_{0};
    std::shared_ptr<const sim::FrameSource> source_;
};

TEST(U3Tarsel, TwoSimulatedCamerasAreTwoEntries) {
    int count = 0;
    ASSERT_EQ(EnumDevices(&count), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(DeviceText(0, TARSEL_DEVICE_INFO_NAME), kFirstCamera);
    EXPECT_EQ(DeviceText(1, TARSEL_DEVICE_INFO_NAME), "OVS-2448M Simulated;SIM00002");
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(DeviceInt(i, TARSEL_DEVICE_INFO_KIND), 0x1001);
        EXPECT_EQ(DeviceInt(i, TARSEL_DEVICE_INFO_PORT_CLASS), TARSEL_PORT_USB3);
    }
}

TEST(U3Tarsel, TheSecondCameraIsItsOwnDevice) {
    int count = 0;
    ASSERT_EQ(EnumDevices(&count), 0);
    HwDevice* first = nullptr;
    HwDevice* second = nullptr;
    ASSERT_EQ(DeviceOpen(&first, nullptr, nullptr, kFirstCamera), 0);
    ASSERT_EQ(DeviceOpen(&second, nullptr, nullptr, "OVS-2448M Simulated;SIM00002"), 0);
    ASSERT_EQ(SetInt(first, "Width", 640), 0);
    EXPECT_EQ(GetInt(second, "Width"), 2448);
    char serial[64] = {};
    size_t size = sizeof serial;
    int type = 0;
    ASSERT_EQ(GetPropertyInfo(Feature(second, "DeviceSerialNumber"), 6, &type, serial, &size), 0);
    EXPECT_STREQ(serial, "SIM00002");
    EXPECT_EQ(DeviceClose(second), 0);
    EXPECT_EQ(DeviceClose(first), 0);
}

TEST(U3Tarsel, AFullRunDeliversTheCamerasFrames) {
    int count = 0;
    ASSERT_EQ(EnumDevices(&count), 0);
    HwDevice* device = nullptr;
    ASSERT_EQ(DeviceOpen(&device, nullptr, nullptr, kFirstCamera), 0);
    ASSERT_EQ(SetInt(device, "Width", kWidth), 0);
    ASSERT_EQ(SetInt(device, "Height", kHeight), 0);
    ASSERT_EQ(SetInt(device, "AcquisitionFrameRateEnable", 0), 0);
    const int64_t payload = GetInt(device, "PayloadSize");
    ASSERT_EQ(payload, int64_t{kWidth} * kHeight);
    const Model model;

    HwStream* stream = StreamNew(nullptr, nullptr, device);
    ASSERT_NE(stream, nullptr);
    std::vector<std::vector<uint8_t>> memory(3, std::vector<uint8_t>(payload + 1));
    std::vector<HwBuffer*> buffers;
    for (auto& block : memory) {
        buffers.push_back(BufferNew(static_cast<int>(payload), block.data()));
        ASSERT_EQ(BufferPush(stream, buffers.back()), 0);
    }
    ASSERT_EQ(StreamRun(stream), 0);
    EXPECT_EQ(GetInt(device, "TLParamsLocked"), 1);

    uint64_t block = 0;
    uint64_t frames = 0;
    auto take = [&](uint64_t expectedId) {
        HwBuffer* buffer = BufferPop(stream, 3000);
        ASSERT_NE(buffer, nullptr) << "frame " << expectedId;
        EXPECT_EQ(FrameId(buffer), expectedId);
        const uint8_t* pixels = static_cast<const uint8_t*>(BufferData(buffer, nullptr));
        EXPECT_TRUE(std::any_of(memory.begin(), memory.end(), [&](const auto& m) {
            return m.data() == pixels;
        })) << "the image is not in the caller's memory";
        if (frames == 0) {
            // The camera's own frame number is not handed out: find it from the first image.
            bool found = false;
            for (; block < 2000 && !found; ++block) {
                const auto expected = model.Frame(block);
                found = std::equal(expected.begin(), expected.end(), pixels);
            }
            ASSERT_TRUE(found) << "the first image is none the camera rendered";
            --block;
        } else {
            const auto expected = model.Frame(block + frames);
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), pixels))
                << "frame " << expectedId << " is not the camera's next image";
        }
        ++frames;
        ASSERT_EQ(BufferPush(stream, buffer), 0);
    };
    for (uint64_t id = 0; id < 10; ++id)
        take(id);

    // Without images a pop waits the plug-in's second, whatever was asked, and the buffer
    // goes back to the queue.
    const auto commandStart = Clock::now();
    ASSERT_EQ(SetInt(device, "AcquisitionStop", 1), 0);
    EXPECT_LT(Clock::now() - commandStart, milliseconds(1000)) << "the command waited";
    HwBuffer* late = nullptr;
    auto popStart = Clock::now();
    // A frame the camera had sent before the stop may still come.
    for (int i = 0; i < 3 && (late = BufferPop(stream, 50)) != nullptr; ++i) {
        BufferPush(stream, late);
        popStart = Clock::now();
        ++frames;
    }
    ASSERT_EQ(late, nullptr);
    const auto waited = Clock::now() - popStart;
    EXPECT_GE(waited, milliseconds(900));
    EXPECT_LT(waited, milliseconds(3000));

    ASSERT_EQ(SetInt(device, "AcquisitionStart", 1), 0);
    std::vector<HwBuffer*> seen;
    const uint64_t resumed = frames;
    for (uint64_t id = resumed; id < resumed + 6; ++id) {
        HwBuffer* buffer = BufferPop(stream, 3000);
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(FrameId(buffer), id);
        seen.push_back(buffer);
        ASSERT_EQ(BufferPush(stream, buffer), 0);
    }
    for (HwBuffer* b : buffers)
        EXPECT_EQ(std::count(seen.begin(), seen.end(), b), 2) << "a buffer was lost";

    EXPECT_EQ(StreamStop(stream), 0);
    EXPECT_EQ(GetInt(device, "TLParamsLocked"), 0);
    EXPECT_EQ(StreamDelete(stream), 0);
    EXPECT_EQ(DeviceClose(device), 0);
}

TEST(U3Tarsel, TheDescriptionIsTheCamerasOwn) {
    int count = 0;
    ASSERT_EQ(EnumDevices(&count), 0);
    HwDevice* device = nullptr;
    ASSERT_EQ(DeviceOpen(&device, nullptr, nullptr, kFirstCamera), 0);
    size_t size = 0;
    GetXml(device, nullptr, &size);
    std::string xml(size, '\0');
    ASSERT_EQ(GetXml(device, xml.data(), &size), 0);
    xml.resize(xml.find('\0') == std::string::npos ? xml.size() : xml.find('\0'));
    EXPECT_EQ(xml, std::string(sim::Camera::Description()));
    EXPECT_EQ(DeviceClose(device), 0);
}

} // namespace

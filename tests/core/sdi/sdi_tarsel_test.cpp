// The simulated SDI camera end to end through libTarsel.so: vidcap.cti beside this program and
// enabled by TARSEL_ENABLE_PRODUCERS, the camera's serial line among the ports, its description
// found in Config/ by its identification digits, features over the 13-byte frames, and frames
// whose pixels are the luma the camera model renders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "feature_access.h"
#include "sim/camera.h"
#include "sim/registers.h"
#include "tarsel.h"

namespace {

using testsupport::DeviceInt;
using testsupport::DeviceText;
using testsupport::Feature;
using testsupport::GetInt;
using testsupport::SetInt;

// Uses the library as a capture program would: it lists the devices, opens the simulated camera by
// name, changes features and streams frames into its own memory. Each test looks the camera up
// again through CameraName. For the frames, ModelSource sets up a second camera object inside the
// test process, and received pixels are compared with what that object renders. This works only
// while both are set to the same size and pixel format.
constexpr const char* kNamePrefix = "Simulated SDI Camera (";
// Set on the opened device and on the model alike. A frame is 76800 bytes, which keeps the many
// renderings per received frame cheap.
constexpr uint32_t kWidth = 320, kHeight = 240;

// The simulated camera's device name; empty when discovery did not list it.
std::string CameraName() {
    int count = 0;
    // The indexes used below belong to this enumeration. If it fails, the result is empty, as for
    // a camera that is not listed.
    if (EnumDevices(&count) != 0) return {};
    for (int i = 0; i < count; ++i) {
        const std::string name = DeviceText(i, TARSEL_DEVICE_INFO_NAME);
        // Only the start is compared, because the text in the parentheses depends on the port.
        if (name.rfind(kNamePrefix, 0) == 0) {
            EXPECT_EQ(DeviceInt(i, TARSEL_DEVICE_INFO_KIND), 0x10001);
            EXPECT_EQ(DeviceInt(i, TARSEL_DEVICE_INFO_PORT_CLASS), TARSEL_PORT_CUSTOM);
            return name;
        }
    }
    return {};
}

double GetFloat(HwDevice* device, const char* name) {
    // Stays -1 if the call fails, so a comparison with a real exposure time fails too.
    double value = -1;
    size_t size = sizeof value;
    int type = 0;
    EXPECT_EQ(GetPropertyInfo(Feature(device, name), 6, &type, &value, &size), 0) << name;
    return value;
}

// Returns the status instead of checking it, so the caller decides which result is right.
int SetFloat(HwDevice* device, const char* name, double value) {
    size_t size = sizeof value;
    return SetPropertyInfo(Feature(device, name), 6, &value, &size);
}

uint64_t FrameId(HwBuffer* buffer) {
    // If the query fails the id stays 0, which cannot pass the check for growing ids.
    uint64_t value = 0;
    size_t size = sizeof value;
    int type = 0;
    EXPECT_EQ(GetBufferInfo(buffer, 16, &type, &value, &size), 0);
    return value;
}

// The camera's model at the run's settings, to render what it sends.
std::shared_ptr<const sim::FrameSource> ModelSource() {
    // Static, so the camera lives until the program ends, longer than a source handed to a test.
    static sim::Camera camera(0);
    auto put = [](uint64_t address, uint32_t value) {
        // Register values are sent low byte first: 320 is 0x140, so the bytes are 40 01 00 00.
        const uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
        EXPECT_EQ(camera.Write(address, b), sim::MemStatus::Ok);
    };
    put(sim::reg::Width, kWidth);
    put(sim::reg::Height, kHeight);
    put(sim::reg::PixelFormat, 0x01080001);
    // Fetched after the three writes, so that the source has the new size and format.
    return camera.CurrentSource();
}

TEST(SdiTarsel, TheCamerasSerialLineIsADevice) {
    const std::string name = CameraName();
    EXPECT_FALSE(name.empty()) << "no simulated SDI camera among the ports";
    EXPECT_EQ(name.back(), ')');
}

TEST(SdiTarsel, FeaturesTravelOverTheSerialLine) {
    const std::string name = CameraName();
    ASSERT_FALSE(name.empty());
    HwDevice* device = nullptr;
    ASSERT_EQ(DeviceOpen(&device, nullptr, nullptr, name.c_str()), 0);
    // The description of the camera's model, from Config/4F5653444901.xml.
    EXPECT_EQ(GetInt(device, "Width"), 1920);
    EXPECT_EQ(GetInt(device, "Height"), 1080);
    // One byte per pixel: 1920 * 1080 = 2073600.
    EXPECT_EQ(GetInt(device, "PayloadSize"), 1920 * 1080);
    ASSERT_EQ(SetInt(device, "Width", 640), 0);
    EXPECT_EQ(GetInt(device, "Width"), 640);
    // Changing the width must also refresh the size that depends on it, to 691200, and not return
    // the value read earlier.
    EXPECT_EQ(GetInt(device, "PayloadSize"), 640 * 1080);
    ASSERT_EQ(SetInt(device, "Gain", 5), 0);
    EXPECT_EQ(GetInt(device, "Gain"), 5);
    ASSERT_EQ(SetFloat(device, "ExposureTime", 2500.0), 0);
    EXPECT_DOUBLE_EQ(GetFloat(device, "ExposureTime"), 2500.0);
    EXPECT_NE(SetInt(device, "Width", 100000), 0) << "beyond the sensor";
    // A refused write must leave the last accepted width in place.
    EXPECT_EQ(GetInt(device, "Width"), 640);
    EXPECT_EQ(DeviceClose(device), 0);
}

TEST(SdiTarsel, FramesAreTheLumaOfTheCamerasImages) {
    const std::string name = CameraName();
    ASSERT_FALSE(name.empty());
    HwDevice* device = nullptr;
    ASSERT_EQ(DeviceOpen(&device, nullptr, nullptr, name.c_str()), 0);
    ASSERT_EQ(SetInt(device, "Width", kWidth), 0);
    ASSERT_EQ(SetInt(device, "Height", kHeight), 0);
    // Read after width and height are set, because the buffers below are allocated with this size.
    const int64_t payload = GetInt(device, "PayloadSize");
    ASSERT_EQ(payload, int64_t{kWidth} * kHeight);
    const auto model = ModelSource();

    HwStream* stream = StreamNew(nullptr, nullptr, device);
    ASSERT_NE(stream, nullptr);
    // The test owns the memory that the stream fills. It is declared before the stream runs and
    // not resized afterwards, so the block addresses stay valid until the stream is deleted.
    std::vector<std::vector<uint8_t>> memory(4, std::vector<uint8_t>(payload));
    std::vector<HwBuffer*> buffers;
    for (auto& block : memory) {
        buffers.push_back(BufferNew(static_cast<int>(payload), block.data()));
        // Buffers are queued before the stream runs, so the first frame has somewhere to go.
        ASSERT_EQ(BufferPush(stream, buffers.back()), 0);
    }
    ASSERT_EQ(StreamRun(stream), 0);

    uint64_t lastId = 0;
    std::vector<uint8_t> expected(model->PayloadSize());
    // Eight frames from four buffers succeed only if returned buffers are used again.
    for (int n = 0; n < 8; ++n) {
        HwBuffer* buffer = BufferPop(stream, 3000);
        ASSERT_NE(buffer, nullptr) << "frame " << n;
        const uint64_t id = FrameId(buffer);
        // The first frame has nothing to compare with. Ids have to grow, but gaps are allowed.
        if (n > 0) {
            EXPECT_GT(id, lastId);
        }
        lastId = id;
        const auto* pixels = static_cast<const uint8_t*>(BufferData(buffer, nullptr));
        // The pixels must lie at the start of one of the test's own blocks, not in a copy
        // elsewhere.
        EXPECT_TRUE(std::any_of(memory.begin(), memory.end(),
                                [&](const auto& m) { return m.data() == pixels; }));
        // Each image is one the camera rendered (its own frame numbers are not handed out).
        bool found = false;
        // Which frame number was sent is unknown, so the first 600 are rendered in turn until one
        // matches byte for byte.
        for (uint64_t block = 0; block < 600 && !found; ++block) {
            model->Render(block, 0, expected);
            found = std::equal(expected.begin(), expected.end(), pixels);
        }
        EXPECT_TRUE(found) << "frame " << n << " is none the camera rendered";
        // Returned only after the comparison, since the next frame may overwrite the pixels.
        ASSERT_EQ(BufferPush(stream, buffer), 0);
    }
    // Stream first, device last: the stream was made from the device and must be gone before it is
    // closed.
    EXPECT_EQ(StreamStop(stream), 0);
    EXPECT_EQ(StreamDelete(stream), 0); // the stop destroyed the buffers
    EXPECT_EQ(DeviceClose(device), 0);
}

} // namespace

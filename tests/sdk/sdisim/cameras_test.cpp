// The process's simulated SDI cameras, as TARSEL_SIMULATE asks for them (the test's environment
// names SDISIM_EXPECTED cameras): their lines, their names, and the models the capture card
// takes its frames from.
#include "host_line.h"

#include <chrono>
#include <set>

#include "sim/pixel_formats.h"
#include "sim/registers.h"

namespace {

using sdisimtest::HostLine;
using sdisimtest::Request;
using sdisimtest::Value;

// Checks the process's set of simulated cameras from both ends: the serial lines that Ports lists
// and the models that CameraAt returns. The two are matched by index, so a request sent over line
// k must show up in model k. The set is made once and shared by the tests, so what one test writes
// to a camera is still there for the next.
constexpr int kExpected = SDISIM_EXPECTED;

TEST(Cameras, AsManyAsTheEnvironmentAsksEachNamedByItsLine) {
    ASSERT_EQ(sdisim::CameraCount(), kExpected);
    const std::vector<sdisim::PortInfo> ports = sdisim::Ports();
    ASSERT_EQ(ports.size(), static_cast<size_t>(kExpected));
    std::set<std::string> paths;
    std::set<sim::Camera*> models;
    for (int k = 0; k < kExpected; ++k) {
        const sdisim::PortInfo& p = ports[k];
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(p.devicePath.rfind("/dev/pts/", 0), 0u) << p.devicePath;
        EXPECT_EQ("/dev/" + p.portName, p.devicePath);
        EXPECT_EQ(p.friendlyName, "Simulated SDI Camera (" + p.portName + ")");
        EXPECT_EQ(p.description, "Simulated SDI Camera");
        // Duplicates collapse in the sets, so the sizes below reach kExpected only if no two
        // cameras share a line or a model.
        paths.insert(p.devicePath);
        models.insert(sdisim::CameraAt(k));
    }
    EXPECT_EQ(paths.size(), static_cast<size_t>(kExpected)) << "every camera has its own line";
    EXPECT_EQ(models.count(nullptr), 0u);
    EXPECT_EQ(models.size(), static_cast<size_t>(kExpected));
    EXPECT_EQ(sdisim::CameraAt(kExpected), nullptr);
    EXPECT_EQ(sdisim::CameraAt(-1), nullptr);
    EXPECT_EQ(sdisim::Ports().size(), ports.size()) << "the set is made once";
}

TEST(Cameras, EachLineReachesTheModelOfTheSameIndex) {
    if (kExpected == 0) GTEST_SKIP() << "no cameras asked for";
    const std::vector<sdisim::PortInfo> ports = sdisim::Ports();
    for (int k = 0; k < kExpected; ++k) {
        HostLine host(ports[k].devicePath);
        ASSERT_TRUE(host.Opened()) << host.Error();
        // Each camera gets a different gain, so crossed lines would be noticed. The model refuses
        // a gain of 16, so 3 + k allows at most 13 cameras.
        const uint32_t gain = 3 + static_cast<uint32_t>(k);
        host.Transact(Request(sdisim::reg::Gain, 0, gain));
        uint8_t b[4] = {};
        ASSERT_EQ(sdisim::CameraAt(k)->Read(sim::reg::Gain, b), sim::MemStatus::Ok);
        EXPECT_EQ(b[0], gain) << "camera " << k;
    }
}

TEST(Cameras, AcquisitionStartedOverTheLineGivesTheCardFrames) {
    if (kExpected == 0) GTEST_SKIP() << "no cameras asked for";
    HostLine host(sdisim::Ports()[0].devicePath);
    ASSERT_TRUE(host.Opened()) << host.Error();
    sim::Camera& model = *sdisim::CameraAt(0);
    host.Transact(Request(sdisim::reg::AcquisitionStart, 0, 1));
    const auto frame = model.WaitFrame(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    // Sent before the check on frame, so a missing frame does not leave the shared camera
    // acquiring.
    host.Transact(Request(sdisim::reg::AcquisitionStop, 0, 1));
    ASSERT_TRUE(frame.has_value()) << "no frame";
    const sim::SensorConfig& c = frame->source->Config();
    EXPECT_EQ(c.width, 1920u);
    EXPECT_EQ(c.height, 1080u);
    EXPECT_EQ(c.pixelFormat, sim::pfnc::Mono8);
    EXPECT_EQ(frame->source->PayloadSize(), 1920u * 1080u);
    EXPECT_EQ(Value(host.Transact(Request(sdisim::reg::PayloadSize, 1))), 1920u * 1080u);
}

} // namespace

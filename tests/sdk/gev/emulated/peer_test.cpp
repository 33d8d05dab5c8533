// aravis, a GigE Vision client nobody here wrote, against `tarsel simulate gige` on
// 127.0.0.1:3956: its command-line tool finds, reads and writes the camera, and its library
// streams from it with packet resend and loses no frame, also with packets dropped on purpose.
#include "aravis_client.h"
#include "process.h"

#include "sim/camera.h"
#include "sim/pixel_formats.h"
#include "sim/registers.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <map>

namespace {

using namespace gevtest;

const std::string kTool = TARSEL_TOOL;

// `tarsel simulate gige` on port 3956, for one test. Other programs (a fake camera of another
// test run on this machine) may hold the port for a while: binding is retried for a minute.
class SimulatedCamera {
public:
    explicit SimulatedCamera(std::vector<std::string> options) {
        std::vector<std::string> argv = {kTool, "simulate", "gige", "--port", "3956"};
        argv.insert(argv.end(), options.begin(), options.end());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            child_ = std::make_unique<Child>(argv);
            auto line = child_->ReadLine(10000);
            if (line && line->rfind("serving 1 GigE Vision camera(s) on 127.0.0.1:3956", 0) == 0) {
                ready_ = true;
                return;
            }
            last_ = line.value_or("no output");
            child_.reset();
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    }
    ~SimulatedCamera() {
        if (child_) {
            EXPECT_EQ(child_->Stop(5000), 0) << "tarsel simulate did not end cleanly";
        }
    }
    bool Ready() const { return ready_; }
    const std::string& LastError() const { return last_; }

private:
    std::unique_ptr<Child> child_;
    bool ready_ = false;
    std::string last_;
};

RunResult ArvTool(std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/arv-tool-0.8", "-a", "127.0.0.1"});
    return RunProgram(args, 30000);
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(AravisPeer, ArvToolFindsReadsAndWritesTheCamera) {
    SimulatedCamera camera({});
    ASSERT_TRUE(camera.Ready()) << camera.LastError();

    RunResult list = ArvTool({});
    EXPECT_EQ(list.status, 0);
    EXPECT_TRUE(Contains(list.output, "127.0.0.1")) << list.output;

    // Our camera, not some other program on the port.
    RunResult identity =
        ArvTool({"control", "DeviceVendorName", "DeviceModelName", "DeviceSerialNumber"});
    ASSERT_EQ(identity.status, 0) << identity.output;
    EXPECT_TRUE(Contains(identity.output, "DeviceVendorName = Orvane")) << identity.output;
    EXPECT_TRUE(Contains(identity.output, "DeviceModelName = OVS-2448M Simulated"));
    EXPECT_TRUE(Contains(identity.output, "DeviceSerialNumber = SIM00001"));

    RunResult write = ArvTool(
        {"control", "Width=640", "Height=480", "PixelFormat=Mono12", "GevSCPSPacketSize=4000"});
    EXPECT_EQ(write.status, 0) << write.output;
    RunResult read = ArvTool({"control", "Width", "Height", "PixelFormat", "PayloadSize",
                              "GevSCPSPacketSize", "GevHeartbeatTimeout"});
    EXPECT_EQ(read.status, 0) << read.output;
    EXPECT_TRUE(Contains(read.output, "Width = 640")) << read.output;
    EXPECT_TRUE(Contains(read.output, "Height = 480"));
    EXPECT_TRUE(Contains(read.output, "PixelFormat = Mono12"));
    EXPECT_TRUE(Contains(read.output, "PayloadSize = 614400"));
    EXPECT_TRUE(Contains(read.output, "GevSCPSPacketSize = 4000"));
    EXPECT_TRUE(Contains(read.output, "GevHeartbeatTimeout = 3000"));

    RunResult features = ArvTool({"features"});
    EXPECT_EQ(features.status, 0);
    EXPECT_TRUE(Contains(features.output, "TransportLayerControl")) << features.output;
    EXPECT_TRUE(Contains(features.output, "GevSCPD"));
}

// What aravis hands over, kept to be compared with the sensor's frames once streaming ends
// (comparing inside the callback could make aravis run out of buffers in slow builds).
struct Received {
    std::map<uint64_t, std::vector<uint8_t>> frames;
};

void Keep(void* user, uint64_t frameId, const void* data, size_t size) {
    auto* r = static_cast<Received*>(user);
    const auto* bytes = static_cast<const uint8_t*>(data);
    r->frames[frameId].assign(bytes, bytes + size);
}

// Each frame must be what the simulated camera renders: a camera of the same index with the
// same format. The channel opens before acquisition starts, so block n is frame n - 1.
void ExpectSensorFrames(const Received& received, uint32_t width, uint32_t height,
                        uint32_t pixelFormat) {
    sim::Camera reference(0);
    auto set = [&](uint64_t address, uint32_t v) {
        const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                              static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
        ASSERT_EQ(reference.Write(address, b), sim::MemStatus::Ok);
    };
    set(sim::reg::Width, width);
    set(sim::reg::Height, height);
    set(sim::reg::PixelFormat, pixelFormat);
    auto source = reference.CurrentSource();
    std::vector<uint8_t> expected(source->PayloadSize());
    for (const auto& [frameId, bytes] : received.frames) {
        ASSERT_GE(frameId, 1u);
        source->Render(frameId - 1, 0, expected);
        EXPECT_TRUE(bytes == expected) << "frame " << frameId << " differs from the sensor's";
    }
}

struct StreamCase {
    const char* name;
    std::vector<std::string> options; // of tarsel simulate
    uint32_t width, height, pixelFormat;
    const char* pixelFormatName;
    int frames;
    bool expectResends;
};
// Failure messages name the case.
void PrintTo(const StreamCase& c, std::ostream* os) {
    *os << c.name;
}

class AravisStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(AravisStream, EveryFrameArrivesWhole) {
    const StreamCase& c = GetParam();
    SimulatedCamera camera(c.options);
    ASSERT_TRUE(camera.Ready()) << camera.LastError();

    AravisStreamSettings settings{};
    settings.address = "127.0.0.1";
    settings.width = c.width;
    settings.height = c.height;
    settings.pixelFormat = c.pixelFormatName;
    settings.packetSize = 8000;
    // Paced as a 1 Gbit/s camera: aravis reads through a plain socket, whose buffer on a stock
    // kernel holds about twenty such packets; at the emulated 10 Gbit/s it would overflow.
    settings.packetDelayNs = 56000;
    settings.frames = c.frames;
    settings.timeoutMs = 2000;
    Received received;
    AravisStreamResult result{};
    const int status = aravis_stream(&settings, Keep, &received, &result);
    ASSERT_TRUE(result.opened) << result.error;
    EXPECT_EQ(status, 0) << result.error;
    EXPECT_EQ(result.completed, c.frames);
    EXPECT_EQ(result.failed, 0) << "the first at buffer " << result.firstFailedBuffer
                                << ", the last with status " << result.lastFailure << " (frame "
                                << result.lastFailedFrame << "); aravis counted "
                                << result.streamCompleted << " completed, " << result.streamFailures
                                << " failures, " << result.streamUnderruns << " underruns";
    EXPECT_EQ(result.timeouts, 0);
    EXPECT_EQ(result.missingPackets, 0u);
    if (c.expectResends) {
        EXPECT_GT(result.resentPackets, 0u) << "loss was asked for";
    }
    ASSERT_EQ(received.frames.size(), static_cast<size_t>(c.frames));
    ExpectSensorFrames(received, c.width, c.height, c.pixelFormat);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AravisStream,
    ::testing::Values(StreamCase{"Mono8", {}, 640, 480, sim::pfnc::Mono8, "Mono8", 30, false},
                      StreamCase{"FullSensorWithOnePercentLoss",
                                 {"--loss", "1"},
                                 2448,
                                 2048,
                                 sim::pfnc::Mono8,
                                 "Mono8",
                                 10,
                                 true},
                      StreamCase{"Mono12WithOnePercentLoss",
                                 {"--loss", "1", "--seed", "5"},
                                 1024,
                                 768,
                                 sim::pfnc::Mono12,
                                 "Mono12",
                                 20,
                                 true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

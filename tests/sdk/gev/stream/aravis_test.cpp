// The stream against a GVSP sender nobody here wrote: aravis's fake camera on 127.0.0.1, through
// our control channel. Images of several sizes and packet sizes arrive whole; with packets
// dropped (and resends never answered) incomplete images are reported and the stream goes on.
#include "sdk/gev/device.h"
#include "sdk/gev/protocol.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace reg = gev::proto::reg;

constexpr const char* kFakeCamera = "/usr/bin/arv-fake-gv-camera-0.8";
constexpr uint32_t kLoopback = 0x7F000001;

// The fake camera's own registers (its description names them).
constexpr uint32_t kWidth = 0x100;
constexpr uint32_t kHeight = 0x104;
constexpr uint32_t kAcquisitionCommand = 0x124; // 1 start, 0 stop
constexpr uint32_t kPixelFormat = 0x128;
constexpr uint32_t kFramePeriodUs = 0x138;
constexpr uint32_t kMono8 = 0x01080001;
constexpr uint32_t kMono16 = 0x01100007;

// Whether nothing else holds the GVCP port, so the camera we start is the one that answers.
bool PortIsFree() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(kLoopback);
    a.sin_port = htons(gev::proto::kGvcpPort);
    const bool free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    close(fd);
    return free;
}

class FakeCamera {
public:
    // Starts the camera; false when it cannot be run.
    bool Start(const std::vector<std::string>& extra) {
        std::vector<std::string> args{kFakeCamera, "-i", "127.0.0.1"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int r = posix_spawn(&pid_, kFakeCamera, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (r != 0) pid_ = -1;
        return pid_ > 0;
    }
    ~FakeCamera() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 40; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            std::this_thread::sleep_for(50ms);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_ = -1;
};

struct Camera {
    const char* name;
    uint32_t width, height, pixelFormat, packetSize;
};

class AravisTest : public testing::Test {
protected:
    void Launch(const std::vector<std::string>& extra = {}) {
        if (access(kFakeCamera, X_OK) != 0) GTEST_SKIP() << kFakeCamera << " is not installed";
        // Outside one test run (where the resource lock keeps such tests apart) another
        // program may hold the port; the camera we start would then not be the one answering.
        if (!PortIsFree()) GTEST_SKIP() << "UDP 127.0.0.1:3956 is held by another program";
        ASSERT_TRUE(camera_.Start(extra));
        const gev::Endpoint endpoint{kLoopback, gev::proto::kGvcpPort, kLoopback};
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        GEV_STATUS s;
        while ((s = gev::Control::Open(endpoint, 1, nullptr, &control_)) != GEV_STATUS_SUCCESS &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(100ms);
        ASSERT_EQ(s, GEV_STATUS_SUCCESS) << "the fake camera does not answer";
    }
    void Write(uint32_t address, uint32_t value) {
        ASSERT_EQ(control_->WriteRegisters(address, 1, &value), GEV_STATUS_SUCCESS)
            << std::hex << address;
    }
    // The camera keeps its settings between connections: every run sets all of them.
    void Begin(const Camera& r, uint32_t frameTimeoutMs, size_t buffers = 4) {
        Write(kAcquisitionCommand, 0);
        Write(kWidth, r.width);
        Write(kHeight, r.height);
        Write(kPixelFormat, r.pixelFormat);
        Write(kFramePeriodUs, 10000); // 100 images a second
        Write(reg::Scps0, r.packetSize);
        ASSERT_EQ(gev::Stream::Open(*control_, 0, 0, 0, &stream_), GEV_STATUS_SUCCESS);
        uint32_t size = 0;
        ASSERT_EQ(stream_->Setup(&size, frameTimeoutMs, 4096, 1), GEV_STATUS_SUCCESS);
        EXPECT_EQ(size, r.packetSize) << "a device without test packets keeps its size";
        payload_ = size_t{r.width} * r.height * ((r.pixelFormat >> 16) & 0xFF) / 8;
        memory_.assign(buffers, std::vector<uint8_t>(payload_));
        for (size_t i = 0; i < buffers; ++i)
            ASSERT_EQ(
                stream_->RegisterBuffer(static_cast<uint16_t>(i), memory_[i].data(), payload_),
                GEV_STATUS_SUCCESS);
        ASSERT_EQ(stream_->Start(0, static_cast<uint32_t>(payload_)), GEV_STATUS_SUCCESS);
        Write(kAcquisitionCommand, 1);
    }
    void TearDown() override {
        if (control_) {
            uint32_t stop = 0;
            control_->WriteRegisters(kAcquisitionCommand, 1, &stop);
        }
        if (stream_) EXPECT_EQ(stream_->Stop(), GEV_STATUS_SUCCESS);
        stream_.reset();
        control_.reset();
    }

    FakeCamera camera_;
    std::unique_ptr<gev::Control> control_;
    std::unique_ptr<gev::Stream> stream_;
    size_t payload_ = 0;
    std::vector<std::vector<uint8_t>> memory_;
};

class AravisSizeTest : public AravisTest, public testing::WithParamInterface<Camera> {};

TEST_P(AravisSizeTest, ImagesArriveWhole) {
    const Camera& r = GetParam();
    Launch();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(Begin(r, 1000));
    uint64_t last = 0;
    for (int i = 0; i < 10; ++i) {
        GEV_IMAGE_INFO info{};
        uint8_t index = 0xFF;
        ASSERT_EQ(stream_->WaitImage(&info, &index, 3000), GEV_STATUS_SUCCESS) << "image " << i;
        ASSERT_LT(index, memory_.size());
        EXPECT_EQ(info.sizeX, r.width);
        EXPECT_EQ(info.sizeY, r.height);
        EXPECT_EQ(info.pixelFormat, r.pixelFormat);
        EXPECT_EQ(info.payloadSize, payload_);
        if (i > 0) EXPECT_NE(info.frameNumber, last) << "a new block each time";
        last = info.frameNumber;
    }
    GEV_STREAM_STATISTICS stats{};
    ASSERT_EQ(stream_->Statistics(&stats), GEV_STATUS_SUCCESS);
    EXPECT_GE(stats.completed, 10u);
    EXPECT_EQ(stats.packetSize, r.packetSize);
}

INSTANTIATE_TEST_SUITE_P(Runs, AravisSizeTest,
                         testing::Values(Camera{"Vga", 640, 480, kMono8, 1500},
                                         Camera{"Mono16Jumbo", 800, 600, kMono16, 9000},
                                         Camera{"SmallestPackets", 120, 100, kMono8, 576}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AravisTest, DroppedPacketsGiveIncompleteImagesAndTheStreamGoesOn) {
    Launch({"-r", "10"});
    if (IsSkipped() || HasFatalFailure()) return;
    // About a dozen packets an image: some images lose one, most do not.
    ASSERT_NO_FATAL_FAILURE(Begin(Camera{"Lossy", 256, 64, kMono8, 1500}, 150));
    int complete = 0, incomplete = 0;
    uint32_t missing = 0;
    for (int i = 0; i < 150 && (incomplete < 3 || complete < 20); ++i) {
        GEV_IMAGE_INFO info{};
        uint8_t index = 0;
        const GEV_STATUS s = stream_->WaitImage(&info, &index, 3000);
        ASSERT_TRUE(s == GEV_STATUS_SUCCESS || s == GEV_STATUS_IMAGE_INCOMPLETE)
            << "image " << i << ": status " << std::hex << s;
        if (s == GEV_STATUS_SUCCESS) {
            ++complete;
            EXPECT_EQ(info.payloadSize, payload_);
        } else {
            ++incomplete;
            EXPECT_GT(info.missingPackets, 0u);
            missing += info.missingPackets;
        }
    }
    EXPECT_GE(incomplete, 1);
    EXPECT_GE(complete, 20);
    GEV_STREAM_STATISTICS stats{};
    ASSERT_EQ(stream_->Statistics(&stats), GEV_STATUS_SUCCESS);
    EXPECT_GE(stats.incomplete, static_cast<uint64_t>(incomplete));
    EXPECT_GE(stats.lostPackets, missing);
    EXPECT_GT(stats.resendRequests, 0u);
    EXPECT_EQ(stats.resentPackets, 0u) << "the fake camera answers no resend";
}

} // namespace

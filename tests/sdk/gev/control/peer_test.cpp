// The control side against a real peer nobody here wrote: Debian's fake GigE Vision camera on
// 127.0.0.1:3956, started for each test and killed after it.
#include "responder.h"

#include "genicam/exceptions.h"
#include "genicam/genapi.h"
#include "sdk/gev/device.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <sys/prctl.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

using namespace gevtest;

constexpr const char* kCamera = "/usr/bin/arv-fake-gv-camera-0.8";
constexpr uint32_t kWidthRegister = 0x100; // the fake camera's own registers
constexpr uint32_t kHeightRegister = 0x104;

// The fake camera process, killed when the object goes (also when a test fails) and by the
// kernel when this program dies first (a sanitizer's abort runs no destructor).
class FakeCamera {
public:
    FakeCamera() {
        char* argv[] = {const_cast<char*>(kCamera), const_cast<char*>("-i"),
                        const_cast<char*>("127.0.0.1"), nullptr};
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls between fork and exec.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(127);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            execve(kCamera, argv, environ);
            _exit(127);
        }
    }
    ~FakeCamera() { Kill(); }
    FakeCamera(const FakeCamera&) = delete;
    FakeCamera& operator=(const FakeCamera&) = delete;

    bool Started() const { return pid_ > 0; }
    void Kill() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// The node map's port over the library's memory calls, as the GigE port gives it.
class GevPort : public genicam::IPort {
public:
    void Read(void* buffer, int64_t address, int64_t length) override {
        const GEV_STATUS s = GEV_ReadMemory(1, static_cast<uint32_t>(address),
                                            static_cast<uint32_t>(length), buffer);
        if (s != GEV_STATUS_SUCCESS)
            genicam::Throw<genicam::RuntimeException>(std::string("read failed: ") +
                                                      GEV_StatusName(s));
    }
    void Write(const void* buffer, int64_t address, int64_t length) override {
        const GEV_STATUS s = GEV_WriteMemory(1, static_cast<uint32_t>(address),
                                             static_cast<uint32_t>(length), buffer);
        if (s != GEV_STATUS_SUCCESS)
            genicam::Throw<genicam::RuntimeException>(std::string("write failed: ") +
                                                      GEV_StatusName(s));
    }
    genicam::EAccessMode GetAccessMode() const override { return genicam::RW; }
};

class FakeCameraTest : public testing::Test {
protected:
    void SetUp() override {
        if (access(kCamera, X_OK) != 0) GTEST_SKIP() << "aravis-tools is not installed";
        // Another program on the port (the lock orders only the tests of this build): the
        // camera started last takes the port's traffic, but once it is killed the other one
        // answers in its place.
        ASSERT_EQ(GEV_Discovery(table_.get(), 0, 200, 1), GEV_STATUS_SUCCESS);
        portShared_ = table_->count != 0;
        camera_ = std::make_unique<FakeCamera>();
        ASSERT_TRUE(camera_->Started());
        Messages::Instance().Clear();
        // The other program answers until ours has bound the port.
        if (portShared_) std::this_thread::sleep_for(std::chrono::seconds(1));
        // The camera needs a moment before it answers.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < end) {
            ASSERT_EQ(GEV_Discovery(table_.get(), 0, 200, 1), GEV_STATUS_SUCCESS);
            if (table_->count == 1 && std::string(table_->entries[0].model) == "Fake") break;
        }
        ASSERT_EQ(table_->count, 1) << "the fake camera does not answer discovery";
        // A copy at natural alignment: the table packs its entries, and the macros take references.
        alignas(8) const GEV_DEVICE_ENTRY e = table_->entries[0];
        record_.ipAddress = e.ipAddress;
        record_.hostAddress = e.hostAddress;
        record_.hostMask = e.hostMask;
        std::memcpy(record_.endpoint, e.endpoint, sizeof e.endpoint);
    }
    void TearDown() override {
        GEV_CloseDevice(1);
        camera_.reset();
    }
    void Open() {
        ASSERT_EQ(GEV_OpenDevice(1, &record_, Messages::Capture, 0, 1), GEV_STATUS_SUCCESS)
            << Messages::Instance().All();
    }
    GEV_STATUS SecondOpen() {
        std::unique_ptr<gev::Control> other;
        return gev::Control::Open(gev::EndpointOf(record_), 1, nullptr, &other);
    }

    bool portShared_ = false;
    std::unique_ptr<FakeCamera> camera_;
    std::unique_ptr<GEV_DEVICE_TABLE> table_ = std::make_unique<GEV_DEVICE_TABLE>();
    GEV_DEVICE_RECORD record_{};
};

TEST_F(FakeCameraTest, DiscoveryFindsItOnLoopback) {
    // A copy at natural alignment: the table packs its entries, and the macros take references.
    alignas(8) const GEV_DEVICE_ENTRY e = table_->entries[0];
    EXPECT_STREQ(e.name, "Fake GV01");
    EXPECT_STREQ(e.manufacturer, "Aravis");
    EXPECT_STREQ(e.model, "Fake");
    EXPECT_STREQ(e.serialNumber, "GV01");
    EXPECT_STREQ(e.endpoint, "127.0.0.1");
    EXPECT_EQ(e.ipAddress, kLoopback);
    EXPECT_EQ(e.gvcpPort, proto::kGvcpPort);
    EXPECT_STREQ(e.interfaceName, "lo");
    EXPECT_EQ(e.hostAddress, kLoopback);
    EXPECT_EQ(e.hostMask, 0xFF000000u);
    EXPECT_EQ(e.flags, 0u);
    EXPECT_EQ(std::string(e.macText).size(), 17u);
}

TEST_F(FakeCameraTest, PrivilegeIsOursAndSurvivesHeartbeats) {
    Open();
    EXPECT_EQ(SecondOpen(), GEV_STATUS_ACCESS_REFUSED);
    // Without the heartbeat the camera would give privilege away after half a second.
    const uint32_t timeout = 500;
    ASSERT_EQ(GEV_WriteRegister(1, proto::reg::HeartbeatTimeout, 1, &timeout), GEV_STATUS_SUCCESS);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(SecondOpen(), GEV_STATUS_ACCESS_REFUSED);
    uint32_t ccp = 0;
    ASSERT_EQ(GEV_ReadRegister(1, proto::reg::Ccp, 1, &ccp), GEV_STATUS_SUCCESS);
    EXPECT_EQ(ccp, proto::kCcpControl);
    // Closing gives it back at once.
    ASSERT_EQ(GEV_CloseDevice(1), GEV_STATUS_SUCCESS);
    EXPECT_EQ(SecondOpen(), GEV_STATUS_SUCCESS);
}

TEST_F(FakeCameraTest, RegistersAndMemory) {
    Open();
    const uint32_t size[2] = {640, 480};
    ASSERT_EQ(GEV_WriteRegister(1, kWidthRegister, 1, &size[0]), GEV_STATUS_SUCCESS);
    ASSERT_EQ(GEV_WriteRegister(1, kHeightRegister, 1, &size[1]), GEV_STATUS_SUCCESS);
    uint32_t back[2] = {};
    ASSERT_EQ(GEV_ReadRegister(1, kWidthRegister, 1, &back[0]), GEV_STATUS_SUCCESS);
    ASSERT_EQ(GEV_ReadRegister(1, kHeightRegister, 1, &back[1]), GEV_STATUS_SUCCESS);
    EXPECT_EQ(back[0], 640u);
    EXPECT_EQ(back[1], 480u);
    // This camera answers a list of registers for its first one only: refused, not taken as
    // the values (or the writes) of the whole list.
    EXPECT_EQ(GEV_ReadRegister(1, kWidthRegister, 2, back), GEV_STATUS_WRONG_ACK);
    EXPECT_EQ(GEV_WriteRegister(1, kWidthRegister, 2, size), GEV_STATUS_WRONG_ACK);
    uint8_t bytes[8] = {};
    ASSERT_EQ(GEV_ReadMemory(1, kWidthRegister, 8, bytes), GEV_STATUS_SUCCESS);
    EXPECT_EQ(Get32(bytes, 0), 640u);
    EXPECT_EQ(Get32(bytes, 4), 480u);
    // An unaligned write of the middle two bytes of Height (480 = 0x01E0 -> 0x0300).
    const uint8_t middle[2] = {0x03, 0x00};
    ASSERT_EQ(GEV_WriteMemory(1, kHeightRegister + 2, 2, middle), GEV_STATUS_SUCCESS);
    ASSERT_EQ(GEV_ReadRegister(1, kHeightRegister, 1, back), GEV_STATUS_SUCCESS);
    EXPECT_EQ(back[0], 0x0300u);
    char url[proto::reg::UrlSize + 1] = {};
    ASSERT_EQ(GEV_ReadMemory(1, proto::reg::FirstUrl, proto::reg::UrlSize, url),
              GEV_STATUS_SUCCESS);
    EXPECT_EQ(std::string(url).rfind("Local:", 0), 0u) << url;
}

TEST_F(FakeCameraTest, DescriptionLoadsInOurEngine) {
    Open();
    uint32_t length = 0;
    ASSERT_EQ(GEV_GetXmlLength(1, &length), GEV_STATUS_SUCCESS);
    std::string xml(length, '\0');
    ASSERT_EQ(GEV_GetXml(1, xml.data(), length), GEV_STATUS_SUCCESS);
    genicam::NodeMapRef map;
    ASSERT_NO_THROW(map.LoadFromXml(xml));
    GevPort port;
    ASSERT_TRUE(map.Connect(&port));
    auto* width = map.Get<genicam::IInteger>("Width");
    auto* height = map.Get<genicam::IInteger>("Height");
    auto* format = map.Get<genicam::IEnumeration>("PixelFormat");
    ASSERT_TRUE(width && height && format);
    width->SetValue(512);
    height->SetValue(256);
    format->FromString("Mono8");
    const uint32_t packetSize = 1500; // the stream channel's packet size, as every test sets it
    ASSERT_EQ(GEV_WriteRegister(1, proto::reg::Scps0, 1, &packetSize), GEV_STATUS_SUCCESS);
    EXPECT_EQ(width->GetValue(), 512);
    EXPECT_EQ(height->GetValue(), 256);
    EXPECT_EQ(format->ToString(), "Mono8");
    uint32_t raw = 0;
    ASSERT_EQ(GEV_ReadRegister(1, kWidthRegister, 1, &raw), GEV_STATUS_SUCCESS);
    EXPECT_EQ(raw, 512u);
    map.Destroy();
}

TEST_F(FakeCameraTest, AKilledCameraIsLost) {
    if (portShared_) GTEST_SKIP() << "another program answers on 127.0.0.1:3956 too";
    Open();
    camera_->Kill();
    uint32_t value = 0;
    const GEV_STATUS first = GEV_ReadRegister(1, kWidthRegister, 1, &value);
    EXPECT_TRUE(first == GEV_STATUS_NO_ANSWER || first == GEV_STATUS_DEVICE_LOST)
        << GEV_StatusName(first);
    EXPECT_EQ(GEV_ReadRegister(1, kWidthRegister, 1, &value), GEV_STATUS_DEVICE_LOST);
    EXPECT_TRUE(Messages::Instance().HasError("lost")) << Messages::Instance().All();
    EXPECT_EQ(GEV_CloseDevice(1), GEV_STATUS_SUCCESS);
}

} // namespace

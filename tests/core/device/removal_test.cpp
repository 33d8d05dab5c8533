// A simulated USB3 camera that is unplugged while open (TARSEL_SIM_UNPLUG names a file that
// unplugs every simulated USB3 camera while it exists), through libTarsel.so: the device is
// reported lost once, idle or streaming; its accesses fail and it closes; the list keeps it;
// it is present again once plugged back, and opens and reads again.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "feature_access.h"
#include "tarsel.h"

namespace {

using testsupport::GetInt;
using testsupport::SetInt;

// Waits for `done` up to `limitMs` (generous: this bounds a hang, it measures nothing).
bool WaitFor(const std::function<bool()>& done, int limitMs = 10000) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class LossRecorder {
public:
    static void Notify(int event, const char* name, void* context) {
        auto* self = static_cast<LossRecorder*>(context);
        std::lock_guard guard(self->mutex_);
        if (event == TARSEL_EVENT_DEVICE_LOST) self->losses_.emplace_back(name ? name : "(null)");
    }
    std::vector<std::string> Losses() {
        std::lock_guard guard(mutex_);
        return losses_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> losses_;
};

class Unplug {
public:
    Unplug() {
        char pattern[] = "/tmp/tarsel-unplug-XXXXXX";
        const char* dir = ::mkdtemp(pattern);
        if (dir) dir_ = dir;
        file_ = dir_ + "/unplugged";
        ::setenv("TARSEL_SIM_UNPLUG", file_.c_str(), 1);
    }
    ~Unplug() {
        Plug();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    Unplug(const Unplug&) = delete;
    Unplug& operator=(const Unplug&) = delete;
    void Pull() const {
        if (FILE* f = std::fopen(file_.c_str(), "w")) std::fclose(f);
    }
    void Plug() const { std::remove(file_.c_str()); }

private:
    std::string dir_;
    std::string file_;
};

struct LossCase {
    const char* name;
    bool streaming;
};
void PrintTo(const LossCase& c, std::ostream* os) {
    *os << c.name;
}

class DeviceRemoval : public ::testing::TestWithParam<LossCase> {
protected:
    void SetUp() override {
        int count = 0;
        if (EnumDevices(&count) != 0 || count < 1) GTEST_SKIP() << "no simulated camera";
        char text[256] = {};
        size_t size = sizeof text;
        int type = 0;
        ASSERT_EQ(GetDeviceInfo(0, TARSEL_DEVICE_INFO_NAME, &type, text, &size), 0);
        name_ = text;
        count_ = count;
    }

    // Opens the camera and starts a stream on it; true when a frame came.
    bool StartStream(HwDevice* device) {
        const int64_t payload = GetInt(device, "PayloadSize");
        if (payload <= 0) return false;
        stream_ = StreamNew(nullptr, nullptr, device);
        if (!stream_) return false;
        for (auto& block : memory_) {
            block.assign(static_cast<size_t>(payload) + 1, 0);
            BufferPush(stream_, BufferNew(static_cast<int>(payload), block.data()));
        }
        if (StreamRun(stream_) != 0) return false;
        HwBuffer* frame = BufferPop(stream_, 5000);
        if (!frame) return false;
        BufferPush(stream_, frame);
        return true;
    }
    void EndStream() {
        if (!stream_) return;
        StreamStop(stream_);
        StreamDelete(stream_);
        stream_ = nullptr;
    }

    Unplug unplug_;
    std::string name_;
    int count_ = 0;
    HwStream* stream_ = nullptr;
    std::vector<uint8_t> memory_[3];
};

TEST_P(DeviceRemoval, LostOnceThenPresentAgainAndReopens) {
    LossRecorder recorder;
    HwDevice* device = nullptr;
    ASSERT_EQ(DeviceOpen(&device, &LossRecorder::Notify, &recorder, name_.c_str()), 0);
    EXPECT_EQ(DevicePresent(name_.c_str()), 0) << "an open camera that answers is present";
    if (GetParam().streaming) {
        ASSERT_TRUE(StartStream(device));
    }

    unplug_.Pull();
    ASSERT_TRUE(WaitFor([&] { return !recorder.Losses().empty(); })) << "no loss reported";
    if (stream_) {
        EXPECT_EQ(BufferPop(stream_, 300), nullptr) << "a frame from an unplugged camera";
    }
    // Accesses fail now; a later one must not report the loss again.
    EXPECT_NE(SetInt(device, "Width", 1024), 0);
    EXPECT_NE(SetInt(device, "TLParamsLocked", 0), 0);
    EXPECT_NE(DevicePresent(name_.c_str()), 0) << "an unplugged camera is present";
    std::this_thread::sleep_for(std::chrono::milliseconds(700)); // past another liveness check
    EXPECT_EQ(recorder.Losses(), std::vector<std::string>{""});

    EndStream();
    EXPECT_EQ(DeviceClose(device), 0);
    int count = 0;
    EXPECT_EQ(EnumDevices(&count), 0);
    EXPECT_EQ(count, count_) << "the list keeps the lost camera";

    unplug_.Plug();
    EXPECT_TRUE(WaitFor([&] { return DevicePresent(name_.c_str()) == 0; }));
    LossRecorder again;
    ASSERT_EQ(DeviceOpen(&device, &LossRecorder::Notify, &again, name_.c_str()), 0);
    EXPECT_GT(GetInt(device, "Width"), 0);
    // A write reaches the camera again (the simulated camera keeps its state across the
    // unplug, the lost stream's parameter lock too).
    EXPECT_EQ(SetInt(device, "TLParamsLocked", 0), 0);
    if (GetParam().streaming) {
        EXPECT_TRUE(StartStream(device)) << "no frame after reconnection";
    }
    EndStream();
    EXPECT_TRUE(again.Losses().empty());
    DeviceClose(device);
}

INSTANTIATE_TEST_SUITE_P(Cases, DeviceRemoval,
                         ::testing::Values(LossCase{"Idle", false}, LossCase{"Streaming", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DevicePresent, RefusesNamesOutsideTheList) {
    EXPECT_EQ(DevicePresent(nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(DevicePresent("no such camera"), GC_ERR_INVALID_PARAMETER);
}

} // namespace

// A GigE Vision camera that goes away while open: `tarsel simulate gige` on 127.0.0.1:3956,
// reached through libTarsel.so and ethcam.cti with discovery on the loopback interface. The
// camera process is killed (the device is reported lost; it is not present), then started
// again (present again; the lost device closes and the camera re-opens and reads).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "feature_access.h"
#include "process.h"
#include "tarsel.h"

namespace {

using gevtest::Child;
using testsupport::GetInt;

bool WaitFor(const std::function<bool()>& done, int limitMs = 15000) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The fake camera process on port 3956; another test's camera may hold the port a while.
std::unique_ptr<Child> StartCamera() {
    const std::vector<std::string> argv = {TARSEL_TOOL, "simulate", "gige", "--port", "3956"};
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < limit) {
        auto child = std::make_unique<Child>(argv);
        const auto line = child->ReadLine(10000);
        if (line && line->rfind("serving 1 GigE Vision camera(s) on 127.0.0.1:3956", 0) == 0)
            return child;
        child.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return nullptr;
}

struct Losses {
    static void Notify(int event, const char* name, void* context) {
        auto* self = static_cast<Losses*>(context);
        std::lock_guard guard(self->mutex);
        if (event == TARSEL_EVENT_DEVICE_LOST) self->names.emplace_back(name ? name : "(null)");
    }
    size_t Count() {
        std::lock_guard guard(mutex);
        return names.size();
    }
    std::mutex mutex;
    std::vector<std::string> names;
};

TEST(GigeRemoval, KilledCameraIsLostAndARestartedOneReopens) {
    std::unique_ptr<Child> camera = StartCamera();
    ASSERT_TRUE(camera) << "tarsel simulate gige did not start";
    int count = 0;
    ASSERT_EQ(EnumDevices(&count), 0);
    ASSERT_GE(count, 1) << "the camera on 127.0.0.1 was not discovered";
    const std::string name = testsupport::DeviceText(0, TARSEL_DEVICE_INFO_NAME);

    Losses losses;
    HwDevice* device = nullptr;
    ASSERT_EQ(DeviceOpen(&device, &Losses::Notify, &losses, name.c_str()), 0);
    EXPECT_GT(GetInt(device, "Width"), 0);

    camera.reset(); // killed: it tells no one
    ASSERT_TRUE(WaitFor([&] { return losses.Count() > 0; })) << "no loss reported";
    EXPECT_NE(DevicePresent(name.c_str()), 0);

    camera = StartCamera();
    ASSERT_TRUE(camera) << "tarsel simulate gige did not start again";
    EXPECT_TRUE(WaitFor([&] { return DevicePresent(name.c_str()) == 0; }));
    EXPECT_EQ(losses.Count(), 1u);
    EXPECT_EQ(DeviceClose(device), 0);
    int again = 0;
    EXPECT_EQ(EnumDevices(&again), 0);
    EXPECT_EQ(again, count);
    ASSERT_EQ(DeviceOpen(&device, nullptr, nullptr, name.c_str()), 0);
    EXPECT_GT(GetInt(device, "Width"), 0);
    DeviceClose(device);
}

} // namespace

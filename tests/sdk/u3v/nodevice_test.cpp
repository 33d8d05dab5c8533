// Without TARSEL_SIMULATE only libusb is asked; on a machine without cameras (maybe without a
// USB bus at all) discovery succeeds quietly with nothing simulated in it.
#include "sdk/u3v/u3v.h"

#include <gtest/gtest.h>

TEST(NoDevice, DiscoveryFindsOnlyRealDevicesAndStaysQuiet) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    uint16_t count = 0xFFFF;
    U3V_STATUS status = U3V_DiscoveryDevices(&count);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, GENCP_SUCCESS);
    EXPECT_NE(count, 0xFFFF);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
    for (uint16_t i = 1; i <= count; ++i) {
        U3V_DEVICE_INFO info;
        ASSERT_EQ(U3V_GetDeviceInfo(i, &info), GENCP_SUCCESS);
        EXPECT_EQ(info.simulated, 0);
    }
    U3V_DEVICE_INFO info;
    EXPECT_EQ(U3V_GetDeviceInfo(static_cast<uint16_t>(count + 1), &info),
              DS_STATUS_DEVICE_NOT_FOUND);
    U3V_HDEVICE device = nullptr;
    EXPECT_EQ(U3V_OpenDevice("sim-usb3-1", &device, nullptr, 0), DS_STATUS_DEVICE_NOT_FOUND);
    EXPECT_EQ(device, nullptr);
}

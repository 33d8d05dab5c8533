// The USB3 plug-in on a machine without cameras (no TARSEL_SIMULATE): discovery reports that
// nothing was found and leaves the caller's count alone.
#include <gtest/gtest.h>

#include <string>

extern "C" {
int HWDiscoveryDevices(int* count);
int HWEnsureGrabberServer(int index, char* text);
int HWOpenDevice(int index, void** deviceHandle, void** controlHandle);
}

TEST(UsbcamNoDevice, DiscoveryFindsNothing) {
    int count = 7;
    testing::internal::CaptureStdout();
    EXPECT_EQ(HWDiscoveryDevices(&count), -1002);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[INFO] - Discovery\n[INFO] - Found 0 devices\n[INFO] - No device found\n");
    EXPECT_EQ(count, 7);
}

TEST(UsbcamNoDevice, NoDeviceToDescribeOrOpen) {
    char text[512] = {};
    testing::internal::CaptureStdout();
    EXPECT_EQ(HWEnsureGrabberServer(0, text), -1017);
    void* device = nullptr;
    void* control = nullptr;
    EXPECT_EQ(HWOpenDevice(0, &device, &control), -1017);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[ERROR] - U3V_GetDeviceInfo: DS_STATUS_DEVICE_NOT_FOUND\n"
              "[ERROR] - U3V_GetDeviceInfo: DS_STATUS_DEVICE_NOT_FOUND\n");
    EXPECT_EQ(device, nullptr);
    EXPECT_EQ(control, nullptr);
}

// Integer feature access through the exported property functions, for end-to-end tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tarsel.h"

namespace testsupport {

// A text of the device list (GetDeviceInfo), without its terminating zero.
inline std::string DeviceText(int index, int command) {
    size_t size = 0;
    int type = 0;
    GetDeviceInfo(index, command, &type, nullptr, &size);
    std::string text(size, '\0');
    EXPECT_EQ(GetDeviceInfo(index, command, &type, text.data(), &size), 0);
    return text.substr(0, text.find('\0'));
}

// A 32-bit number of the device list.
inline int32_t DeviceInt(int index, int command) {
    int32_t value = 0;
    size_t size = sizeof value;
    int type = 0;
    EXPECT_EQ(GetDeviceInfo(index, command, &type, &value, &size), 0);
    return value;
}

inline HwFeature* Feature(HwDevice* device, const char* name) {
    HwFeature* feature = nullptr;
    EXPECT_EQ(GetFeature(device, &feature, name), 0) << name;
    return feature;
}

// Writes the value (property 6); the status of the write.
inline int SetInt(HwDevice* device, const char* name, int64_t value) {
    size_t size = sizeof value;
    return SetPropertyInfo(Feature(device, name), 6, &value, &size);
}

// The value (property 6); -1 when it cannot be read.
inline int64_t GetInt(HwDevice* device, const char* name) {
    int64_t value = -1;
    size_t size = sizeof value;
    int type = 0;
    EXPECT_EQ(GetPropertyInfo(Feature(device, name), 6, &type, &value, &size), 0) << name;
    return value;
}

} // namespace testsupport

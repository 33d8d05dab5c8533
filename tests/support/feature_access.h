// Integer feature access through the exported property functions, for end-to-end tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "tarsel.h"

namespace testsupport {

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

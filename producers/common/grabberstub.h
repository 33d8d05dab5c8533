// The entry points a frame-grabber plug-in has no work for. The camera's registers are reached
// over its Camera Link serial line, not through the plug-in, so the register path is one stub
// with a fixed non-zero result; discovery belongs to the Camera Link port.
#pragma once

#include "gentl_codes.h"
#include "hwproducer.h"

namespace hwcommon {
// Not a GenTL error code: callers treat any non-zero value as failure.
inline constexpr int kGrabberStubResult = 15300;
} // namespace hwcommon

// Defines HWDiscoveryDevices (-1003, count untouched) and the register-path stub for
// HWOpenDevice, HWDevClose, HWGetXml, HWReadPort and HWWritePort, which writes nothing.
#define HW_GRABBER_STUB_ENTRY_POINTS()                                                             \
    HW_EXPORT int HWDiscoveryDevices(int*) {                                                       \
        return GC_ERR_NOT_IMPLEMENTED;                                                             \
    }                                                                                              \
    HW_EXPORT int HWOpenDevice(int, void**, void**) {                                              \
        return hwcommon::kGrabberStubResult;                                                       \
    }                                                                                              \
    HW_EXPORT int HWDevClose(void*, void*) {                                                       \
        return hwcommon::kGrabberStubResult;                                                       \
    }                                                                                              \
    HW_EXPORT int HWGetXml(void*, void*, size_t*) {                                                \
        return hwcommon::kGrabberStubResult;                                                       \
    }                                                                                              \
    HW_EXPORT int HWReadPort(void*, uint64_t, void*, size_t*) {                                    \
        return hwcommon::kGrabberStubResult;                                                       \
    }                                                                                              \
    HW_EXPORT int HWWritePort(void*, uint64_t, const void*, size_t*) {                             \
        return hwcommon::kGrabberStubResult;                                                       \
    }

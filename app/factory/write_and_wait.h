// write_and_wait.h - waiting for the camera to finish a service command.
//
// After a command register has been written the camera works on it and reports its progress
// in percent through "DevStatusReg". The service tools wait for 100 before they go on; a camera
// that never gets there (or stops answering) is given up on after a bounded time, so no tool
// hangs on it.
#ifndef VYN_FACTORY_WRITE_AND_WAIT_H
#define VYN_FACTORY_WRITE_AND_WAIT_H

#include "connection/feature_access.h"

#include <chrono>
#include <functional>

namespace vyn {

struct WaitPolicy {
    std::chrono::milliseconds period{1000}; // between two reads of the status
    std::chrono::milliseconds limit{30000}; // give up after this long
};

enum class WaitResult {
    Done,             // the status reached 100
    NoStatusRegister, // the device has no "DevStatusReg": nothing to wait for
    TimedOut,         // still below 100 (or unreadable) when the limit passed
};

// Sleeps one period, reads "DevStatusReg" (a big-endian 32-bit value taken as signed) and
// repeats until it is 100 or more or the limit has passed. A failed read counts as not done.
// `progress`, when given, receives each status read.
WaitResult writeAndWait(const FeatureAccess& access, HwDevice* device,
                        const WaitPolicy& policy = {},
                        const std::function<void(int32_t status)>& progress = {});

} // namespace vyn

#endif

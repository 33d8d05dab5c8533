/*
 * Polls a camera's progress register once per period until it reports 100 or more, or until the
 * time limit is spent.
 */
#include "factory/write_and_wait.h"

#include <thread>

namespace vyn {

WaitResult writeAndWait(const FeatureAccess& access, HwDevice* device, const WaitPolicy& policy,
                        const std::function<void(int32_t status)>& progress) {
    HwFeature* status = access.find(device, "DevStatusReg");
    if (!status) return WaitResult::NoStatusRegister;
    const auto deadline = std::chrono::steady_clock::now() + policy.limit;
    for (;;) {
        std::this_thread::sleep_for(policy.period);
        uint32_t raw = 0;
        if (access.readBigEndian32(status, &raw) == 0) {
            const auto value = static_cast<int32_t>(raw);
            if (progress) progress(value);
            if (value >= 100) return WaitResult::Done;
        }
        // Tested after the read, so a limit shorter than the period still gets one read.
        if (std::chrono::steady_clock::now() >= deadline) return WaitResult::TimedOut;
    }
}

} // namespace vyn

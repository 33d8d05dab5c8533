// The preview function and the run/stop state every capture device shares.
#include "sdk/qcap/backend.h"

#include <exception>
#include <system_error>

#include "platform/debug.h"

namespace qcap {

void Preview::Set(PreviewFn function, void* context) {
    tarsel::MutexLocker lock(mutex_);
    function_ = function;
    context_ = context;
}

void Preview::Deliver(double sampleTime, uint8_t* frame, size_t length) {
    if (!enabled_) return;
    PreviewFn function = nullptr;
    void* context = nullptr;
    {
        // Copying both under one lock keeps a function from getting another registration's
        // context. With the lock released before the call, the function may itself call Set.
        tarsel::MutexLocker lock(mutex_);
        function = function_;
        context = context_;
    }
    if (function) function(sampleTime, frame, length, context);
}

Status Backend::Run() {
    if (thread_.joinable()) return kOk;
    if (Status s = StartStreaming(); s != kOk) return s;
    // Set before the thread exists, since a Loop that tests Running() first could otherwise return
    // at once.
    running_.store(true, std::memory_order_release);
    try {
        thread_ = std::thread([this] { Body(); });
    } catch (const std::system_error& e) {
        running_.store(false, std::memory_order_release);
        // Undone here because thread_ is not joinable, so a later Stop would return before
        // reaching StopStreaming.
        StopStreaming();
        platform::DebugPrintf("qcap: %s: cannot start the frame thread: %s\n", Name(), e.what());
        return kError;
    }
    platform::DebugPrintf("qcap: %s: running\n", Name());
    return kOk;
}

Status Backend::Stop() {
    if (!thread_.joinable()) return kOk;
    if (thread_.get_id() == std::this_thread::get_id()) {
        platform::DebugPrintf("qcap: %s: stop from the device's own thread refused\n", Name());
        return kError;
    }
    // Cleared before Wake, so a woken Loop finds Running() false instead of waiting again.
    running_.store(false, std::memory_order_release);
    Wake();
    thread_.join();
    StopStreaming();
    platform::DebugPrintf("qcap: %s: stopped\n", Name());
    return kOk;
}

void Backend::Body() {
    // Nothing may escape a thread; a failure ends the frames, and Stop collects the thread.
    try {
        // A Loop that ends early leaves thread_ joinable, so Run returns kOk without restarting
        // anything until Stop has joined it.
        Loop();
    } catch (const std::exception& e) {
        platform::DebugPrintf("qcap: %s: frame thread ended: %s\n", Name(), e.what());
    }
}

} // namespace qcap

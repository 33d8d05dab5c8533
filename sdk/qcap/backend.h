// What every capture device shares: the preview function it calls and the run/stop state of
// its frame thread. The kinds of device (the simulated card, a V4L2 node) supply the streaming
// itself.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

#include "hwthread.h"
#include "sdk/qcap/qcap.h"

namespace qcap {

// The preview function and its context. Registration may come while the device runs (the
// caller's thread) and frames are delivered on the device's thread, so both sides take the lock;
// the function itself is called outside it.
class Preview {
public:
    explicit Preview(bool enabled) : enabled_(enabled) {}

    void Set(PreviewFn function, void* context);
    // Calls the registered function, if preview was asked for and a function is registered.
    void Deliver(double sampleTime, uint8_t* frame, size_t length);

private:
    const bool enabled_;
    tarsel::Mutex mutex_; // guards function_ and context_
    PreviewFn function_ TARSEL_GUARDED_BY(mutex_) = nullptr;
    void* context_ TARSEL_GUARDED_BY(mutex_) = nullptr;
};

// A device's frame thread. Run and Stop hold the one state check: a second Run or Stop is
// harmless, and a Stop from the device's own thread (a preview function that stops its device)
// is refused, since it would wait for itself. A thread that ended early on a device failure
// still counts as running until Stop collects it.
//
// Derived classes call Stop() in their destructor: the thread uses their members.
class Backend {
public:
    explicit Backend(Preview& preview) : preview_(preview) {}
    virtual ~Backend() = default;
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    Status Run();
    Status Stop();

protected:
    // Prepares the device for frames (on the caller's thread, before the thread starts).
    virtual Status StartStreaming() = 0;
    // The thread's body: delivers frames until Running() turns false and Wake() was called.
    virtual void Loop() = 0;
    // Makes a Loop that waits for a frame return at once.
    virtual void Wake() = 0;
    // Undoes StartStreaming (on the caller's thread, after the thread has ended).
    virtual void StopStreaming() = 0;
    // Debug name of the device, for the texts of Run and Stop.
    virtual const char* Name() const = 0;

    bool Running() const { return running_.load(std::memory_order_acquire); }
    Preview& preview_;

private:
    void Body();

    std::atomic<bool> running_{false};
    std::thread thread_; // started and joined by the driving thread only
};

// The simulated capture card showing simulated SDI camera `k`; null when there is no such camera.
std::unique_ptr<Backend> OpenSimulatedCard(int k, Preview& preview);

} // namespace qcap

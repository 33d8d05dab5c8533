// A worker thread with cooperative stop and a bounded wait.
//
// The body receives a flag that turns false when a stop is requested and returns when it sees
// that. Stop() waits a bounded time for it. A thread is never killed: one that does not end in
// time is left to finish on its own, and the state this object gave it (the body and its
// captures) stays alive until it does. Whatever else the body uses must then outlive it too:
// when Stop() returns false the owner must not free objects the body still touches.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

class StoppableThread {
public:
    using Body = std::function<void(const std::atomic<bool>& run)>;

    StoppableThread() = default;
    StoppableThread(const StoppableThread&) = delete;
    StoppableThread& operator=(const StoppableThread&) = delete;
    // Stops with the default bound (2000 ms).
    ~StoppableThread();

    // Starts the body on a new thread. False when a thread is already running or cannot start.
    bool Start(Body body);

    // Clears the run flag without waiting.
    void RequestStop();

    // Clears the run flag and waits up to timeoutMs for the body to return. True when the
    // thread has ended (or never ran); false when it is still running (it has been released
    // and finishes on its own).
    bool Stop(uint64_t timeoutMs = 2000);

    // True while the body has not returned.
    bool Running() const;

    // True when called from this object's own thread.
    bool IsCurrentThread() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace platform

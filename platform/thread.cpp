#include "platform/thread.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform {

struct StoppableThread::State {
    std::atomic<bool> run{true};
    std::mutex mutex; // guards finished
    std::condition_variable cond;
    bool finished = false;
    Body body;
    std::thread thread;
};

StoppableThread::~StoppableThread() { Stop(); }

bool StoppableThread::Start(Body body) {
    if (Running())
        return false;
    if (state_ && state_->thread.joinable())
        state_->thread.join();
    auto state = std::make_shared<State>();
    state->body = std::move(body);
    try {
        // The thread holds its own reference, so its state outlives an abandoned wait.
        state->thread = std::thread([state] {
            state->body(state->run);
            std::lock_guard<std::mutex> guard(state->mutex);
            state->finished = true;
            state->cond.notify_all();
        });
    } catch (const std::system_error&) {
        return false;
    }
    state_ = std::move(state);
    return true;
}

void StoppableThread::RequestStop() {
    if (state_)
        state_->run = false;
}

bool StoppableThread::Stop(uint64_t timeoutMs) {
    if (!state_)
        return true;
    state_->run = false;
    if (IsCurrentThread()) // a body stopping its own thread cannot wait for itself
        return false;
    bool finished;
    {
        std::unique_lock<std::mutex> guard(state_->mutex);
        finished = state_->cond.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                         [this] { return state_->finished; });
    }
    if (finished) {
        if (state_->thread.joinable())
            state_->thread.join();
    } else if (state_->thread.joinable()) {
        state_->thread.detach();
    }
    state_.reset();
    return finished;
}

bool StoppableThread::Running() const {
    if (!state_)
        return false;
    std::lock_guard<std::mutex> guard(state_->mutex);
    return !state_->finished;
}

bool StoppableThread::IsCurrentThread() const {
    return state_ && state_->thread.get_id() == std::this_thread::get_id();
}

} // namespace platform

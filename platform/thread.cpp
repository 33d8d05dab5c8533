#include "platform/thread.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform {

struct StoppableThread::State {
    std::atomic<bool> run{true};
    std::mutex mutex; // guards finished and id
    std::condition_variable cond;
    bool finished = false;
    std::thread::id id;
    Body body;
    std::thread thread; // touched only by the owner
};

StoppableThread::~StoppableThread() { Stop(); }

bool StoppableThread::Start(Body body) {
    if (Running())
        return false;
    if (state_ && state_->thread.joinable())
        state_->thread.join();
    auto state = std::make_shared<State>();
    state->body = std::move(body);
    state_ = state; // before the thread runs, so that it can ask IsCurrentThread() at once
    std::unique_lock<std::mutex> guard(state->mutex); // the body starts once the id is known
    try {
        // The thread holds its own reference, so its state outlives an abandoned wait.
        state->thread = std::thread([state] {
            {
                std::lock_guard<std::mutex> started(state->mutex);
            }
            state->body(state->run);
            std::lock_guard<std::mutex> done(state->mutex);
            state->finished = true;
            state->cond.notify_all();
        });
    } catch (const std::system_error&) {
        guard.unlock();
        state_.reset();
        return false;
    }
    state->id = state->thread.get_id();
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
    if (IsCurrentThread()) {
        // A body stopping its own thread cannot wait for itself: let it finish on its own.
        state_->thread.detach();
        state_.reset();
        return false;
    }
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
    if (!state_)
        return false;
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->id == std::this_thread::get_id();
}

} // namespace platform

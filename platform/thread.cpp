#include "platform/thread.h"

#include <chrono>
#include <thread>

#include "hwthread.h"

namespace platform {

struct StoppableThread::State {
    std::atomic<bool> run{true};
    tarsel::Mutex mutex;
    tarsel::ConditionVariable cond;
    bool finished TARSEL_GUARDED_BY(mutex) = false;
    std::thread::id id TARSEL_GUARDED_BY(mutex);
    Body body;
    std::thread thread; // touched only by the owner
};

StoppableThread::~StoppableThread() {
    Stop();
}

bool StoppableThread::Start(Body body) {
    if (Running()) return false;
    if (state_ && state_->thread.joinable()) state_->thread.join();
    auto state = std::make_shared<State>();
    state->body = std::move(body);
    state_ = state; // before the thread runs, so that it can ask IsCurrentThread() at once
    tarsel::MutexLocker guard(state->mutex); // the body starts once the id is known
    try {
        // The thread holds its own reference, so its state outlives an abandoned wait.
        state->thread = std::thread([state] {
            { tarsel::MutexLocker started(state->mutex); }
            state->body(state->run);
            tarsel::MutexLocker done(state->mutex);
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
    if (state_) state_->run = false;
}

bool StoppableThread::Stop(uint64_t timeoutMs) {
    if (!state_) return true;
    state_->run = false;
    if (IsCurrentThread()) {
        // A body stopping its own thread cannot wait for itself: let it finish on its own.
        state_->thread.detach();
        state_.reset();
        return false;
    }
    bool finished;
    {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        State& state = *state_;
        tarsel::MutexLocker guard(state.mutex);
        while (!state.finished) {
            if (state.cond.wait_until(guard, deadline) == std::cv_status::timeout) break;
        }
        finished = state.finished;
    }
    if (finished) {
        if (state_->thread.joinable()) state_->thread.join();
    } else if (state_->thread.joinable()) {
        state_->thread.detach();
    }
    state_.reset();
    return finished;
}

bool StoppableThread::Running() const {
    if (!state_) return false;
    tarsel::MutexLocker guard(state_->mutex);
    return !state_->finished;
}

bool StoppableThread::IsCurrentThread() const {
    if (!state_) return false;
    tarsel::MutexLocker guard(state_->mutex);
    return state_->id == std::this_thread::get_id();
}

} // namespace platform

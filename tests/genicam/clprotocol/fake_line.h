// An in-process serial line with the fake camera behind it. The state outlives the line, so a
// test can look at what happened after the port has taken the line over.
#pragma once

#include "fake_camera.h"
#include "genicam/clprotocol/clprotocol.h"
#include "genicam/exceptions.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

namespace fakecam {

using Clock = std::chrono::steady_clock;

struct LineState {
    std::mutex mutex; // guards everything below
    std::condition_variable arrived;
    Camera camera;
    std::multimap<Clock::time_point, std::vector<uint8_t>> toHost; // by arrival time
    uint32_t lineBaud = 0x01;
    uint32_t lineMask = 0xFF;    // what the line reports
    uint32_t lineAccepts = 0xFF; // what it takes
    std::vector<uint32_t> baudSets;
    bool open = false;
};

class FakeLine final : public clprotocol::SerialLine {
public:
    explicit FakeLine(std::shared_ptr<LineState> state) : s_(std::move(state)) {
        std::lock_guard lock(s_->mutex);
        s_->open = true;
    }
    ~FakeLine() override {
        std::lock_guard lock(s_->mutex);
        s_->open = false;
    }

    void Write(const uint8_t* data, size_t size, uint32_t) override {
        std::lock_guard lock(s_->mutex);
        const auto now = Clock::now();
        for (Reply& r : s_->camera.Receive(data, size, s_->lineBaud))
            s_->toHost.emplace(now + std::chrono::milliseconds(r.delayMs), std::move(r.bytes));
        s_->arrived.notify_all();
    }

    size_t Read(uint8_t* data, size_t size, uint32_t timeoutMs) override {
        std::unique_lock lock(s_->mutex);
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto now = Clock::now();
            size_t got = 0;
            while (got < size && !s_->toHost.empty() && s_->toHost.begin()->first <= now) {
                auto& bytes = s_->toHost.begin()->second;
                const size_t n = std::min(size - got, bytes.size());
                std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n),
                          data + got);
                bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
                got += n;
                if (bytes.empty()) s_->toHost.erase(s_->toHost.begin());
            }
            if (got > 0 || now >= deadline) return got;
            auto wake = deadline;
            if (!s_->toHost.empty()) wake = std::min(wake, s_->toHost.begin()->first);
            s_->arrived.wait_until(lock, wake);
        }
    }

    void Flush() override {
        std::lock_guard lock(s_->mutex);
        s_->toHost.erase(s_->toHost.begin(), s_->toHost.upper_bound(Clock::now()));
    }
    uint32_t SupportedBaudRates() override {
        std::lock_guard lock(s_->mutex);
        return s_->lineMask;
    }
    void SetBaudRate(uint32_t rate) override {
        std::lock_guard lock(s_->mutex);
        if (!(rate & s_->lineAccepts)) throw genicam::RuntimeException("rate refused by the line");
        s_->lineBaud = rate;
        s_->baudSets.push_back(rate);
    }

private:
    std::shared_ptr<LineState> s_;
};

} // namespace fakecam

// The camera ends of the boards' cables: the simulated Camera Link camera of clsersim.so, whose
// registers the host reaches over the same library's serial ports, and a pattern camera for
// tests.
#include "sdk/grabber/cable.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "hwthread.h"
#include "platform/debug.h"
#include "sdk/clserial/clserial.h"
#include "sdk/clserial/sim/clsersim.h"

namespace grabber {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Two frame sources behind the Cable interface. One forwards Receive to functions looked up once,
// on first use, in a shared library opened with dlopen; the other makes up frames on a fixed
// period and fills them with a byte of the frame number. In both, Receive notes a generation count
// on entry and gives up when the count changes or the deadline passes, while Interrupt raises the
// count and then prods the wait. A mutex in each cable guards the count, so the two calls may
// overlap.
constexpr const char* kSimulatedSerialLibrary = "clsersim.so";
// How long one wait in the serial library lasts at most, so that a Receive whose deadline lies
// far ahead still returns promptly once interrupted.
constexpr uint32_t kReceiveSliceMs = 100;

struct SimulatedLibrary {
    clsersimReceiveFrame_t receive = nullptr;
    clsersimInterruptFrames_t interrupt = nullptr;
};

// The copy of clsersim.so the serial side already loaded, if any: the cameras must be the
// ones whose registers the host talks to.
int FindLoaded(dl_phdr_info* info, size_t, void* data) {
    const char* name = info->dlpi_name;
    if (!name || !*name) return 0;
    const std::string_view path(name);
    const std::string_view file = path.substr(path.rfind('/') + 1);
    if (file != kSimulatedSerialLibrary) return 0;
    *static_cast<std::string*>(data) = path;
    return 1;
}

// Asks the dynamic linker which module holds this very function, so the folder is that of the
// binary this code is linked into, not the working directory. Empty on failure.
std::string OwnFolder() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&OwnFolder), &info) || !info.dli_fname) return {};
    std::error_code ec;
    fs::path file = fs::absolute(info.dli_fname, ec);
    return ec ? std::string() : file.parent_path().string();
}

SimulatedLibrary LoadSimulatedLibrary() {
    std::string path;
    dl_iterate_phdr(FindLoaded, &path);
    if (path.empty()) path = OwnFolder() + "/" + kSimulatedSerialLibrary;
    // Kept for the life of the process, as the serial side keeps its libraries.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    SimulatedLibrary library;
    if (!handle) {
        platform::DebugPrintf("grabber: the simulated cameras are unreachable: %s\n", dlerror());
        return library;
    }
    library.receive =
        reinterpret_cast<clsersimReceiveFrame_t>(dlsym(handle, "clsersimReceiveFrame"));
    library.interrupt =
        reinterpret_cast<clsersimInterruptFrames_t>(dlsym(handle, "clsersimInterruptFrames"));
    // Half a pair counts as none: both pointers are cleared, so Receive and Interrupt test just
    // the one they call.
    if (!library.receive || !library.interrupt) {
        platform::DebugPrintf("grabber: %s has no image side; the boards receive nothing.\n",
                              path.c_str());
        library = {};
    }
    return library;
}

// The static is initialised once even when several threads arrive together. A failed load is kept
// as well and is not retried.
const SimulatedLibrary& Simulated() {
    static const SimulatedLibrary library = LoadSimulatedLibrary();
    return library;
}

class SimulatedCable final : public Cable {
public:
    explicit SimulatedCable(uint32_t serialIndex) : serialIndex_(serialIndex) {}

    std::optional<CameraFrame> Receive(Clock::time_point deadline,
                                       std::span<uint8_t> dst) override {
        const SimulatedLibrary& library = Simulated();
        if (!library.receive) return std::nullopt;
        const uint64_t generation = Generation();
        for (;;) {
            // Rounding up turns a rest of 0.4 ms into a 1 ms wait; rounded down it would be 0 and
            // pass for an expired deadline.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0 || Generation() != generation) return std::nullopt;
            // With 250 ms left, the waits last about 100, 100 and 50 ms. The minimum is taken in
            // 64 bits before the narrowing, so a distant deadline cannot wrap.
            const auto slice = static_cast<uint32_t>(
                std::min<int64_t>(left.count(), static_cast<int64_t>(kReceiveSliceMs)));
            ClSimFrame frame{};
            const int status = library.receive(serialIndex_, slice, dst.data(), dst.size(), &frame);
            if (status == CL_ERR_NO_ERR)
                return CameraFrame{frame.frameId, frame.timestampNs, frame.bytes};
            if (status != CL_ERR_TIMEOUT) return std::nullopt;
        }
    }

    void Interrupt() override {
        {
            // The count goes up before the library is called, so a Receive which that call wakes
            // finds the new value instead of starting another slice.
            tarsel::MutexLocker lock(mutex_);
            ++generation_;
        }
        if (Simulated().interrupt) Simulated().interrupt(serialIndex_);
    }

private:
    uint64_t Generation() {
        tarsel::MutexLocker lock(mutex_);
        return generation_;
    }

    const uint32_t serialIndex_;
    tarsel::Mutex mutex_;
    uint64_t generation_ TARSEL_GUARDED_BY(mutex_) = 0;
};

class PatternCameraCable final : public Cable {
public:
    // A period of at least 1 microsecond keeps the division in Receive from dividing by zero.
    explicit PatternCameraCable(std::chrono::microseconds period)
        : period_(std::max(period, std::chrono::microseconds(1))), start_(Clock::now()) {}

    std::optional<CameraFrame> Receive(Clock::time_point deadline,
                                       std::span<uint8_t> dst) override {
        tarsel::MutexLocker lock(mutex_);
        const uint64_t generation = generation_;
        for (;;) {
            if (generation_ != generation) return std::nullopt;
            const auto now = Clock::now();
            // Frames sent while nobody received are gone: the newest due one comes next.
            const auto elapsed = static_cast<uint64_t>((now - start_) / period_);
            // With a 10 ms period, next_ at 1 and 35 ms gone, elapsed is 3: next_ jumps to 3,
            // which was due at 30 ms, and frame 3 is delivered at once.
            if (elapsed > next_) next_ = elapsed;
            const auto due = start_ + period_ * static_cast<int64_t>(next_);
            // Tested before the deadline, so a frame already due is delivered even if the deadline
            // has passed.
            if (now >= due) break;
            if (now >= deadline) return std::nullopt;
            wake_.wait_until(lock, std::min(due, deadline));
        }
        const uint64_t id = next_++;
        // The frame number is already taken, so the fill can run unlocked and does not hold up
        // Interrupt.
        lock.unlock();
        // Frame 258 is filled with the byte 2. An empty span may hold a null pointer, which memset
        // must not be given.
        if (!dst.empty()) std::memset(dst.data(), static_cast<int>(id & 0xFF), dst.size());
        return CameraFrame{id, (id + 1) * 1000, dst.size()};
    }

    void Interrupt() override {
        tarsel::MutexLocker lock(mutex_);
        ++generation_;
        wake_.notify_all();
    }

private:
    const std::chrono::microseconds period_;
    const Clock::time_point start_;
    tarsel::Mutex mutex_;
    tarsel::ConditionVariable wake_;
    uint64_t next_ TARSEL_GUARDED_BY(mutex_) = 0;
    uint64_t generation_ TARSEL_GUARDED_BY(mutex_) = 0;
};

} // namespace

std::shared_ptr<Cable> SimulatedCameraCable(uint32_t serialIndex) {
    return std::make_shared<SimulatedCable>(serialIndex);
}

namespace testing {
std::shared_ptr<Cable> PatternCable(std::chrono::microseconds period) {
    return std::make_shared<PatternCameraCable>(period);
}
} // namespace testing

} // namespace grabber

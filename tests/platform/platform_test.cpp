/*
 * Runs the platform layer against real threads, real time and the test's own process: events, a
 * re-entrant lock, stoppable threads, debug output, the executable path and the clock. Thread
 * bodies report through atomics, which the test thread polls or reads after a join. Timed checks
 * put the lower bound slightly under the requested delay and the upper bound far above it, so that
 * scheduling delays do not fail them. Where a body outlives its thread object, shared pointers
 * keep the state it still uses alive.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/clock.h"
#include "platform/debug.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "platform/thread.h"

using namespace std::chrono_literals;

TEST(AutoResetEvent, OneSetReleasesOneWaitAndResets) {
    platform::AutoResetEvent event;
    EXPECT_FALSE(event.Wait(0));
    event.Set();
    event.Set(); // two signals between waits wake one wait
    EXPECT_TRUE(event.Wait(0));
    EXPECT_FALSE(event.Wait(10));

    // Constructed as already signalled, so the first wait succeeds without a Set.
    platform::AutoResetEvent initial(true);
    EXPECT_TRUE(initial.Wait(0));
    initial.Set();
    // Reset withdraws a signal that no wait has consumed yet.
    initial.Reset();
    EXPECT_FALSE(initial.Wait(0));
}

TEST(AutoResetEvent, WaitTimesOutAndWakesFromAnotherThread) {
    platform::AutoResetEvent event;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(event.Wait(50));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 45ms);

    std::thread setter([&] {
        std::this_thread::sleep_for(20ms);
        event.Set();
    });
    // The 5000 ms are only a limit; the wait ends as soon as the other thread signals, after about
    // 20 ms.
    EXPECT_TRUE(event.Wait(5000));
    setter.join();
    EXPECT_TRUE(!event.Wait(0)) << "auto-reset after the wait";
}

namespace {

// Takes the lock again on the thread that holds it, which is what the lock is for and what
// clang's analysis (it has no re-entrant capabilities) rejects.
void CheckReentry(platform::RecursiveLock& lock) TARSEL_NO_THREAD_SAFETY_ANALYSIS {
    lock.Enter();
    // The lock is now held twice. One Leave brings it back to one hold, which must still keep
    // other threads out.
    EXPECT_TRUE(lock.TryEnter());
    lock.Leave();
    std::atomic<bool> otherGot{true};
    // The attempt needs another thread, because this one would simply enter again. otherGot starts
    // as true, so only a refused TryEnter can make it false.
    std::thread([&] { otherGot = lock.TryEnter(); }).join();
    EXPECT_FALSE(otherGot);
    lock.Leave();
}

} // namespace

TEST(RecursiveLock, IsReentrant) {
    platform::RecursiveLock lock;
    CheckReentry(lock);
}

TEST(StoppableThread, StopsCooperativelyWithinTheBound) {
    platform::StoppableThread thread;
    std::atomic<int> loops{0};
    ASSERT_TRUE(thread.Start([&](const std::atomic<bool>& run) {
        while (run) {
            ++loops;
            std::this_thread::sleep_for(1ms);
        }
    }));
    EXPECT_FALSE(thread.Start([](const std::atomic<bool>&) {})) << "already running";
    // Waits until the body has really run, so that Stop ends a working loop and not a thread that
    // is still starting.
    while (loops == 0)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(thread.Running());
    EXPECT_TRUE(thread.Stop(2000));
    EXPECT_FALSE(thread.Running());
    EXPECT_TRUE(thread.Stop(0)) << "stopping a stopped thread is harmless";
}

TEST(StoppableThread, ABodyThatIgnoresTheFlagIsReleasedNotKilledAndKeepsItsState) {
    // The body captures both pointers by value, so the flags live on after the inner scope has
    // destroyed the thread object.
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    {
        platform::StoppableThread thread;
        thread.Start([release, finished](const std::atomic<bool>&) {
            while (!*release)
                std::this_thread::sleep_for(1ms);
            *finished = true; // touches its captures after the owner gave up waiting
        });
        auto t0 = std::chrono::steady_clock::now();
        // The body ignores its run flag, so Stop gives up after its 50 ms and returns false
        // instead of blocking.
        EXPECT_FALSE(thread.Stop(50));
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    }
    *release = true;
    // The thread can no longer be joined through its object, so the end of the body is polled for
    // about two seconds.
    for (int i = 0; i < 2000 && !*finished; ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(*finished);
}

TEST(Debug, SinkCapturesFormattedTexts) {
    std::string captured;
    // The sink refers to a local string, so the old sink has to be put back before the test
    // returns.
    auto old = platform::SetDebugSink([&](std::string_view t) { captured.append(t); });
    platform::DebugPrintf("frameGrabberFile:%s\n", "board.ccf");
    platform::DebugOutput("x");
    platform::SetDebugSink(std::move(old));
    EXPECT_EQ(captured, "frameGrabberFile:board.ccf\nx");
    EXPECT_EQ(platform::Format("%04d-%s", 7, "long text that is longer than nothing"),
              "0007-long text that is longer than nothing");
    // 2000 characters check that a long result is not cut off.
    std::string big(2000, 'a');
    EXPECT_EQ(platform::Format("%s", big.c_str()), big);
}

TEST(Process, ExecutablePathSplitsIntoDirAndName) {
    EXPECT_EQ(platform::ExecutableName(), "platform_test");
    // The directory keeps its trailing slash, so plain concatenation gives the full path.
    EXPECT_EQ(platform::ExecutableDir() + platform::ExecutableName(), platform::ExecutablePath());
    EXPECT_EQ(platform::ExecutableDir().back(), '/');
}

TEST(Clock, TickIsMonotonicMilliseconds) {
    uint64_t a = platform::TickCountMs();
    std::this_thread::sleep_for(20ms);
    uint64_t b = platform::TickCountMs();
    EXPECT_GE(b - a, 19u);
    EXPECT_LT(b - a, 5000u);
    struct tm t = platform::LocalTime(0);
    // Time 0 is still 31 December 1969 in zones west of UTC, where tm_year is 69, and 1970
    // elsewhere.
    EXPECT_GE(t.tm_year, 69);
}

TEST(StoppableThread, ABodyMayStopAndDestroyItsOwnThreadObject) {
    // The body holds a reference to the outer pointer and can therefore empty the inner one, which
    // destroys the thread object from within.
    auto holder = std::make_shared<std::unique_ptr<platform::StoppableThread>>(
        std::make_unique<platform::StoppableThread>());
    std::atomic<bool> selfSeen{false}, done{false};
    ASSERT_TRUE((*holder)->Start([holder, &selfSeen, &done](const std::atomic<bool>&) {
        selfSeen = (*holder)->IsCurrentThread();
        holder->reset(); // the destructor runs on the thread it owns
        // Written through a capture after the thread object is gone, so the body and its captures
        // must not be owned by that object alone.
        done = true;
    }));
    for (int i = 0; i < 5000 && !done; ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(done);
    EXPECT_TRUE(selfSeen);
}

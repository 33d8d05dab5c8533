#include "platform/clock.h"

#include <chrono>

namespace platform {

uint64_t TickCountMs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

struct tm LocalTime(time_t t) {
    struct tm out {};
    localtime_r(&t, &out);
    return out;
}

LocalTimeMs LocalTimeNow() {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return {LocalTime(ts.tv_sec), static_cast<int>(ts.tv_nsec / 1000000)};
}

} // namespace platform

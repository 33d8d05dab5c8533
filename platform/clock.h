// Millisecond tick and local time.
#pragma once

#include <cstdint>
#include <ctime>

namespace platform {

// Milliseconds on a steady clock (never goes back; the origin is arbitrary).
uint64_t TickCountMs();

// Local broken-down time of `t` (thread-safe).
struct tm LocalTime(time_t t);

// Local time now, with the milliseconds of the current second.
struct LocalTimeMs {
    struct tm tm;
    int milliseconds;
};
LocalTimeMs LocalTimeNow();

} // namespace platform

// What tests see of the grabmcam board driver beyond its calls: the writes each object took,
// how many references and objects are alive, and failure signals on demand.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "sdk/grabber/mcam/mcam.h"

namespace mcam::testing {

// One successful write of a parameter: an integer, a text or a pointer.
struct Write {
    uint32_t param = 0;
    std::variant<int64_t, std::string, const void*> value;
    bool operator==(const Write&) const = default;
};

// The writes `object` took, in order; empty for an unknown handle.
std::vector<Write> Writes(MCAM_HANDLE object);

struct Live {
    int driverReferences = 0;
    int channels = 0;
    int surfaces = 0;
    bool operator==(const Live&) const = default;
};
Live Count();

// Raises `signal` on `channel` as the board would: a failure signal (anything but
// MCAM_SIGNAL_SURFACE_FILLED) first stops the channel, which is then idle. The callback runs on
// the calling thread. False for an unknown channel or one without a callback.
bool RaiseSignal(MCAM_HANDLE channel, int32_t signal);

} // namespace mcam::testing

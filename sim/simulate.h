// Which simulated transports the environment asks for.
//
// TARSEL_SIMULATE holds a list of transports separated by commas or spaces, each optionally
// followed by ":count" (for example "usb3", "usb3:2", "usb3:2,cl"). Without the variable no
// simulation is active, and a plain run sees only real hardware.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sim {

struct SimulatedTransport {
    std::string name; // lower case, e.g. "usb3"
    int count = 1;    // number of simulated devices on that transport
};

// Parses a TARSEL_SIMULATE value. Malformed entries (empty names, counts that are not numbers
// from 1 to 16) are skipped, so a typo never turns on more than was asked for.
std::vector<SimulatedTransport> ParseSimulate(std::string_view text);

// The number of simulated devices the current environment asks for on `transport` (0 when
// the variable is unset or does not name it). A transport named twice adds up, capped at 16.
int SimulatedDeviceCount(std::string_view transport);

} // namespace sim

// Discovery and FORCEIP over the host's IPv4 interfaces; the C calls of gev.h wrap these.
#pragma once

#include "sdk/gev/gev.h"

#include <cstdint>
#include <string>
#include <vector>

namespace gev {

// A host interface discovery may use.
struct Interface {
    std::string name;
    uint32_t address = 0; // host byte order
    uint32_t mask = 0;
    uint32_t broadcast = 0; // 0: the interface cannot broadcast
    uint32_t index = 0;
    bool loopback = false;
};

// The IPv4 interfaces that are up, limited to those TARSEL_GEV_INTERFACES names when it is set
// (names separated by commas or spaces).
std::vector<Interface> DiscoveryInterfaces();

// Fills `table` with every device that answered in `passes` rounds of `timeoutMs` each.
GEV_STATUS Discover(GEV_DEVICE_TABLE& table, uint32_t timeoutMs, uint32_t passes);

// FORCEIP to the device with `mac` through the interface whose address is `hostAddress`.
GEV_STATUS ForceIp(const uint8_t mac[6], uint32_t hostAddress, uint32_t ipAddress,
                   uint32_t subnetMask, uint32_t gateway);

} // namespace gev

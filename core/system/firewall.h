// Registration of the host program with the system's per-application firewall.
#pragma once

#include <cstdint>
#include <string>

namespace platform {
class FirewallPolicy;
}

namespace tarsel {

// Makes sure two enabled allow rules (TCP, then UDP, all profiles) exist for `imagePath` under
// `applicationName`. Returns the policy's last status (negative on failure).
int32_t RegisterFirewall(platform::FirewallPolicy& policy, const std::string& applicationName,
                         const std::string& imagePath);

// Reports a negative status of RegisterFirewall: access denied to standard error and the debug
// output, anything else as a warning on the debug output.
void ReportFirewallStatus(int32_t status, const std::string& applicationName);

} // namespace tarsel

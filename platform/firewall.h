// Per-application firewall policy: the rules that let network cameras reach the program.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// Status values of a policy, in the HRESULT style of the host systems that have one.
inline constexpr int32_t kFirewallOk = 0;
inline constexpr int32_t kFirewallAccessDenied = static_cast<int32_t>(0x80070005u);
inline constexpr int32_t kFirewallNotAvailable = static_cast<int32_t>(0x80004001u);

inline constexpr int kFirewallProtocolTcp = 6;
inline constexpr int kFirewallProtocolUdp = 17;
inline constexpr int kFirewallAllProfiles = 0x7fffffff;

struct FirewallRule {
    std::string name;
    std::string applicationName; // the image path the rule applies to
    std::string description;
    int protocol = 0;
    bool allow = true;
    bool enabled = true;
    int profiles = kFirewallAllProfiles;
};

class FirewallPolicy {
public:
    virtual ~FirewallPolicy() = default;
    // Reads the current rules; a negative status when the policy cannot be reached.
    virtual int32_t GetRules(std::vector<FirewallRule>& rules) = 0;
    virtual int32_t AddRule(const FirewallRule& rule) = 0;
};

// The host system's policy. Linux has no per-application firewall: every call answers
// kFirewallNotAvailable.
std::unique_ptr<FirewallPolicy> SystemFirewallPolicy();

} // namespace platform

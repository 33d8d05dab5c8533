#include "platform/firewall.h"

namespace platform {
namespace {

class NoApplicationFirewall final : public FirewallPolicy {
public:
    int32_t GetRules(std::vector<FirewallRule>&) override { return kFirewallNotAvailable; }
    int32_t AddRule(const FirewallRule&) override { return kFirewallNotAvailable; }
};

} // namespace

std::unique_ptr<FirewallPolicy> SystemFirewallPolicy() {
    return std::make_unique<NoApplicationFirewall>();
}

} // namespace platform

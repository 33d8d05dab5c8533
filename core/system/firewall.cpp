#include "core/system/firewall.h"

#include <cstdio>
#include <vector>

#include "platform/debug.h"
#include "platform/firewall.h"

namespace tarsel {

int32_t RegisterFirewall(platform::FirewallPolicy& policy, const std::string& applicationName,
                         const std::string& imagePath) {
    std::vector<platform::FirewallRule> rules;
    int32_t status = policy.GetRules(rules);
    if (status < 0) return status;
    for (const platform::FirewallRule& rule : rules) {
        if (rule.applicationName == imagePath) {
            if (rule.enabled) return status;
            break;
        }
    }
    for (int protocol : {platform::kFirewallProtocolTcp, platform::kFirewallProtocolUdp}) {
        platform::FirewallRule rule;
        rule.name = applicationName;
        rule.applicationName = imagePath;
        rule.description = applicationName;
        rule.protocol = protocol;
        rule.allow = true;
        rule.enabled = true;
        rule.profiles = platform::kFirewallAllProfiles;
        status = policy.AddRule(rule);
    }
    return status;
}

void ReportFirewallStatus(int32_t status, const std::string& applicationName) {
    if (status >= 0) return;
    if (status == platform::kFirewallAccessDenied) {
        // The library has no GUI: the message box text goes to standard error, titled.
        const char* text =
            "Access denied when enable the application in the firewall.\n Run application as "
            "administrator";
        std::fprintf(stderr, "%s: %s\n", applicationName.c_str(), text);
        platform::DebugOutput(text);
        return;
    }
    platform::DebugOutput("[WARNING] - Can't enable the application in the firewall. Please check "
                          "if firewall is enabled.");
}

} // namespace tarsel

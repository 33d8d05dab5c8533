// Host program for discovery tests: discovers through the library's internals and prints what
// it found. Run from a directory that holds the producer files under test.
//   HOST_CL_PORTS      Camera Link port identifiers, separated by ';'
//   HOST_FIREWALL      "record": a recording policy (rules printed); "deny": access denied
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "core/base/clportids.h"
#include "core/system/hwsystem.h"
#include "platform/debug.h"
#include "platform/firewall.h"
#include "tarsel.h"

namespace {

class ListSource : public tarsel::ClPortIdSource {
public:
    explicit ListSource(std::vector<std::string> ids) : ids_(std::move(ids)) {}
    std::vector<std::string> GetPortIDs() override { return ids_; }
    std::vector<std::string> GetDeviceIDTemplates() override {
        return {"Other", "GenCP_MD_VC120_v3_1 template"};
    }

private:
    std::vector<std::string> ids_;
};

class RecordingPolicy : public platform::FirewallPolicy {
public:
    explicit RecordingPolicy(bool deny) : deny_(deny) {}
    int32_t GetRules(std::vector<platform::FirewallRule>& rules) override {
        if (deny_) return platform::kFirewallAccessDenied;
        rules = rules_;
        return 0;
    }
    int32_t AddRule(const platform::FirewallRule& rule) override {
        std::printf("firewall\t%s\t%d\t%d\t%d\n", rule.name.c_str(), rule.protocol, rule.allow,
                    rule.enabled);
        rules_.push_back(rule);
        return 0;
    }

private:
    bool deny_;
    std::vector<platform::FirewallRule> rules_;
};

} // namespace

int main() {
    if (const char* ports = std::getenv("HOST_CL_PORTS")) {
        std::vector<std::string> ids;
        std::stringstream s(ports);
        std::string id;
        while (std::getline(s, id, ';'))
            ids.push_back(id);
        tarsel::SetClPortIdSource(std::make_unique<ListSource>(ids));
    }
    tarsel::HwSystem& system = tarsel::System();
    if (const char* fw = std::getenv("HOST_FIREWALL"))
        system.SetFirewallPolicy(std::make_unique<RecordingPolicy>(std::string(fw) == "deny"));
    platform::SetDebugSink([](std::string_view text) {
        std::printf("debug\t%.*s\n", static_cast<int>(text.size()), text.data());
    });

    int count = -1;
    EnumDevices(&count);
    std::printf("\ncount\t%d\n", count);
    for (tarsel::HwDescriptor* d : system.devices())
        std::printf("entry\t%s\t0x%X\t%d\t%d\n", d->name.c_str(), d->kind, d->portClass, d->index);
    int again = -1;
    EnumDevices(&again);
    std::printf("again\t%d\n", again);
    std::printf("template\t%s\n", tarsel::ClGenCpDeviceIdTemplate().c_str());

    // The exported device-list calls on the first entry.
    if (count > 0) {
        int type = 0;
        size_t size = 0;
        int r = GetDeviceInfo(0, 1, &type, nullptr, &size);
        std::printf("query\t%d\t%zu\t%d\n", r, size, type);
        std::string buf(size + 4, 'x');
        size_t shortSize = size - 1;
        r = GetDeviceInfo(0, 1, &type, buf.data(), &shortSize);
        std::printf("short\t%d\t%zu\t%c\n", r, shortSize, buf[0]);
        size_t exact = size;
        r = GetDeviceInfo(0, 1, &type, buf.data(), &exact);
        std::printf("exact\t%d\t%s\t%c\n", r, buf.c_str(), buf[size]);
        int kind = 0;
        size_t four = 4;
        r = GetDeviceInfo(0, 2, &type, &kind, &four);
        std::printf("kind\t%d\t%d\t0x%X\n", r, type, kind);
        type = 77;
        r = GetDeviceInfo(0, 4, &type, buf.data(), &exact);
        std::printf("command4\t%d\t%d\n", r, type);
        std::printf("past\t%d\t%d\n", GetDeviceInfo(count, 1, &type, buf.data(), &exact),
                    GetDeviceInfo(-1, 1, &type, buf.data(), &exact));
        std::string name = system.devices().at(0)->name;
        HwDevice* device = nullptr;
        std::printf("prefix\t%d\n",
                    DeviceOpen(&device, nullptr, nullptr, name.substr(0, name.size() - 1).c_str()));
    }
    return 0;
}

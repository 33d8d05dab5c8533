#include "core/base/clportids.h"

#include "genicam/clprotocol/clprotocol.h"
#include "genicam/exceptions.h"
#include "platform/debug.h"

namespace tarsel {
namespace {

// The Camera Link protocol layer's lists; a failure there leaves the list empty.
class ProtocolSource final : public ClPortIdSource {
public:
    std::vector<std::string> GetPortIDs() override {
        return guarded(clprotocol::CCLPort::GetPortIDs);
    }
    std::vector<std::string> GetDeviceIDTemplates() override {
        return guarded(clprotocol::CCLPort::GetDeviceIDTemplates);
    }

private:
    static std::vector<std::string> guarded(std::vector<std::string> (*list)()) {
        try {
            return list();
        } catch (const genicam::GenericException& e) {
            platform::DebugPrintf("%s\n", e.what());
            return {};
        }
    }
};

std::unique_ptr<ClPortIdSource>& source() {
    static std::unique_ptr<ClPortIdSource> s = std::make_unique<ProtocolSource>();
    return s;
}

// Not guarded: filled on the discovery thread, which runs once before any other use.
std::vector<std::string>& ids() {
    static std::vector<std::string> v;
    return v;
}

std::string& genCpTemplate() {
    static std::string t;
    return t;
}

} // namespace

void SetClPortIdSource(std::unique_ptr<ClPortIdSource> s) {
    source() = s ? std::move(s) : std::make_unique<ProtocolSource>();
}

ClPortIdSource& GetClPortIdSource() {
    return *source();
}

const std::vector<std::string>& ClPortIds() {
    return ids();
}
const std::string& ClGenCpDeviceIdTemplate() {
    return genCpTemplate();
}

void EnsureClPortIds() {
    if (!ids().empty()) return;
    ids() = source()->GetPortIDs();
    for (const std::string& t : source()->GetDeviceIDTemplates()) {
        if (t.find("GenCP_MD_VC120_v3_1") != std::string::npos) {
            genCpTemplate() = t;
            break;
        }
    }
}

} // namespace tarsel

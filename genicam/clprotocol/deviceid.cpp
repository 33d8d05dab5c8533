#include "genicam/clprotocol/clprotocol.h"

#include <string_view>

namespace clprotocol {

bool CDeviceID::FromString(const std::string& deviceId) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t hash = deviceId.find('#', start);
        fields.push_back(deviceId.substr(start, hash - start));
        if (hash == std::string::npos) break;
        start = hash + 1;
    }
    if (fields.size() != 6) return false;
    const std::string& path = fields[0];
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size()) return false;
    driverDirectory_ = path.substr(0, slash);
    driverFileName_ = path.substr(slash + 1);
    manufacturer_ = fields[1];
    family_ = fields[2];
    model_ = fields[3];
    version_ = fields[4];
    serialNumber_ = fields[5];
    return true;
}

std::string CDeviceID::ToString() const {
    return GetDriverPath() + "#" + manufacturer_ + "#" + family_ + "#" + model_ + "#" + version_ +
           "#" + serialNumber_;
}

std::string CDeviceID::GetDriverPath() const {
    return driverDirectory_ + "/" + driverFileName_;
}

void CDeviceID::SetDriver(std::string directory, std::string fileName) {
    driverDirectory_ = std::move(directory);
    driverFileName_ = std::move(fileName);
}

void CDeviceID::SetCamera(std::string manufacturer, std::string family, std::string model,
                          std::string version, std::string serialNumber) {
    manufacturer_ = std::move(manufacturer);
    family_ = std::move(family);
    model_ = std::move(model);
    version_ = std::move(version);
    serialNumber_ = std::move(serialNumber);
}

} // namespace clprotocol

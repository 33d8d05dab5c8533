#include "connection/device_list.h"

namespace vyn {

namespace {
int g_selectedDevice = -1;
}

std::string deviceName(TarselApi& api, int index) {
    int type = 0;
    size_t size = 0;
    api.getDeviceInfo(index, TARSEL_DEVICE_INFO_NAME, &type, nullptr, &size);
    if (size == 0 || size > 4096) return {};
    std::vector<char> buffer(size + 1, '\0');
    if (api.getDeviceInfo(index, TARSEL_DEVICE_INFO_NAME, &type, buffer.data(), &size) != 0)
        return {};
    buffer[size] = '\0';
    return std::string(buffer.data());
}

std::vector<std::string> enumerateDeviceNames(TarselApi& api) {
    int count = 0;
    std::vector<std::string> names;
    if (api.enumDevices(&count) != 0 || count <= 0) return names;
    names.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        names.push_back(deviceName(api, i));
    return names;
}

int devicePortClass(TarselApi& api, int index) {
    int type = 0;
    int32_t portClass = 0;
    size_t size = sizeof portClass;
    if (api.getDeviceInfo(index, TARSEL_DEVICE_INFO_PORT_CLASS, &type, &portClass, &size) != 0)
        return 0;
    return portClass;
}

bool needsForceIp(std::string_view name) {
    // The GigE plug-in keys its entries "<name>;<index>": the note may stand before that key.
    if (const size_t key = name.rfind(';');
        key != std::string_view::npos && key + 1 < name.size() &&
        name.find_first_not_of("0123456789", key + 1) == std::string_view::npos)
        name = name.substr(0, key);
    return name.size() >= kNeedsForceIpNote.size() &&
           name.substr(name.size() - kNeedsForceIpNote.size()) == kNeedsForceIpNote;
}

int selectedDeviceIndex() {
    return g_selectedDevice;
}
void setSelectedDeviceIndex(int index) {
    g_selectedDevice = index;
}

} // namespace vyn

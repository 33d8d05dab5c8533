// tarsel list: the device list, one line per entry.
#include <cstdio>
#include <string>
#include <vector>

#include "command.h"
#include "device_access.h"
#include "tarsel.h"

namespace {

int list(const std::vector<std::string>& args) {
    if (!args.empty()) return tarselFail("list takes no arguments");
    int count = 0;
    tarseltool::Discover(&count);
    FILE* out = tarselOut();
    if (count == 0) {
        std::fprintf(out, "no devices found\n");
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        size_t size = 0;
        int type = 0;
        GetDeviceInfo(i, TARSEL_DEVICE_INFO_NAME, &type, nullptr, &size);
        std::string name(size, '\0');
        if (GetDeviceInfo(i, TARSEL_DEVICE_INFO_NAME, &type, name.data(), &size) != 0) name.clear();
        name.resize(name.find('\0') == std::string::npos ? name.size() : name.find('\0'));
        int kind = 0, portClass = 0;
        size_t four = sizeof kind;
        GetDeviceInfo(i, TARSEL_DEVICE_INFO_KIND, &type, &kind, &four);
        GetDeviceInfo(i, TARSEL_DEVICE_INFO_PORT_CLASS, &type, &portClass, &four);
        std::fprintf(out, "%d\t%s\t0x%X\t%d\n", i, tarseltool::DeviceText(name).c_str(), kind,
                     portClass);
    }
    return 0;
}

const TarselCommand command("list", "",
                            "discover devices and print index, name, DeviceKind (hex) and "
                            "PortClass, tab-separated",
                            list);

} // namespace

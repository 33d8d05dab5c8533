// tarsel xml: the GenICam description of a device on standard output.
#include <cstdio>
#include <string>
#include <vector>

#include "command.h"
#include "device_access.h"
#include "tarsel.h"

namespace {

using namespace tarseltool;

int xml(const std::vector<std::string>& args) {
    if (args.size() != 1) return tarselFail("usage: tarsel xml DEVICE");
    HwDevice* device = OpenDevice(args[0]);
    if (!device) return 1;
    size_t size = 0;
    GetXml(device, nullptr, &size);
    std::string text(size, '\0');
    const int status = size ? GetXml(device, text.data(), &size) : GC_ERR_NOT_INITIALIZED;
    DeviceClose(device);
    if (status != 0) return tarselFail("cannot read the description: " + StatusText(status));
    std::fputs(text.c_str(), tarselOut());
    std::fputs("\n", tarselOut());
    return 0;
}

const TarselCommand command("xml", "DEVICE", "print the GenICam description of a device", xml);

} // namespace

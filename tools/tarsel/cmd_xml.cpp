// tarsel xml: the GenICam description of a device on standard output.
#include <cstdio>
#include <string>
#include <vector>

#include "command.h"
#include "device_access.h"
#include "tarsel.h"

namespace {

using namespace tarseltool;

struct QuietLibrary {
    int saved = QuietBegin();
    ~QuietLibrary() { QuietEnd(saved); }
};

int xml(const std::vector<std::string>& args) {
    if (args.size() != 1) return tarselFail("usage: tarsel xml DEVICE");
    std::string text;
    int status = 0;
    {
        QuietLibrary quiet;
        HwDevice* device = OpenDevice(args[0]);
        if (!device) return 1;
        size_t size = 0;
        GetXml(device, nullptr, &size);
        text.assign(size, '\0');
        status = size ? GetXml(device, text.data(), &size) : GC_ERR_NOT_INITIALIZED;
        DeviceClose(device);
    }
    if (status != 0) return tarselFail("cannot read the description: " + StatusText(status));
    std::fputs(text.c_str(), stdout);
    std::fputs("\n", stdout);
    return 0;
}

const TarselCommand command("xml", "DEVICE", "print the GenICam description of a device", xml);

} // namespace

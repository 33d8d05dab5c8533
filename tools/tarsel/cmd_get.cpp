// tarsel get: the value of one feature.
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

int get(const std::vector<std::string>& args) {
    if (args.size() != 2) return tarselFail("usage: tarsel get DEVICE FEATURE");
    std::string value;
    int status = 0;
    bool ok = false;
    {
        QuietLibrary quiet;
        HwDevice* device = OpenDevice(args[0]);
        if (!device) return 1;
        if (HwFeature* feature = FindFeature(device, args[1])) {
            ok = ValueText(feature, &value, &status);
        } else {
            DeviceClose(device);
            return 1;
        }
        DeviceClose(device);
    }
    if (!ok) return tarselFail("cannot read " + args[1] + ": " + StatusText(status));
    std::printf("%s\n", DeviceText(value).c_str());
    return 0;
}

const TarselCommand command("get", "DEVICE FEATURE", "print the value of one feature", get);

} // namespace

// tarsel get: the value of one feature.
#include <cstdio>
#include <string>
#include <vector>

#include "command.h"
#include "device_access.h"
#include "tarsel.h"

namespace {

using namespace tarseltool;

int get(std::vector<std::string> args) {
    const Registers registers = TakeFullOption(&args) ? Registers::Full : Registers::Preview;
    if (args.size() != 2) return tarselFail("usage: tarsel get [--full] DEVICE FEATURE");
    HwDevice* device = OpenDevice(args[0]);
    if (!device) return 1;
    HwFeature* feature = FindFeature(device, args[1]);
    std::string value;
    int status = 0;
    const bool ok = feature && ValueText(feature, &value, &status, registers);
    DeviceClose(device);
    if (!feature) return 1;
    if (!ok) return tarselFail("cannot read " + args[1] + ": " + StatusText(status));
    std::fprintf(tarselOut(), "%s\n", DeviceText(value).c_str());
    return 0;
}

const TarselCommand command("get", "[--full] DEVICE FEATURE",
                            "print the value of one feature; a register as its length and first "
                            "16 bytes, whole with --full",
                            get);

} // namespace

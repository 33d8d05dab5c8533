// tarsel features: every feature of a device, walked through GetFeature/GetFeatureNext.
#include <cstdio>
#include <string>
#include <vector>

#include "command.h"
#include "device_access.h"
#include "tarsel.h"

namespace {

using namespace tarseltool;

const char* TypeName(int32_t type) {
    static const char* const kNames[] = {"Value",    "Base",        "Integer",   "Boolean",
                                         "Command",  "Float",       "String",    "Register",
                                         "Category", "Enumeration", "EnumEntry", "Port"};
    return type >= 0 && type < 12 ? kNames[type] : "Unknown";
}

const char* VisibilityName(int32_t visibility) {
    static const char* const kNames[] = {"Beginner", "Expert", "Guru", "Invisible"};
    return visibility >= 0 && visibility < 4 ? kNames[visibility] : "?";
}

int features(std::vector<std::string> args) {
    const Registers registers = TakeFullOption(&args) ? Registers::Full : Registers::Preview;
    if (args.size() != 1) return tarselFail("usage: tarsel features [--full] DEVICE");
    HwDevice* device = OpenDevice(args[0]);
    if (!device) return 1;
    FILE* out = tarselOut();
    HwFeature* feature = nullptr;
    GetFeature(device, &feature, "Root");
    while (feature) {
        int32_t type = -1, access = 0, visibility = 0;
        Int32(feature, TARSEL_PROP_INTERFACE_TYPE, &type);
        Int32(feature, TARSEL_PROP_ACCESS_MODE, &access);
        Int32(feature, TARSEL_PROP_VISIBILITY, &visibility);
        std::string name, display, value;
        Text(feature, TARSEL_PROP_NAME, &name);
        Text(feature, TARSEL_PROP_DISPLAY_NAME, &display);
        int status = 0;
        // A command has no value to read, whatever its access mode (most are write-only).
        if (type == TARSEL_INTERFACE_COMMAND)
            value = "(command)";
        else if (type != TARSEL_INTERFACE_CATEGORY &&
                 (access == TARSEL_ACCESS_RO || access == TARSEL_ACCESS_RW) &&
                 !ValueText(feature, &value, &status, registers))
            value = "<" + StatusText(status) + ">";
        std::fprintf(out, "%s\t%s\t%s\t%s\t%s\t%s\n", TypeName(type), DeviceText(name).c_str(),
                     DeviceText(display).c_str(), AccessName(access), VisibilityName(visibility),
                     DeviceText(value).c_str());
        HwFeature* next = nullptr;
        if (GetFeatureNext(feature, &next) != 0) break;
        feature = next;
    }
    DeviceClose(device);
    return 0;
}

const TarselCommand command("features", "[--full] DEVICE",
                            "list the features of a device (index or name): type, name, display "
                            "name, access, visibility and value, tab-separated; registers as "
                            "their length and first 16 bytes, whole with --full",
                            features);

} // namespace

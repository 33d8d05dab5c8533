// tarsel set: writes one feature and prints the value it has afterwards.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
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

bool ParseInt(const std::string& text, int64_t* v) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    *v = std::strtoll(text.c_str(), &end, 0);
    return errno == 0 && *end == '\0';
}

bool ParseBool(const std::string& text, int64_t* v) {
    for (const char* yes : {"1", "true", "on", "yes"})
        if (strcasecmp(text.c_str(), yes) == 0) return *v = 1, true;
    for (const char* no : {"0", "false", "off", "no"})
        if (strcasecmp(text.c_str(), no) == 0) return *v = 0, true;
    return false;
}

bool ParseHexBytes(const std::string& text, std::vector<uint8_t>* bytes) {
    std::string digits = text.rfind("0x", 0) == 0 ? text.substr(2) : text;
    if (digits.empty() || digits.size() % 2) return false;
    for (size_t i = 0; i < digits.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = digits.substr(i, 2);
        const long b = std::strtol(pair.c_str(), &end, 16);
        if (*end != '\0') return false;
        bytes->push_back(static_cast<uint8_t>(b));
    }
    return true;
}

// A name compared without case and spaces: "mono12" finds the entry shown as "Mono 12".
std::string Folded(const std::string& text) {
    std::string folded;
    for (unsigned char c : text)
        if (c != ' ') folded += static_cast<char>(std::tolower(c));
    return folded;
}

// An enumeration entry by display name (also without case and spaces, or after "<Feature>_"),
// or by position.
bool EntryPosition(HwFeature* feature, const std::string& feature_name, const std::string& text,
                   int64_t* position) {
    int64_t count = 0;
    int type = 0;
    size_t size = sizeof count;
    if (GetPropertyInfo(feature, TARSEL_PROP_MAXIMUM, &type, &count, &size) != 0) return false;
    ++count;
    for (int64_t p = 0; p < count; ++p) {
        std::string name;
        if (Text(feature, TARSEL_PROP_ENTRY_DISPLAY_NAME, &name, p) &&
            (name == text || name == feature_name + "_" + text || Folded(name) == Folded(text)))
            return *position = p, true;
    }
    return ParseInt(text, position);
}

// Writes `text` by the feature's type; a status, or 1 for a value that does not parse.
int Write(HwFeature* feature, const std::string& featureName, const std::string& text) {
    int32_t type = -1;
    int t = 0;
    size_t four = sizeof type;
    GetPropertyInfo(feature, TARSEL_PROP_INTERFACE_TYPE, &t, &type, &four);
    int64_t v = 0;
    size_t eight = 8;
    switch (type) {
    case TARSEL_INTERFACE_INTEGER:
        return ParseInt(text, &v) ? SetPropertyInfo(feature, TARSEL_PROP_VALUE, &v, &eight) : 1;
    case TARSEL_INTERFACE_BOOLEAN:
        return ParseBool(text, &v) ? SetPropertyInfo(feature, TARSEL_PROP_VALUE, &v, &eight) : 1;
    case TARSEL_INTERFACE_FLOAT: {
        char* end = nullptr;
        errno = 0;
        double d = std::strtod(text.c_str(), &end);
        if (text.empty() || *end != '\0' || errno) return 1;
        return SetPropertyInfo(feature, TARSEL_PROP_VALUE, &d, &eight);
    }
    case TARSEL_INTERFACE_ENUMERATION:
        return EntryPosition(feature, featureName, text, &v)
                   ? SetPropertyInfo(feature, TARSEL_PROP_VALUE, &v, &eight)
                   : 1;
    case TARSEL_INTERFACE_STRING: {
        size_t size = text.size() + 1;
        return SetPropertyInfo(feature, TARSEL_PROP_VALUE, text.c_str(), &size);
    }
    case TARSEL_INTERFACE_REGISTER: {
        std::vector<uint8_t> bytes;
        if (!ParseHexBytes(text, &bytes)) return 1;
        size_t size = bytes.size();
        return SetPropertyInfo(feature, TARSEL_PROP_VALUE, bytes.data(), &size);
    }
    case TARSEL_INTERFACE_COMMAND:
        v = 1;
        return SetPropertyInfo(feature, TARSEL_PROP_VALUE, &v, &eight);
    default:
        return GC_ERR_ACCESS_DENIED;
    }
}

int set(const std::vector<std::string>& args) {
    if (args.size() != 3 && args.size() != 2)
        return tarselFail("usage: tarsel set DEVICE FEATURE VALUE");
    const std::string value = args.size() == 3 ? args[2] : "";
    int status = 0;
    std::string after;
    bool readBack = false;
    {
        QuietLibrary quiet;
        HwDevice* device = OpenDevice(args[0]);
        if (!device) return 1;
        HwFeature* feature = FindFeature(device, args[1]);
        if (!feature) {
            DeviceClose(device);
            return 1;
        }
        int32_t type = -1;
        int t = 0;
        size_t four = sizeof type;
        GetPropertyInfo(feature, TARSEL_PROP_INTERFACE_TYPE, &t, &type, &four);
        if (args.size() == 2 && type != TARSEL_INTERFACE_COMMAND) {
            DeviceClose(device);
            return tarselFail("set " + args[1] + ": a value is needed");
        }
        status = Write(feature, args[1], value);
        int readStatus = 0;
        if (status == 0 && type != TARSEL_INTERFACE_COMMAND)
            readBack = ValueText(feature, &after, &readStatus);
        DeviceClose(device);
    }
    if (status == 1)
        return tarselFail("set " + args[1] + ": '" + value + "' is not a value of this feature");
    if (status != 0) return tarselFail("set " + args[1] + ": " + StatusText(status));
    if (readBack) std::printf("%s\n", DeviceText(after).c_str());
    return 0;
}

const TarselCommand command("set", "DEVICE FEATURE VALUE",
                            "write a feature: integers, floats, booleans, enumeration entries "
                            "(name or position), strings, register bytes in hex; commands run "
                            "(VALUE optional) and print nothing; prints the value afterwards",
                            set);

} // namespace

// tarsel set: writes features in order and prints the value each has afterwards.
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

// An enumeration entry by display name (also without case and spaces), by its symbolic name
// where the display name is a node name ("<Feature>_<Entry>", "EnumEntry_<Feature>_<Entry>"),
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
            (name == text || name == feature_name + "_" + text ||
             name == "EnumEntry_" + feature_name + "_" + text || Folded(name) == Folded(text)))
            return *position = p, true;
    }
    return ParseInt(text, position);
}

// One FEATURE [VALUE] of the command line, its value parsed for the feature's type.
struct Assignment {
    std::string name;
    HwFeature* feature = nullptr;
    int32_t type = -1;
    std::string text; // as given
    int64_t integer = 0;
    double real = 0;
    std::vector<uint8_t> bytes;
};

// Parses `a.text` by the feature's type; false when it is no value of the feature.
bool Parse(Assignment& a) {
    switch (a.type) {
    case TARSEL_INTERFACE_INTEGER:
        return ParseInt(a.text, &a.integer);
    case TARSEL_INTERFACE_BOOLEAN:
        return ParseBool(a.text, &a.integer);
    case TARSEL_INTERFACE_FLOAT: {
        char* end = nullptr;
        errno = 0;
        a.real = std::strtod(a.text.c_str(), &end);
        return !a.text.empty() && *end == '\0' && errno == 0;
    }
    case TARSEL_INTERFACE_ENUMERATION:
        return EntryPosition(a.feature, a.name, a.text, &a.integer);
    case TARSEL_INTERFACE_REGISTER:
        return ParseHexBytes(a.text, &a.bytes);
    case TARSEL_INTERFACE_COMMAND:
        a.integer = 1;
        return true;
    default: // strings; other types are refused by the write
        return true;
    }
}

int Write(const Assignment& a) {
    size_t size = 8;
    switch (a.type) {
    case TARSEL_INTERFACE_INTEGER:
    case TARSEL_INTERFACE_BOOLEAN:
    case TARSEL_INTERFACE_ENUMERATION:
    case TARSEL_INTERFACE_COMMAND:
        return SetPropertyInfo(a.feature, TARSEL_PROP_VALUE, &a.integer, &size);
    case TARSEL_INTERFACE_FLOAT:
        return SetPropertyInfo(a.feature, TARSEL_PROP_VALUE, &a.real, &size);
    case TARSEL_INTERFACE_STRING:
        size = a.text.size() + 1;
        return SetPropertyInfo(a.feature, TARSEL_PROP_VALUE, a.text.c_str(), &size);
    case TARSEL_INTERFACE_REGISTER:
        size = a.bytes.size();
        return SetPropertyInfo(a.feature, TARSEL_PROP_VALUE, a.bytes.data(), &size);
    default:
        return GC_ERR_ACCESS_DENIED;
    }
}

std::string Number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", v);
    return text;
}

// "MIN to MAX" (and the step of an integer when it is not 1); empty when the range cannot be
// read.
std::string RangeText(const Assignment& a) {
    int type = 0;
    size_t size = 8;
    if (a.type == TARSEL_INTERFACE_FLOAT) {
        double lo = 0, hi = 0;
        if (GetPropertyInfo(a.feature, TARSEL_PROP_MINIMUM, &type, &lo, &size) != 0 ||
            GetPropertyInfo(a.feature, TARSEL_PROP_MAXIMUM, &type, &hi, &size) != 0)
            return {};
        return Number(lo) + " to " + Number(hi);
    }
    int64_t lo = 0, hi = 0, step = 0;
    if (Int64(a.feature, TARSEL_PROP_MINIMUM, &lo) != 0 ||
        Int64(a.feature, TARSEL_PROP_MAXIMUM, &hi) != 0)
        return {};
    std::string range = std::to_string(lo) + " to " + std::to_string(hi);
    if (Int64(a.feature, TARSEL_PROP_INCREMENT, &step) == 0 && step > 1)
        range += " in steps of " + std::to_string(step);
    return range;
}

// Why writing `a` failed with `status`, read while the device is still open.
std::string FailureText(const Assignment& a, int status) {
    const std::string what = "set " + a.name + ": ";
    if (status == GC_ERR_INVALID_VALUE &&
        (a.type == TARSEL_INTERFACE_INTEGER || a.type == TARSEL_INTERFACE_FLOAT)) {
        const std::string range = RangeText(a);
        if (!range.empty())
            return what + "value " + a.text + " outside the feature's range " + range;
    }
    if (status == GC_ERR_ACCESS_DENIED) {
        // The camera may allow a write only in some states (a user set other than the factory
        // one, acquisition stopped): say which access it grants now.
        int32_t access = -1;
        Int32(a.feature, TARSEL_PROP_ACCESS_MODE, &access);
        return what + "access denied: the feature is not writable now (access mode " +
               AccessName(access) + ")";
    }
    return what + StatusText(status);
}

constexpr const char* kUsage = "[--full] DEVICE FEATURE [VALUE] [FEATURE [VALUE]]...";

int set(std::vector<std::string> args) {
    bool full = false;
    if (!args.empty() && args[0] == "--full") {
        full = true;
        args.erase(args.begin());
    }
    if (args.size() < 2) return tarselFail(std::string("usage: tarsel set ") + kUsage);
    HwDevice* device = OpenDevice(args[0]);
    if (!device) return 1;
    const auto fail = [&](const std::string& message) {
        DeviceClose(device);
        return tarselFail(message);
    };

    // The whole line is checked before anything is written: a misspelt name or a value that
    // does not parse leaves the camera as it was.
    std::vector<Assignment> assignments;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--full") { // feature names never start with '-'
            full = true;
            continue;
        }
        Assignment a;
        a.name = args[i];
        a.feature = FindFeature(device, a.name);
        if (!a.feature) {
            DeviceClose(device);
            return 1;
        }
        int t = 0;
        size_t four = sizeof a.type;
        GetPropertyInfo(a.feature, TARSEL_PROP_INTERFACE_TYPE, &t, &a.type, &four);
        if (a.type == TARSEL_INTERFACE_COMMAND) {
            if (i + 1 < args.size() && args[i + 1] == "execute") ++i;
        } else {
            if (i + 1 >= args.size()) return fail("set " + a.name + ": a value is needed");
            a.text = args[++i];
            if (!Parse(a))
                return fail("set " + a.name + ": '" + a.text + "' is not a value of this feature");
        }
        assignments.push_back(std::move(a));
    }
    if (assignments.empty()) return fail(std::string("usage: tarsel set ") + kUsage);

    size_t written = 0;
    std::string failure;
    for (; written < assignments.size(); ++written) {
        const int status = Write(assignments[written]);
        if (status == 0) continue;
        failure = FailureText(assignments[written], status);
        if (written + 1 < assignments.size()) {
            failure += "; not written:";
            for (size_t j = written + 1; j < assignments.size(); ++j)
                failure += " " + assignments[j].name;
        }
        break;
    }

    // What the camera kept, read after every write, since a later write may change an earlier
    // feature. One line each; with several features each line starts with the name and a tab.
    FILE* out = tarselOut();
    const Registers registers = full ? Registers::Full : Registers::Preview;
    for (size_t j = 0; j < written; ++j) {
        const Assignment& a = assignments[j];
        std::string value;
        int status = 0;
        int32_t access = -1;
        Int32(a.feature, TARSEL_PROP_ACCESS_MODE, &access);
        const bool readable = a.type == TARSEL_INTERFACE_COMMAND || access == TARSEL_ACCESS_RO ||
                              access == TARSEL_ACCESS_RW;
        if (readable && !ValueText(a.feature, &value, &status, registers))
            value = "<" + StatusText(status) + ">";
        if (assignments.size() > 1) std::fprintf(out, "%s\t", DeviceText(a.name).c_str());
        std::fprintf(out, "%s\n", DeviceText(value).c_str());
    }
    DeviceClose(device);
    if (!failure.empty()) return tarselFail(failure);
    return 0;
}

const TarselCommand command(
    "set", kUsage,
    "write features in order: integers, floats, booleans, enumeration entries (name or "
    "position), strings, register bytes in hex; a command takes no VALUE or \"execute\"; stops "
    "at the first failure; prints each written feature's value afterwards (NAME<tab>VALUE when "
    "there are several)",
    set);

} // namespace

// The device helpers the subcommands share: opening a device by list index or name, reading
// feature properties and printing values.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "command.h"
#include "device_access.h"
#include "tarsel.h"

namespace tarseltool {

// Wraps the library's C calls for the subcommands: finding and opening a device, reading
// properties and turning values into text. Texts of unknown length take two calls, one with a null
// buffer for the size and one for the content. ValueText ties the readers together: it reads the
// feature's interface type and then picks the property reader and format for it. Helpers that
// return a pointer print their own message on failure, while the property readers leave that to
// the caller.
std::string StatusText(int status) {
    switch (status) {
    case GC_ERR_ERROR:
        return "error";
    case GC_ERR_NOT_INITIALIZED:
        return "device could not be opened";
    case GC_ERR_NOT_IMPLEMENTED:
        return "not available";
    case GC_ERR_RESOURCE_IN_USE:
        return "device already open";
    case GC_ERR_ACCESS_DENIED:
        return "access denied";
    case GC_ERR_NO_DATA:
        return "no such property";
    case GC_ERR_INVALID_PARAMETER:
        return "invalid parameter";
    case GC_ERR_TIMEOUT:
        return "timed out";
    case GC_ERR_INVALID_VALUE:
        return "value outside the feature's range";
    case GC_ERR_OUT_OF_MEMORY:
        return "value too long";
    default:
        return "status " + std::to_string(status);
    }
}

// The cast matters where char is signed: bytes from 0x80 up would be negative and count as control
// characters. They are kept, so UTF-8 text passes unchanged, while "Cam\t1" becomes "Cam?1".
std::string DeviceText(std::string_view text) {
    std::string printable(text);
    for (char& c : printable)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return printable;
}

int Discover(int* count) {
    const int status = EnumDevices(count);
    std::fputs("\n", stdout); // the library's stream: standard error while the tool runs
    return status;
}

// Opens DEVICE, a list index or a device name; null (with a message printed) on failure.
HwDevice* OpenDevice(const std::string& which) {
    int count = 0;
    Discover(&count);
    std::string name = which;
    const bool numeric =
        !which.empty() && which.find_first_not_of("0123456789") == std::string::npos;
    // Nine digits at most keep the value within an int, so stoi cannot throw. A longer string of
    // digits is taken as a device name.
    if (numeric && which.size() < 10) {
        const int index = std::stoi(which);
        size_t size = 0;
        int type = 0;
        GetDeviceInfo(index, TARSEL_DEVICE_INFO_NAME, &type, nullptr, &size);
        std::string text(size, '\0');
        // An index beyond the list is noticed here, by a size of zero or a failing call, not by
        // comparing it with count.
        if (size == 0 ||
            GetDeviceInfo(index, TARSEL_DEVICE_INFO_NAME, &type, text.data(), &size) != 0) {
            tarselFail("no device with index " + which);
            return nullptr;
        }
        // Going through c_str drops the terminating null that the reported size may include; the
        // name would otherwise carry it along.
        name = text.c_str();
    }
    HwDevice* device = nullptr;
    const int status = DeviceOpen(&device, nullptr, nullptr, name.c_str());
    if (status != 0) {
        DeviceClose(device);
        tarselFail("cannot open device '" + DeviceText(name) + "': " +
                   (status == GC_ERR_INVALID_PARAMETER ? "no such device" : StatusText(status)));
        return nullptr;
    }
    return device;
}

// A text property (ids 1 to 3, string values, enumeration entry names).
bool Text(HwFeature* feature, int property, std::string* text, int64_t position) {
    int64_t in = position; // the enumeration entry position travels in `type`
    int* type = reinterpret_cast<int*>(&in);
    size_t size = 0;
    // The size query is expected to fail with exactly this status, because no buffer was given.
    // Any other answer, success included, means there is no text to fetch.
    if (GetPropertyInfo(feature, property, type, nullptr, &size) != GC_ERR_INVALID_BUFFER)
        return false;
    std::string buffer(size, '\0');
    in = position;
    // The position is set again before this call because the first one was given a pointer to it
    // and may have changed it.
    if (GetPropertyInfo(feature, property, type, buffer.data(), &size) != 0) return false;
    *text = buffer.c_str();
    return true;
}

// The size passed in tells the library how large the caller's variable is, so the property must be
// a 4-byte one.
int Int32(HwFeature* feature, int property, int32_t* value) {
    int type = 0;
    size_t size = sizeof *value;
    return GetPropertyInfo(feature, property, &type, value, &size);
}

int Int64(HwFeature* feature, int property, int64_t* value) {
    int type = 0;
    size_t size = sizeof *value;
    return GetPropertyInfo(feature, property, &type, value, &size);
}

// The value is an index into the table: 3 gives "RO", while -1 or 5 gives "?".
const char* AccessName(int32_t access) {
    static const char* const kNames[] = {"NI", "NA", "WO", "RO", "RW"};
    return access >= 0 && access < 5 ? kNames[access] : "?";
}

// For the bytes 0a ff, Full gives "0aff" and Preview gives "2 bytes: 0a ff". An empty register
// gives an empty string or "0 bytes:".
std::string RegisterText(const std::vector<uint8_t>& bytes, Registers registers) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    const auto hex = [&](uint8_t b) {
        text += kDigits[b >> 4];
        text += kDigits[b & 0xF];
    };
    if (registers == Registers::Full) {
        text.reserve(bytes.size() * 2);
        for (uint8_t b : bytes)
            hex(b);
        return text;
    }
    text = std::to_string(bytes.size()) + (bytes.size() == 1 ? " byte:" : " bytes:");
    for (size_t i = 0; i < bytes.size() && i < kRegisterPreview; ++i) {
        text += ' ';
        hex(bytes[i]);
    }
    // The dots appear from 17 bytes on; a register of exactly 16 is shown complete without them.
    if (bytes.size() > kRegisterPreview) text += " ...";
    return text;
}

bool TakeFullOption(std::vector<std::string>* args) {
    // std::remove only moves the kept arguments forward, in their order, and returns the new end;
    // the erase below cuts off the rest. The result is taken before that, since erasing
    // invalidates the iterator.
    const auto end = std::remove(args->begin(), args->end(), "--full");
    const bool full = end != args->end();
    args->erase(end, args->end());
    return full;
}

// The feature's value as text; false with the status when it cannot be read.
bool ValueText(HwFeature* feature, std::string* text, int* status, Registers registers) {
    int32_t type = -1;
    *status = Int32(feature, TARSEL_PROP_INTERFACE_TYPE, &type);
    if (*status != 0) return false;
    // Large enough for every format below: the longest integer takes 20 characters, a 64-bit hex
    // number 18.
    char buffer[64];
    switch (type) {
    case TARSEL_INTERFACE_INTEGER: {
        int64_t v = 0;
        if ((*status = Int64(feature, TARSEL_PROP_VALUE, &v)) != 0) return false;
        int64_t representation = 0;
        // This status is dropped on purpose: the representation only chooses between hex and
        // decimal, and the value itself has already been read.
        Int64(feature, TARSEL_PROP_REPRESENTATION, &representation);
        // Hex shows the bit pattern, so -1 prints as 0xffffffffffffffff.
        if (representation == TARSEL_REPRESENTATION_HEX_NUMBER)
            std::snprintf(buffer, sizeof buffer, "0x%" PRIx64, static_cast<uint64_t>(v));
        else
            std::snprintf(buffer, sizeof buffer, "%" PRId64, v);
        *text = buffer;
        return true;
    }
    case TARSEL_INTERFACE_BOOLEAN: {
        int64_t v = 0;
        if ((*status = Int64(feature, TARSEL_PROP_VALUE, &v)) != 0) return false;
        *text = v ? "true" : "false";
        return true;
    }
    case TARSEL_INTERFACE_FLOAT: {
        double v = 0;
        size_t size = sizeof v;
        int t = 0;
        if ((*status = GetPropertyInfo(feature, TARSEL_PROP_VALUE, &t, &v, &size)) != 0)
            return false;
        // Ten significant digits hide binary rounding: 0.1 prints as 0.1, not
        // 0.1000000000000000056.
        std::snprintf(buffer, sizeof buffer, "%.10g", v);
        *text = buffer;
        return true;
    }
    case TARSEL_INTERFACE_ENUMERATION: {
        int64_t position = 0;
        if ((*status = Int64(feature, TARSEL_PROP_VALUE, &position)) != 0) return false;
        // The value read is the position of the current entry, which then selects the entry whose
        // name is fetched. If there is no name, the position is printed, and that still counts as
        // success.
        if (!Text(feature, TARSEL_PROP_ENTRY_DISPLAY_NAME, text, position))
            *text = std::to_string(position);
        return true;
    }
    case TARSEL_INTERFACE_STRING:
        // Text only says yes or no, so every failure is reported under this one status.
        if (!Text(feature, TARSEL_PROP_VALUE, text)) {
            *status = GC_ERR_ACCESS_DENIED;
            return false;
        }
        return true;
    case TARSEL_INTERFACE_REGISTER: {
        size_t size = 0;
        int t = 0;
        // Only the size is wanted here; the status of the second call decides whether the read
        // worked.
        GetPropertyInfo(feature, TARSEL_PROP_VALUE, &t, nullptr, &size);
        std::vector<uint8_t> bytes(size);
        if ((*status = GetPropertyInfo(feature, TARSEL_PROP_VALUE, &t, bytes.data(), &size)) != 0)
            return false;
        *text = RegisterText(bytes, registers);
        return true;
    }
    case TARSEL_INTERFACE_COMMAND:
        *text = "(command)";
        return true;
    // Interface types without a value of their own give an empty text and success, so callers can
    // list them like the others.
    default:
        text->clear();
        return true;
    }
}

HwFeature* FindFeature(HwDevice* device, const std::string& name) {
    HwFeature* feature = nullptr;
    if (GetFeature(device, &feature, name.c_str()) != 0) {
        tarselFail("no feature '" + name + "'");
        return nullptr;
    }
    return feature;
}

} // namespace tarseltool

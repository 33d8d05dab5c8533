// Property access of features: the ids of GetPropertyInfo and SetPropertyInfo, the width rule
// for numbers, range checks, and the re-read and report after a write.
#include "core/device/hwfeature.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "core/base/copyout.h"
#include "core/device/hwdevicebase.h"
#include "core/base/hwdescriptor.h"
#include "genicam/genapi.h"
#include "platform/debug.h"
#include "tarsel.h"

HwFeature::HwFeature(tarsel::HwDeviceBase* d, std::string n, genicam::INode* nd)
    : device(d), name(std::move(n)), node(nd) {}

HwFeature::~HwFeature() {
    std::printf("destroy feature: %s\n", name.c_str());
    dependents.clear();
    node = nullptr;
}

namespace tarsel {

// The public codes are the engine's own, answered without translation.
constexpr bool Same(int published, int engine) {
    return published == engine;
}
static_assert(Same(TARSEL_INTERFACE_INTEGER, genicam::intfIInteger) &&
              Same(TARSEL_INTERFACE_BOOLEAN, genicam::intfIBoolean) &&
              Same(TARSEL_INTERFACE_COMMAND, genicam::intfICommand) &&
              Same(TARSEL_INTERFACE_FLOAT, genicam::intfIFloat) &&
              Same(TARSEL_INTERFACE_STRING, genicam::intfIString) &&
              Same(TARSEL_INTERFACE_REGISTER, genicam::intfIRegister) &&
              Same(TARSEL_INTERFACE_CATEGORY, genicam::intfICategory) &&
              Same(TARSEL_INTERFACE_ENUMERATION, genicam::intfIEnumeration) &&
              Same(TARSEL_INTERFACE_ENUM_ENTRY, genicam::intfIEnumEntry) &&
              Same(TARSEL_INTERFACE_PORT, genicam::intfIPort));
static_assert(Same(TARSEL_ACCESS_NI, genicam::NI) && Same(TARSEL_ACCESS_NA, genicam::NA) &&
              Same(TARSEL_ACCESS_WO, genicam::WO) && Same(TARSEL_ACCESS_RO, genicam::RO) &&
              Same(TARSEL_ACCESS_RW, genicam::RW));
static_assert(Same(TARSEL_VISIBILITY_BEGINNER, genicam::Beginner) &&
              Same(TARSEL_VISIBILITY_EXPERT, genicam::Expert) &&
              Same(TARSEL_VISIBILITY_GURU, genicam::Guru) &&
              Same(TARSEL_VISIBILITY_INVISIBLE, genicam::Invisible));
static_assert(Same(TARSEL_REPRESENTATION_LINEAR, genicam::Linear) &&
              Same(TARSEL_REPRESENTATION_LOGARITHMIC, genicam::Logarithmic) &&
              Same(TARSEL_REPRESENTATION_BOOLEAN, genicam::Boolean) &&
              Same(TARSEL_REPRESENTATION_PURE_NUMBER, genicam::PureNumber) &&
              Same(TARSEL_REPRESENTATION_HEX_NUMBER, genicam::HexNumber) &&
              Same(TARSEL_REPRESENTATION_IPV4_ADDRESS, genicam::IPV4Address) &&
              Same(TARSEL_REPRESENTATION_MAC_ADDRESS, genicam::MACAddress));

namespace {

void DebugException(const std::exception& e) {
    platform::DebugPrintf("%s\n", e.what());
}

// Numbers travel with the width in *size: 1, 2, 4 or 8 bytes, signed.
bool ValidIntWidth(const size_t* size) {
    return size && (*size == 1 || *size == 2 || *size == 4 || *size == 8);
}

// Stores v truncated to the width.
int PutInt(void* buffer, size_t* size, int64_t v) {
    if (!buffer) return GC_ERR_INVALID_BUFFER;
    if (!ValidIntWidth(size)) return GC_ERR_INVALID_PARAMETER;
    switch (*size) {
    case 1: {
        const int8_t x = static_cast<int8_t>(v);
        std::memcpy(buffer, &x, 1);
        break;
    }
    case 2: {
        const int16_t x = static_cast<int16_t>(v);
        std::memcpy(buffer, &x, 2);
        break;
    }
    case 4: {
        const int32_t x = static_cast<int32_t>(v);
        std::memcpy(buffer, &x, 4);
        break;
    }
    default:
        std::memcpy(buffer, &v, 8);
        break;
    }
    return 0;
}

// Reads a value of the width, sign-extended.
int TakeInt(const void* value, const size_t* size, int64_t* v) {
    if (!ValidIntWidth(size)) return GC_ERR_INVALID_PARAMETER;
    switch (*size) {
    case 1: {
        int8_t x;
        std::memcpy(&x, value, 1);
        *v = x; // NOLINT(bugprone-signed-char-misuse): a signed byte, sign-extended
        break;
    }
    case 2: {
        int16_t x;
        std::memcpy(&x, value, 2);
        *v = x;
        break;
    }
    case 4: {
        int32_t x;
        std::memcpy(&x, value, 4);
        *v = x;
        break;
    }
    default:
        std::memcpy(v, value, 8);
        break;
    }
    return 0;
}

int PutFloat(void* buffer, size_t* size, double v) {
    if (!buffer) return GC_ERR_INVALID_BUFFER;
    if (!size || (*size != 4 && *size != 8)) return GC_ERR_INVALID_PARAMETER;
    if (*size == 4) {
        const float x = static_cast<float>(v);
        std::memcpy(buffer, &x, 4);
    } else {
        std::memcpy(buffer, &v, 8);
    }
    return 0;
}

int TakeFloat(const void* value, const size_t* size, double* v) {
    if (!size || (*size != 4 && *size != 8)) return GC_ERR_INVALID_PARAMETER;
    if (*size == 4) {
        float x;
        std::memcpy(&x, value, 4);
        *v = x;
    } else {
        std::memcpy(v, value, 8);
    }
    return 0;
}

void SetType(int* type, int value) {
    if (type) *type = value;
}

int PutInt32(void* buffer, size_t* size, int* type, int32_t v) {
    SetType(type, INFO_DATATYPE_INT32);
    return CopyOut(buffer, size, &v, sizeof v);
}

bool IsValueProperty(int id) {
    return (id >= TARSEL_PROP_VALUE && id <= TARSEL_PROP_REPRESENTATION) ||
           id == TARSEL_PROP_ENTRY_DISPLAY_NAME || id == TARSEL_PROP_ENUM_INT_VALUE;
}

int GetIntegerProperty(genicam::IInteger& n, int id, int* type, void* buffer, size_t* size) {
    SetType(type, INFO_DATATYPE_INT64);
    switch (id) {
    case TARSEL_PROP_VALUE:
        return PutInt(buffer, size, n.GetValue(false, false));
    case TARSEL_PROP_MINIMUM:
        return PutInt(buffer, size, n.GetMin());
    case TARSEL_PROP_MAXIMUM:
        return PutInt(buffer, size, n.GetMax());
    case TARSEL_PROP_INCREMENT:
        return PutInt(buffer, size, n.GetInc());
    case TARSEL_PROP_REPRESENTATION:
        return PutInt(buffer, size, n.GetRepresentation());
    default:
        return GC_ERR_NO_DATA;
    }
}

int GetBooleanProperty(genicam::IBoolean& n, int id, int* type, void* buffer, size_t* size) {
    SetType(type, INFO_DATATYPE_BOOL8);
    switch (id) {
    case TARSEL_PROP_VALUE:
        return PutInt(buffer, size, n.GetValue(false, false) ? 1 : 0);
    case TARSEL_PROP_MINIMUM:
    case TARSEL_PROP_MAXIMUM:
    case TARSEL_PROP_INCREMENT:
        return PutInt(buffer, size, 0);
    default:
        return GC_ERR_NO_DATA;
    }
}

int GetFloatProperty(genicam::IFloat& n, int id, int* type, void* buffer, size_t* size) {
    SetType(type, INFO_DATATYPE_FLOAT64);
    switch (id) {
    case TARSEL_PROP_VALUE:
        return PutFloat(buffer, size, n.GetValue(false, false));
    case TARSEL_PROP_MINIMUM:
        return PutFloat(buffer, size, n.GetMin());
    case TARSEL_PROP_MAXIMUM:
        return PutFloat(buffer, size, n.GetMax());
    case TARSEL_PROP_INCREMENT:
        return GC_ERR_INVALID_VALUE;
    default:
        return GC_ERR_NO_DATA;
    }
}

int GetEnumerationProperty(genicam::IEnumeration& n, int id, int* type, void* buffer,
                           size_t* size) {
    const std::vector<genicam::IEnumEntry*>& entries = n.GetEntries();
    if (id == TARSEL_PROP_ENTRY_DISPLAY_NAME) {
        // The position comes in through `type`, as a signed 64-bit value.
        if (!type) return GC_ERR_INVALID_PARAMETER;
        int64_t position;
        std::memcpy(&position, type, sizeof position);
        if (position < 0 || static_cast<uint64_t>(position) >= entries.size())
            return GC_ERR_INVALID_PARAMETER;
        return CopyOutText(buffer, size, entries[static_cast<size_t>(position)]->GetDisplayName());
    }
    SetType(type, INFO_DATATYPE_INT64);
    switch (id) {
    case TARSEL_PROP_VALUE: {
        const int64_t current = n.GetIntValue(false, false);
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i]->GetValue() == current)
                return PutInt(buffer, size, static_cast<int64_t>(i));
        return GC_ERR_INVALID_PARAMETER;
    }
    case TARSEL_PROP_MINIMUM:
        return PutInt(buffer, size, 0);
    case TARSEL_PROP_MAXIMUM:
        return PutInt(buffer, size, static_cast<int64_t>(entries.size()) - 1);
    case TARSEL_PROP_INCREMENT:
        return PutInt(buffer, size, 1);
    case TARSEL_PROP_ENUM_INT_VALUE:
        return PutInt(buffer, size, n.GetIntValue(false, false));
    default:
        return GC_ERR_NO_DATA;
    }
}

int GetRegisterValue(genicam::IRegister& n, void* buffer, size_t* size) {
    const int64_t length = n.GetLength();
    if (length < 0) return GC_ERR_INVALID_PARAMETER;
    if (!size) return GC_ERR_INVALID_PARAMETER;
    if (!buffer) {
        *size = static_cast<size_t>(length);
        return GC_ERR_INVALID_BUFFER;
    }
    if (*size < static_cast<size_t>(length)) return GC_ERR_BUFFER_TOO_SMALL;
    n.Get(static_cast<uint8_t*>(buffer), length, false, true);
    return 0;
}

int GetValueProperty(genicam::INode& node, int id, int* type, void* buffer, size_t* size) {
    if (!genicam::IsReadable(node.GetAccessMode())) return GC_ERR_ACCESS_DENIED;
    switch (node.GetPrincipalInterfaceType()) {
    case genicam::intfIInteger:
        if (auto* n = dynamic_cast<genicam::IInteger*>(&node))
            return GetIntegerProperty(*n, id, type, buffer, size);
        break;
    case genicam::intfIBoolean:
        if (auto* n = dynamic_cast<genicam::IBoolean*>(&node))
            return GetBooleanProperty(*n, id, type, buffer, size);
        break;
    case genicam::intfIFloat:
        if (auto* n = dynamic_cast<genicam::IFloat*>(&node))
            return GetFloatProperty(*n, id, type, buffer, size);
        break;
    case genicam::intfIEnumeration:
        if (auto* n = dynamic_cast<genicam::IEnumeration*>(&node))
            return GetEnumerationProperty(*n, id, type, buffer, size);
        break;
    case genicam::intfIString:
        SetType(type, INFO_DATATYPE_STRING);
        if (id != TARSEL_PROP_VALUE) return GC_ERR_INVALID_PARAMETER;
        if (auto* n = dynamic_cast<genicam::IString*>(&node))
            return CopyOutText(buffer, size, n->GetValue(false, false));
        break;
    case genicam::intfIRegister:
        SetType(type, INFO_DATATYPE_STRING);
        if (id != TARSEL_PROP_VALUE) return GC_ERR_INVALID_PARAMETER;
        if (auto* n = dynamic_cast<genicam::IRegister*>(&node))
            return GetRegisterValue(*n, buffer, size);
        break;
    case genicam::intfICommand:
        return 0;
    default:
        break;
    }
    return GC_ERR_INVALID_PARAMETER;
}

// Executes a command and, unless the device's producer reports completion itself, waits for
// the device to report it done.
int ExecuteCommand(HwFeature& feature, genicam::ICommand& command) {
    command.Execute(true);
    const int32_t kind = feature.device ? feature.device->Descriptor().kind : 0;
    if (kind == kKindUsbcam || kind == kKindEthcam) return 0;
    const auto limit =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kCommandDoneLimitMs);
    while (!command.IsDone(true)) {
        if (std::chrono::steady_clock::now() >= limit) {
            platform::DebugPrintf("command %s did not complete within %d ms\n",
                                  feature.name.c_str(), kCommandDoneLimitMs);
            return GC_ERR_TIMEOUT;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

int SetRegister(genicam::IRegister& n, const void* value, size_t* size) {
    const int64_t length = n.GetLength();
    if (length < 0) return GC_ERR_INVALID_PARAMETER;
    const size_t count = std::min(*size, static_cast<size_t>(length));
    if (*size > count) *size = count;
    // A shorter value replaces the first bytes; the rest of the register keeps its contents.
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    if (count < bytes.size()) n.Get(bytes.data(), length, false, true);
    std::memcpy(bytes.data(), value, count);
    n.Set(bytes.data(), length, true);
    return 0;
}

int WriteValue(HwFeature& feature, const void* value, size_t* size) {
    genicam::INode& node = *feature.node;
    switch (node.GetPrincipalInterfaceType()) {
    case genicam::intfIInteger:
        if (auto* n = dynamic_cast<genicam::IInteger*>(&node)) {
            int64_t v;
            if (int r = TakeInt(value, size, &v)) return r;
            const int64_t min = n->GetMin(), max = n->GetMax(), inc = n->GetInc();
            if (v < min || v > max) return GC_ERR_INVALID_VALUE;
            if (inc != 0) v = min + ((v - min) / inc) * inc;
            n->SetValue(v, true);
            return 0;
        }
        break;
    case genicam::intfIBoolean:
        if (auto* n = dynamic_cast<genicam::IBoolean*>(&node)) {
            int64_t v;
            if (int r = TakeInt(value, size, &v)) return r;
            n->SetValue(v != 0, true);
            return 0;
        }
        break;
    case genicam::intfIFloat:
        if (auto* n = dynamic_cast<genicam::IFloat*>(&node)) {
            double x;
            if (int r = TakeFloat(value, size, &x)) return r;
            if (!(x >= n->GetMin() && x <= n->GetMax())) // NaN is outside too
                return GC_ERR_INVALID_VALUE;
            n->SetValue(x, true);
            return 0;
        }
        break;
    case genicam::intfIString:
        if (auto* n = dynamic_cast<genicam::IString*>(&node)) {
            if (!size) return GC_ERR_INVALID_PARAMETER;
            const int64_t maxLength = n->GetMaxLength();
            if (maxLength < 0 || static_cast<uint64_t>(maxLength) < *size) {
                *size = static_cast<size_t>(maxLength < 0 ? 0 : maxLength);
                return GC_ERR_OUT_OF_MEMORY;
            }
            // The text ends at its zero, and never beyond the caller's *size bytes.
            const char* text = static_cast<const char*>(value);
            n->SetValue(std::string(text, strnlen(text, *size)), true);
            return 0;
        }
        break;
    case genicam::intfIRegister:
        if (auto* n = dynamic_cast<genicam::IRegister*>(&node)) {
            if (!size) return GC_ERR_INVALID_PARAMETER;
            return SetRegister(*n, value, size);
        }
        break;
    case genicam::intfIEnumeration:
        if (auto* n = dynamic_cast<genicam::IEnumeration*>(&node)) {
            int64_t p;
            if (int r = TakeInt(value, size, &p)) return r;
            const auto& entries = n->GetEntries();
            if (p < 0 || static_cast<uint64_t>(p) >= entries.size())
                return GC_ERR_INVALID_PARAMETER;
            n->SetIntValue(entries[static_cast<size_t>(p)]->GetValue(), true);
            return 0;
        }
        break;
    case genicam::intfICommand:
        if (auto* n = dynamic_cast<genicam::ICommand*>(&node)) return ExecuteCommand(feature, *n);
        break;
    default:
        break;
    }
    return GC_ERR_ACCESS_DENIED;
}

void Report(HwFeature& feature, HwFeature& changed) {
    if (FeatureNotify notify = feature.device->Notify())
        notify(TARSEL_EVENT_REREAD, changed.name.c_str(), feature.device->Context());
}

// Sets TLParamsLocked if the device has it; returns the previous value (or -1 without it).
int64_t SetParamsLocked(HwDeviceBase& device, int64_t value) {
    try {
        auto* locked = device.NodeMap().Get<genicam::IInteger>("TLParamsLocked");
        if (!locked) return -1;
        const int64_t previous = genicam::IsReadable(locked) ? locked->GetValue(false, true) : 0;
        locked->SetValue(value, true);
        return previous;
    } catch (const std::exception& e) {
        DebugException(e);
        return -1;
    }
}

} // namespace

int GetFeatureProperty(HwFeature* feature, int id, int* type, void* buffer, size_t* size) {
    if (!feature || !feature->node) return GC_ERR_NOT_IMPLEMENTED;
    genicam::INode& node = *feature->node;
    try {
        switch (id) {
        case TARSEL_PROP_INTERFACE_TYPE:
            return PutInt32(buffer, size, type, node.GetPrincipalInterfaceType());
        case TARSEL_PROP_NAME:
            SetType(type, INFO_DATATYPE_STRING);
            return CopyOutText(buffer, size, node.GetName());
        case TARSEL_PROP_DISPLAY_NAME:
            SetType(type, INFO_DATATYPE_STRING);
            return CopyOutText(buffer, size, node.GetDisplayName());
        case TARSEL_PROP_DESCRIPTION:
            SetType(type, INFO_DATATYPE_STRING);
            return CopyOutText(buffer, size, node.GetDescription());
        case TARSEL_PROP_ACCESS_MODE:
            return PutInt32(buffer, size, type, node.GetAccessMode());
        case TARSEL_PROP_VISIBILITY:
            return PutInt32(buffer, size, type, node.GetVisibility());
        case TARSEL_PROP_TOOLTIP:
            SetType(type, INFO_DATATYPE_STRING);
            return CopyOutText(buffer, size, node.GetToolTip());
        case TARSEL_PROP_UNIT: {
            SetType(type, INFO_DATATYPE_STRING);
            std::string unit;
            if (auto* i = dynamic_cast<genicam::IInteger*>(&node))
                unit = i->GetUnit();
            else if (auto* f = dynamic_cast<genicam::IFloat*>(&node))
                unit = f->GetUnit();
            return CopyOutText(buffer, size, unit);
        }
        default:
            break;
        }
        if (!IsValueProperty(id)) return GC_ERR_NOT_IMPLEMENTED;
        return GetValueProperty(node, id, type, buffer, size);
    } catch (const std::exception& e) {
        DebugException(e);
        return GC_ERR_NOT_IMPLEMENTED;
    }
}

int SetFeatureValue(HwFeature* feature, const void* value, size_t* size) {
    if (!value) return GC_ERR_INVALID_BUFFER;
    if (!feature || !feature->node) return GC_ERR_NOT_IMPLEMENTED;
    int result;
    std::vector<uint32_t> changed;
    try {
        if (!genicam::IsWritable(feature->node->GetAccessMode())) return GC_ERR_ACCESS_DENIED;
        ChangeCollector collector(feature->device);
        result = WriteValue(*feature, value, size);
        changed = collector.Take();
    } catch (const std::exception& e) {
        DebugException(e);
        return GC_ERR_INVALID_PARAMETER;
    }
    if (result != 0) return result;
    RefreshAndNotify(*feature, changed);
    return 0;
}

int RefreshFeature(HwFeature* feature, bool ignoreCache) {
    if (!feature) return GC_ERR_INVALID_HANDLE;
    if (!feature->node) return GC_ERR_ABORT;
    genicam::INode& node = *feature->node;
    try {
        switch (node.GetPrincipalInterfaceType()) {
        case genicam::intfIInteger:
            if (auto* n = dynamic_cast<genicam::IInteger*>(&node)) {
                n->GetValue(true, ignoreCache);
                return 0;
            }
            break;
        case genicam::intfIFloat:
            if (auto* n = dynamic_cast<genicam::IFloat*>(&node)) {
                n->GetValue(true, ignoreCache);
                return 0;
            }
            break;
        case genicam::intfIBoolean:
            if (auto* n = dynamic_cast<genicam::IBoolean*>(&node)) {
                n->GetValue(false, ignoreCache);
                return 0;
            }
            break;
        case genicam::intfIEnumeration:
            if (auto* n = dynamic_cast<genicam::IEnumeration*>(&node)) {
                n->GetIntValue(false, ignoreCache);
                return 0;
            }
            break;
        case genicam::intfICommand:
            return 0;
        case genicam::intfIString:
        case genicam::intfIRegister:
            return 1;
        default:
            break;
        }
        return GC_ERR_ABORT;
    } catch (const std::exception& e) {
        DebugException(e);
        return GC_ERR_NOT_IMPLEMENTED;
    }
}

void RefreshAndNotify(HwFeature& written, std::span<const uint32_t> changed) {
    HwDeviceBase* device = written.device;
    if (!device) return;
    if (written.name == "UserLoad" || written.name == "UserSetLoad") {
        platform::DebugPrintf("refresh xml callback %s\n", written.name.c_str());
        // Polling pauses while everything is read again. The previous state comes back after,
        // so that a stream holding the lock keeps it.
        const int64_t previous = SetParamsLocked(*device, 1);
        for (HwFeature* f : device->Features())
            if (RefreshFeature(f, true) == 0) Report(written, *f);
        if (previous >= 0) SetParamsLocked(*device, previous);
        return;
    }
    std::vector<const HwFeature*> reported;
    for (HwFeature* dependent : written.dependents) {
        if (RefreshFeature(dependent, false) == 0) {
            Report(written, *dependent);
            reported.push_back(dependent);
        }
    }
    // Then what else the write changed as the node map knows it, in list order.
    HwVector<HwFeature>& features = device->Features();
    for (uint32_t position : changed) {
        if (position >= features.size()) continue;
        HwFeature* f = features.at(position);
        if (f == &written || std::find(reported.begin(), reported.end(), f) != reported.end())
            continue;
        if (RefreshFeature(f, false) == 0) Report(written, *f);
    }
}

} // namespace tarsel

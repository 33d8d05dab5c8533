// HwFeature: the library's handle on one node of an open device's node map.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/base/hwvector.h"
#include "tarsel.h"

namespace genicam {
class INode;
}
namespace tarsel {
class HwDeviceBase;
}

class HwFeature {
public:
    HwFeature(tarsel::HwDeviceBase* device, std::string name, genicam::INode* node);
    HwFeature(const HwFeature&) = delete;
    HwFeature& operator=(const HwFeature&) = delete;
    // Traces the name on standard output; forgets (does not delete) the dependents.
    virtual ~HwFeature();

    tarsel::HwDeviceBase* device;           // owner
    std::string name;                       // the node's name; the key of GetFeature
    genicam::INode* node;                   // belongs to the device's node map
    tarsel::HwVector<HwFeature> dependents; // re-read after this feature is written; not owned
};

namespace tarsel {

// Reads one property (GetPropertyInfo). `feature` may be null.
int GetFeatureProperty(HwFeature* feature, int property, int* type, void* buffer, size_t* size);

// Writes the value (SetPropertyInfo id 6), then re-reads and reports what the write changed.
int SetFeatureValue(HwFeature* feature, const void* value, size_t* size);

// Re-reads the feature's value: 0 for integers, floats, booleans, enumerations and commands
// (commands are not read), 1 for strings and registers (not read), -1012 for types without a
// value, -1003 when the read failed, -1006 for a null feature.
int RefreshFeature(HwFeature* feature, bool ignoreCache);

// After a successful write: a user-set load re-reads and reports every feature; any other
// feature re-reads and reports its dependents (event 1), then every other feature in `changed`
// (positions in the device's feature list, ascending: what the write invalidated), once each.
void RefreshAndNotify(HwFeature& written, std::span<const uint32_t> changed = {});

// How long a command may take to report completion.
inline constexpr int kCommandDoneLimitMs = 5000;

} // namespace tarsel

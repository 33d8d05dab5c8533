// HwSystem: the process-wide registry of producers and discovered devices.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "core/base/hwdescriptor.h"
#include "core/base/hwvector.h"

namespace platform {
class FirewallPolicy;
}

namespace tarsel {

using DeviceList = HwVector<HwDescriptor>;

// Discovery function of a producer row: loads the producer at `producerPath`, fills `calls`,
// appends descriptors to `list`; returns a status.
using DiscoverFn = int (*)(DeviceList* list, const char* producerPath, int kind, void* calls,
                           void** module);

inline constexpr int kHwEntryPointCount = 15;
inline constexpr int kGenTlEntryPointCount = 57;

struct ProducerEntry {
    const char* fileName;
    int32_t kind;
    bool enabled;
    int tableSize; // number of entry points: 15 (HW*) or 57 (GenTL)
    DiscoverFn discover;
    void** table = nullptr; // zero-filled block of tableSize pointers
    void* module = nullptr; // null until loaded
};

int DiscoverUsb3(DeviceList* list, const char* producerPath, int kind, void* calls, void** module);
int DiscoverGigE(DeviceList* list, const char* producerPath, int kind, void* calls, void** module);
int DiscoverCustom(DeviceList* list, const char* producerPath, int kind, void* calls,
                   void** module);
int DiscoverCameraLink(DeviceList* list, const char* producerPath, int kind, void* calls,
                       void** module);
int DiscoverGenTL(DeviceList* list, const char* producerPath, int kind, void* calls, void** module);

class HwSystem {
public:
    HwSystem();
    HwSystem(const HwSystem&) = delete;
    HwSystem& operator=(const HwSystem&) = delete;
    virtual ~HwSystem();

    // Runs discovery on the first call only.
    void EnsureDiscovered();

    bool discovered() const { return discovered_; }
    DeviceList& devices() { return devices_; }
    const std::string& programDir() const { return programDir_; }
    const std::string& programFileName() const { return programFileName_; }

    static constexpr size_t kProducerCount = 11;
    std::array<ProducerEntry, kProducerCount>& producers() { return producers_; }

    // The policy used by the first discovery's firewall registration (tests install their own
    // before discovering).
    void SetFirewallPolicy(std::unique_ptr<platform::FirewallPolicy> policy);

private:
    void Discover();

    bool discovered_ = false;
    DeviceList devices_;
    std::string programDir_;
    std::string programFileName_;
    std::array<ProducerEntry, kProducerCount> producers_;
    std::unique_ptr<platform::FirewallPolicy> firewall_;
};

// The one instance, built when the library is loaded.
HwSystem& System();

// Whether the row with this file name is enabled: the table's flag, or listed in the
// environment variable TARSEL_ENABLE_PRODUCERS (file names separated by spaces or commas).
bool ProducerEnabled(const char* fileName, bool tableFlag);

} // namespace tarsel

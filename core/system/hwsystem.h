// HwSystem: the process-wide registry of producers and discovered devices.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
    void** table = nullptr;     // zero-filled block of tableSize pointers
    void* module = nullptr;     // null until loaded
    HwOptionalCalls optional{}; // HW* rows: the entry points beyond the fifteen
};

int DiscoverUsb3(DeviceList* list, const char* producerPath, int kind, void* calls, void** module);
int DiscoverGigE(DeviceList* list, const char* producerPath, int kind, void* calls, void** module);
int DiscoverCustom(DeviceList* list, const char* producerPath, int kind, void* calls,
                   void** module);
int DiscoverCameraLink(DeviceList* list, const char* producerPath, int kind, void* calls,
                       void** module);
int DiscoverGenTL(DeviceList* list, const char* producerPath, int kind, void* calls, void** module);

// The GenTL producers named by a GENICAM_GENTL64_PATH value: every *.cti file of each
// colon-separated folder, folders in order and files by name, each real file once and none of
// the files in `exclude` (real paths).
std::vector<std::string> GenTlPathProducers(const char* searchPath,
                                            const std::vector<std::string>& exclude);

// Binds the optional entry points of a loaded HW* row into row.optional.
void BindOptionalCalls(ProducerEntry& row);
// Asks a row that discovery already bound for its devices again, without loading anything, and
// appends them to `list` as its discovery function would. 0; -1003 for rows other than the
// indexed HW* ones (USB3, GigE, custom); -1002 when the row has no discovery entry point.
int RediscoverRow(DeviceList* list, ProducerEntry& row, const char* producerPath);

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

    // A GenTL producer found on GENICAM_GENTL64_PATH: a row after the table's, of kind 0x8000.
    struct PathProducer {
        std::string path;
        ProducerEntry row;
    };
    const std::vector<std::unique_ptr<PathProducer>>& pathProducers() const {
        return pathProducers_;
    }

    // The policy used by the first discovery's firewall registration (tests install their own
    // before discovering).
    void SetFirewallPolicy(std::unique_ptr<platform::FirewallPolicy> policy);

    // Asks the producer row whose entry-point table is `calls` for its devices again and puts
    // them in the list in place of that row's entries, keeping the list in table order. An entry
    // held by an open device stays (the device refers to it) and stands for the device of the
    // same name; entries no longer listed are kept aside until the library unloads, because a
    // caller may still hold one. 0, or -1003 when no rebuildable row has that table.
    int RebuildRow(const void* calls);

private:
    void Discover();
    // The GenTL producers of GENICAM_GENTL64_PATH, after the table's rows.
    void DiscoverSearchPath();
    // Binds the row's optional entry points and hands them to the row's descriptors.
    void LinkOptionalCalls(ProducerEntry& row);

    bool discovered_ = false;
    DeviceList devices_;
    std::string programDir_;
    std::string programFileName_;
    std::array<ProducerEntry, kProducerCount> producers_;
    std::vector<std::unique_ptr<PathProducer>> pathProducers_; // stable: descriptors point in
    std::unique_ptr<platform::FirewallPolicy> firewall_;
    std::vector<std::unique_ptr<HwDescriptor>> retired_; // entries a rebuild took off the list
};

// The one instance, built when the library is loaded.
HwSystem& System();

// Whether the row with this file name is enabled: the table's flag, or listed in the
// environment variable TARSEL_ENABLE_PRODUCERS (file names separated by spaces or commas).
bool ProducerEnabled(const char* fileName, bool tableFlag);

} // namespace tarsel

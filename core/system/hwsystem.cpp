#include "core/system/hwsystem.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "core/image/imagewriter.h"
#include "core/system/firewall.h"
#include "platform/debug.h"
#include "platform/firewall.h"
#include "platform/library.h"
#include "platform/process.h"

namespace tarsel {

namespace {
constexpr const char* kApplicationName = "Orvane Capture";
}

bool ProducerEnabled(const char* fileName, bool tableFlag) {
    if (tableFlag) return true;
    const char* list = std::getenv("TARSEL_ENABLE_PRODUCERS");
    if (!list) return false;
    std::string_view rest(list);
    while (!rest.empty()) {
        size_t start = rest.find_first_not_of(" ,\t");
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        size_t end = rest.find_first_of(" ,\t");
        std::string_view word = rest.substr(0, end);
        if (word == fileName) return true;
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    return false;
}

std::vector<std::string> GenTlPathProducers(const char* searchPath,
                                            const std::vector<std::string>& exclude) {
    namespace fs = std::filesystem;
    std::vector<std::string> found;
    std::vector<std::string> seen = exclude;
    std::string_view rest = searchPath ? searchPath : "";
    for (;;) {
        const size_t colon = rest.find(':');
        const std::string folder(rest.substr(0, colon));
        rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon + 1);
        if (!folder.empty()) {
            std::error_code error;
            std::vector<std::string> files;
            for (fs::directory_iterator it(folder, error), end; !error && it != end;
                 it.increment(error)) {
                const fs::path& file = it->path();
                if (file.extension() != ".cti" || !fs::is_regular_file(file, error)) continue;
                files.push_back(file.string());
            }
            std::sort(files.begin(), files.end());
            for (const std::string& file : files) {
                const std::string real = fs::weakly_canonical(file, error).string();
                if (std::find(seen.begin(), seen.end(), real) != seen.end()) continue;
                seen.push_back(real);
                found.push_back(file);
            }
        }
        if (colon == std::string_view::npos) break;
    }
    return found;
}

HwSystem::HwSystem()
    : producers_{{
          {"coaxlink.cti", kKindCoaxlink, true, kGenTlEntryPointCount, DiscoverGenTL},
          {"KYFGLibGenTL_vc141.cti", kKindKyfg, false, kGenTlEntryPointCount, DiscoverGenTL},
          {"usbcam.cti", kKindUsbcam, true, kHwEntryPointCount, DiscoverUsb3},
          {"usbnat.cti", kKindUsbnat, true, kHwEntryPointCount, DiscoverUsb3},
          {"grabsap.cti", kKindGrabSapera, true, kHwEntryPointCount, DiscoverCameraLink},
          {"grabmcam.cti", kKindGrabMultiCam, true, kHwEntryPointCount, DiscoverCameraLink},
          {"grabfgl.cti", kKindGrabFgl, true, kHwEntryPointCount, DiscoverCameraLink},
          {"grabacap.cti", kKindGrabAcap, true, kHwEntryPointCount, DiscoverCameraLink},
          {"grabmil.cti", kKindGrabMil, true, kHwEntryPointCount, DiscoverCameraLink},
          {"ethcam.cti", kKindEthcam, false, kHwEntryPointCount, DiscoverGigE},
          {"vidcap.cti", kKindVidcap, false, kHwEntryPointCount, DiscoverCustom},
      }},
      firewall_(platform::SystemFirewallPolicy()) {
    for (ProducerEntry& row : producers_) {
        row.enabled = ProducerEnabled(row.fileName, row.enabled);
        row.table = new void*[row.tableSize]();
    }
    image::LinkWriters();
}

HwSystem::~HwSystem() {
    image::UnlinkWriters();
    devices_.deleteAll();
    devices_.clear();
    for (ProducerEntry& row : producers_) {
        delete[] row.table;
        row.table = nullptr;
        // A GenTL library stays initialised for the life of the process; its threads may still
        // run, so its code stays mapped.
        if (row.enabled && row.module && row.tableSize != kGenTlEntryPointCount) {
            platform::FreeLibrary(row.module);
            row.module = nullptr;
        }
    }
    for (auto& producer : pathProducers_) {
        delete[] producer->row.table;
        producer->row.table = nullptr;
    }
}

void HwSystem::SetFirewallPolicy(std::unique_ptr<platform::FirewallPolicy> policy) {
    firewall_ = std::move(policy);
}

void HwSystem::EnsureDiscovered() {
    if (discovered_) return;
    Discover();
    discovered_ = true;
}

void HwSystem::Discover() {
    const std::string exe = platform::ExecutablePath();
    const size_t slash = exe.rfind('/');
    programDir_ = slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);
    programFileName_ = slash == std::string::npos ? exe : exe.substr(slash + 1);

    // The rule names the program by its real path, so that it matches wherever it is started.
    if (firewall_) {
        int32_t status = RegisterFirewall(*firewall_, kApplicationName, exe);
        ReportFirewallStatus(status, kApplicationName);
    }

    for (ProducerEntry& row : producers_) {
        if (!row.enabled) continue;
        std::fputs(row.fileName, stdout);
        std::fflush(stdout);
        const std::string path = programDir_ + row.fileName;
        row.discover(&devices_, path.c_str(), row.kind, row.table, &row.module);
        LinkOptionalCalls(row);
    }
    DiscoverSearchPath();
}

void HwSystem::DiscoverSearchPath() {
    const char* searchPath = std::getenv("GENICAM_GENTL64_PATH");
    if (!searchPath || !*searchPath) return;
    // A table row's file is that row's, even when the search path names its folder too.
    std::vector<std::string> tableFiles;
    for (const ProducerEntry& row : producers_) {
        if (!row.enabled) continue;
        std::error_code error;
        tableFiles.push_back(
            std::filesystem::weakly_canonical(programDir_ + row.fileName, error).string());
    }
    for (const std::string& path : GenTlPathProducers(searchPath, tableFiles)) {
        auto producer = std::make_unique<PathProducer>();
        producer->path = path;
        ProducerEntry& row = producer->row;
        row = {producer->path.c_str(), kKindGenTlPath, true, kGenTlEntryPointCount, DiscoverGenTL};
        row.table = new void*[row.tableSize]();
        std::fputs(path.c_str(), stdout);
        std::fflush(stdout);
        const int result = row.discover(&devices_, path.c_str(), row.kind, row.table, &row.module);
        if (result == -1003)
            platform::DebugPrintf("%s is not a GenTL producer; skipped\n", path.c_str());
        pathProducers_.push_back(std::move(producer));
    }
}

void HwSystem::LinkOptionalCalls(ProducerEntry& row) {
    if (row.tableSize != kHwEntryPointCount || !row.module) return;
    BindOptionalCalls(row);
    for (HwDescriptor* d : devices_)
        if (d->calls == row.table) d->optional = &row.optional;
}

int HwSystem::RebuildRow(const void* calls) {
    const auto rowOf = [this](const HwDescriptor* d) {
        size_t i = 0;
        while (i < producers_.size() && producers_[i].table != d->calls)
            ++i;
        return i; // kProducerCount: a device of no row
    };
    size_t target = kProducerCount;
    for (size_t i = 0; i < producers_.size(); ++i)
        if (calls && producers_[i].table == calls) target = i;
    if (target == kProducerCount) return -1003;
    ProducerEntry& row = producers_[target];

    DeviceList fresh;
    const std::string path = programDir_ + row.fileName;
    if (int status = RediscoverRow(&fresh, row, path.c_str())) return status;

    // The row's old entries: those of open devices are kept, the others go aside.
    std::vector<HwDescriptor*> next;
    std::vector<HwDescriptor*> held;
    {
        MutexLocker entries(EntryLock());
        for (HwDescriptor* d : devices_) {
            if (rowOf(d) != target)
                next.push_back(d);
            else if (d->inUse)
                held.push_back(d);
            else
                retired_.emplace_back(d);
        }
    }
    // The row's new entries, in the producer's order; an open device's entry stands in for the
    // new entry of its name, and open devices the producer no longer lists follow.
    for (HwDescriptor* d : fresh) {
        auto same = std::find_if(held.begin(), held.end(),
                                 [d](const HwDescriptor* h) { return h->name == d->name; });
        if (same != held.end()) {
            next.push_back(*same);
            held.erase(same);
            delete d;
        } else {
            d->optional = &row.optional;
            next.push_back(d);
        }
    }
    fresh.clear();
    next.insert(next.end(), held.begin(), held.end());
    std::stable_sort(
        next.begin(), next.end(),
        [&rowOf](const HwDescriptor* a, const HwDescriptor* b) { return rowOf(a) < rowOf(b); });

    HwLockGuard guard(devices_.lock());
    devices_.clear();
    for (HwDescriptor* d : next)
        devices_.push_back(d);
    return 0;
}

HwSystem& System() {
    static HwSystem system;
    return system;
}

namespace {
// Built when the library is loaded, as the one registry of the process.
[[maybe_unused]] HwSystem& gSystemAtLoad = System();
} // namespace

} // namespace tarsel

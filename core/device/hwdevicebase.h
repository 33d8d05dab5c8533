// HwDeviceBase: what every device class shares: the port, the node map and its description,
// the feature list, the change callbacks and the poller.
//
// HwDeviceT<Port, Calls> only adds which port class it creates.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "core/device/grabberfile.h"
#include "core/device/hwdevice.h"
#include "core/device/hwfeature.h"
#include "core/ioDriver/hwport.h"
#include "core/base/hwdescriptor.h"
#include "core/base/hwvector.h"
#include "genicam/nodemapref.h"
#include "platform/thread.h"

namespace tarsel {

class IOCallback;
class ClPort;

// Everything the poller thread uses. Shared between the device and its poller, so that a poller
// that does not stop in time can finish on its own: the last holder releases the node map,
// features and port, in that order, and only then frees the device-list entry.
struct DeviceSession {
    DeviceSession();
    ~DeviceSession();

    genicam::NodeMapRef nodeMap{"Device"};
    HwVector<HwFeature> features;   // owned, in list order
    HwVector<IOCallback> callbacks; // owned, one per polled feature
    std::unique_ptr<HwPort> port;
    std::string xml;
    std::string deviceId;              // Camera Link: the probed device identifier
    HwDescriptor* heldEntry = nullptr; // set while this session holds the entry's inUse flag

    // Callbacks of polled features check this (under notifyMutex) before reporting, so that
    // nothing is reported once the device is closed.
    std::atomic<bool> silenced{false};
    Mutex notifyMutex; // held while a polled change is reported
    // Set, once, when the device stopped answering (the watch thread reported it).
    std::atomic<bool> lost{false};
};

// Whether the device of list entry `entry` answers: 0 when an open device holds the entry and
// still answers, or when its producer finds it (HWDevicePresent, or an open and close when the
// entry is free); GC_ERR_TIMEOUT when it does not answer; GC_ERR_NOT_IMPLEMENTED when a lost
// device holds the entry and its producer cannot look without opening it.
int EntryPresent(HwDescriptor& entry);

// One change callback of a polled feature: reports changes of the feature's node with event 0.
class IOCallback {
public:
    IOCallback(HwFeature* feature, FeatureNotify notify, void* context, DeviceSession& session);
    IOCallback(const IOCallback&) = delete;
    IOCallback& operator=(const IOCallback&) = delete;
    // Deregisters the node callback.
    virtual ~IOCallback();

    HwFeature* feature;
    FeatureNotify notify;
    void* context;
    genicam::CallbackHandle handle = 0;

private:
    void Changed();
    DeviceSession& session_;
};

class HwDeviceBase;

// Collects, on the thread that creates it and while it lives, the features of one device whose
// nodes the node map invalidates: what a write there changed (values, limits, access modes).
// The node map reports changes on the thread that caused them, so the poller's changes never
// reach a collector of the writing thread.
class ChangeCollector {
public:
    // A null device collects nothing.
    explicit ChangeCollector(HwDeviceBase* device);
    ~ChangeCollector();
    ChangeCollector(const ChangeCollector&) = delete;
    ChangeCollector& operator=(const ChangeCollector&) = delete;

    // Positions in the device's feature list, ascending, each once.
    std::vector<uint32_t> Take();

    // Called by a feature's node callback: `owner` names the device's session.
    static void Record(const void* owner, uint32_t position);

private:
    const void* owner_;
    std::vector<uint32_t> positions_;
    ChangeCollector* previous_; // a collector of an outer write on this thread
};

class HwDeviceBase : public HwDevice {
public:
    HwDeviceBase(HwDescriptor& entry, FeatureNotify notify, void* context);
    // Stops the poller, deregisters the callbacks, destroys the node map and the features,
    // releases the port and frees the entry (if this device held it).
    ~HwDeviceBase() override;

    // The streams' seam.
    HwDescriptor& Descriptor() override { return entry_; }
    void* DeviceHandle() override;
    void* ControlHandle() override;
    bool HasFeature(const char* name) override;
    int ReadFeatureInteger(const char* name, int64_t* value) override;
    int WriteFeatureInteger(const char* name, int64_t value) override;
    int ExecuteFeature(const char* name) override;

    // True once Open succeeded.
    bool IsOpen() const { return open_; }

    std::string& Xml() { return session_->xml; }
    std::string& DeviceId() { return session_->deviceId; }
    genicam::NodeMapRef& NodeMap() { return session_->nodeMap; }
    HwVector<HwFeature>& Features() { return session_->features; }
    HwPort* Port() { return session_->port.get(); }
    FeatureNotify Notify() const { return notify_; }
    void* Context() const { return context_; }
    // Identifies this device's node map to a ChangeCollector; never dereferenced there.
    const void* ChangeOwner() const { return session_.get(); }

    // First feature of the list with exactly this name; null when none.
    HwFeature* FindFeature(const char* name);

protected:
    // Claims the entry, creates the port with `makePort`, opens it and builds the node map.
    template <class MakePort> int OpenWith(MakePort makePort) {
        const int claimed = ClaimEntry();
        if (claimed != 0) return claimed;
        int result = GC_ERR_NOT_INITIALIZED;
        try {
            session_->port = makePort();
            result = OpenPort();
        } catch (...) {
            result = GC_ERR_NOT_INITIALIZED;
        }
        if (result != 0) ReleaseOpenFailure();
        return result;
    }

private:
    int ClaimEntry();
    int OpenPort();
    void ReleaseOpenFailure();
    // Steps after the port connected the node map, in this order.
    void BuildFeatureList();
    void BuildDependentLists();
    void WatchChanges();
    void SetUpPolling();
    void AddFeatureTree(genicam::INode* node);
    void StartPoller();
    void StartWatch();
    void StopThreads();

    HwDescriptor& entry_;
    FeatureNotify notify_;
    void* context_;
    bool open_ = false;
    std::shared_ptr<DeviceSession> session_;
    std::unique_ptr<platform::StoppableThread> poller_; // null when nothing is polled
    std::unique_ptr<platform::StoppableThread> watch_;  // liveness of an open device
};

// The device class of one port type; `Calls` is the producer row's entry-point table.
template <class PortClass, class Calls> class HwDeviceT final : public HwDeviceBase {
public:
    using HwDeviceBase::HwDeviceBase;
    ~HwDeviceT() override = default;

    int Open() override {
        auto* calls = static_cast<Calls*>(Descriptor().calls);
        if (!calls) return GC_ERR_NOT_INITIALIZED;
        return OpenWith([calls] { return std::make_unique<PortClass>(calls); });
    }

    // Camera Link cameras name their frame grabber's configuration file.
    void ConfigFileName(char (&name)[256]) override {
        if constexpr (std::is_same_v<PortClass, ClPort>)
            ChooseGrabberFile(this, Descriptor().kind, name);
    }
};

// The poller's period and its bounded stop.
inline constexpr int kPollPeriodMs = 100;
inline constexpr int kPollerStopMs = 2000;
// Liveness: the watch looks this often whether the port was lost, and reads the device itself
// when nothing answered for kLivenessIdleMs; a lost device is reported well within 2 s.
inline constexpr int kWatchStepMs = 100;
inline constexpr int kLivenessIdleMs = 500;

} // namespace tarsel

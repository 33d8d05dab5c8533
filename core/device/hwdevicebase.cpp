#include "core/device/hwdevicebase.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>
#include <utility>

#include "core/base/hwdescriptor.h"
#include "genicam/genapi.h"
#include "platform/debug.h"

namespace tarsel {

Mutex& EntryLock() {
    static Mutex lock;
    return lock;
}

namespace {

// The sessions of open devices by the entry each holds; guarded by EntryLock. A session leaves
// it first thing when it is destroyed.
std::map<const HwDescriptor*, DeviceSession*>& Holders() {
    static std::map<const HwDescriptor*, DeviceSession*> holders;
    return holders;
}

const char kNoFeature[] = "";

void DebugException(const std::exception& e) {
    platform::DebugPrintf("%s\n", e.what());
}

// Sleeps `ms` in short steps, so that a stop request is noticed at once.
void PauseWhileRunning(const std::atomic<bool>& run, int ms) {
    for (int slept = 0; slept < ms && run.load(); slept += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Polling time of a feature: that of the first reading child, going down through first
// reading children while the time is -1.
int64_t PollingTimeOf(genicam::INode* node) {
    int64_t time = -1;
    for (genicam::INode* at = node; at && !at->GetChildren().empty();) {
        at = at->GetChildren().front();
        time = at->GetPollingTime();
        if (time != -1) break;
    }
    return time;
}

void AppendSelected(HwDeviceBase& device, HwFeature& feature, genicam::INode* node) {
    auto* selector = dynamic_cast<genicam::ISelector*>(node);
    if (!selector || !selector->IsSelector()) return;
    for (genicam::INode* selected : selector->GetSelectedFeatures()) {
        if (HwFeature* dependent = device.FindFeature(selected->GetName().c_str())) {
            HwLockGuard guard(feature.dependents.lock());
            feature.dependents.push_back(dependent);
        }
    }
}

} // namespace

namespace {
thread_local ChangeCollector* tCollector = nullptr;
} // namespace

ChangeCollector::ChangeCollector(HwDeviceBase* device)
    : owner_(device ? device->ChangeOwner() : nullptr), previous_(tCollector) {
    tCollector = this;
}

ChangeCollector::~ChangeCollector() {
    tCollector = previous_;
}

std::vector<uint32_t> ChangeCollector::Take() {
    std::sort(positions_.begin(), positions_.end());
    positions_.erase(std::unique(positions_.begin(), positions_.end()), positions_.end());
    return std::exchange(positions_, {});
}

void ChangeCollector::Record(const void* owner, uint32_t position) {
    ChangeCollector* c = tCollector;
    if (c && owner && c->owner_ == owner) c->positions_.push_back(position);
}

DeviceSession::DeviceSession() = default;

DeviceSession::~DeviceSession() {
    if (heldEntry) {
        MutexLocker guard(EntryLock());
        Holders().erase(heldEntry);
    }
    callbacks.deleteAll();
    callbacks.clear();
    nodeMap.Destroy();
    features.deleteAll();
    features.clear();
    port.reset(); // releases the producer's handles
    if (heldEntry) {
        MutexLocker guard(EntryLock());
        heldEntry->inUse = false;
    }
}

IOCallback::IOCallback(HwFeature* f, FeatureNotify n, void* c, DeviceSession& session)
    : feature(f), notify(n), context(c), session_(session) {
    handle = feature->node->RegisterCallback([this](genicam::INode*) { Changed(); });
}

IOCallback::~IOCallback() {
    if (handle && feature && feature->node) feature->node->DeregisterCallback(handle);
}

void IOCallback::Changed() {
    MutexLocker guard(session_.notifyMutex);
    if (notify && !session_.silenced.load())
        notify(TARSEL_EVENT_POLLED, feature->name.c_str(), context);
}

HwDeviceBase::HwDeviceBase(HwDescriptor& entry, FeatureNotify notify, void* context)
    : entry_(entry), notify_(notify), context_(context),
      session_(std::make_shared<DeviceSession>()) {}

HwDeviceBase::~HwDeviceBase() {
    StopThreads();
    session_.reset(); // the threads hold their own reference while they still run
    notify_ = nullptr;
    context_ = nullptr;
}

void HwDeviceBase::StopThreads() {
    if (poller_ || watch_) {
        session_->silenced = true;
        // Wait for a report in progress to finish (bounded: a report only posts).
        const auto limit =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kPollerStopMs);
        while (std::chrono::steady_clock::now() < limit) {
            if (session_->notifyMutex.try_lock()) {
                session_->notifyMutex.unlock();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    if (poller_) poller_->RequestStop();
    if (watch_) {
        if (!watch_->Stop(kPollerStopMs))
            platform::DebugOutput("device watch did not stop in time; it releases the device\n");
        watch_.reset();
    }
    if (poller_) {
        if (!poller_->Stop(kPollerStopMs))
            platform::DebugOutput("poller did not stop in time; it releases the device\n");
        poller_.reset();
    }
}

void* HwDeviceBase::DeviceHandle() {
    return session_->port ? session_->port->DeviceHandle() : nullptr;
}

void* HwDeviceBase::ControlHandle() {
    return session_->port ? session_->port->ControlHandle() : nullptr;
}

int HwDeviceBase::ClaimEntry() {
    MutexLocker guard(EntryLock());
    if (entry_.inUse) return GC_ERR_RESOURCE_IN_USE;
    entry_.inUse = true;
    session_->heldEntry = &entry_;
    Holders()[&entry_] = session_.get();
    return 0;
}

int HwDeviceBase::OpenPort() {
    if (!session_->port) return GC_ERR_NOT_INITIALIZED;
    const int opened = session_->port->Open(Descriptor(), &session_->xml);
    session_->deviceId = session_->port->DeviceId();
    if (opened != 0) return GC_ERR_NOT_INITIALIZED;
    if (session_->port->ConnectNodeMap(session_->nodeMap, session_->xml) != 0)
        return GC_ERR_NOT_INITIALIZED;
    try {
        BuildFeatureList();
        BuildDependentLists();
        WatchChanges();
        SetUpPolling();
    } catch (const std::exception& e) {
        platform::DebugPrintf("%s\n", e.what());
        return GC_ERR_NOT_INITIALIZED;
    }
    if (session_->port->CanTellLoss()) StartWatch();
    open_ = true;
    return 0;
}

void HwDeviceBase::ReleaseOpenFailure() {
    StopThreads();
    session_ = std::make_shared<DeviceSession>(); // the old session frees the entry
    open_ = false;
}

HwFeature* HwDeviceBase::FindFeature(const char* name) {
    if (!name) return nullptr;
    for (HwFeature* f : session_->features)
        if (f->name == name) return f;
    return nullptr;
}

void HwDeviceBase::AddFeatureTree(genicam::INode* node) {
    auto feature = std::make_unique<HwFeature>(this, node->GetName(), node);
    if (auto* category = dynamic_cast<genicam::ICategory*>(node);
        category && node->GetPrincipalInterfaceType() == genicam::intfICategory) {
        // This category and everything below it are the frame grabber's business.
        if (node->GetDisplayName() == "BootstrapCoaXPress") {
            feature->node = nullptr;
            return;
        }
        {
            HwLockGuard guard(session_->features.lock());
            session_->features.push_back(feature.release());
        }
        for (genicam::INode* child : category->GetFeatures())
            AddFeatureTree(child);
        return;
    }
    if (RefreshFeature(feature.get(), false) < 0) {
        feature->node = nullptr;
        return;
    }
    HwLockGuard guard(session_->features.lock());
    session_->features.push_back(feature.release());
}

void HwDeviceBase::BuildFeatureList() {
    genicam::INode* root = session_->nodeMap.GetNode("Root");
    if (!root) genicam::Throw<genicam::PropertyException>("the description has no node 'Root'");
    AddFeatureTree(root);
}

void HwDeviceBase::BuildDependentLists() {
    static const char* const kAcquisitionDependents[] = {"UserLoad", "Width", "Height", "Binning",
                                                         "PixelFormat"};
    for (HwFeature* f : session_->features) {
        if (f->node->GetPrincipalInterfaceType() == genicam::intfICategory) continue;
        AppendSelected(*this, *f, f->node);
        for (genicam::INode* child : f->node->GetChildren())
            AppendSelected(*this, *f, child);
        if (f->name == "AcquisitionStart" || f->name == "AcquisitionStop") {
            for (const char* name : kAcquisitionDependents) {
                if (HwFeature* dependent = FindFeature(name)) {
                    HwLockGuard guard(f->dependents.lock());
                    f->dependents.push_back(dependent);
                }
            }
        }
    }
}

void HwDeviceBase::WatchChanges() {
    // One node callback per feature that tells a collector of the writing thread its position.
    // The callbacks go with the node map, which is destroyed before the features; they only
    // compare the owner and never touch the device, so a session that outlives its device
    // (a poller that did not stop in time) is safe.
    const void* owner = ChangeOwner();
    uint32_t position = 0;
    for (HwFeature* f : session_->features) {
        const uint32_t at = position++;
        if (f->node->GetPrincipalInterfaceType() == genicam::intfICategory) continue;
        f->node->RegisterCallback(
            [owner, at](genicam::INode*) { ChangeCollector::Record(owner, at); });
    }
}

void HwDeviceBase::SetUpPolling() {
    DeviceSession& session = *session_;
    for (HwFeature* f : session.features) {
        if (f->node->GetPrincipalInterfaceType() == genicam::intfICategory) continue;
        if (PollingTimeOf(f->node) <= 0) continue;
        auto callback = std::make_unique<IOCallback>(f, notify_, context_, session);
        HwLockGuard guard(session.callbacks.lock());
        session.callbacks.push_back(callback.release());
    }
    if (!session.callbacks.empty()) StartPoller();
}

void HwDeviceBase::StartPoller() {
    poller_ = std::make_unique<platform::StoppableThread>();
    // The body holds the session: if a stop times out, the session outlives the device and is
    // released by the poller when it ends.
    std::shared_ptr<DeviceSession> session = session_;
    const bool started = poller_->Start([session](const std::atomic<bool>& run) {
        while (run.load()) {
            try {
                // A lost device is not polled: every read would fail.
                const HwPort* port = session->port.get();
                auto* locked = session->nodeMap.Get<genicam::IInteger>("TLParamsLocked");
                if (port && !port->Lost() && (!locked || locked->GetValue() == 0))
                    session->nodeMap.Poll(kPollPeriodMs);
            } catch (const std::exception& e) {
                DebugException(e);
            }
            PauseWhileRunning(run, kPollPeriodMs);
        }
    });
    if (!started) {
        platform::DebugOutput("poller thread could not start\n");
        poller_.reset();
    }
}

void HwDeviceBase::StartWatch() {
    watch_ = std::make_unique<platform::StoppableThread>();
    std::shared_ptr<DeviceSession> session = session_;
    const FeatureNotify notify = notify_;
    void* const context = context_;
    const bool started = watch_->Start([session, notify, context](const std::atomic<bool>& run) {
        while (run.load()) {
            PauseWhileRunning(run, kWatchStepMs);
            HwPort* port = session->port.get();
            if (!run.load() || !port) break;
            if (!port->Lost() && port->QuietFor(std::chrono::milliseconds(kLivenessIdleMs))) {
                try {
                    port->Probe();
                } catch (const std::exception& e) {
                    DebugException(e);
                }
            }
            if (!port->Lost()) continue;
            session->lost = true;
            MutexLocker guard(session->notifyMutex);
            if (notify && !session->silenced.load())
                notify(TARSEL_EVENT_DEVICE_LOST, kNoFeature, context);
            break;
        }
    });
    if (!started) {
        platform::DebugOutput("device watch thread could not start\n");
        watch_.reset();
    }
}

int EntryPresent(HwDescriptor& entry) {
    {
        MutexLocker guard(EntryLock());
        const auto it = Holders().find(&entry);
        if (it != Holders().end() && !it->second->lost.load()) return 0;
        if (it != Holders().end() && !(entry.optional && entry.optional->HWDevicePresent))
            return GC_ERR_NOT_IMPLEMENTED;
    }
    if (entry.optional && entry.optional->HWDevicePresent)
        return entry.optional->HWDevicePresent(entry.index) == 0 ? 0 : GC_ERR_TIMEOUT;
    // A free entry of a producer that cannot look: the device answers when it opens.
    auto* calls = static_cast<jx_calls*>(entry.calls);
    if (!calls || !calls->HWOpenDevice || !calls->HWDevClose || entry.portClass == 2)
        return GC_ERR_NOT_IMPLEMENTED;
    {
        MutexLocker guard(EntryLock());
        if (entry.inUse) return GC_ERR_RESOURCE_IN_USE;
        entry.inUse = true;
    }
    void* device = nullptr;
    void* control = nullptr;
    const int opened = calls->HWOpenDevice(entry.index, &device, &control);
    if (device || control) calls->HWDevClose(device, control);
    MutexLocker guard(EntryLock());
    entry.inUse = false;
    return opened == 0 && control ? 0 : GC_ERR_TIMEOUT;
}

// --- the streams' seam ---------------------------------------------------------------------

bool HwDeviceBase::HasFeature(const char* name) {
    if (!open_ || !name) return false;
    try {
        return genicam::IsImplemented(session_->nodeMap.GetNode(name));
    } catch (const std::exception& e) {
        DebugException(e);
        return false;
    }
}

int HwDeviceBase::ReadFeatureInteger(const char* name, int64_t* value) {
    if (!open_ || !name || !value) return GC_ERR_NOT_IMPLEMENTED;
    try {
        genicam::INode* node = session_->nodeMap.GetNode(name);
        if (!node) return GC_ERR_NOT_IMPLEMENTED;
        if (!genicam::IsReadable(node)) return GC_ERR_ACCESS_DENIED;
        if (auto* i = dynamic_cast<genicam::IInteger*>(node)) {
            *value = i->GetValue();
        } else if (auto* e = dynamic_cast<genicam::IEnumeration*>(node)) {
            *value = e->GetIntValue();
        } else if (auto* b = dynamic_cast<genicam::IBoolean*>(node)) {
            *value = b->GetValue() ? 1 : 0;
        } else {
            return GC_ERR_INVALID_PARAMETER;
        }
        return 0;
    } catch (const std::exception& e) {
        DebugException(e);
        return GC_ERR_NOT_IMPLEMENTED;
    }
}

int HwDeviceBase::WriteFeatureInteger(const char* name, int64_t value) {
    if (!open_ || !name) return GC_ERR_NOT_IMPLEMENTED;
    try {
        genicam::INode* node = session_->nodeMap.GetNode(name);
        if (!node) return GC_ERR_NOT_IMPLEMENTED;
        if (!genicam::IsWritable(node)) return GC_ERR_ACCESS_DENIED;
        if (auto* i = dynamic_cast<genicam::IInteger*>(node)) {
            i->SetValue(value, true);
        } else if (auto* e = dynamic_cast<genicam::IEnumeration*>(node)) {
            e->SetIntValue(value, true);
        } else if (auto* b = dynamic_cast<genicam::IBoolean*>(node)) {
            b->SetValue(value != 0, true);
        } else {
            return GC_ERR_INVALID_PARAMETER;
        }
        return 0;
    } catch (const std::exception& e) {
        DebugException(e);
        return GC_ERR_INVALID_PARAMETER;
    }
}

int HwDeviceBase::ExecuteFeature(const char* name) {
    if (!open_ || !name) return GC_ERR_NOT_IMPLEMENTED;
    // A listed command goes the way of a caller's write: completion wait, dependents re-read.
    HwFeature* feature = FindFeature(name);
    if (feature && dynamic_cast<genicam::ICommand*>(feature->node)) {
        int one = 1;
        size_t size = sizeof one;
        return SetFeatureValue(feature, &one, &size);
    }
    try {
        auto* command = session_->nodeMap.Get<genicam::ICommand>(name);
        if (!command) return GC_ERR_NOT_IMPLEMENTED;
        if (!genicam::IsWritable(command)) return GC_ERR_ACCESS_DENIED;
        command->Execute(true);
        return 0;
    } catch (const std::exception& e) {
        DebugException(e);
        return GC_ERR_INVALID_PARAMETER;
    }
}

} // namespace tarsel

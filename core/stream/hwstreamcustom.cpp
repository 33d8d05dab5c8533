// HwStreamCustom<P>: a stream fed by a producer plug-in, and StreamNew's choice of class.
//
// The plug-in receives this object as its stream handle and edits the shared lists itself; the
// core only calls the entry points in the contract's order. Entry points a plug-in does not
// export are null in its table and are skipped (a missing event call makes every pop time out).
#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>
#include <type_traits>

#include "core/device/hwdevice.h"
#include "core/stream/hwstream.h"
#include "core/base/hwdescriptor.h"
#include "platform/debug.h"

template <typename P> int HwStreamCustom<P>::Check(State state, Op op) {
    switch (op) {
    case Op::Run:
        if (state == State::Running) return GC_ERR_RESOURCE_IN_USE;
        // The data stream was closed by the stop: a new stream is needed.
        if (state == State::Closed) return GC_ERR_NOT_INITIALIZED;
        return GC_ERR_SUCCESS;
    case Op::Stop:
        return state == State::Running ? GC_ERR_SUCCESS : GC_ERR_RESOURCE_IN_USE;
    }
    return GC_ERR_ERROR;
}

template <typename P>
HwStreamCustom<P>::HwStreamCustom(HwDevice* device_, StreamCallbackFn callback_, void* userData_)
    : HwStreamBase(device_, callback_, userData_) {
    tarsel::HwDescriptor& entry = device->Descriptor();
    calls = static_cast<const jx_calls*>(entry.calls);
    if (entry.optional) statistics_ = entry.optional->HWDSGetStatistics;
    deviceHandle = device->DeviceHandle();
    controlHandle = device->ControlHandle();
    readyEvent = new HwEvent(false);
    char configFile[256] = {};
    if constexpr (std::is_same_v<P, tarsel::ClPort>) device->ConfigFileName(configFile);
    configFile[255] = '\0';
    // The status is not checked: a stream whose data stream did not open yields no images.
    if (calls && calls->HWDevOpenDataStream)
        calls->HWDevOpenDataStream(this, entry.index, configFile, deviceHandle, controlHandle);
}

template <typename P> HwStreamCustom<P>::~HwStreamCustom() {
    // A stream deleted while running is stopped first; one never run still closes its data
    // stream, so the plug-in releases its SDK objects before this record goes away.
    if (state_ == State::Running)
        Stop();
    else if (state_ == State::Idle)
        closeDataStream();
    StopCallbackThread();
    delete readyEvent;
    readyEvent = nullptr;
}

template <typename P> int64_t HwStreamCustom<P>::featureOrZero(const char* name) {
    int64_t value = 0;
    if (!device->HasFeature(name) || device->ReadFeatureInteger(name, &value) != GC_ERR_SUCCESS)
        return 0;
    return value;
}

template <typename P> void HwStreamCustom<P>::closeDataStream() {
    if (calls && calls->HWDSClose) calls->HWDSClose(this);
    state_ = State::Closed;
}

template <typename P> int HwStreamCustom<P>::Run() {
    if (int status = Check(state_, Op::Run)) return status;
    const int64_t width = featureOrZero("Width");
    const int64_t height = featureOrZero("Height");
    const int64_t pixelFormat = featureOrZero("PixelFormat");
    if (calls && calls->HWDSAnnounceBuffer)
        calls->HWDSAnnounceBuffer(this, static_cast<uint64_t>(pixelFormat),
                                  static_cast<uint64_t>(width), static_cast<uint64_t>(height));
    if (!calls || !calls->HWDSStartAcquisition) return GC_ERR_NOT_IMPLEMENTED;
    if (int status = calls->HWDSStartAcquisition(this)) return status;
    SetRunning(true);
    state_ = State::Running;
    if (device->HasFeature("TLParamsLocked")) device->WriteFeatureInteger("TLParamsLocked", 1);
    int result = GC_ERR_SUCCESS;
    if (device->HasFeature("AcquisitionStart")) result = device->ExecuteFeature("AcquisitionStart");
    StartCallbackThread();
    return result;
}

template <typename P> int HwStreamCustom<P>::Stop() {
    if (int status = Check(state_, Op::Stop)) return status;
    int result = GC_ERR_SUCCESS;
    if (device->HasFeature("AcquisitionStop")) result = device->ExecuteFeature("AcquisitionStop");
    // The callback thread stops before the data stream closes, so that no pop is inside the
    // plug-in while it releases its objects.
    StopCallbackThread();
    closeDataStream();
    SetRunning(false);
    if (device->HasFeature("TLParamsLocked")) device->WriteFeatureInteger("TLParamsLocked", 0);
    ResetFrameCounter();
    DestroyBuffers();
    return result;
}

template <typename P> HwBuffer* HwStreamCustom<P>::Pop(uint64_t timeoutMs) {
    if (!calls || !calls->HWEventGetData) {
        // Without the entry point every pop is a time-out; keep the caller's pacing.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<uint64_t>(timeoutMs, 1000)));
        return nullptr;
    }
    HwEventRecord record{0, nullptr};
    size_t size = sizeof record;
    const auto timeout = static_cast<uint32_t>(std::min<uint64_t>(timeoutMs, UINT32_MAX));
    const int status = calls->HWEventGetData(this, &record, &size, timeout);
    if (status < 0 || status == GC_ERR_TIMEOUT) return nullptr;
    return record.buffer;
}

template <typename P> void HwStreamCustom<P>::Push(HwBuffer* buffer) {
    if (!buffer) return;
    // A buffer pushed twice before its announce is kept once.
    if (buffer->handle == 0) Accept(buffer);
    if (calls && calls->HWDSQueueBuffer) calls->HWDSQueueBuffer(this, buffer);
}

template <typename P> int HwStreamCustom<P>::Statistics(TarselStreamStatistics* statistics) {
    if (!statistics_) return GC_ERR_NOT_IMPLEMENTED;
    // A plug-in built before a counter was added leaves it at zero.
    if (statistics) *statistics = TarselStreamStatistics{};
    return statistics_(this, statistics);
}

template class HwStreamCustom<tarsel::ClPort>;
template class HwStreamCustom<tarsel::U3Port>;
template class HwStreamCustom<tarsel::G1Port>;
template class HwStreamCustom<tarsel::CustomPort>;

namespace tarsel {

HwStream* NewStream(HwDevice* device, StreamCallbackFn callback, void* userData) {
    if (!device) return nullptr;
    try {
        switch (device->Descriptor().portClass) {
        case TARSEL_PORT_PRODUCTER:
            return new HwStreamProducter(device, callback, userData);
        case TARSEL_PORT_CAMERALINK:
            return new HwStreamCustom<tarsel::ClPort>(device, callback, userData);
        case TARSEL_PORT_USB3:
            return new HwStreamCustom<tarsel::U3Port>(device, callback, userData);
        case TARSEL_PORT_GIGE:
            return new HwStreamCustom<tarsel::G1Port>(device, callback, userData);
        case TARSEL_PORT_CUSTOM:
            return new HwStreamCustom<tarsel::CustomPort>(device, callback, userData);
        case TARSEL_PORT_GENTL:
            return new HwStreamConsumer<tarsel::ConsumerPort>(device, callback, userData);
        default:
            return nullptr;
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

} // namespace tarsel

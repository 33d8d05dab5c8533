// vidcap.cti: a camera whose images arrive over SDI at a capture card (sdk/qcap) and whose
// registers are reached over a serial port with a fixed 13-byte frame.
//
// Devices are the serial ports of the computer: discovery lists them, open opens one (the
// control handle is the port's object, there is no device handle), register access travels
// over it, and the camera's identification register names its description file. Images come
// from capture device 0 in the queue model: each frame's luma goes into the oldest free buffer
// of `queued`, which then waits in `announced` until HWEventGetData hands it out.
#include "vidcap.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gentl_codes.h"
#include "hwcommon.h"
#include "hwproducer.h"
#include "platform/debug.h"
#include "sdiserial.h"
#include "sdk/qcap/qcap.h"

namespace {

// What HWReadPort and HWWritePort return when the reply did not come back whole.
constexpr int kSerialFailure = -1;

// Register 1: six bytes that name the camera model; as text, twelve digits and a zero.
constexpr uint64_t kIdentificationRegister = 1;
constexpr size_t kIdentificationBytes = 6;
constexpr size_t kXmlNameBytes = 2 * kIdentificationBytes + 1;
// A read reply's data starts at byte 6; at most seven bytes of it are copied.
constexpr size_t kReplyData = 6;
constexpr size_t kMaxReadBytes = 7;
// A write request holds six data bytes; byte 12 is the checksum.
constexpr size_t kMaxWriteBytes = 6;

// The capture device the stream uses.
constexpr const char* kCaptureModel = "CY3014 USB";
constexpr uint32_t kCaptureIndex = 0;
constexpr int kPreviewFrames = 1;
constexpr int kNoAudio = 0;

// The process-wide port list, rebuilt by every discovery.
std::mutex gListMutex;
std::vector<vidcap::SerInfo> gPorts;

bool PortAt(int index, vidcap::SerInfo* info) {
    std::lock_guard<std::mutex> guard(gListMutex);
    if (index < 0 || static_cast<size_t>(index) >= gPorts.size()) return false;
    *info = gPorts[static_cast<size_t>(index)];
    return true;
}

qcap::Device* CaptureDevice(HwStream* stream) {
    return static_cast<qcap::Device*>(hwcommon::LoadSlot(stream->producerHandle));
}

void SetCaptureDevice(HwStream* stream, qcap::Device* device) {
    hwcommon::StoreSlot(stream->producerHandle, device);
}

int DeviceStatus(qcap::Status status) {
    switch (status) {
    case qcap::kOk:
        return GC_ERR_SUCCESS;
    case qcap::kInvalidArgument:
        return GC_ERR_NOT_INITIALIZED;
    default:
        return GC_ERR_ERROR;
    }
}

// One register transaction with its log lines.
bool Transact(vidcap::SerialObject* object, vidcap::Frame& frame, const char* requestText,
              const char* replyText) {
    platform::DebugOutput(vidcap::FrameLine(requestText, frame));
    const bool whole = object->Transact(frame);
    platform::DebugOutput(vidcap::FrameLine(replyText, frame));
    return whole;
}

bool ReadRegister(vidcap::SerialObject* object, uint64_t address, vidcap::Frame* reply) {
    *reply = vidcap::ReadRequest(address);
    return Transact(object, *reply, "Read buffer:", "recv Read:");
}

// A sample time the card reports as a number of nanoseconds; out-of-range values are clamped.
uint64_t SampleTimestamp(double sampleTime) {
    if (!(sampleTime > 0)) return 0;
    if (sampleTime >= 18446744073709551615.0) return UINT64_MAX;
    return static_cast<uint64_t>(sampleTime);
}

} // namespace

namespace vidcap {

void OnVideoPreview(double sampleTime, uint8_t* frame, size_t length, void* context) {
    auto* stream = static_cast<HwStream*>(context);
    if (!stream || !hwcommon::Running(stream) || !stream->readyEvent) return;
    uint64_t frameId = 0;
    {
        HwLockGuard guard(stream->counterLock);
        frameId = static_cast<uint64_t>(stream->frameCounter++);
    }
    HwBuffer* buffer = hwcommon::RemoveFirst(stream->queued);
    if (!buffer) return;
    buffer->frameId = frameId;
    buffer->timestamp = SampleTimestamp(sampleTime);
    const size_t samples = std::min<uint64_t>(length / 2 + length % 2, buffer->size);
    auto* out = static_cast<uint8_t*>(buffer->data);
    if (frame && out)
        for (size_t i = 0; i < samples; ++i)
            out[i] = frame[2 * i];
    hwcommon::Append(stream->announced, buffer);
    stream->readyEvent->Set();
}

} // namespace vidcap

HW_EXPORT int HWDiscoveryDevices(int* count) {
    std::vector<vidcap::SerInfo> ports = vidcap::BuildPortList(vidcap::SystemPorts());
    size_t found = 0;
    {
        std::lock_guard<std::mutex> guard(gListMutex);
        gPorts = std::move(ports);
        found = gPorts.size();
    }
    platform::DebugPrintf("discovery:%d\n", static_cast<int>(found));
    if (found == 0 || !count) return GC_ERR_NOT_INITIALIZED;
    *count = static_cast<int>(std::min<size_t>(found, INT32_MAX));
    return GC_ERR_SUCCESS;
}

// Tarsel passes a zero-filled 512-byte buffer.
HW_EXPORT int HWEnsureGrabberServer(int index, char* text) {
    constexpr size_t kTextBytes = 512;
    vidcap::SerInfo info;
    if (!PortAt(index, &info)) return GC_ERR_INVALID_INDEX;
    if (!text) return GC_ERR_NOT_INITIALIZED;
    const size_t length = std::min(info.friendlyName.size(), kTextBytes - 1);
    std::memcpy(text, info.friendlyName.data(), length);
    text[length] = '\0';
    return GC_ERR_SUCCESS;
}

HW_EXPORT int HWOpenDevice(int index, void** deviceHandle, void** controlHandle) {
    vidcap::SerInfo info;
    if (!PortAt(index, &info)) return GC_ERR_INVALID_INDEX;
    if (!deviceHandle || !controlHandle) return GC_ERR_NOT_INITIALIZED;
    auto object = std::make_unique<vidcap::SerialObject>();
    std::string error;
    if (!object->Open(info.portName, &error)) {
        platform::DebugPrintf("%s\n", error.c_str());
        return GC_ERR_INVALID_INDEX;
    }
    *deviceHandle = nullptr;
    *controlHandle = object.release();
    return GC_ERR_SUCCESS;
}

HW_EXPORT int HWDevClose(void* /*deviceHandle*/, void* controlHandle) {
    auto* object = static_cast<vidcap::SerialObject*>(controlHandle);
    if (!object) return GC_ERR_SUCCESS;
    object->Close();
    delete object;
    return GC_ERR_SUCCESS;
}

// The text is built from the reply's bytes, so it is twelve hexadecimal digits whatever the
// camera sends. A failed read still gives the digits of what the reply holds. The size is known
// without the camera: a call that only asks for it reads nothing.
HW_EXPORT int HWGetXml(void* controlHandle, void* xml, size_t* size) {
    auto* object = static_cast<vidcap::SerialObject*>(controlHandle);
    if (!object || !size) return GC_ERR_INVALID_HANDLE;
    char** target = static_cast<char**>(xml);
    if (!target || !*target || *size < kXmlNameBytes) {
        *size = kXmlNameBytes;
        return GC_ERR_BUFFER_TOO_SMALL;
    }
    vidcap::Frame reply{};
    if (!ReadRegister(object, kIdentificationRegister, &reply))
        platform::DebugOutput("no whole reply to the identification register\n");
    static constexpr char kDigits[] = "0123456789ABCDEF";
    char* name = *target;
    for (size_t i = 0; i < kIdentificationBytes; ++i) {
        const uint8_t byte = reply[kReplyData + i];
        name[2 * i] = kDigits[byte >> 4];
        name[2 * i + 1] = kDigits[byte & 0x0F];
    }
    name[kXmlNameBytes - 1] = '\0';
    return GC_ERR_SUCCESS;
}

HW_EXPORT int HWReadPort(void* controlHandle, uint64_t address, void* buffer, size_t* length) {
    auto* object = static_cast<vidcap::SerialObject*>(controlHandle);
    if (!object) return GC_ERR_INVALID_HANDLE;
    if (!buffer || !length) return GC_ERR_INVALID_PARAMETER;
    vidcap::Frame reply{};
    const bool whole = ReadRegister(object, address, &reply);
    std::memcpy(buffer, reply.data() + kReplyData, std::min(*length, kMaxReadBytes));
    return whole ? GC_ERR_SUCCESS : kSerialFailure;
}

// A register value longer than the request's six data bytes is refused rather than sent cut.
HW_EXPORT int HWWritePort(void* controlHandle, uint64_t address, const void* buffer,
                          size_t* length) {
    auto* object = static_cast<vidcap::SerialObject*>(controlHandle);
    if (!object) return GC_ERR_INVALID_HANDLE;
    if (!length || (*length > 0 && !buffer)) return GC_ERR_INVALID_PARAMETER;
    if (*length > kMaxWriteBytes) {
        platform::DebugPrintf("write of %zu bytes at 0x%llx refused: at most %zu fit a request\n",
                              *length, static_cast<unsigned long long>(address), kMaxWriteBytes);
        return kSerialFailure;
    }
    vidcap::Frame frame =
        vidcap::WriteRequest(address, static_cast<const uint8_t*>(buffer), *length);
    object->PurgeInput();
    return Transact(object, frame, "write buffer:", "recv write:") ? GC_ERR_SUCCESS
                                                                   : kSerialFailure;
}

// The index, configuration name and handles are not used: images always come from capture
// device 0.
HW_EXPORT int HWDevOpenDataStream(HwStream* stream, int /*deviceIndex*/, const char* /*configFile*/,
                                  void* /*deviceHandle*/, void* /*controlHandle*/) {
    if (!stream) return GC_ERR_NOT_INITIALIZED;
    std::vector<uint64_t> ids;
    if (qcap::EnumerateDevices(&ids) == qcap::kOk)
        for (size_t i = 0; i < ids.size(); ++i)
            platform::DebugPrintf("Live#%02d = 0x%016llX\n", static_cast<int>(i),
                                  static_cast<unsigned long long>(ids[i]));
    if (ids.empty()) return GC_ERR_NOT_INITIALIZED;
    qcap::DeviceInfo info;
    if (qcap::GetDeviceInfo(kCaptureIndex, &info) != qcap::kOk) return GC_ERR_INVALID_INDEX;
    platform::DebugPrintf("0x%016llX\n", static_cast<unsigned long long>(info.id));
    qcap::Device* device = nullptr;
    if (qcap::CreateDevice(kCaptureModel, kCaptureIndex, nullptr, kPreviewFrames, kNoAudio,
                           &device) != qcap::kOk ||
        !device)
        return GC_ERR_INVALID_INDEX;
    if (qcap::RegisterVideoPreviewCallback(device, vidcap::OnVideoPreview, stream) != qcap::kOk) {
        qcap::Destroy(device);
        return GC_ERR_INVALID_INDEX;
    }
    SetCaptureDevice(stream, device);
    return GC_ERR_SUCCESS;
}

HW_EXPORT int HWDSStartAcquisition(HwStream* stream) {
    if (!stream) return GC_ERR_NOT_INITIALIZED;
    return DeviceStatus(qcap::Run(CaptureDevice(stream)));
}

HW_EXPORT int HWDSStopAcquisition(HwStream* stream) {
    if (!stream) return GC_ERR_NOT_INITIALIZED;
    return DeviceStatus(qcap::Stop(CaptureDevice(stream)));
}

// The device's stop returns after its last preview call, so nothing touches the stream once
// the device is gone.
HW_EXPORT int HWDSClose(HwStream* stream) {
    if (!stream) return GC_ERR_NOT_INITIALIZED;
    qcap::Device* device = CaptureDevice(stream);
    if (hwcommon::Running(stream)) {
        std::atomic_ref<uint8_t>(stream->running).store(0, std::memory_order_release);
        if (device) qcap::Stop(device);
    }
    if (device) {
        SetCaptureDevice(stream, nullptr);
        qcap::Destroy(device);
    }
    return GC_ERR_SUCCESS;
}

HW_EXPORT int HWDSAnnounceBuffer(HwStream* stream, uint64_t pixelFormat, uint64_t width,
                                 uint64_t height) {
    return hwcommon::QueueAnnounce(stream, pixelFormat, width, height);
}

HW_EXPORT int HWDSGetBufferInfo(HwStream* stream) {
    return stream ? GC_ERR_SUCCESS : GC_ERR_NOT_INITIALIZED;
}

// A filled buffer that is already waiting is handed out at once, and a wake that finds none
// waits on for the rest of the time-out: the ready event is auto-reset, so frames that completed
// between two waits leave one signal for several buffers, and a signal may outlive its buffer.
HW_EXPORT int HWEventGetData(HwStream* stream, void* record, size_t* size, uint32_t timeoutMs) {
    if (!stream || !record || !hwcommon::EventRecordSizeOk(size) || !stream->readyEvent)
        return GC_ERR_NOT_INITIALIZED;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    HwBuffer* buffer = nullptr;
    while (!(buffer =
                 hwcommon::Running(stream) ? hwcommon::RemoveFirst(stream->announced) : nullptr)) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || !stream->readyEvent->Wait(static_cast<uint64_t>(left.count())))
            return GC_ERR_TIMEOUT;
    }
    auto* words = static_cast<uintptr_t*>(record);
    words[0] = static_cast<uintptr_t>(buffer->index);
    words[1] = reinterpret_cast<uintptr_t>(buffer);
    return GC_ERR_SUCCESS;
}

HW_EXPORT int HWDSQueueBuffer(HwStream* stream, HwBuffer* buffer) {
    return hwcommon::QueueBuffer(stream, buffer);
}

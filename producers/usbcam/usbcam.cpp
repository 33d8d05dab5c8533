// usbcam.cti: USB3 Vision cameras for Tarsel, over the USB3 Vision library (sdk/u3v).
//
// The plug-in keeps no state of its own: the device and control channel live in the handles
// Tarsel passes back, the library's stream in the stream record's producerHandle. Buffers
// follow the queue model: free buffers wait in `queued` and each pop takes the oldest one and
// has the library place the next image straight into it.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "hwcommon.h"
#include "hwproducer.h"
#include "sdk/u3v/u3v.h"
#include "status_names.h"
#include "tarsel.h"

namespace {

constexpr int kSuccess = 0;
constexpr int kNotInitialized = -1002;
constexpr int kInvalidHandle = -1006;
constexpr int kInvalidParameter = -1009;
constexpr int kTimeout = -1011;
constexpr int kAbort = -1012;
constexpr int kInvalidIndex = -1017;
constexpr int kInvalidValue = -1019;

constexpr uint32_t kLogLevels = U3V_LOG_INFO | U3V_LOG_WARNING | U3V_LOG_ERROR;
constexpr uint32_t kStreamOpenTimeoutMs = 1000;
constexpr uint32_t kMinTransferSize = 0x40000;
constexpr uint32_t kUnlimitedFrames = 0xFFFFFFFF;
// The wait for one image; the caller's time-out is not used.
constexpr uint32_t kImageWaitMs = 1000;
// Long register writes go in pieces of this size.
constexpr int32_t kWritePiece = 512;
// The library takes 16-bit lengths; longer reads go in pieces of this size.
constexpr size_t kReadPiece = 0x8000;

// Device numbers of the library count from 1.
bool DeviceNumber(int index, uint16_t* number) {
    if (index < 0 || index >= 0xFFFF) return false;
    *number = static_cast<uint16_t>(index + 1);
    return true;
}

// A text field of the device record: at most its size less the terminating zero, even when the
// record lacks that zero.
template <size_t N> size_t FieldLength(const char (&field)[N]) {
    return strnlen(field, N - 1);
}

U3V_HSTREAM SdkStream(HwStream* stream) {
    return static_cast<U3V_HSTREAM>(hwcommon::LoadSlot(stream->producerHandle));
}

void SetSdkStream(HwStream* stream, U3V_HSTREAM sdk) {
    hwcommon::StoreSlot(stream->producerHandle, sdk);
}

// Takes the next frame number under counterLock.
uint64_t NextFrameId(HwStream* stream) {
    HwLockGuard guard(stream->counterLock);
    return static_cast<uint64_t>(stream->frameCounter++);
}

} // namespace

HW_EXPORT int HWDiscoveryDevices(int* count) {
    uint16_t found = 0;
    const U3V_STATUS status = U3V_DiscoveryDevices(&found);
    if (status != GENCP_SUCCESS) {
        usbcam::LogStatus("[Error] - U3V_DiscoveryDevices: %s\n", status);
        return kInvalidValue;
    }
    std::printf("[INFO] - Discovery\n");
    std::printf("[INFO] - Found %d devices\n", static_cast<int>(found));
    if (found == 0) {
        std::printf("[INFO] - No device found\n");
        std::fflush(stdout);
        return kNotInitialized;
    }
    std::fflush(stdout);
    if (!count) return kNotInitialized;
    *count = found;
    return kSuccess;
}

HW_EXPORT int HWEnsureGrabberServer(int index, char* text) {
    if (!text) return kNotInitialized;
    uint16_t number = 0;
    if (!DeviceNumber(index, &number)) return kInvalidIndex;
    U3V_DEVICE_INFO info{};
    const U3V_STATUS status = U3V_GetDeviceInfo(number, &info);
    if (status != GENCP_SUCCESS) {
        usbcam::LogStatus("[ERROR] - U3V_GetDeviceInfo: %s\n", status);
        return kInvalidIndex;
    }
    // Model and serial number joined by ";": at most 255 + 1 + 255 bytes and the zero, which
    // fits the 512 bytes Tarsel passes.
    const size_t model = FieldLength(info.modelName);
    const size_t serial = FieldLength(info.serialNumber);
    std::memcpy(text, info.modelName, model);
    text[model] = ';';
    std::memcpy(text + model + 1, info.serialNumber, serial);
    text[model + 1 + serial] = '\0';
    return kSuccess;
}

HW_EXPORT int HWOpenDevice(int index, void** deviceHandle, void** controlHandle) {
    if (!deviceHandle || !controlHandle) return kNotInitialized;
    *deviceHandle = nullptr;
    *controlHandle = nullptr;
    uint16_t number = 0;
    if (!DeviceNumber(index, &number)) return kInvalidIndex;
    U3V_DEVICE_INFO info{};
    U3V_STATUS status = U3V_GetDeviceInfo(number, &info);
    if (status != GENCP_SUCCESS) {
        usbcam::LogStatus("[ERROR] - U3V_GetDeviceInfo: %s\n", status);
        return kInvalidIndex;
    }
    info.devicePath[sizeof info.devicePath - 1] = '\0';
    U3V_HDEVICE device = nullptr;
    status = U3V_OpenDevice(info.devicePath, &device, usbcam::LogMessage, kLogLevels);
    if (status != GENCP_SUCCESS) {
        usbcam::LogStatus("[ERROR] - Open U3V_OpenDevice: %s\n", status);
        return kInvalidHandle;
    }
    std::printf("[INFO] - Init device %s\n", info.devicePath);
    std::fflush(stdout);
    U3V_HCONTROL control = nullptr;
    status = U3V_OpenControl(device, &control);
    if (status != GENCP_SUCCESS) {
        usbcam::LogStatus("[ERROR] - OpenDeviceControl: %s\n", status);
        if (device) U3V_CloseDevice(device);
        return kInvalidHandle;
    }
    *deviceHandle = device;
    *controlHandle = control;
    return kSuccess;
}

HW_EXPORT int HWDevClose(void* deviceHandle, void* controlHandle) {
    if (controlHandle) U3V_CloseControl(static_cast<U3V_HCONTROL>(controlHandle));
    if (deviceHandle) U3V_CloseDevice(static_cast<U3V_HDEVICE>(deviceHandle));
    return kSuccess;
}

// The description is handed out by pointer: the text stays the library's (valid until the
// control channel closes or reads it again) and nothing is copied here.
HW_EXPORT int HWGetXml(void* controlHandle, void* xml, size_t* size) {
    if (!controlHandle) return kInvalidHandle;
    if (!xml || !size) return kNotInitialized;
    const char* text = nullptr;
    uint32_t length = 0;
    if (U3V_ReadXml(static_cast<U3V_HCONTROL>(controlHandle), &text, &length, 0) != GENCP_SUCCESS ||
        !text)
        return kInvalidHandle;
    *static_cast<const char**>(xml) = text;
    *size = length;
    return kSuccess;
}

// Opens the library's stream and starts the camera's stream at once; images are then taken
// one by one inside HWEventGetData until HWDSClose.
HW_EXPORT int HWDevOpenDataStream(HwStream* stream, int /*deviceIndex*/, const char* /*configFile*/,
                                  void* deviceHandle, void* controlHandle) {
    if (!stream) return kNotInitialized;
    U3V_HSTREAM sdk = nullptr;
    const U3V_STATUS status =
        U3V_OpenStream(static_cast<U3V_HDEVICE>(deviceHandle),
                       static_cast<U3V_HCONTROL>(controlHandle), &sdk, kStreamOpenTimeoutMs);
    if (status != GENCP_SUCCESS) {
        usbcam::LogStatus("[ERROR] - U3V_OpenStream: %s\n", status);
        return kInvalidHandle;
    }
    uint32_t transfer = 0;
    if (U3V_GetTransferSize(sdk, &transfer) == GENCP_SUCCESS && transfer < kMinTransferSize)
        U3V_SetTransferSize(sdk, kMinTransferSize);
    const U3V_STATUS started = U3V_AcquisitionStart(sdk, kUnlimitedFrames);
    // Kept even when the start failed, so that HWDSClose releases it.
    SetSdkStream(stream, sdk);
    return started == GENCP_SUCCESS ? kSuccess : kInvalidHandle;
}

HW_EXPORT int HWDSClose(HwStream* stream) {
    if (!stream) return kNotInitialized;
    std::atomic_ref<uint8_t> running(stream->running);
    if (running.load(std::memory_order_acquire)) running.store(0, std::memory_order_release);
    U3V_HSTREAM sdk = SdkStream(stream);
    if (sdk) {
        uint32_t delivered = 0, lost = 0;
        U3V_AcquisitionStop(sdk, &delivered, &lost);
        U3V_CloseStream(sdk);
        SetSdkStream(stream, nullptr);
    }
    return kSuccess;
}

HW_EXPORT int HWDSAnnounceBuffer(HwStream* stream, uint64_t pixelFormat, uint64_t width,
                                 uint64_t height) {
    return hwcommon::QueueAnnounce(stream, pixelFormat, width, height);
}

// The camera streams from HWDevOpenDataStream to HWDSClose: nothing to do here.
HW_EXPORT int HWDSGetBufferInfo(HwStream* stream) {
    return stream ? kSuccess : kNotInitialized;
}
HW_EXPORT int HWDSStartAcquisition(HwStream* stream) {
    return stream ? kSuccess : kNotInitialized;
}
HW_EXPORT int HWDSStopAcquisition(HwStream* stream) {
    return stream ? kSuccess : kNotInitialized;
}

// Takes the oldest free buffer and waits up to 1000 ms for the library to place an image in
// it. No lock is held during the wait. A buffer that got no image goes back to the end of
// the queue, so no buffer is lost to a time-out.
HW_EXPORT int HWEventGetData(HwStream* stream, void* record, size_t* size, uint32_t /*timeoutMs*/) {
    if (!stream || !record || !hwcommon::EventRecordSizeOk(size)) return kNotInitialized;
    HwBuffer* buffer = hwcommon::RemoveFirst(stream->queued);
    if (!buffer) return kAbort;
    U3V_IMAGE_INFO info{};
    U3V_STATUS status = DS_STATUS_STREAM_INTERFACE_NOT_OPEN;
    if (U3V_HSTREAM sdk = SdkStream(stream))
        // Bounded by the buffer's capacity: a buffer smaller than the camera's payload loses
        // the image instead of being overrun.
        status = U3V_GetImageBounded(sdk, buffer->data, buffer->data ? buffer->size : 0,
                                     kImageWaitMs, &info);
    if (status != GENCP_SUCCESS) {
        hwcommon::Append(stream->queued, buffer);
        return kTimeout;
    }
    hwcommon::FillEventRecord(record, buffer);
    buffer->frameId = NextFrameId(stream);
    buffer->timestamp = info.timestamp;
    return kSuccess;
}

HW_EXPORT int HWDSQueueBuffer(HwStream* stream, HwBuffer* buffer) {
    return hwcommon::QueueBuffer(stream, buffer);
}

// --- optional entry points --------------------------------------------------------------------

// The library's counters. A pop with no free buffer leaves the image in the pipe, so nothing is
// ever dropped for want of one; USB needs no resends.
HW_EXPORT int HWDSGetStatistics(HwStream* stream, TarselStreamStatistics* statistics) {
    if (!stream || !statistics) return kNotInitialized;
    U3V_HSTREAM sdk = SdkStream(stream);
    if (!sdk) return kNotInitialized;
    U3V_STREAM_STATISTICS counters{};
    if (U3V_GetStreamStatistics(sdk, &counters) != GENCP_SUCCESS) return kNotInitialized;
    *statistics = TarselStreamStatistics{};
    statistics->completed = counters.completed;
    statistics->incomplete = counters.incomplete;
    statistics->lostFrames = counters.lostFrames;
    return kSuccess;
}

// Whether device `index` is on the bus: it opens (without its control channel, so that a
// control channel of it still open is not disturbed).
HW_EXPORT int HWDevicePresent(int index) {
    uint16_t number = 0;
    if (!DeviceNumber(index, &number)) return kInvalidIndex;
    U3V_DEVICE_INFO info{};
    if (U3V_GetDeviceInfo(number, &info) != GENCP_SUCCESS) return kInvalidIndex;
    info.devicePath[sizeof info.devicePath - 1] = '\0';
    U3V_HDEVICE device = nullptr;
    if (U3V_OpenDevice(info.devicePath, &device, nullptr, 0) != GENCP_SUCCESS || !device)
        return kTimeout;
    U3V_CloseDevice(device);
    return kSuccess;
}

// Register reads; the result is the library's 16-bit status (0 on success).
HW_EXPORT int HWReadPort(void* controlHandle, uint64_t address, void* buffer, size_t* length) {
    if (!controlHandle) return kInvalidHandle;
    if (!length || (!buffer && *length)) return kNotInitialized;
    auto* out = static_cast<uint8_t*>(buffer);
    for (size_t done = 0; done < *length;) {
        const size_t piece = std::min(*length - done, kReadPiece);
        const U3V_STATUS status =
            U3V_ReadMem(static_cast<U3V_HCONTROL>(controlHandle), address + done,
                        static_cast<uint16_t>(piece), out + done);
        if (status != GENCP_SUCCESS) return status;
        done += piece;
    }
    return kSuccess;
}

// Register writes: up to 4 bytes in one call, anything longer in pieces of 512 bytes. Every
// piece is written even after one fails; the first failure is the result.
HW_EXPORT int HWWritePort(void* controlHandle, uint64_t address, const void* buffer,
                          size_t* length) {
    if (!controlHandle) return kInvalidHandle;
    if (!length) return kNotInitialized;
    if (*length > static_cast<size_t>(INT32_MAX)) return kInvalidParameter;
    const auto n = static_cast<int32_t>(*length);
    if (n > 0 && !buffer) return kNotInitialized;
    auto* control = static_cast<U3V_HCONTROL>(controlHandle);
    const auto* in = static_cast<const uint8_t*>(buffer);
    if (n >= 1 && n <= 4) return U3V_WriteMem(control, address, static_cast<uint16_t>(n), in);
    int result = kSuccess;
    const int32_t pieces = (n + kWritePiece - 1) / kWritePiece;
    for (int32_t k = 0; k < pieces; ++k) {
        const int32_t offset = k * kWritePiece;
        const int32_t piece = std::min(n - offset, kWritePiece);
        const U3V_STATUS status = U3V_WriteMem(control, address + static_cast<uint64_t>(offset),
                                               static_cast<uint16_t>(piece), in + offset);
        if (status != GENCP_SUCCESS && result == kSuccess) result = status;
    }
    return result;
}
